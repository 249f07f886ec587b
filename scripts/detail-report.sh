#!/bin/bash
# The detail stage's quality report: kodim19-24 at 1.5x to 4x, clean and JPEG
# q75, base and base + stage (BT.601 luma PSNR with the factor's pixels
# shaved, and SSIM), the flicker on a pan, and the drawn-content set when its
# generator is in the tree. Uses the tables built into the engine.
#
#   bash scripts/detail-report.sh [PHOTOS] [--detail PERCENT]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
photos=$root/../shared/training-photos
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then photos=$1; shift; fi
[ -d "$photos/kodak" ] || { echo "detail-report: no photographs at $photos" >&2; exit 1; }
build=$root/build/native
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "${JOBS:-6}" --target detail_training >/dev/null
OMP_NUM_THREADS=${OMP_NUM_THREADS:-6} "$build/bin/detail_training" report "$photos" "$@"
