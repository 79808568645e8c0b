#!/usr/bin/env bash
# MuPDF's mutool.exe, which draws the page (a program of its own that ours runs: MuPDF is
# AGPL and never linked), built by MuPDF's own makefiles (OS=mingw64-cross) on
# mupdf-libs.sh's libraries and our libjpeg, in a copy of Debian's source:
# - fonts: Debian strips MuPDF's font files but keeps the 14 base fonts as C sources
#   (generated/resources/fonts/urw/*.cff.c): empty stand-ins for the .cff files, dated in
#   the past, make the makefile count them as built, and HAVE_OBJCOPY=no compiles the C;
#   -DTOFU -DTOFU_CJK leave out the Noto, CJK and SIL fonts that Debian strips too
#   (text in those scripts that a PDF does not embed then has no font);
# - mutool's UTF-8 argv from the wide command line is compiled for MSVC only: for mingw
#   too here, linked with -municode, or a path outside the ANSI code page breaks.
. "$(dirname "$0")/common.sh"
D="$MPREFIX"; J="$GPREFIX/libjpeg"; m="$BLD/mupdf"
rm -rf "$m"; cp -a "$(source_of mupdf 'mupdf-1*')" "$m"; cd "$m"
for c in generated/resources/fonts/urw/*.cff.c; do
  f="resources/fonts/urw/$(basename "${c%.c}")"; : > "$f"; touch -d '2000-01-01' "$f"
done
sed -i 's/^#ifdef _MSC_VER$/#if defined(_MSC_VER) || defined(__MINGW32__)/' source/tools/mutool.c
grep -q '__MINGW32__' source/tools/mutool.c
args=(OS=mingw64-cross build=release HAVE_OBJCOPY=no HAVE_GLUT=no HAVE_X11=no HAVE_LIBCRYPTO=no
  HAVE_CURL=no USE_TESSERACT=no USE_SYSTEM_LIBS=yes USE_SYSTEM_MUJS=yes USE_SYSTEM_LCMS2=yes
  CC="$CC" CXX="$CXX" LD="$CC" AR="$AR" WINDRES=$TRIPLET-windres
  "XCFLAGS=-DFZ_ENABLE_ICC=0 -DTOFU -DTOFU_CJK"
  "XLIBS=-municode -static-libgcc"
  "SYS_FREETYPE_CFLAGS=-I$D/include/freetype2" "SYS_FREETYPE_LIBS=$D/lib/libfreetype.a $D/lib/libz.a"
  "SYS_HARFBUZZ_CFLAGS=-I$D/include/harfbuzz" "SYS_HARFBUZZ_LIBS=$D/lib/libharfbuzz.a $D/lib/libfreetype.a $D/lib/libz.a -Wl,-Bstatic -lstdc++ -Wl,-Bdynamic"
  "SYS_GUMBO_CFLAGS=-I$D/include" "SYS_GUMBO_LIBS=$D/lib/libgumbo.a"
  "SYS_JBIG2DEC_CFLAGS=-I$D/include -Dinline=inline" "SYS_JBIG2DEC_LIBS=$D/lib/libjbig2dec.a"
  "SYS_LIBJPEG_CFLAGS=-I$J/include" "SYS_LIBJPEG_LIBS=$J/lib/libjpeg.a"
  "SYS_OPENJPEG_CFLAGS=-I$D/include/openjpeg-2.5 -DOPJ_STATIC" "SYS_OPENJPEG_LIBS=$D/lib/libopenjp2.a"
  "SYS_ZLIB_CFLAGS=-I$D/include" "SYS_ZLIB_LIBS=$D/lib/libz.a" "ZLIB_CFLAGS=-I$D/include"
  SYS_LCMS2_CFLAGS= SYS_LCMS2_LIBS= "SYS_MUJS_CFLAGS=-I$D/include" "SYS_MUJS_LIBS=$D/lib/libmujs.a")
make -j"$JOBS" "${args[@]}" build/mingw64-cross/release/mutool.exe >"$LOGS/mupdf-make.log" 2>&1 ||
  { tail -n 30 "$LOGS/mupdf-make.log" >&2; exit 1; }
out="$CACHE/mupdf"; rm -rf "$out"; mkdir -p "$out"
cp build/mingw64-cross/release/mutool.exe "$out/"
$TRIPLET-strip --strip-unneeded "$out/mutool.exe"
cd "$CACHE"; rm -rf "$m"
licence mupdf "$(source_of mupdf 'mupdf-1*')" COPYING
