#!/usr/bin/env bash
# Fuzzing: builds the libFuzzer targets of fuzz/ with clang in build/fuzz
# (everything under AddressSanitizer and UndefinedBehaviorSanitizer) and runs
# each for a bounded time.
#
#   bash scripts/fuzz.sh [--seeds-only] [SECONDS] [TARGET...]
#
# SECONDS per target (default 60); TARGETs are the names of fuzz/*.cpp (y4m,
# png, stills, heif, jxl, animation, whole_frames, video, settings, sizes,
# frame ...; default all). The test command runs every target for a few
# seconds; for a real search give minutes or hours, e.g.
# `bash scripts/fuzz.sh 3600 y4m`.
# Each target starts from its seed corpus in fuzz/corpus/<target> and from what
# earlier runs found in build/fuzz/corpus/<target>, where new inputs go. An
# input that makes a target fail is saved in build/fuzz/findings/<target>/;
# replay it with `build/fuzz/bin/fuzz_<target> FILE`. Once the fault is fixed,
# the input goes into fuzz/corpus/<target> (so every run replays it) and into a
# regular test. At the end of such a run the target's corpus is merged
# (libFuzzer's -merge=1 into a fresh directory, which replaces it), keeping
# only inputs that add coverage, so it does not grow without bound across
# runs. With --seeds-only (the test command's brief runs) a target
# starts from its seed corpus alone and what it finds is not kept, so the run
# takes the same time however long earlier runs searched.
#
# The targets run side by side, up to AMPLEXA_JOBS at a time (each is one
# process), and report in the order given. Ends with `fuzz: N passed, N failed`
# and exits non-zero if a target failed or could not be built. AMPLEXA_JOBS
# also limits the build's parallelism.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
seeds_only=false
if [ "${1:-}" = "--seeds-only" ]; then
    seeds_only=true
    shift
fi
seconds=${1:-60}
shift || true
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
    for source in fuzz/*.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi
jobs=${AMPLEXA_JOBS:-$(nproc)}
tree=build/fuzz

if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
    echo "fuzz: SECONDS must be a whole number of at least 1, not '$seconds'" >&2
    exit 2
fi
for t in "${targets[@]}"; do
    if [ ! -f "fuzz/$t.cpp" ]; then
        echo "fuzz: no target '$t' (fuzz/$t.cpp)" >&2
        exit 2
    fi
done

bash scripts/setup.sh || { echo "fuzz: setup failed" >&2; exit 1; }

echo "=== fuzz: configure and build ($tree)"
mkdir -p "$tree"
if ! CC=clang CXX=clang++ cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAMPLEXA_FUZZ=ON \
        -DAMPLEXA_TESTS=OFF -DAMPLEXA_BENCH=OFF >"$tree/configure.log" 2>&1; then
    cat "$tree/configure.log" >&2
    echo "fuzz: configure failed"
    echo "fuzz: 0 passed, ${#targets[@]} failed"
    exit 1
fi
build_targets=()
for t in "${targets[@]}"; do build_targets+=("fuzz_$t"); done
if ! cmake --build "$tree" -j "$jobs" --target "${build_targets[@]}"; then
    echo "fuzz: build failed"
    echo "fuzz: 0 passed, ${#targets[@]} failed"
    exit 1
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
# Leaks inside third-party libraries, which our code cannot free.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
reports=$(mktemp -d "${TMPDIR:-/tmp}/amplexa-fuzz-reports.XXXXXX")
trap 'rm -rf "$reports"' EXIT

# One target's run (and merge); its report goes to $reports/<target>, its
# verdict to $reports/<target>.status.
run_target() {
    local t=$1 corpus findings log options seeds started status elapsed runs units merged kept found
    if $seeds_only; then
        corpus=$(mktemp -d "${TMPDIR:-/tmp}/amplexa-fuzz-$t.XXXXXX")
    else
        corpus=$tree/corpus/$t
    fi
    findings=$tree/findings/$t
    log=$tree/fuzz-$t.log
    mkdir -p "$corpus" "$findings"
    # A picture may be as large as the largest frame (2 GiB of 16-bit RGBA rows
    # in one block), but only what its data fills may become resident.
    options=(-max_total_time="$seconds" -print_final_stats=1 -timeout=20 -rss_limit_mb=2048 -malloc_limit_mb=2560
             -artifact_prefix="$findings/")
    [ -f "fuzz/$t.dict" ] && options+=(-dict="fuzz/$t.dict")
    seeds=()
    [ -d "fuzz/corpus/$t" ] && seeds+=("fuzz/corpus/$t")
    echo "=== fuzz: $t for ${seconds}s"
    started=$(date +%s)
    "$tree/bin/fuzz_$t" "${options[@]}" "$corpus" "${seeds[@]}" >"$log" 2>&1
    status=$?
    elapsed=$(( $(date +%s) - started ))
    runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' | tail -n 1)
    units=$(find "$corpus" -type f | wc -l)
    $seeds_only && rm -rf "$corpus"
    if [ "$status" -eq 0 ] && ! $seeds_only; then
        # A merge that fails keeps the corpus as it was.
        merged=$(mktemp -d "$tree/corpus/.$t-merge.XXXXXX")
        if "$tree/bin/fuzz_$t" -merge=1 -timeout=20 -rss_limit_mb=2048 -malloc_limit_mb=2560 \
                -artifact_prefix="$findings/" "$merged" "$corpus" >"$tree/merge-$t.log" 2>&1; then
            rm -rf "$corpus" && mv "$merged" "$corpus"
            kept=$(find "$corpus" -type f | wc -l)
            echo "fuzz $t: corpus merged, $units inputs -> $kept"
            units=$kept
        else
            rm -rf "$merged"
            echo "fuzz $t: corpus merge failed (log $tree/merge-$t.log); the corpus is kept as it was"
        fi
    fi
    if [ "$status" -eq 0 ]; then
        if $seeds_only; then found="$units new inputs"; else found="$units inputs in $corpus"; fi
        echo "fuzz $t: ok, ${runs:-?} executions in ${elapsed}s, $found"
    else
        grep -E 'ERROR|SUMMARY|runtime error|Test unit written|deadly signal' "$log" | head -n 20
        echo "fuzz $t: FAILED after ${elapsed}s (log $log; the input is in $findings/)"
    fi
    echo "$status" >"$reports/$t.status"
}

running=0
for t in "${targets[@]}"; do
    if [ "$running" -ge "$jobs" ]; then
        wait -n
        running=$((running - 1))
    fi
    run_target "$t" >"$reports/$t" 2>&1 &
    running=$((running + 1))
done
wait

passed=0
failed=0
for t in "${targets[@]}"; do
    cat "$reports/$t"
    if [ "$(cat "$reports/$t.status" 2>/dev/null || echo 1)" -eq 0 ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
    fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
