#!/usr/bin/env bash
# Runs a libFuzzer target for a fixed number of inputs from its seed corpus.
#   run-fuzz-smoke.sh fuzzer seed-corpus-dir scratch-dir [libFuzzer flags...]
#
# libFuzzer writes new inputs into the first corpus directory it is given, so
# that is a fresh folder in the scratch dir: the seed corpus in the source tree
# is only read. Crash inputs land in the scratch dir too.

fuzzer=$1
seeds=$2
scratch=$3
shift 3

rm -rf "$scratch/corpus" || exit 1
mkdir -p "$scratch/corpus" || exit 1
dirs=("$scratch/corpus")
if [ -d "$seeds" ]; then
    dirs+=("$seeds")
fi

"$fuzzer" -seed=1 -runs=20000 -timeout=10 -max_total_time=240 \
    -artifact_prefix="$scratch/" "$@" "${dirs[@]}"
status=$?
if [ "$status" -ne 0 ]; then
    echo "FUZZ SMOKE FAILED: $(basename -- "$fuzzer") exited with status $status"
fi
exit "$status"
