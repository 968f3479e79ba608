// The process side of the JavaScript engine: finds and loads the engine
// module on the first context and forwards every call to it.
#include "js_engine/js_engine.hpp"

#include <dlfcn.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <utility>

#include "js_engine/engine_module.hpp"
#include "platform/panic.hpp"

namespace vornel::js_engine {

namespace {

// Constructing an EngineProcess only raises g_process_alive; the costly load waits for
// Context::create, which checks that flag and then asks loaded_engine for the module's function
// table. The outcome of that single attempt, good or bad, is kept in g_loaded. Each Context then
// holds the table pointer and its own module context, and its methods call through the table
// without taking g_load_mutex. Contexts must be gone before ~EngineProcess runs, because it shuts
// the engine down beneath them.
std::atomic<bool> g_process_alive{false};

struct Loaded {
  const module::Table* table = nullptr;
  bool started = false;  // the engine's process-wide start-up ran and succeeded
  std::string failure;   // why there is no engine
};

std::mutex g_load_mutex;
Loaded g_loaded;           // guarded by g_load_mutex
bool g_load_tried = false;  // guarded by g_load_mutex

// Loads and starts the engine once; a failure is remembered.
const Loaded& loaded_engine() {
  std::lock_guard lock(g_load_mutex);
  if (g_load_tried) return g_loaded;
  // Set before the search, so a failure sticks too: a module file that appears later in the
  // process's life is not picked up.
  g_load_tried = true;
  std::string why;
  for (const auto& path : engine_module_candidates()) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) continue;
    auto table = open_engine_module(path);
    if (!table) {
      // A later candidate may still load. If none does, the last load error is reported; a
      // candidate that does not exist leaves this text alone.
      why = table.error().message();
      continue;
    }
    g_loaded.table = *table;
    break;
  }
  if (!g_loaded.table) {
    g_loaded.failure = why.empty() ? fmt::format("{} was not found next to the executable", module::kFile) : why;
    return g_loaded;
  }
  // The table stays set when the start fails, so callers must test `started`, not `table`, to know
  // whether the engine is usable.
  if (!g_loaded.table->start()) {
    g_loaded.failure = "the engine failed to start";
    return g_loaded;
  }
  g_loaded.started = true;
  return g_loaded;
}

}  // namespace

std::vector<std::string> engine_module_candidates() {
  std::vector<std::string> candidates;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) candidates.push_back((exe.parent_path() / module::kFile).string());
#ifdef VORNEL_JS_ENGINE_MODULE_BUILD_PATH
  candidates.emplace_back(VORNEL_JS_ENGINE_MODULE_BUILD_PATH);
#endif
  return candidates;
}

Result<const module::Table*> open_engine_module(const std::string& path) {
  // Never closed: the engine cannot be unloaded once started.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // Read once into a local because dlerror clears its message on each call and may return null.
    const char* e = dlerror();
    return failf("could not load {}: {}", path, e ? e : "unknown error");
  }
  auto entry = reinterpret_cast<const module::Table* (*)()>(dlsym(handle, module::kEntry));
  const module::Table* table = entry ? entry() : nullptr;
  // `abi` is the table's first member, so it can be read before relying on the layout of the rest.
  // A missing entry symbol gives a null table and the same error.
  if (!table || table->abi != module::kAbi) {
    dlclose(handle);
    return failf("{} is from another build of vornel", path);
  }
  return table;
}

bool engine_started() { return g_process_alive.load(std::memory_order_acquire); }

EngineProcess::EngineProcess() {
  // The exchange tests and sets in one step, so of two concurrent constructions exactly one sees
  // false and goes on.
  if (g_process_alive.exchange(true)) fatal("the JavaScript engine was started twice");
}

EngineProcess::~EngineProcess() {
  // Lowered before the shut-down, so that later create calls are refused at their first check.
  g_process_alive.store(false, std::memory_order_release);
  std::lock_guard lock(g_load_mutex);
  if (g_loaded.started) g_loaded.table->shut_down();
  g_loaded.started = false;
  // An earlier load failure keeps its own text. As g_load_tried stays true, a second EngineProcess
  // would not restart the engine, and create would report this message.
  if (g_loaded.failure.empty() && g_loaded.table) g_loaded.failure = "the engine was shut down";
}

std::string ScriptError::located() const {
  std::string out = message;
  if (!file.empty() || line > 0) {
    out += " (";
    out += file.empty() ? std::string("<script>") : file;
    if (line > 0) {
      out += ":" + std::to_string(line);
      if (column > 0) out += ":" + std::to_string(column);
    }
    out += ")";
  }
  return out;
}

struct Context::Impl {
  const module::Table* table = nullptr;
  module::Context* context = nullptr;
  ~Impl() {
    if (context) table->destroy(context);
  }
};

Result<Context> Context::create(const Limits& limits) {
  if (!engine_started()) return fail("the JavaScript engine is not started in this process");
  const Loaded& loaded = loaded_engine();
  if (!loaded.started) return failf("the JavaScript engine is not available: {}", loaded.failure);
  std::string error;
  module::Context* context = loaded.table->create(limits, &error);
  if (!context) return fail(std::move(error));
  auto impl = std::make_unique<Impl>();
  impl->table = loaded.table;
  impl->context = context;
  return Context(std::move(impl));
}

Context::Context(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defaulted here, where Impl is complete, as unique_ptr needs
// that to delete it. A moved-from Context holds a null impl_ and must not be used for calls.
Context::Context(Context&&) noexcept = default;
Context& Context::operator=(Context&&) noexcept = default;
Context::~Context() = default;

Status Context::define_function(std::string_view name, Native native) {
  std::string error;
  // The empty object name selects the global-function form of the table's shared entry.
  if (!impl_->table->define_function(impl_->context, {}, name, std::move(native), &error)) return fail(error);
  return {};
}

Status Context::define_object_function(std::string_view object, std::string_view name, Native native) {
  std::string error;
  if (!impl_->table->define_function(impl_->context, object, name, std::move(native), &error)) return fail(error);
  return {};
}

ScriptResult<void> Context::run(std::string_view source, const Origin& origin) {
  return impl_->table->run(impl_->context, source, origin);
}

ScriptResult<std::optional<std::string>> Context::evaluate(std::string_view source, const Origin& origin) {
  return impl_->table->evaluate(impl_->context, source, origin);
}

ScriptResult<void> Context::run_module(std::string_view source, const Origin& origin, const ModuleLoader& loader) {
  return impl_->table->run_module(impl_->context, source, origin, loader);
}

void Context::set_time_limit(std::chrono::milliseconds limit) { impl_->table->set_time_limit(impl_->context, limit); }

ScriptResult<void> Context::drain_jobs() { return impl_->table->drain_jobs(impl_->context); }

std::vector<ScriptError> Context::take_unhandled_rejections() {
  return impl_->table->take_unhandled_rejections(impl_->context);
}

void Context::collect_garbage() { impl_->table->collect_garbage(impl_->context); }

}  // namespace vornel::js_engine
