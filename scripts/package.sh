#!/usr/bin/env bash
# Builds both Windows modules and writes the release archive
# out/amplexa-<version>.zip (or the file --output names), whose one top-level
# folder amplexa-<version>/ holds (so that unpacking it where the user
# downloads it makes one folder, not five loose files): grandel2.auf
# (AviUtl, 32-bit), amplexa.auf2 (AviUtl ExEdit2, 64-bit), the readme in
# Japanese (readme.txt, UTF-8 with a byte-order mark, which Notepad needs to
# show it right on older Windows), the licence, and the notices of the runtime
# libraries linked into the modules (THIRD-PARTY-NOTICES.txt, gathered from
# the modules' linker maps by scripts/third-party-notices.sh, which fails on a
# library whose notice it does not know). Texts have Windows line ends. The
# version is the project's (CMakeLists.txt).
#
# Then it writes the Debian package of the command-line tool too
# (scripts/package-deb.sh), unless --archive-only is given.
#
#   bash scripts/package.sh [--archive-only] [--output FILE.zip]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=${AMPLEXA_JOBS:-$(nproc)}

archive=
deb=true
while [ $# -gt 0 ]; do
    case $1 in
        --output) [ $# -ge 2 ] || { echo "package: --output needs a file name" >&2; exit 1; }
                  archive=$2; shift 2 ;;
        --archive-only) deb=false; shift ;;
        *) echo "package: unknown argument '$1' (usage: package.sh [--archive-only] [--output FILE.zip])" >&2; exit 1 ;;
    esac
done

bash scripts/setup.sh

version=$(sed -nE 's/^project\(Amplexa VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "package: no version in CMakeLists.txt" >&2; exit 1; }
if [ -z "$archive" ]; then
    mkdir -p out
    archive=$root/out/amplexa-$version.zip
fi
case $archive in /*) ;; *) archive=$PWD/$archive ;; esac

cmake --no-warn-unused-cli -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake >/dev/null
cmake --build build/windows -j "$jobs" --target grandel2
cmake --no-warn-unused-cli -S . -B build/windows64 -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake >/dev/null
cmake --build build/windows64 -j "$jobs" --target amplexa_auf2

scratch=$(mktemp -d "${TMPDIR:-/tmp}/amplexa-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
folder=amplexa-$version
staging=$scratch/$folder
mkdir "$staging"
cp build/windows/bin/grandel2.auf build/windows64/bin/amplexa.auf2 "$staging/"

# Texts with Windows line ends, as the editors' users open them.
crlf() { sed 's/\r$//; s/$/\r/' "$@"; }
bash scripts/third-party-notices.sh grandel2.auf=build/windows/grandel2.auf.map \
    amplexa.auf2=build/windows64/amplexa.auf2.map >"$staging/notices.txt"
crlf "$staging/notices.txt" >"$staging/THIRD-PARTY-NOTICES.txt"
rm "$staging/notices.txt"
{ printf '\xef\xbb\xbf'; sed '1s/^\xef\xbb\xbf//' docs/readme-ja.txt | crlf; } >"$staging/readme.txt"
crlf LICENSE >"$staging/LICENSE"

mkdir -p "$(dirname "$archive")"
# Written beside the target and renamed over it, so a failed run leaves no half archive.
(cd "$scratch" && cmake -E tar cf "$archive.partial" --format=zip \
    "$folder/grandel2.auf" "$folder/amplexa.auf2" "$folder/readme.txt" "$folder/LICENSE" \
    "$folder/THIRD-PARTY-NOTICES.txt")
mv -f "$archive.partial" "$archive"
echo "package: $archive"

# --- the Debian package of the command-line tool ---------------------------------
# Made from the native tree alone (scripts/package-deb.sh, which a Linux-only
# user can run by itself).
if $deb; then bash scripts/package-deb.sh; fi
