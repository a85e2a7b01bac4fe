#!/usr/bin/env bash
# Installs what is missing, builds, starts the services the tests need and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh

build_dir=${QUILVAR_BUILD_DIR:-build}
asan_dir=${QUILVAR_ASAN_DIR:-build-asan}
# A private session bus with an unlocked Secret Service keyring for the credential-store
# tests. Apache (WebDAV) and Xvfb are started by the tests that need them.
run_ctest() {
    XDG_DATA_HOME=$(mktemp -d)
    export XDG_DATA_HOME
    local rc=0
    dbus-run-session -- bash -c '
        printf quilvar-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
        dir=$1; shift
        ctest --test-dir "$dir" --output-on-failure --timeout 600 -j "$(nproc)" "$@"
    ' bash "$@" || rc=$?
    rm -rf "$XDG_DATA_HOME"
    return $rc
}

status=0
run_ctest "$build_dir" || status=$?

# The io layer and its tests again, built for Windows and run under Wine.
scripts/windows_io.sh || status=$?

# The coroutine code (WebDAV, the file pane's reads and its cloud handlers, start-up) and the
# settings' reader again under ASan and UBSan: g++ 12 has destroyed awaited temporaries
# twice, which only a sanitizer shows.
asan_tests=(tst_webdav_auth tst_webdav_listing tst_webdav_scripted tst_webdav_apache tst_file_cloud
            tst_file_cloud_faults tst_file_page tst_startup tst_preferences)
cmake -S . -B "$asan_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILVAR_SANITIZE=ON -DQUILVAR_BUILD_BENCH=OFF >/dev/null
cmake --build "$asan_dir" --parallel "$(nproc)" --target "${asan_tests[@]}"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    run_ctest "$asan_dir" -R "^($(IFS='|'; echo "${asan_tests[*]}"))\$|^apache_" || status=$?

scripts/fuzz.sh || status=$?
exit $status
