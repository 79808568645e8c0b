#!/usr/bin/env bash
# Renders the window on Qt's offscreen platform and puts the pictures in docs/, where the
# README shows them: the whole idle form, the form with a sheet and its neatline, four
# sheets of a series listed at 1366 × 768, and the
# window as it opens (and scrolled to its end) on a 1366 × 768 laptop, on 1920 × 1080 at
# 150 % and on 1920 × 1200.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh >&2
./scripts/build.sh
QT_QPA_PLATFORM=offscreen build/tests/ui_tests --gtest_filter='WindowPicture.*:SeveralSources.FourSheets*' >&2
QT_QPA_PLATFORM=offscreen build/tests/app_tests --gtest_filter='WindowOnScreen.FitsLaptopAndScaledScreens' >&2
mkdir -p docs
cp build/screenshots/window.png build/screenshots/window-collar.png build/screenshots/window-document.png \
   build/screenshots/window-sheets-1366x768.png docs/
for screen in 1366x768 1920x1080-150 1920x1200; do
  cp "build/screenshots/window-$screen.png" "build/screenshots/window-$screen-run.png" \
     "build/screenshots/window-$screen-end.png" docs/
done
ls docs/*.png
