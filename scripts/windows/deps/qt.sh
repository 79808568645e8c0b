#!/usr/bin/env bash
# Qt 6.4.2 from Debian's qt6-base source (the version of the host's moc, rcc and uic,
# used through QT_HOST_PATH): Core, Gui, Widgets, Concurrent, the windows platform plugin
# and the vista style, nothing else. OpenGL off for good (Debian's source has no wintab
# headers: no tablet events either). Direct2D stays on, since without it Gui leaves out
# the DirectWrite font class that qwindows needs; Direct2D 1.1 is off, which only drops a
# second platform plugin we do not ship. Sized for size (-Os): smaller DLLs to download,
# and a quarter less compile time than Qt's -O3 for Core and Gui.
. "$(dirname "$0")/common.sh"
dir="$(source_of qt6-base 'qt6-base-*')"
b="$BLD/qt"; rm -rf "$b"
cmake -S "$dir" -B "$b" -G Ninja --log-level=WARNING \
  -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_INSTALL_PREFIX="$PREFIX" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF -DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF \
  -DFEATURE_optimize_size=ON \
  -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_opengl_dynamic=OFF -DFEATURE_vulkan=OFF \
  -DFEATURE_tabletevent=OFF -DFEATURE_direct2d1_1=OFF \
  -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_xml=OFF -DFEATURE_dbus=OFF \
  -DFEATURE_printsupport=OFF -DFEATURE_testlib=OFF \
  -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_ico=OFF -DFEATURE_freetype=OFF
cmake --build "$b" --parallel "$JOBS"
cmake --install "$b" >/dev/null
rm -rf "$b"
licence qt "$dir" LICENSES/LGPL-3.0-only.txt LICENSES/GPL-3.0-only.txt
