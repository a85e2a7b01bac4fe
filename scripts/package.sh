#!/usr/bin/env bash
# Builds the Debian package build-deb/quilvar_<version>_<arch>.deb from the program's
# sources with dpkg-buildpackage (packaging/debian/), then runs lintian on it.
# The sources are copied into build-deb/ first, so that everything the build makes, and
# the package itself, stays inside build-deb/.
# With QUILVAR_PREBUILT=DIR (a build folder of this checkout) the program built there is
# packaged instead of compiling it again: scripts/test.sh packages what it tested.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${QUILVAR_PACKAGE_DIR:-build-deb}

# One version everywhere: the project's, the package's and the newest AppStream release.
version=$(sed -n 's/^project(Quilvar VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
package_version=$(dpkg-parsechangelog -l packaging/debian/changelog -S Version)
release_version=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' packaging/io.github.quilvar.quilvar.metainfo.xml | head -n1)
if [ "$version" != "$package_version" ] || [ "$version" != "$release_version" ]; then
    echo "Versions differ: CMakeLists.txt $version, packaging/debian/changelog $package_version," \
         "the metainfo's newest release $release_version." >&2
    exit 1
fi

if [ -n "${QUILVAR_PREBUILT:-}" ]; then
    QUILVAR_PREBUILT=$(realpath "$QUILVAR_PREBUILT")
    export QUILVAR_PREBUILT
fi

rm -rf "$out"
source_dir="$out/quilvar-$version"
mkdir -p "$source_dir"
cp -a CMakeLists.txt LICENSE README.md cmake src packaging "$source_dir/"
cp -a packaging/debian "$source_dir/debian"

(cd "$source_dir" && dpkg-buildpackage -us -uc -b --no-sign -j"$(nproc)")
rm -rf "$source_dir"

deb=$(ls "$out"/quilvar_"$version"_*.deb)
# Every tag lintian shows (including pedantic and informational ones) fails the build
# unless packaging/debian/quilvar.lintian-overrides names it with its reason.
lintian --fail-on error,warning --display-info --pedantic "$deb"
echo "Package: $deb"
