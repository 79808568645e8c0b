#!/usr/bin/env bash
# The tests again under the sanitizers, each build in a folder of its own:
#   build-asan  every test, with AddressSanitizer and UndefinedBehaviorSanitizer
#   build-tsan  the tests that cross threads (the conversion worker, the preview and the
#               source check off the GUI thread, the tiling engine's workers, mutool's
#               progress watch, the page drawn by windows), with
#               ThreadSanitizer
# Any report fails the run. The trees build on every processor; then, for a loaded
# machine's conditions (scripts/stress-tests.sh sets them):
#   SANITIZER_TESTS_CPUS     the tests run pinned to these processors (taskset's list, "0-1")
#   SANITIZER_TESTS_REPEAT   each test runs this many times, and fails at its first failure
#   SANITIZER_TESTS_ONLY     the test groups, as one pattern ("Form|Conversion"); under
#                            ThreadSanitizer only those of them that cross threads
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
jobs="$(nproc)"
cpus="${SANITIZER_TESTS_CPUS:-}"
repeat="${SANITIZER_TESTS_REPEAT:-1}"
only="${SANITIZER_TESTS_ONLY:-}"
threaded="Log|Conversion|WindowClose|BusyState|Preview|SourceCheck|WarpTiler|MutoolRender|PageWindows"

# -g1: the reports' stacks keep their files and lines, and the trees build a tenth faster
# than with full debugging information.
configure() { # folder sanitizers
  if [ ! -f "$1/CMakeCache.txt" ]; then
    cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
      -DMORVELAN_SANITIZERS="$2" >&2
  fi
}

# ctest over the tests whose group matches the pattern (every test when it is empty),
# pinned and repeated as asked.
run_tests() { # pattern [ctest options]
  local pattern="$1" pinned=() test_jobs="$jobs" select=()
  shift
  if [ -n "$cpus" ]; then
    pinned=(taskset -c "$cpus")
    test_jobs="$(taskset -c "$cpus" nproc)"
  fi
  [ -n "$pattern" ] && select=(-R "^($pattern)\.")
  [ "$repeat" -gt 1 ] && select+=(--repeat "until-fail:$repeat")
  "${pinned[@]}" ctest --output-on-failure --parallel "$test_jobs" "${select[@]}" "$@"
}

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# die_after_fork=0: QProcess starts the GDAL tools from a process with threads.
export TSAN_OPTIONS="halt_on_error=1:die_after_fork=0:suppressions=$root/tests/sanitizers/tsan.supp"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer ==" >&2
configure build-asan address,undefined
cmake --build build-asan --parallel "$jobs" --target conversion_tests ui_tests app_tests >&2
(cd build-asan && run_tests "$only")

echo "== ThreadSanitizer: the tests that cross threads ==" >&2
tsan_groups="$threaded"
if [ -n "$only" ]; then
  tsan_groups="$(tr '|' '\n' <<<"$only" | grep -x -E "$threaded" | paste -sd '|' || true)"
  [ -n "$tsan_groups" ] || exit 0
fi
configure build-tsan thread
cmake --build build-tsan --parallel "$jobs" --target conversion_tests ui_tests app_tests >&2
cd build-tsan
if ! run_tests "$tsan_groups"; then
  # GCC 12's ThreadSanitizer runtime now and then fails one of its own checks (its thread
  # registry, its mutexes) under a loaded machine and ends the test without a finding.
  # Then, and only when no test reported anything, the failed tests run once more; a
  # report, or a test that fails again, still fails the run.
  log=Testing/Temporary/LastTest.log
  if grep -q "ThreadSanitizer: CHECK failed" "$log" && ! grep -q "WARNING: ThreadSanitizer" "$log"; then
    echo "== ThreadSanitizer failed its own check (no report): the failed tests once more ==" >&2
    run_tests "" --rerun-failed
  else
    exit 1
  fi
fi
