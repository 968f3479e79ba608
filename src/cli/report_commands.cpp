// The report commands: analyze, bench and dashboard.
#include <cstdio>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "cli/build_command.hpp"
#include "cli/commands.hpp"
#include "engine/html.hpp"
#include "platform/http_server.hpp"
#include "platform/text.hpp"
#include "reports/analyzer.hpp"
#include "reports/bench.hpp"
#include "reports/dashboard.hpp"
#include "reports/history.hpp"

namespace vornel::cli {

namespace stdfs = std::filesystem;

namespace {

// Flushes after each piece, so a heading is visible while the build that follows it is still
// running.
void print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// An empty root stands for the current directory, so that paths below it can be formed in the
// usual way.
stdfs::path root_of(const VornelConfig& config) { return config.root.empty() ? stdfs::path(".") : config.root; }

// The configuration the module build of analyze and bench runs with: the
// entries of the project's page, as `vornel build` takes them.
Result<VornelConfig> module_build_config(const VornelConfig& config) {
  // Works on a copy: the entries change for this build alone and the command's own configuration
  // stays as loaded.
  VornelConfig out = config;
  // Pages named in `entry` are not modules.
  std::erase_if(out.entry, [](const std::string& e) { return is_page_entry(e); });
  // Asked with the original configuration, whose entry list still has the pages that were just
  // erased from `out`.
  const stdfs::path html = html_entry_path(config);
  std::error_code ec;
  // A missing page is no error. The entries left after the filtering are then built as they are,
  // while a page that exists but cannot be scanned ends the command.
  if (stdfs::is_regular_file(html, ec)) {
    VORNEL_TRY(scan, engine::scan_html_entry(html));
    out.entry = page_entries(out, scan, html.parent_path());
  }
  return out;
}

// One page for GET "/"; every other path is not found.
Status serve_page(std::string page, std::uint16_t port) {
  // The handler outlives this function's parameter, so it needs an owner for the text. With a
  // shared pointer, copying the handler does not copy the page.
  auto shared = std::make_shared<const std::string>(std::move(page));
  http::Router router;
  router.get("/", [shared](const http::Request&) { return http::Response::html(*shared); });
  return http::serve_on_loopback(std::move(router), port);
}

}  // namespace

// Builds first, then draws the report from the engine, and starts the server last. The page is
// rendered once, so source changes made while it is being served do not show until the command
// runs again.
Status run_analyze(CommandContext& ctx, const cmd::Analyze& command) {
  print("\n  \x1b[36mvornel analyze\x1b[0m — analyzing bundle...\n\n");
  VORNEL_TRY(config, module_build_config(ctx.config));
  engine::BuildEngine engine = create_command_engine(config);
  // The result matters here just for its failure. The report below reads the engine itself, so the
  // build has to come first and the engine has to live until the analysis is done.
  VORNEL_TRY(result, engine::build_modules(engine));
  (void)result;
  reports::AnalysisReport report = reports::analyze_bundle(engine);
  std::string page;
  // The graph option changes both the page and the console text: cycles are listed as warnings and
  // do not stop the command. Without it no search for cycles is made.
  if (command.graph) {
    auto cycles = reports::find_circular_dependencies(report.modules);
    if (!cycles.empty()) {
      std::string text = fmt::format("  \x1b[33m⚠ {} circular dependency(s) detected:\x1b[0m\n", cycles.size());
      for (const auto& cycle : cycles) {
        std::string joined;
        // The arrow goes before each module except the first, so a cycle of a, b and c prints as
        // "a → b → c".
        for (std::size_t i = 0; i < cycle.size(); ++i) joined += (i ? " → " : "") + cycle[i];
        text += fmt::format("    \x1b[31m{}\x1b[0m\n", joined);
      }
      print(text + "\n");
    }
    page = reports::render_dependency_graph_html(report);
  } else {
    page = reports::render_analysis_html(report);
  }
  const std::uint16_t port = command.port.value_or(4200);
  // The size is divided by 1024 and shown with one decimal, so 1536 bytes print as 1.5KB.
  print(fmt::format("  \x1b[32m✓\x1b[0m {} modules, {:.1f}KB total\n", report.total_modules,
                    static_cast<double>(report.total_size) / 1024.0));
  print(fmt::format("\n  \x1b[90mAnalysis server: http://localhost:{}\x1b[0m\n\n", port));
  return serve_page(std::move(page), port);
}

// Times the same build five times, prints the statistics, compares the median with a baseline if
// one is named, and records the median at the end. A failed build or comparison returns early, so
// nothing is recorded for it.
Status run_bench(CommandContext& ctx, const cmd::Bench& command) {
  constexpr unsigned kRuns = 5;
  print("\n  \x1b[36mvornel bench\x1b[0m — benchmarking build performance\n\n");
  VORNEL_TRY(config, module_build_config(ctx.config));
  const stdfs::path root = root_of(config);
  std::vector<unsigned __int128> durations;
  for (unsigned run = 1; run <= kRuns; ++run) {
    // A new engine for each run keeps the state of one engine object out of the next measurement.
    // The cached count in the printed line tells how many modules a run still reused.
    engine::BuildEngine engine = create_command_engine(config);
    VORNEL_TRY(result, engine::build_modules(engine));
    durations.push_back(result.duration_ms);
    print(fmt::format("  Run {}/{}: {} modules ({} cached) in {}ms\n", run, kRuns, result.modules_built,
                      result.modules_cached, text::u128_decimal(result.duration_ms)));
  }
  const reports::BenchStats stats = reports::bench_stats(durations);
  print(fmt::format("\n  \x1b[32mBenchmark Results\x1b[0m ({} runs)\n\n", kRuns));
  print(fmt::format("    Min:    {}ms\n    Max:    {}ms\n    Avg:    {}ms\n    Median: {}ms\n\n",
                    text::u128_decimal(stats.min), text::u128_decimal(stats.max),
                    text::u128_decimal(stats.avg), text::u128_decimal(stats.median)));
  if (command.baseline) {
    // The median is compared rather than the average, so one slow run out of five has little
    // effect. The threshold is 10.0 unless given. This happens before the recording below, so the
    // current run is not yet stored while it is being compared.
    VORNEL_TRY(outcome, reports::compare_with_baseline(root, *command.baseline, stats.median,
                                                       command.threshold.value_or(10.0)));
    if (auto* regression = std::get_if<reports::PerformanceRegression>(&outcome)) {
      print(reports::fmt_performance_regression(*regression) + "\n");
    } else {
      print(fmt::format("  \x1b[32m✓ No regression\x1b[0m baseline={} median={}ms\n", *command.baseline,
                        text::u128_decimal(stats.median)));
    }
  }
  // Recording never fails the command.
  (void)reports::record_bench_run(root, reports::bench_ref_name(root), stats.median, kRuns);
  return {};
}

Status run_dashboard(CommandContext& ctx, const cmd::Dashboard& command) {
  // The default differs from the 4200 of analyze, so both pages can be served at the same time.
  const std::uint16_t port = command.port.value_or(4300);
  print("\n  \x1b[36mvornel dashboard\x1b[0m — build telemetry\n\n");
  VORNEL_TRY(history, reports::load_build_history(root_of(ctx.config)));
  print(reports::dashboard_summary(history.builds));
  // With no recorded builds the summary is the whole output; no page is rendered and no server
  // starts.
  if (history.builds.empty()) return {};
  std::string page = reports::render_dashboard_html(history.builds);
  print(fmt::format("\n  \x1b[90mDashboard: http://localhost:{}\x1b[0m\n\n", port));
  return serve_page(std::move(page), port);
}

}  // namespace vornel::cli
