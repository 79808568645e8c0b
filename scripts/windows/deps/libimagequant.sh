#!/usr/bin/env bash
# libimagequant, static: the compact file's 256-colour tiles in our programs.
. "$(dirname "$0")/common.sh"
dir="$(source_of libimagequant 'libimagequant-*')"
obj="$BLD/libimagequant"; rm -rf "$obj"; mkdir -p "$obj"
# Its own sources only (example.c is a program); SSE is on for x86-64, OpenMP off.
printf '%s\n' "$dir"/{blur,kmeans,libimagequant,mediancut,mempool,nearest,pam}.c |
  xargs -P "$JOBS" -I{} sh -c "$CC -O3 -std=c99 -DNDEBUG -I'$dir' -c '{}' -o '$obj'/\$(basename '{}' .c).o"
rm -f "$PREFIX/lib/libimagequant.a"
$AR rcs "$PREFIX/lib/libimagequant.a" "$obj"/*.o
cp "$dir/libimagequant.h" "$PREFIX/include/"
rm -rf "$obj"
licence libimagequant "$dir" COPYRIGHT
