#include "cli/app.hpp"

#include <oneapi/tbb/task_scheduler_observer.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "cli/cli.hpp"
#include "cli/commands.hpp"
#include "cli/setup.hpp"
#include "js_engine/js_engine.hpp"
#include "platform/error_report.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "platform/process_heap.hpp"
#include "platform/runtime.hpp"
#include "platform/terminal.hpp"

namespace vornel::cli {

namespace {

void write_all(std::FILE* f, std::string_view text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), f);
}

// Flushes standard output; a failed write there is a failure of the run.
bool flush_stdout() {
  bool ok = std::fflush(stdout) == 0 && !std::ferror(stdout);
  if (!ok) std::fputs("Error: failed to write to standard output\n", stderr);
  return ok;
}

// Prepares the heap of each thread that joins the shared task pool (its
// workers, and threads of our own that hand work to it), once per thread.
class WorkerHeaps final : public tbb::task_scheduler_observer {
 public:
  explicit WorkerHeaps(HeapSetup heap) : heap_(heap) {}
  ~WorkerHeaps() override {
    if (observing_) observe(false);
  }
  // Waits for the task scheduler's set-up (see SchedulerStart) the first time.
  void start() {
    if (!heap_.tuned || observing_) return;
    observe(true);
    observing_ = true;
  }
  void on_scheduler_entry(bool) override {
    thread_local bool prepared = false;
    if (prepared) return;
    prepared = true;
    prepare_thread_heap(heap_);
  }

 private:
  HeapSetup heap_;
  bool observing_ = false;
};

// Sets the task scheduler up on a thread of its own while the main thread
// loads the command's configuration: the scheduler's first use loads its
// library, which loads others and probes for more, and lays out its tables,
// a few milliseconds a command would otherwise wait for at its start. An
// observer registered there (and dropped) is what makes the scheduler do its
// one-time set-up. A use on another thread meanwhile waits for that set-up
// to end, as it would for one it started itself.
class SchedulerStart {
 public:
  SchedulerStart() {
    try {
      thread_ = std::thread([] {
        runtime::set_thread_name("vornel-start");
        tbb::task_scheduler_observer first;
        first.observe(true);
        first.observe(false);
      });
    } catch (const std::system_error&) {
      // No thread to be had: the first use sets the scheduler up.
    }
  }
  ~SchedulerStart() {
    if (thread_.joinable()) thread_.join();
  }
  SchedulerStart(const SchedulerStart&) = delete;
  SchedulerStart& operator=(const SchedulerStart&) = delete;

 private:
  std::thread thread_;
};

}  // namespace

Status run_command(runtime::Runtime& runtime, const Cli& cli, const HeapSetup& heap, HeapWarmer* heap_warmer,
                   bool* ends_process) {
  log::debug("vornel", "command {}", command_word(cli.command));
  // No command runs without its configuration: a load failure ends the run.
  VORNEL_TRY(config, command_config(cli));
  // Before the command's first task: each worker that joins the main
  // thread's tasks prepares its heap.
  WorkerHeaps worker_heaps(heap);
  CommandContext ctx{runtime, cli, std::move(config)};
  ctx.heap_warmer = heap_warmer;
  ctx.before_tasks = [&worker_heaps] { worker_heaps.start(); };
  if (!std::holds_alternative<cmd::Build>(cli.command)) worker_heaps.start();
  Status done = dispatch(ctx);
  if (ends_process) *ends_process = ctx.ends_process;
  return done;
}

int run_program(int argc, char** argv) {
  // Before any thread exists: the allocator's settings are read by the
  // threads' heaps as they are made.
  HeapSetup heap = prepare_process_heap();
  runtime::set_thread_name("main");
  install_failure_handlers();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  terminal::plain_streams_if_no_colour();

  const char* env = std::getenv(runtime::kWorkerThreadsEnv);
  auto workers = runtime::worker_count(env ? std::optional<std::string_view>(env) : std::nullopt,
                                       std::thread::hardware_concurrency());
  if (!workers) fatal(workers.error().message());

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  // Help, version and usage errors are answered before the engine and the
  // worker threads exist: they need neither, and start-up stays quick.
  log::init_logging();
  auto parsed = parse_cli(args);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    write_all(stdout, exit->out);
    write_all(stderr, exit->err);
    int code = flush_stdout() ? exit->code : 1;
    std::fflush(stderr);
    return code;
  }
  const Cli& cli = std::get<Cli>(parsed);

  SchedulerStart scheduler_start;
  // About what the main thread of a warm or one-changed build of a large
  // tree goes through (8-16 MiB); a build that starts cold asks for more.
  HeapWarmer heap_warmer(heap, std::size_t(16) << 20);
  // The JavaScript engine is shut down only after the runtime and every
  // context are gone, on every way out of the command body.
  js_engine::EngineProcess engine_process;
  Status result;
  {
    runtime::Runtime runtime(*workers);
    bool ends_process = false;
    result = run_command(runtime, cli, heap, &heap_warmer, &ends_process);
#ifndef VORNEL_SANITIZE
    // A command that is done with the process (a one-off build: every file
    // written and awaited) ends it here: joining the idle pool threads, the
    // heap warmer and the task scheduler's workers, and the destructors at
    // exit, only delay the exit status. The sanitizer build goes the long way,
    // so that leak reports stay whole.
    if (result && ends_process) {
      const bool flushed = flush_stdout();
      std::fflush(stderr);
      std::_Exit(flushed ? 0 : 1);
    }
#endif
    runtime.shutdown();
  }
  bool flushed = flush_stdout();
  if (!result) {
    std::string report = format_error_report(result.error());
    write_all(stderr, report);
    std::fflush(stderr);
    return 1;
  }
  return flushed ? 0 : 1;
}

}  // namespace vornel::cli
