#!/usr/bin/env bash
# piece.sh NAME [PIECE...]: builds NAME with NAME.sh unless its stamp says that it was
# built by the same commands on the same PIECEs it builds on. The stamp is the hash of
# the commands (the script, common.sh, the toolchain; comment lines left out) and of
# those pieces' stamps, so a fresh clone with a warm cache rebuilds nothing, and a
# changed recipe rebuilds that piece and what builds on it.
. "$(dirname "$0")/common.sh"
name="$1"; shift
stamps="$CACHE/stamps"; mkdir -p "$stamps"
# Besides the script: the piece's own unity build files, the shared unity build's include
# when the script uses it, mupdf-libs' gumbo.
extra=(); shopt -s nullglob; extra=("$HERE/$name"-unity*); shopt -u nullglob
grep -q 'unity\.cmake' "$HERE/$name.sh" && extra+=("$HERE/unity.cmake")
[ "$name" = mupdf-libs ] && extra+=("$HERE"/gumbo/*)
want="$( { grep -hv '^[[:space:]]*#' "$HERE/$name.sh" "$HERE/common.sh" "$TOOLCHAIN" "${extra[@]}"
           for dep in "$@"; do cat "$stamps/$dep"; done; } | sha256sum | cut -c1-16)"
if [ -f "$stamps/$name" ] && [ "$(cat "$stamps/$name")" = "$want" ]; then
  exit 0
fi
rm -f "$stamps/$name"
echo "$name : construction (journal : $LOGS/$name.log)" >&2
start=$SECONDS
if ! /usr/bin/time -f '%e s, %U+%S s CPU, %M ko' -o "$LOGS/$name.time" "$HERE/$name.sh" >"$LOGS/$name.log" 2>&1; then
  echo "$name : échec, fin du journal :" >&2
  tail -n 30 "$LOGS/$name.log" >&2
  exit 1
fi
echo "$want" > "$stamps/$name"
echo "$name : fait en $((SECONDS - start)) s ($(cat "$LOGS/$name.time"))" >&2
