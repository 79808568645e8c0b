#!/usr/bin/env bash
# The libraries that Debian strips from MuPDF's thirdparty folder, static, from Debian's
# own sources, for mutool: zlib, jbig2dec, FreeType (on that zlib: the copy inside
# GDAL's has none, and FreeType's own zlib would clash with it at mutool's link),
# openjpeg, harfbuzz (its one-file build), MuJS (`mutool run`, which reads the PDF's
# pages, layers and georeferenced areas) and gumbo/ (a stand-in for the HTML5 parser,
# whose Debian source the archive no longer serves: MuPDF reads no HTML with it; PDF
# does not use it). No lcms2: MuPDF is built without colour management, as Debian does.
. "$(dirname "$0")/common.sh"
export MORVELAN_WINDOWS_PREFIX="$MPREFIX"
D="$MPREFIX"; rm -rf "$D"; mkdir -p "$D/lib" "$D/include"
o="$BLD/mupdf-libs"; rm -rf "$o"; mkdir -p "$o/zlib" "$o/jbig2" "$o/hb"
# compile OUTDIR FLAGS... -- FILES...: one object per file, $JOBS at once
compile() {
  local out="$1"; shift; local flags=(); while [ "$1" != -- ]; do flags+=("$1"); shift; done; shift
  printf '%s\n' "$@" | xargs -P "$JOBS" -I{} sh -c "$CC ${flags[*]} -c {} -o $out/\$(basename {} .c).o"
}
# jbig2dec and zlib: the archive no longer serves their newest Debian 12 versions.
z="$(source_of zlib 'zlib-1*' 1:1.2.13.dfsg-1)"
compile "$o/zlib" -O2 -- "$z"/{adler32,compress,crc32,deflate,inffast,inflate,inftrees,trees,uncompr,zutil,gzclose,gzlib,gzread,gzwrite,infback}.c
$AR rcs "$D/lib/libz.a" "$o"/zlib/*.o; cp "$z"/zlib.h "$z"/zconf.h "$D/include/"
licence zlib "$z" LICENSE
f="$(source_of freetype 'freetype-2*')"
cmake -S "$f" -B "$o/freetype" "${CMAKE_COMMON[@]}" -DCMAKE_INSTALL_PREFIX="$D" -DFT_REQUIRE_ZLIB=ON \
  -DZLIB_LIBRARY="$D/lib/libz.a" -DZLIB_INCLUDE_DIR="$D/include" \
  -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON >/dev/null
cmake --build "$o/freetype" --parallel "$JOBS"
cmake --install "$o/freetype" >/dev/null
j="$(source_of jbig2dec 'jbig2dec-0*' 0.19-3)"
# -Dinline=inline: else jbig2.h defines inline away and mingw's inline CRT functions clash.
compile "$o/jbig2" -O2 -DHAVE_STDINT_H -Dinline=inline -- "$j"/jbig2{,_arith,_arith_iaid,_arith_int,_generic,_halftone,_huffman,_hufftab,_image,_mmr,_page,_refinement,_segment,_symbol_dict,_text}.c
$AR rcs "$D/lib/libjbig2dec.a" "$o"/jbig2/*.o; cp "$j"/jbig2.h "$D/include/"
licence jbig2dec "$j" COPYING LICENSE
s="$(source_of openjpeg2 'openjpeg2-2*')"
cmake -S "$s" -B "$o/openjpeg" "${CMAKE_COMMON[@]}" -DCMAKE_INSTALL_PREFIX="$D" -DBUILD_CODEC=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$o/openjpeg" --parallel "$JOBS"
cmake --install "$o/openjpeg" >/dev/null
licence openjpeg2 "$s" LICENSE
h="$(source_of harfbuzz 'harfbuzz-[0-9]*')"
$CXX -O2 -fno-exceptions -fno-rtti -fno-threadsafe-statics -DHAVE_FREETYPE=1 \
  -DHAVE_FT_GET_VAR_BLEND_COORDINATES=1 -DHAVE_FT_SET_VAR_BLEND_COORDINATES=1 -DHAVE_FT_DONE_MM_VAR=1 \
  -I"$D/include/freetype2" -c "$h/src/harfbuzz.cc" -o "$o/hb/harfbuzz.o"
$AR rcs "$D/lib/libharfbuzz.a" "$o/hb/harfbuzz.o"; mkdir -p "$D/include/harfbuzz"; cp "$h"/src/hb*.h "$D/include/harfbuzz/"
licence harfbuzz "$h" COPYING
mj="$(source_of mujs 'mujs-1*')"
$CC -O2 -c "$mj/one.c" -o "$o/mujs.o"
$AR rcs "$D/lib/libmujs.a" "$o/mujs.o"; cp "$mj/mujs.h" "$D/include/"
licence mujs "$mj" COPYING
$CC -O2 -c "$HERE/gumbo/gumbo.c" -o "$o/gumbo.o"
$AR rcs "$D/lib/libgumbo.a" "$o/gumbo.o"; cp "$HERE/gumbo/gumbo.h" "$D/include/"
rm -rf "$o"
