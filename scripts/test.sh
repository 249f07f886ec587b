#!/usr/bin/env bash
# Every test: installs what is missing, builds the native build (build/native)
# and the 32-bit and 64-bit Windows cross builds (build/windows,
# build/windows64), runs the native tests, every fuzz target for a few seconds
# (build/fuzz, clang), the native tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer (build/sanitize) and the Windows tests under
# 32-bit and 64-bit wine, then makes the release archive from the Windows trees
# and checks its contents, and exits non-zero if anything failed.
#
# The trees are independent, so each goes its own way at once, in a lane of
# its own: configure, build, tests. The lanes share the processors (each
# build gets a share of AMPLEXA_JOBS by its size), the wine prefixes are made
# while the Windows trees build, and a lane's tests start as soon as its build
# is done. Each lane writes to its log (build/test-logs/<lane>.txt), shown
# whole as the lane ends; the summaries follow in a fixed order.
#
# AMPLEXA_JOBS sets the parallelism (default: all processors). AMPLEXA_FUZZ_SECONDS
# sets each fuzz target's time (default 5; scripts/fuzz.sh runs them for
# longer). The sanitizer run builds everything a second time, which takes
# minutes on a small machine: it runs where there are at least 4 processors, or
# when AMPLEXA_SANITIZE=1 (AMPLEXA_SANITIZE=0 skips it).
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=${AMPLEXA_JOBS:-$(nproc)}
if ! [[ "$jobs" =~ ^[0-9]+$ ]] || [ "$jobs" -lt 1 ]; then
    echo "test: AMPLEXA_JOBS must be a whole number of at least 1, not '$jobs'" >&2
    exit 2
fi
native=build/native
sanitized=build/sanitize
windows=build/windows
windows64=build/windows64
logs=build/test-logs
started=$(date +%s)
failures=()
summaries=()
passed_total=0
failed_total=0

bash scripts/setup.sh || { echo "test: setup failed" >&2; exit 1; }

processors=$(nproc)
case "${AMPLEXA_SANITIZE:-}" in
    1) sanitize=true ;;
    0) sanitize=false ;;
    *) if [ "$processors" -ge 4 ]; then sanitize=true; else sanitize=false; fi ;;
esac
fuzz_seconds=${AMPLEXA_FUZZ_SECONDS:-5}

lanes=(native fuzz)
$sanitize && lanes+=(sanitize)
lanes+=(windows windows64)

# The build jobs of each lane: its share of AMPLEXA_JOBS by the work its build
# takes (the build's job seconds: native 360, sanitize 1190, windows 240,
# windows64 230 in one run), the Windows trees a little more, since their
# tests under wine are the longest and should start early; the fuzz build
# (140) takes all the jobs for its few seconds, and its targets run side by
# side. The shares add up to half as much again as the jobs, since builds end
# in links and waits that leave processors idle, and a lane that ends early
# leaves its share to the others. At least one each: on two processors the
# builds take turns on them.
declare -A weight=([native]=30 [sanitize]=90 [windows]=30 [windows64]=20)
total_weight=0
for lane in "${lanes[@]}"; do total_weight=$((total_weight + ${weight[$lane]:-0})); done
lane_jobs() {
    [ -n "${weight[$1]:-}" ] || { echo "$jobs"; return; }
    local n=$(( (jobs * weight[$1] * 3 + total_weight * 2 - 1) / (total_weight * 2) ))
    [ "$n" -ge 1 ] || n=1
    echo "$n"
}

rm -rf "$logs"
mkdir -p "$logs"

# --- each lane's steps, run in the background with their output in its log ----

# Marks a step of a lane failed; the main shell reads these when the lane ends.
lane_failed() { echo "$2" >>"$logs/$1.failures"; }

# Runs one step of a lane under its heading, and keeps its time (by the
# step's short name) for the summary.
lane_step() {
    local lane=$1 step=$2 label=$3 began status seconds
    shift 3
    printf '\n=== %s\n' "$label"
    began=$(date +%s)
    "$@"
    status=$?
    seconds=$(( $(date +%s) - began ))
    printf '=== %s: %ss\n' "$label" "$seconds"
    echo "$step ${seconds}s" >>"$logs/$lane.times"
    return "$status"
}

# Configures and builds one tree; a failed target does not stop the others,
# so every test that can be built still runs. Fails only if configuring failed.
build_tree() {
    local lane=$1 dir=$2 label=$3
    shift 3
    if ! lane_step "$lane" configure "$label: configure" cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"; then
        lane_failed "$lane" "$label configure"
        return 1
    fi
    if ! lane_step "$lane" build "$label: build (-j $(lane_jobs "$lane"))" \
            cmake --build "$dir" -j "$(lane_jobs "$lane")" -- -k 0; then
        lane_failed "$lane" "$label build"
    fi
    return 0
}

# Runs one tree's tests with the output kept in the tree for the summary.
test_tree() {
    local lane=$1 dir=$2 label=$3 status
    shift 3
    lane_step "$lane" tests "$label: tests" \
        "$@" ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" >"$dir/ctest-output.txt" 2>&1
    status=$?
    cat "$dir/ctest-output.txt"
    echo "$status" >"$logs/$lane.ctest-status"
}

lane_native() {
    build_tree native "$native" native && test_tree native "$native" native
}

# Every fuzz target briefly, so that a reader that regresses on an input of
# the corpus (or one found within seconds) fails the run.
lane_fuzz() {
    local status
    lane_step fuzz "build and run" "fuzz: each target for ${fuzz_seconds}s (longer: bash scripts/fuzz.sh SECONDS [TARGET...])" \
        env AMPLEXA_JOBS="$(lane_jobs fuzz)" bash scripts/fuzz.sh --seeds-only "$fuzz_seconds"
    status=$?
    [ "$status" -eq 0 ] || lane_failed fuzz "fuzz"
}

# The native tests once more with every library, the module and amplexa under
# ASan and UBSan; any report fails the test it came from.
lane_sanitize() {
    local label="native (ASan+UBSan)"
    # Line tables (-g1) are all a report's stack needs; full debug information
    # made this, the longest build of the run, take 40 % longer.
    build_tree sanitize "$sanitized" "$label" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAMPLEXA_SANITIZE=ON \
        -DAMPLEXA_BENCH=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" || return
    # Allocations the code expects to fail (sizes beyond memory) return null
    # as they do without ASan, instead of ending the test.
    # Leaks inside third-party libraries are listed in tests/lsan.supp.
    test_tree sanitize "$sanitized" "$label" env ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
        LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0 UBSAN_OPTIONS=print_stacktrace=1
}

# A Windows tree: its wine prefix is made while it builds (once, before any of
# its tests runs), then its tests run under wine. The two trees' tests run side
# by side on one display, each wine in its own prefix; the 64-bit tree's
# programs open no windows, so they cannot take the focus from the filter
# window tests.
lane_windows_tree() {
    local lane=$1 dir=$2 label=$3 arch=$4 toolchain=$5 prefix_maker status
    lane_step "$lane" "wine prefix" "$label: wine prefix" bash scripts/run-in-wine.sh --prepare "$dir/wineprefix" "$arch" \
        >"$logs/$lane.wineprefix.txt" 2>&1 &
    prefix_maker=$!
    build_tree "$lane" "$dir" "$label" -DCMAKE_TOOLCHAIN_FILE="$toolchain"
    status=$?
    wait "$prefix_maker"
    if [ "$?" -ne 0 ]; then
        cat "$logs/$lane.wineprefix.txt"
        lane_failed "$lane" "$label wine prefix"
        return 1
    fi
    cat "$logs/$lane.wineprefix.txt"
    [ "$status" -eq 0 ] || return
    test_tree "$lane" "$dir" "$label"
}
lane_windows() { lane_windows_tree windows "$windows" "windows (wine)" win32 cmake/mingw-i686.cmake; }
lane_windows64() { lane_windows_tree windows64 "$windows64" "windows64 (wine64)" win64 cmake/mingw-x86_64.cmake; }

# --- the display, and what is left of wine at the end ------------------------

# The Windows tests open windows: without a display of our own they get a
# private Xvfb for the whole run, which is stopped at the end.
xvfb_pid=
stop_display() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
        xvfb_pid=
    fi
}
start_display() {
    [ -n "${DISPLAY:-}" ] && return 0
    local fifo display
    fifo=$(mktemp -u "${TMPDIR:-/tmp}/amplexa-xvfb.XXXXXX")
    mkfifo "$fifo"
    Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$fifo" </dev/null >/dev/null 2>&1 &
    xvfb_pid=$!
    if read -r -t 30 display <"$fifo" && [ -n "$display" ]; then
        export DISPLAY=:$display
    else
        echo "test: Xvfb did not start" >&2
        stop_display
    fi
    rm -f "$fifo"
}

stop_wine() {
    # Ends the wineservers of the test prefixes (and the wine helpers with them).
    local tree
    for tree in "$windows" "$windows64"; do
        if [ -d "$tree/wineprefix" ]; then
            bash scripts/run-in-wine.sh --stop "$tree/wineprefix" || true
        fi
    done
}

declare -A lane_pid=()
stop_lanes() {
    # An interrupted run ends its lanes (and what they started) too.
    local lane
    for lane in "${!lane_pid[@]}"; do kill -- -"${lane_pid[$lane]}" 2>/dev/null || true; done
}
trap 'stop_lanes; stop_wine; stop_display' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# --- the run -------------------------------------------------------------------

start_display
printf '=== %s lanes side by side on %s jobs:' "${#lanes[@]}" "$jobs"
for lane in "${lanes[@]}"; do printf ' %s (build -j %s)' "$lane" "$(lane_jobs "$lane")"; done
printf '; logs in %s/\n' "$logs"
if ! $sanitize; then
    echo "=== native (ASan+UBSan): skipped on $processors processors (it runs with 4 or more, or with AMPLEXA_SANITIZE=1)"
fi

# Each lane in a process group of its own (set -m), so that an interrupted run
# can end it whole.
set -m
for lane in "${lanes[@]}"; do
    ( trap - INT TERM EXIT; "lane_$lane" ) </dev/null >"$logs/$lane.txt" 2>&1 &
    lane_pid[$lane]=$!
done
set +m

# Each lane's log, whole, as it ends.
declare -A lane_done=()
remaining=${#lanes[@]}
while [ "$remaining" -gt 0 ]; do
    wait -n
    for lane in "${lanes[@]}"; do
        [ -n "${lane_done[$lane]:-}" ] && continue
        kill -0 "${lane_pid[$lane]}" 2>/dev/null && continue
        wait "${lane_pid[$lane]}" 2>/dev/null
        lane_done[$lane]=$(( $(date +%s) - started ))
        remaining=$((remaining - 1))
        printf '\n######## %s: ended after %ss\n' "$lane" "${lane_done[$lane]}"
        cat "$logs/$lane.txt"
    done
done
lane_pid=()
stop_wine
stop_display

# --- the summary -------------------------------------------------------------------

# Adds the summary line of a ctest log, and its counts, to the totals.
count_tests() {
    local log=$1 label=$2 status=$3
    local summary
    summary=$(grep -E '^[0-9]+% tests passed' "$log" 2>/dev/null | tail -n 1)
    if [ -n "$summary" ]; then
        summaries+=("$label: $summary")
        local failed total
        failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")
        total=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$summary")
        passed_total=$((passed_total + total - failed))
        failed_total=$((failed_total + failed))
    else
        summaries+=("$label: no test summary")
    fi
    [ "$status" -eq 0 ] || failures+=("$label tests")
}

# A tree's tests, if its lane got as far as running them.
count_tree() {
    local lane=$1 dir=$2 label=$3
    [ -f "$logs/$lane.ctest-status" ] || return 0
    count_tests "$dir/ctest-output.txt" "$label" "$(cat "$logs/$lane.ctest-status")"
}

for lane in "${lanes[@]}"; do
    if [ -f "$logs/$lane.failures" ]; then
        while IFS= read -r failure; do failures+=("$failure"); done <"$logs/$lane.failures"
    fi
done
count_tree native "$native" native
fuzz_summary=$(grep -E '^fuzz: [0-9]+ passed, [0-9]+ failed$' "$logs/fuzz.txt" | tail -n 1)
if [ -n "$fuzz_summary" ]; then
    summaries+=("$fuzz_summary")
    fuzz_passed=$(sed -E 's/fuzz: ([0-9]+) passed, ([0-9]+) failed/\1/' <<<"$fuzz_summary")
    fuzz_failed=$(sed -E 's/fuzz: ([0-9]+) passed, ([0-9]+) failed/\2/' <<<"$fuzz_summary")
    passed_total=$((passed_total + fuzz_passed))
    failed_total=$((failed_total + fuzz_failed))
else
    summaries+=("fuzz: no summary")
fi
if $sanitize; then
    count_tree sanitize "$sanitized" "native (ASan+UBSan)"
else
    summaries+=("native (ASan+UBSan): skipped on $processors processors (AMPLEXA_SANITIZE=1 runs it)")
fi
count_tree windows "$windows" "windows (wine)"
count_tree windows64 "$windows64" "windows64 (wine64)"

# The release archive as the editors' users download it, made from the two
# Windows trees the lanes built (scripts/package.sh rebuilds nothing there)
# into a scratch file and opened as they open it (scripts/check-package.sh).
# One test.
if [ -f "$windows/bin/grandel2.auf" ] && [ -f "$windows64/bin/amplexa.auf2" ] &&
        ! grep -qs 'build$' "$logs/windows.failures" "$logs/windows64.failures"; then
    printf '\n=== package: the release archive\n'
    package_dir=$(mktemp -d "${TMPDIR:-/tmp}/amplexa-test-package.XXXXXX")
    if AMPLEXA_JOBS=$jobs bash scripts/package.sh --archive-only --output "$package_dir/amplexa.zip" &&
            bash scripts/check-package.sh "$package_dir/amplexa.zip"; then
        summaries+=("package (archive): 1 passed, 0 failed")
        passed_total=$((passed_total + 1))
    else
        summaries+=("package (archive): 0 passed, 1 failed")
        failed_total=$((failed_total + 1))
        failures+=("package")
    fi
    rm -rf "$package_dir"
fi

elapsed=$(( $(date +%s) - started ))
printf '\n=== summary (%ss)\n' "$elapsed"
# Where the time went, lane by lane: the longest lane is the run's critical path.
for lane in "${lanes[@]}"; do
    steps=$(paste -sd, "$logs/$lane.times" 2>/dev/null | sed 's/,/, /g')
    echo "time: $lane ended at ${lane_done[$lane]:-?}s: $steps"
done
for s in "${summaries[@]}"; do echo "$s"; done
if [ "${#failures[@]}" -ne 0 ]; then
    printf 'FAILED:'
    printf ' [%s]' "${failures[@]}"
    printf '\n'
fi
echo "ctest: $passed_total passed, $failed_total failed"
[ "${#failures[@]}" -eq 0 ]
