#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_dir=${QUILVAR_FUZZ_DIR:-build-fuzz}
seconds=${QUILVAR_FUZZ_SECONDS:-20}
CC=clang CXX=clang++ cmake -S . -B "$fuzz_dir" -G Ninja -DQUILVAR_FUZZ=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILVAR_FUZZ_SECONDS="$seconds" >/dev/null
cmake --build "$fuzz_dir" --parallel "$(nproc)"
if ! ctest --test-dir "$fuzz_dir" -N | grep -q 'Total Tests: 0'; then
    # What the targets write for themselves goes into a folder removed at the end.
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    TMPDIR=$scratch ctest --test-dir "$fuzz_dir" --output-on-failure
fi
