#!/usr/bin/env bash
# Builds both Windows modules and writes the release archive
# out/amplexa-<version>.zip: grandel2.auf (AviUtl, 32-bit), amplexa.auf2
# (AviUtl ExEdit2, 64-bit), the readme in Japanese (readme.txt, UTF-8) and the
# licence. The version is the project's (CMakeLists.txt).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=${AMPLEXA_JOBS:-$(nproc)}

bash scripts/setup.sh

version=$(sed -nE 's/^project\(Amplexa VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "package: no version in CMakeLists.txt" >&2; exit 1; }

cmake -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake >/dev/null
cmake --build build/windows -j "$jobs" --target grandel2
cmake -S . -B build/windows64 -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake >/dev/null
cmake --build build/windows64 -j "$jobs" --target amplexa_auf2

staging=$(mktemp -d "${TMPDIR:-/tmp}/amplexa-package.XXXXXX")
trap 'rm -rf "$staging"' EXIT
cp build/windows/bin/grandel2.auf build/windows64/bin/amplexa.auf2 "$staging/"
# Texts with Windows line ends, as the editors' users open them.
sed 's/$/\r/' docs/readme-ja.txt >"$staging/readme.txt"
sed 's/$/\r/' LICENSE >"$staging/LICENSE"

mkdir -p out
archive=$root/out/amplexa-$version.zip
# Written beside the target and renamed over it, so a failed run leaves no half archive.
(cd "$staging" && cmake -E tar cf "$archive.partial" --format=zip grandel2.auf amplexa.auf2 readme.txt LICENSE)
mv -f "$archive.partial" "$archive"
echo "package: $archive"

# --- the Debian package of the command-line tool ---------------------------------
# Made from the native tree alone (scripts/package-deb.sh, which a Linux-only
# user can run by itself).
bash scripts/package-deb.sh
