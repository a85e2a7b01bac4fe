#!/usr/bin/env bash
# Installs what is missing, builds, starts the services the tests need and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --test

# How long each stage took, printed at the end.
timings=()
stage_start=$SECONDS
stage_done() {
    timings+=("$(printf '%5d s  %s' $((SECONDS - stage_start)) "$1")")
    stage_start=$SECONDS
}

# The fresh Debian root the package is installed into at the end is made meanwhile, as
# root (it needs chroot); it mostly waits for the network and the disk.
install_work=$PWD/build-install
prepare_pid=""
prepare_log=$(mktemp)
if [ "$(id -u)" -eq 0 ]; then
    tests/packaging/install_test.sh --prepare "$install_work" > "$prepare_log" 2>&1 &
    prepare_pid=$!
fi

scripts/build.sh -DQUILVAR_BUILD_TESTS=ON -DQUILVAR_BUILD_BENCH=ON
stage_done "build"

status=0
# Every function under the cognitive complexity .clang-tidy allows, in every .cpp in src/.
# It runs beside the tests, which mostly wait for servers and windows.
tidy_log=$(mktemp)
scripts/tidy.sh > "$tidy_log" 2>&1 &
tidy_pid=$!

build_dir=${QUILVAR_BUILD_DIR:-build}
asan_dir=${QUILVAR_ASAN_DIR:-build-asan}
# A private session bus with an unlocked Secret Service keyring for the credential-store
# tests. Apache (WebDAV) and Xvfb are started by the tests that need them.
# Qt's runtime folder is a temporary one too, or it makes /tmp/runtime-$USER.
run_ctest() {
    XDG_DATA_HOME=$(mktemp -d)
    XDG_RUNTIME_DIR=$(mktemp -d)
    export XDG_DATA_HOME XDG_RUNTIME_DIR
    local rc=0
    dbus-run-session -- bash -c '
        printf quilvar-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
        dir=$1; shift
        ctest --test-dir "$dir" --output-on-failure --timeout 600 -j "$(nproc)" "$@"
    ' bash "$@" || rc=$?
    rm -rf "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
    return $rc
}

run_ctest "$build_dir" || status=$?
stage_done "tests"
wait "$tidy_pid" || status=$?
cat "$tidy_log"
rm -f "$tidy_log"
stage_done "clang-tidy, after the tests"

# The io layer and its tests again, built for Windows and run under Wine.
scripts/windows_io.sh || status=$?
stage_done "io layer under Wine"

# The coroutine code (WebDAV, the file pane's reads and its cloud handlers, start-up) and the
# settings' reader again under ASan and UBSan: g++ 12 has destroyed awaited temporaries
# twice, which only a sanitizer shows.
asan_tests=(tst_webdav_auth tst_webdav_listing tst_webdav_scripted tst_webdav_apache tst_webdav_lighttpd tst_file_cloud
            tst_file_cloud_faults tst_file_page tst_startup tst_keyring_late tst_preferences)
cmake -S . -B "$asan_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILVAR_SANITIZE=ON -DQUILVAR_BUILD_BENCH=OFF >/dev/null
cmake --build "$asan_dir" --parallel "$(nproc)" --target "${asan_tests[@]}"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    run_ctest "$asan_dir" -R "^($(IFS='|'; echo "${asan_tests[*]}"))\$|^(apache|lighttpd)_" || status=$?
stage_done "ASan and UBSan"

# The code on threads of its own under ThreadSanitizer: the settings reader and journal writer
# (the whole store test) and the parse made ahead on another thread and adopted.
tsan_dir=${QUILVAR_TSAN_DIR:-build-tsan}
cmake -S . -B "$tsan_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILVAR_TSAN=ON -DQUILVAR_BUILD_BENCH=OFF >/dev/null
cmake --build "$tsan_dir" --parallel "$(nproc)" --target tst_preferences tst_markdown_incremental
export TSAN_OPTIONS="halt_on_error=1 die_after_fork=0"
"$tsan_dir/tests/core/tst_preferences" || status=$?
"$tsan_dir/tests/markdown/tst_markdown_incremental" adoptedParseGoesOn || status=$?
unset TSAN_OPTIONS
stage_done "TSan"

scripts/fuzz.sh || status=$?
stage_done "fuzz"

# The README's run command as on a machine with no display, in a home of its own: it
# builds (nothing is left to build here), shows the editor on a virtual X server and
# saves a screenshot of it.
run_home=$(mktemp -d)
mkdir -m 700 "$run_home/runtime"
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$run_home" XDG_CONFIG_HOME="$run_home/.config" \
    XDG_DATA_HOME="$run_home/.local/share" XDG_RUNTIME_DIR="$run_home/runtime" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$run_home/no-bus" bash scripts/run.sh || status=$?
rm -rf "$run_home"

# The README's other commands: the screenshots (into a folder of their own here) and one
# short benchmark.
shots=$(mktemp -d)
bash scripts/screenshots.sh "$shots" || status=$?
rm -rf "$shots"
bash scripts/bench.sh bench_journal_replay || status=$?
stage_done "README commands"

# The Debian package of the program tested above: lintian, then installed, started and
# removed in a fresh Debian 12 root.
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
if QUILVAR_PREBUILT="$build_dir" scripts/package.sh; then
    if [ -n "$prepare_pid" ] && ! wait "$prepare_pid"; then
        cat "$prepare_log" >&2
        echo "Preparing the fresh root failed; the install test makes it again." >&2
    fi
    $SUDO tests/packaging/install_test.sh build-deb/quilvar_*.deb "$install_work" || status=$?
else
    status=1
fi
stage_done "package"
rm -f "$prepare_log"
printf '%s\n' "${timings[@]}"
exit $status
