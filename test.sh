#!/usr/bin/env bash
# Installs what is missing, builds, runs every test on Qt's offscreen platform, then runs
# them again under the sanitizers (scripts/sanitizer-tests.sh), then cross-builds the
# Windows bundle (Qt for Windows built once into a cache on the first run) and tries it
# under Wine (scripts/windows/). Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/build.sh
(
  export QT_QPA_PLATFORM=offscreen
  cd build
  ctest --output-on-failure --parallel "$(nproc)"
)
./scripts/sanitizer-tests.sh
./scripts/windows/build.sh > /dev/null
./scripts/windows/wine-test.sh
