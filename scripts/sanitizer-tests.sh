#!/usr/bin/env bash
# The tests again under the sanitizers, each build in a folder of its own:
#   build-asan  every test, with AddressSanitizer and UndefinedBehaviorSanitizer
#   build-tsan  the tests that cross threads (the conversion worker, the preview and the
#               source check off the GUI thread, the tiling engine's workers, mutool's
#               progress watch), with
#               ThreadSanitizer
# Any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
jobs="$(nproc)"

# -g1: the reports' stacks keep their files and lines, and the trees build a tenth faster
# than with full debugging information.
configure() { # folder sanitizers
  if [ ! -f "$1/CMakeCache.txt" ]; then
    cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
      -DMORVELAN_SANITIZERS="$2" >&2
  fi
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
(cd build-asan && ctest --output-on-failure --parallel "$jobs")

echo "== ThreadSanitizer: the tests that cross threads ==" >&2
configure build-tsan thread
cmake --build build-tsan --parallel "$jobs" --target conversion_tests ui_tests app_tests >&2
cd build-tsan
if ! ctest --output-on-failure --parallel "$jobs" \
  -R '^(Log|Conversion|WindowClose|BusyState|Preview|SourceCheck|WarpTiler|MutoolRender)\.'; then
  # GCC 12's ThreadSanitizer runtime now and then fails one of its own checks (its thread
  # registry, its mutexes) under a loaded machine and ends the test without a finding.
  # Then, and only when no test reported anything, the failed tests run once more; a
  # report, or a test that fails again, still fails the run.
  log=Testing/Temporary/LastTest.log
  if grep -q "ThreadSanitizer: CHECK failed" "$log" && ! grep -q "WARNING: ThreadSanitizer" "$log"; then
    echo "== ThreadSanitizer failed its own check (no report): the failed tests once more ==" >&2
    ctest --output-on-failure --rerun-failed
  else
    exit 1
  fi
fi
