#!/usr/bin/env bash
# Builds the Release tree and runs the benchmarks; prints one "NAME VALUE" line per figure.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh >&2
./scripts/build.sh
build/bench/mbtiles_writer_bench
build/bench/preview_bench
