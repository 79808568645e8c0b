#!/usr/bin/env bash
# libdeflate, static: the tiles' PNG compression in our programs.
. "$(dirname "$0")/common.sh"
dir="$(source_of libdeflate 'libdeflate-*')"
obj="$BLD/libdeflate"; rm -rf "$obj"; mkdir -p "$obj"
printf '%s\n' "$dir"/lib/*.c "$dir"/lib/x86/*.c |
  xargs -P "$JOBS" -I{} sh -c "$CC -O2 -I'$dir' -c '{}' -o '$obj'/\$(basename '{}' .c).o"
rm -f "$PREFIX/lib/libdeflate.a"
$AR rcs "$PREFIX/lib/libdeflate.a" "$obj"/*.o
cp "$dir/libdeflate.h" "$PREFIX/include/"
rm -rf "$obj"
licence libdeflate "$dir" COPYING
