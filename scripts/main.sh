#!/usr/bin/env bash
# The main job: installs what is missing, builds the native build
# (build/native) and runs the command-line host `amplexa` without an input
# file, which scales its built-in demo frames through the real module and
# writes the results to out/.
#
# AMPLEXA_JOBS sets the build parallelism (default: all processors).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=${AMPLEXA_JOBS:-$(nproc)}
native=build/native

# Only what the native build and the tool need: no wine, no cross compilers.
bash scripts/setup.sh --native

cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$native" -j "$jobs" --target amplexa grandel2

tool=$native/bin/amplexa
if [ ! -x "$tool" ]; then
    echo "main: $tool was not built" >&2
    exit 1
fi

mkdir -p out
echo "main: running $tool"
"$tool" "$@"
echo "main: output in $root/out:"
ls -l out
