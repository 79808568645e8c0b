#!/usr/bin/env bash
# bundle_imports.sh FOLDER FILE...: copies into FOLDER every DLL that the FILEs import,
# and the DLLs those import in turn, found among the compiler's runtime and the search
# folders in MORVELAN_IMPORT_PATH (a colon-separated list); Windows' own DLLs are not
# found there and stay out.
set -euo pipefail
triplet=x86_64-w64-mingw32
out="$1"; shift
IFS=: read -r -a search <<<"${MORVELAN_IMPORT_PATH:-}"
search+=("$out" "$(ls -d /usr/lib/gcc/$triplet/*-posix | sort -V | tail -n1)" "/usr/$triplet/lib")
declare -A seen=()
walk() {
  local dll dir
  while read -r dll; do
    [ -n "${seen[$dll]:-}" ] && continue
    seen[$dll]=1
    for dir in "${search[@]}"; do
      [ -n "$dir" ] && [ -f "$dir/$dll" ] || continue
      [ "$dir/$dll" -ef "$out/$dll" ] || cp "$dir/$dll" "$out/$dll"
      walk "$out/$dll"
      break
    done
  done < <($triplet-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r')
}
for f in "$@"; do walk "$f"; done
