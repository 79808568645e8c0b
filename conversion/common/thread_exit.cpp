#include "conversion/common/thread_exit.h"

#ifdef __MINGW32__
extern "C" int __cxa_thread_atexit(void (*destructor)(void*), void* object, void* dso_handle);
#endif

namespace morvelan {

#ifdef __MINGW32__
namespace {
void nothing(void*) {}
} // namespace

// winpthreads runs a thread's key destructors in the order the keys were made. The
// runtime's storage key is made at the first use of a thread-local variable; the C++
// library's key, which runs the variables' destructors, at the first registration of
// one. Registering a no-op first makes the C++ library's key the older one.
void order_thread_exit_cleanups() { __cxa_thread_atexit(nothing, nullptr, nullptr); }
#else
void order_thread_exit_cleanups() {}
#endif

} // namespace morvelan
