#!/usr/bin/env bash
# Renders the idle window on Qt's offscreen platform and puts the picture in docs/,
# where the README shows it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh >&2
./scripts/build.sh
QT_QPA_PLATFORM=offscreen build/tests/ui_tests --gtest_filter='WindowPicture.*' >&2
mkdir -p docs
cp build/screenshots/window.png docs/window.png
echo "docs/window.png"
