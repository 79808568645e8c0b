#pragma once

namespace morvelan {

// With MinGW (Windows) a thread-local variable lives in storage that the runtime frees
// when its thread ends, and by default it frees that storage before it runs the
// variables' destructors: the destructors of Qt's, GDAL's or anyone's thread-local
// objects then work on freed memory, and crashed the tiler's and the window's threads as
// they ended. This puts the destructors first. It must run before any thread-local
// variable is first used: it runs before main (a static object of its own file), and
// main calls it again first, which also keeps it in the program. Does nothing elsewhere.
void order_thread_exit_cleanups();

} // namespace morvelan
