#!/usr/bin/env bash
# Installs what is missing, builds, runs every test on Qt's offscreen platform, then runs
# them again under the sanitizers (scripts/sanitizer-tests.sh), then cross-builds the
# Windows bundle and tries it under Wine (scripts/windows/). Exits non-zero on any failure.
# The Windows dependencies (Qt, GDAL, mutool: built once into a cache) build from the
# start, at the lowest priority, beside the Linux build and tests, which leave the
# processors idle whenever they wait on a tool; their log is build-windows/deps.log.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/windows/install-cross-deps.sh
mkdir -p build-windows
# Its own session, to be stopped as a whole; with the kernel's automatic grouping, a new
# session is also a new scheduling group, whose own niceness must be lowered for nice to
# count against the Linux build's.
setsid bash -c 'echo 19 > /proc/self/autogroup 2>/dev/null || true; exec nice -n 19 ./scripts/windows/build-deps.sh' \
  > build-windows/deps.log 2>&1 &
deps=$!
trap 'kill -- -$deps 2>/dev/null || true' EXIT
./scripts/build.sh
(
  export QT_QPA_PLATFORM=offscreen
  cd build
  ctest --output-on-failure --parallel "$(nproc)"
)
./scripts/sanitizer-tests.sh
if ! wait "$deps"; then
  tail -n 40 build-windows/deps.log >&2
  exit 1
fi
trap - EXIT
./scripts/windows/build.sh > /dev/null
./scripts/windows/wine-test.sh
