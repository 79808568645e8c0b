#pragma once

namespace morvelan {

// From now on a fault that nothing catches (an access violation, an exception that
// escapes a thread) ends the program with a French line on standard error and a
// non-zero status, never 0, and on Windows without the system's crash box: whoever
// started it, a pilot's script included, then knows that no map was made.
void report_crashes_in_french();

// The status such an end leaves.
inline constexpr int CRASH_EXIT_STATUS = 3;

} // namespace morvelan
