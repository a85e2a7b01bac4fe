#!/usr/bin/env bash
# Builds every benchmark under build/bench and runs each, printing its figures.
#   scripts/bench.sh [bench_NAME...]   only the benchmarks named
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --test
build_dir=${QUILVAR_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILVAR_BUILD_BENCH=ON >/dev/null
targets=$(cmake --build "$build_dir" --target help | sed -n 's/^\(bench_[A-Za-z0-9_]*\):.*/\1/p')
[ -n "$targets" ] && cmake --build "$build_dir" --target $targets
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
for exe in $(find "$build_dir/bench" -type f -executable -name 'bench_*' | sort); do
    if (($#)) && [[ " $* " != *" $(basename "$exe") "* ]]; then
        continue
    fi
    echo "### $(basename "$exe")"
    # The preview benchmark runs each document in its own process so that
    # resident memory is measured for one document at a time.
    if [ "$(basename "$exe")" = bench_markdown_preview ]; then
        "$exe" latin
        "$exe" chinese
    elif [ "$(basename "$exe")" = bench_real_window ] && [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
        # The program starts as on a desktop: a session bus and an unlocked keyring.
        keyring_home=$(mktemp -d)
        trap 'rm -rf "$keyring_home"' EXIT
        XDG_DATA_HOME=$keyring_home dbus-run-session -- bash -c \
            'printf quilvar-bench | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec "$0"' "$exe"
    else
        "$exe"
    fi
done
