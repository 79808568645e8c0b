#!/usr/bin/env bash
# Qt 6.4.2 from Debian's qt6-base source (the version of the host's moc, rcc and uic,
# used through QT_HOST_PATH): Core, Gui, Widgets, Concurrent, the windows platform plugin
# and the vista style, and of them only what a form of fields, lists, sliders and buttons
# needs: the widgets and text formats the window never shows are left out. OpenGL off for
# good (Debian's source has no wintab headers: no tablet events either). Direct2D stays
# on, since without it Gui leaves out the DirectWrite font class that qwindows needs;
# Direct2D 1.1 is off, which only drops a second platform plugin we do not ship. At -O1
# rather than Qt's -O3/-O2: a sixth less compile time than even -Os for a form that asks
# nothing fast of Qt, and DLLs 3 MB larger than -Os. Text is shaped by harfbuzz's
# one-file build (without FreeType: Qt gives it its own font functions) rather than by
# the copy of harfbuzz in Qt's source, which also builds the font subsetter, a fifth of
# Qt's compile time. As a unity build (unity.cmake; qt-unity-skip.txt lists the sources
# that build alone, the removed-API files among them, which must see Qt's headers first):
# half the compile time again.
. "$(dirname "$0")/common.sh"
dir="$(source_of qt6-base 'qt6-base-*')"
h="$(source_of harfbuzz 'harfbuzz-[0-9]*')"
hb="$CACHE/qt-harfbuzz"; rm -rf "$hb"; mkdir -p "$hb/lib/pkgconfig" "$hb/include/harfbuzz"
$CXX -O2 -fno-exceptions -fno-rtti -fno-threadsafe-statics -c "$h/src/harfbuzz.cc" -o "$hb/harfbuzz.o"
$AR rcs "$hb/lib/libharfbuzz.a" "$hb/harfbuzz.o"; rm -f "$hb/harfbuzz.o"
cp "$h"/src/hb*.h "$hb/include/harfbuzz/"
cat > "$hb/lib/pkgconfig/harfbuzz.pc" <<PC
prefix=$hb
includedir=$hb/include
libdir=$hb/lib
Name: harfbuzz
Description: HarfBuzz text shaping library
Version: $(sed -n 's/^#define HB_VERSION_STRING "\(.*\)"/\1/p' "$h/src/hb-version.h")
Libs: $hb/lib/libharfbuzz.a
Cflags: -I$hb/include/harfbuzz
PC
off=(graphicsview mdiarea calendarwidget datetimeedit dial lcdnumber fontcombobox fontdialog colordialog
  wizard undocommand undostack undogroup undoview dockwidget toolbox splashscreen keysequenceedit
  syntaxhighlighter textodfwriter textmarkdownreader textmarkdownwriter pdf movie
  errormessage progressdialog columnview tablewidget treewidget listwidget sessionmanager)
features=(); for f in "${off[@]}"; do features+=("-DFEATURE_$f=OFF"); done
b="$BLD/qt"; rm -rf "$b"
PKG_CONFIG_LIBDIR="$hb/lib/pkgconfig" MORVELAN_WINDOWS_PREFIX="$hb" cmake -S "$dir" -B "$b" -G Ninja --log-level=WARNING \
  -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_INSTALL_PREFIX="$PREFIX" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DCMAKE_PROJECT_INCLUDE="$HERE/unity.cmake" -DMORVELAN_UNITY_SKIP="$HERE/qt-unity-skip.txt" \
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF -DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF \
  -DQT_USE_DEFAULT_CMAKE_OPTIMIZATION_FLAGS=ON -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DINPUT_harfbuzz=system -DFEATURE_system_harfbuzz=ON \
  -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_opengl_dynamic=OFF -DFEATURE_vulkan=OFF \
  -DFEATURE_tabletevent=OFF -DFEATURE_direct2d1_1=OFF \
  -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_xml=OFF -DFEATURE_dbus=OFF \
  -DFEATURE_printsupport=OFF -DFEATURE_testlib=OFF \
  -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_ico=OFF -DFEATURE_freetype=OFF \
  "${features[@]}"
cmake --build "$b" --parallel "$JOBS"
cmake --install "$b" >/dev/null
cp "$b/.ninja_log" "$LOGS/qt.ninja_log" # what each file cost, for the next trimming
rm -rf "$b"
licence qt "$dir" LICENSES/LGPL-3.0-only.txt LICENSES/GPL-3.0-only.txt
