#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (in build-fuzz) and runs each for SECONDS
# seconds, starting from its seed corpus in tests/fuzz/corpus/. A finding stops with a
# non-zero status and leaves its input in build-fuzz/findings/TARGET/; add it to the
# seeds and to a regression test once fixed.
#   scripts/fuzz.sh [SECONDS]      (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
./scripts/install-deps.sh fuzz >&2
if [ ! -f build-fuzz/CMakeCache.txt ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMORVELAN_FUZZ=ON -DMORVELAN_BUILD_TESTS=OFF -DMORVELAN_SANITIZERS=address,undefined >&2
fi
targets=(fuzz_gdalinfo_report fuzz_file_names fuzz_tile_names fuzz_batch_file)
cmake --build build-fuzz --parallel "$(nproc)" --target "${targets[@]}" >&2

export ASAN_OPTIONS="detect_leaks=0"
status=0
for target in "${targets[@]}"; do
  corpus="build-fuzz/corpus/$target"
  findings="build-fuzz/findings/$target/"
  mkdir -p "$corpus" "$findings"
  echo "== $target: ${seconds} s ==" >&2
  if ! "build-fuzz/fuzz/$target" -max_total_time="$seconds" -artifact_prefix="$findings" \
      -print_final_stats=1 "$corpus" "tests/fuzz/corpus/$target" 2> "build-fuzz/$target.log"; then
    echo "$target: finding in $findings (log: build-fuzz/$target.log)" >&2
    status=1
  else
    grep -E "stat::number_of_executed_units" "build-fuzz/$target.log" >&2 || true
  fi
done
exit "$status"
