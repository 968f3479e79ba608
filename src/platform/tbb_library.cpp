// The task scheduler library (libtbb) is loaded on first use, not at start-up:
// loading it maps and relocates it and runs its initialiser, which clears some
// 80 KiB of tables, and the commands that only print (help, version, usage
// errors) never schedule a task. Every scheduler entry point the program calls
// is defined here with the header's own prototype (the compiler checks each
// against it) and forwards to the library's, looked up once by its symbol
// name. An entry point the program starts to call and that is missing here
// fails the link.
#include <oneapi/tbb/cache_aligned_allocator.h>
#include <oneapi/tbb/detail/_exception.h>
#include <oneapi/tbb/detail/_small_object_pool.h>
#include <oneapi/tbb/detail/_task.h>
#include <oneapi/tbb/detail/_waitable_atomic.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>
#include <oneapi/tbb/task_scheduler_observer.h>
#include <oneapi/tbb/tbb_allocator.h>
#include <oneapi/tbb/version.h>

#include <string>

#include "platform/lazy_library.hpp"

namespace vornel::tbb_library {
namespace {

void* symbol(const char* name) {
  // Never destroyed: a forwarder may look its function up while the program exits.
  static LazyLibrary& library =
      *new LazyLibrary("libtbb.so." + std::to_string(__TBB_BINARY_VERSION), "the task scheduler");
  return library.symbol(name);
}

}  // namespace
}  // namespace vornel::tbb_library

// `mangled` is the entry point's symbol name, as the library exports it.
#define VORNEL_TBB_FORWARD(ret, name, mangled, params, args)                                          \
  ret name params {                                                                                  \
    static const auto real = reinterpret_cast<ret(*) params>(::vornel::tbb_library::symbol(mangled)); \
    return real args;                                                                                \
  }

namespace tbb::detail::r1 {

VORNEL_TBB_FORWARD(void*, allocate, "_ZN3tbb6detail2r18allocateERPNS0_2d117small_object_poolEm",
                   (d1::small_object_pool * &pool, std::size_t bytes), (pool, bytes))
VORNEL_TBB_FORWARD(void*, allocate, "_ZN3tbb6detail2r18allocateERPNS0_2d117small_object_poolEmRKNS2_14execution_dataE",
                   (d1::small_object_pool * &pool, std::size_t bytes, const d1::execution_data& ed), (pool, bytes, ed))
VORNEL_TBB_FORWARD(void, deallocate, "_ZN3tbb6detail2r110deallocateERNS0_2d117small_object_poolEPvmRKNS2_14execution_dataE",
                   (d1::small_object_pool & pool, void* p, std::size_t bytes, const d1::execution_data& ed),
                   (pool, p, bytes, ed))
VORNEL_TBB_FORWARD(void*, allocate_memory, "_ZN3tbb6detail2r115allocate_memoryEm", (std::size_t size), (size))
VORNEL_TBB_FORWARD(void, deallocate_memory, "_ZN3tbb6detail2r117deallocate_memoryEPv", (void* p), (p))
VORNEL_TBB_FORWARD(void*, cache_aligned_allocate, "_ZN3tbb6detail2r122cache_aligned_allocateEm", (std::size_t size),
                   (size))
VORNEL_TBB_FORWARD(void, cache_aligned_deallocate, "_ZN3tbb6detail2r124cache_aligned_deallocateEPv", (void* p), (p))

VORNEL_TBB_FORWARD(void, initialize, "_ZN3tbb6detail2r110initializeERNS0_2d118task_group_contextE",
                   (d1::task_group_context & ctx), (ctx))
VORNEL_TBB_FORWARD(void, destroy, "_ZN3tbb6detail2r17destroyERNS0_2d118task_group_contextE",
                   (d1::task_group_context & ctx), (ctx))
VORNEL_TBB_FORWARD(void, reset, "_ZN3tbb6detail2r15resetERNS0_2d118task_group_contextE", (d1::task_group_context & ctx),
                   (ctx))
VORNEL_TBB_FORWARD(bool, cancel_group_execution, "_ZN3tbb6detail2r122cancel_group_executionERNS0_2d118task_group_contextE",
                   (d1::task_group_context & ctx), (ctx))
VORNEL_TBB_FORWARD(bool, is_group_execution_cancelled,
                   "_ZN3tbb6detail2r128is_group_execution_cancelledERNS0_2d118task_group_contextE",
                   (d1::task_group_context & ctx), (ctx))

VORNEL_TBB_FORWARD(void, spawn, "_ZN3tbb6detail2r15spawnERNS0_2d14taskERNS2_18task_group_contextE",
                   (d1::task & t, d1::task_group_context& ctx), (t, ctx))
VORNEL_TBB_FORWARD(void, execute_and_wait,
                   "_ZN3tbb6detail2r116execute_and_waitERNS0_2d14taskERNS2_18task_group_contextERNS2_12wait_contextES6_",
                   (d1::task & t, d1::task_group_context& t_ctx, d1::wait_context& w, d1::task_group_context& w_ctx),
                   (t, t_ctx, w, w_ctx))
VORNEL_TBB_FORWARD(void, wait, "_ZN3tbb6detail2r14waitERNS0_2d112wait_contextERNS2_18task_group_contextE",
                   (d1::wait_context & w, d1::task_group_context& ctx), (w, ctx))
VORNEL_TBB_FORWARD(d1::slot_id, execution_slot, "_ZN3tbb6detail2r114execution_slotEPKNS0_2d114execution_dataE",
                   (const d1::execution_data* ed), (ed))
VORNEL_TBB_FORWARD(int, max_concurrency, "_ZN3tbb6detail2r115max_concurrencyEPKNS0_2d115task_arena_baseE",
                   (const d1::task_arena_base* arena), (arena))
VORNEL_TBB_FORWARD(void, observe, "_ZN3tbb6detail2r17observeERNS0_2d123task_scheduler_observerEb",
                   (d1::task_scheduler_observer & observer, bool state), (observer, state))

VORNEL_TBB_FORWARD(void, notify_waiters, "_ZN3tbb6detail2r114notify_waitersEm", (std::uintptr_t wait_ctx), (wait_ctx))
VORNEL_TBB_FORWARD(void, wait_on_address, "_ZN3tbb6detail2r115wait_on_addressEPvRNS0_2d113delegate_baseEm",
                   (void* address, d1::delegate_base& wakeup, std::uintptr_t context), (address, wakeup, context))
VORNEL_TBB_FORWARD(void, notify_by_address, "_ZN3tbb6detail2r117notify_by_addressEPvm",
                   (void* address, std::uintptr_t context), (address, context))
VORNEL_TBB_FORWARD(void, notify_by_address_all, "_ZN3tbb6detail2r121notify_by_address_allEPv", (void* address),
                   (address))

VORNEL_TBB_FORWARD(void, throw_exception, "_ZN3tbb6detail2r115throw_exceptionENS0_2d012exception_idE",
                   (d0::exception_id id), (id))

}  // namespace tbb::detail::r1
