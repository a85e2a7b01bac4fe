#!/usr/bin/env bash
# Runs clang-tidy with the project's .clang-tidy over every .cpp in src/ and fails on any
# finding: each file as the build in build/ (or $QUILVAR_BUILD_DIR, built already, for its
# generated headers) compiles it, the Windows io files as a MinGW configuration does.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${QUILVAR_BUILD_DIR:-build}
mingw_dir=${QUILVAR_TIDY_MINGW_DIR:-build-tidy-mingw}
jobs=${QUILVAR_TIDY_JOBS:-2}
command -v run-clang-tidy >/dev/null || scripts/setup.sh --test
if [ ! -f "$build_dir/compile_commands.json" ]; then
    echo "No $build_dir/compile_commands.json: build first (scripts/build.sh)." >&2
    exit 1
fi


# Only configured: nothing the io layer compiles is generated. The toolchain counts only
# when the folder is first configured.
toolchain=()
[ -f "$mingw_dir/CMakeCache.txt" ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake)
cmake -S . -B "$mingw_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILVAR_IO_ONLY=ON "${toolchain[@]}" >/dev/null
# clang does not find MinGW's C++ headers by itself: those g++ searches, in its order.
mingw_cxx=$(grep -om1 '"command": "[^ ]*' "$mingw_dir/compile_commands.json" | cut -d'"' -f4)
mingw_args=(-extra-arg=--target=x86_64-w64-mingw32 -extra-arg=-nostdinc++)
while read -r dir; do
    mingw_args+=("-extra-arg=-isystem$dir")
done < <("$mingw_cxx" -xc++ -E -v - </dev/null 2>&1 | sed -n 's|^ \(/.*/c++.*\)$|\1|p')

# Each file goes to the build that compiles it; one that neither does would go unchecked.
native=()
windows=()
missing=()
while read -r file; do
    # As an anchored pattern, which is what run-clang-tidy takes.
    pattern="^$(sed 's/[.+]/\\&/g' <<<"$PWD/$file")\$"
    if grep -qF "\"file\": \"$PWD/$file\"" "$build_dir/compile_commands.json"; then
        native+=("$pattern")
    elif grep -qF "\"file\": \"$PWD/$file\"" "$mingw_dir/compile_commands.json"; then
        windows+=("$pattern")
    else
        missing+=("$file")
    fi
done < <(find src -name '*.cpp' | sort)
if ((${#missing[@]})); then
    printf 'Compiled by neither build, so not checked: %s\n' "${missing[@]}" >&2
    exit 1
fi

# Without colours, each file's command line and clang-tidy's count of the compiler
# warnings it hid.
tidy() {
    run-clang-tidy -quiet -j "$jobs" "$@" 2>&1 | sed 's/\x1b\[[0-9;]*m//g' |
        { grep -Ev '^(clang-tidy(-[0-9]+)? |[0-9]+ warnings? generated\.$)' || true; }
}
status=0
tidy -p "$build_dir" "${native[@]}" || status=1
tidy -p "$mingw_dir" "${mingw_args[@]}" "${windows[@]}" || status=1
echo "clang-tidy: $((${#native[@]} + ${#windows[@]})) files, $([ $status = 0 ] && echo no findings || echo FINDINGS)"
exit $status
