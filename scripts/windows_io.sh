#!/usr/bin/env bash
# Cross-builds the io layer and its tests for 64-bit Windows with MinGW-w64 and runs them
# under Wine: the same tests as on Linux, against Win32's own file calls.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${QUILVAR_MINGW_DIR:-build-mingw}
toolchain=()
# The toolchain counts only when the folder is first configured.
[ -f "$dir/CMakeCache.txt" ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake)
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILVAR_IO_ONLY=ON "${toolchain[@]}" >/dev/null
cmake --build "$dir" --parallel "$(nproc)"

wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
# A prefix of the build's own, without the Mono and Gecko installers it would offer, and
# Wine's server folder there too rather than in /tmp.
export WINEPREFIX=$PWD/$dir/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" TMPDIR=$PWD/$dir/tmp
mkdir -p "$TMPDIR"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    start=$SECONDS
    "$wine" wineboot --init >/dev/null 2>&1
    echo "Wine prefix made in $((SECONDS - start)) s"
fi

# The full-volume tests get a small tmpfs, reached from Windows through Wine's Z: drive.
volume=$(mktemp -d)
cleanup() {
    mountpoint -q "$volume" && umount "$volume"
    rmdir "$volume"
    "$wineserver" -k 2>/dev/null || true
}
trap cleanup EXIT
if mount -t tmpfs -o size=1m,nr_inodes=64 tmpfs "$volume" 2>/dev/null; then
    export QUILVAR_IO_SMALL_VOLUME="Z:${volume//\//\\}"
fi
ctest --test-dir "$dir" --output-on-failure --timeout 600
