#!/usr/bin/env bash
# The window's, the conversion's and the command line's tests as a loaded CI machine runs
# them: under the sanitizers, pinned to two processors, each test ten times in a row (a
# test that waits on a timer or a scheduling order rather than on a state fails here).
# Run it before a change to those tests or to what they wait on lands.
#   scripts/stress-tests.sh            ten times, on processors 0 and 1
#   STRESS_REPEAT=3 STRESS_CPUS=0-3 scripts/stress-tests.sh
# Builds build-asan and build-tsan first, on every processor.
set -euo pipefail
cd "$(dirname "$0")/.."
export SANITIZER_TESTS_CPUS="${STRESS_CPUS:-0-1}"
export SANITIZER_TESTS_REPEAT="${STRESS_REPEAT:-10}"
export SANITIZER_TESTS_ONLY="Conversion|WindowClose|BusyState|Preview|SourceCheck|Form|Keyboard|OutputName|Progress|WarpTiler|MutoolRender|Converter|BadInputs|OutputSafety"
start=$SECONDS
./scripts/sanitizer-tests.sh
echo "Tests sous contrainte réussis en $((SECONDS - start)) s." >&2
