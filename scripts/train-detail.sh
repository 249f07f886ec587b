#!/bin/bash
# Learns the detail stage's tables from the project's photographs and writes
# them, with their provenance, into src/enhance/detail/. The same photographs
# give the same bytes. Then rebuild, and `bash scripts/detail-report.sh` judges
# the result.
#
#   bash scripts/train-detail.sh [PHOTOS]
#
# PHOTOS defaults to ../shared/training-photos beside the repository.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
photos=${1:-$root/../shared/training-photos}
[ -d "$photos/budgie" ] && [ -d "$photos/kodak" ] || { echo "train-detail: no photographs at $photos" >&2; exit 1; }
build=$root/build/native
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "${JOBS:-6}" --target detail_training
# About eight minutes on six threads; more threads give the same tables.
OMP_NUM_THREADS=${OMP_NUM_THREADS:-6} "$build/bin/detail_training" train "$photos" \
    "$root/src/enhance/detail/detail_table_data.cpp" "$root/src/enhance/detail/detail_tables_provenance.txt"
echo "train-detail: tables written; rebuild to use them"
