#include "conversion/common/thread_exit.h"

#ifdef __MINGW32__
#include <windows.h>
#endif

namespace morvelan {

#ifdef __MINGW32__
namespace {
void nothing(void*) {}
} // namespace

// winpthreads runs a thread's key destructors in the order the keys were made. The
// runtime's storage key is made at the first use of a thread-local variable; the C++
// library's key, which runs the variables' destructors, at the first registration of
// one. Registering a no-op first makes the C++ library's key the older one. It is asked
// of the C++ library's DLL by name, which Qt and GDAL use: a program's own link may take
// the C runtime's function of the same name, which keeps its destructors apart.
void order_thread_exit_cleanups() {
    using Registration = int (*)(void (*)(void*), void*, void*);
    HMODULE library = GetModuleHandleW(L"libstdc++-6.dll");
    FARPROC found = library ? GetProcAddress(library, "__cxa_thread_atexit") : nullptr;
    if (found)
        reinterpret_cast<Registration>(reinterpret_cast<void*>(found))(nothing, nullptr, nullptr);
}

namespace {
// Before main too, and before the program's other static objects: a window program's
// entry (Qt's WinMain) already uses thread-local variables before it calls main. main's
// own call keeps this file in the program.
struct OrderedAtStart {
    OrderedAtStart() { order_thread_exit_cleanups(); }
};
__attribute__((init_priority(101))) const OrderedAtStart ordered_at_start;
} // namespace
#else
void order_thread_exit_cleanups() {}
#endif

} // namespace morvelan
