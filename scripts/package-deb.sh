#!/usr/bin/env bash
# Builds the native tree (build/native) and writes the Debian package
# out/amplexa_<version>_<arch>.deb through CPack: amplexa in /usr/bin, its
# module in /usr/lib/amplexa, the manual page, the bash completion and the
# licence, with the dependencies dpkg-shlibdeps finds. Needs nothing of the
# Windows builds. Install it with `sudo apt install ./out/amplexa_*.deb`.
#
# AMPLEXA_JOBS sets the build parallelism (default: all processors).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=${AMPLEXA_JOBS:-$(nproc)}
native=build/native

bash scripts/setup.sh --native

cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
# What the package holds, not the tests and benchmarks of the tree.
cmake --build "$native" -j "$jobs" --target amplexa grandel2 amplexa_manual

staging=$(mktemp -d "${TMPDIR:-/tmp}/amplexa-deb.XXXXXX")
trap 'rm -rf "$staging"' EXIT
cpack --config "$native/CPackConfig.cmake" -G DEB -B "$staging" >"$staging/cpack.log" 2>&1 \
    || { cat "$staging/cpack.log" >&2; echo "package: cpack failed" >&2; exit 1; }
built=("$staging"/amplexa_*.deb)
[ -f "${built[0]}" ] || { cat "$staging/cpack.log" >&2; echo "package: cpack wrote no .deb" >&2; exit 1; }

mkdir -p out
deb=$root/out/$(basename "${built[0]}")
# Copied beside the target and renamed over it, so a failed run leaves no half package.
cp "${built[0]}" "$deb.partial"
mv -f "$deb.partial" "$deb"
echo "package: $deb"
