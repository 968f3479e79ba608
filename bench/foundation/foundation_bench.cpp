// Throughput of the shared building blocks: hashing, base64, text escapes,
// log formatting and command-line parsing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "platform/hash.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"

namespace {

// Measures small helpers one call at a time on inputs made before the timed loop. Random bytes
// feed the hash and base64 runs, while source_like gives text with characters to escape. The fixed
// seed makes the random input the same on every run, so results can be compared. The log and
// command-line benchmarks report time only, without a byte rate.
std::string random_bytes(std::size_t n) {
  std::mt19937_64 rng(42);
  std::string s(n, '\0');
  // Each 64-bit draw supplies one byte: the cast keeps the lowest eight bits.
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Repeats a line holding quotes, backslashes and a non-ASCII letter, then cuts to exactly n bytes,
// so the text can stop mid-line. In UTF-8 the line is 58 bytes: 4096 gives 70 whole lines and 36
// bytes of the next.
std::string source_like(std::size_t n) {
  std::string line = "export const value = \"text with \\\"quotes\\\" and \\n\"; // é\n";
  std::string s;
  while (s.size() < n) s += line;
  s.resize(n);
  return s;
}

void BM_Blake3(benchmark::State& state) {
  std::string data = random_bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(vornel::hash::blake3(data));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Blake3)->Arg(64)->Arg(1024)->Arg(64 * 1024)->Arg(1 << 20);

void BM_ContentHash(benchmark::State& state) {
  std::string data = source_like(4096);
  for (auto _ : state) benchmark::DoNotOptimize(vornel::hash::content_hash(data));
  state.SetBytesProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_ContentHash);

void BM_Base64Encode(benchmark::State& state) {
  std::string data = random_bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(vornel::text::base64_encode(data));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Base64Encode)->Arg(64)->Arg(64 * 1024)->Arg(1 << 20);

void BM_Base64Decode(benchmark::State& state) {
  std::string text = vornel::text::base64_encode(random_bytes(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(vornel::text::base64_decode(text));
  // Counts the encoded text, not the decoded bytes: 65,536 raw bytes become about 87,400
  // characters. BM_Base64Encode counts raw bytes, so the two rates have different bases.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Base64Decode)->Arg(64 * 1024)->Arg(1 << 20);

void BM_JsStringLiteral(benchmark::State& state) {
  std::string data = source_like(64 * 1024);
  for (auto _ : state) benchmark::DoNotOptimize(vornel::text::js_string_literal(data));
  // Counts the source bytes read, not the longer escaped literal.
  state.SetBytesProcessed(state.iterations() * 64 * 1024);
}
BENCHMARK(BM_JsStringLiteral);

void BM_ToLower(benchmark::State& state) {
  std::string data = source_like(4096);
  for (auto _ : state) benchmark::DoNotOptimize(vornel::text::to_lower(data));
  state.SetBytesProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_ToLower);

void BM_LogLineFormat(benchmark::State& state) {
  std::string out;
  // Taken once, so reading the clock is not part of the measured formatting.
  auto t = std::chrono::system_clock::now();
  for (auto _ : state) {
    // The same string serves every round; clearing it normally keeps its buffer, so later rounds
    // need not allocate it again.
    out.clear();
    vornel::log::format_line(out, t, vornel::log::Level::Info, "divuduvevi_rovu::engine", "built 120 modules", true);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_LogLineFormat);

void BM_LogRejectedEvent(benchmark::State& state) {
  // No subscriber installed here: the cost of a filtered-out event.
  for (auto _ : state) vornel::log::debug("vornel", "value {}", 42);
}
BENCHMARK(BM_LogRejectedEvent);

void BM_ParseCommandLine(benchmark::State& state) {
  // The list starts with the first real argument; there is no program name in front.
  std::vector<std::string> args = {"--root", "web", "build", "-o", "dist", "--no-sourcemap", "--profile"};
  for (auto _ : state) benchmark::DoNotOptimize(vornel::cli::parse_cli(args));
}
BENCHMARK(BM_ParseCommandLine);

}  // namespace
