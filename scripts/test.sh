#!/usr/bin/env bash
# Every test: installs what is missing, builds the native build (build/native)
# and the 32-bit and 64-bit Windows cross builds (build/windows,
# build/windows64), runs the native tests, every fuzz target for a few seconds
# (build/fuzz, clang), the native tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer (build/sanitize) and the Windows tests under
# 32-bit and 64-bit wine, makes the release archive from the Windows trees and
# checks its contents, and exits non-zero if anything failed.
#
# AMPLEXA_JOBS sets the parallelism of the builds and of CTest (default: all
# processors). AMPLEXA_FUZZ_SECONDS sets each fuzz target's time (default 5;
# scripts/fuzz.sh runs them for longer). The sanitizer run builds everything a
# second time, which takes minutes on a small machine: it runs where there are
# at least 4 processors, or when AMPLEXA_SANITIZE=1 (AMPLEXA_SANITIZE=0 skips it).
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=${AMPLEXA_JOBS:-$(nproc)}
native=build/native
sanitized=build/sanitize
windows=build/windows
windows64=build/windows64
started=$(date +%s)
failures=()
summaries=()
passed_total=0
failed_total=0

step() { printf '\n=== %s\n' "$*"; }

bash scripts/setup.sh || { echo "test: setup failed" >&2; exit 1; }

# Configures and builds one tree; a failed target does not stop the others,
# so every test that can be built still runs.
build() {
    local dir=$1 label=$2
    shift 2
    step "$label: configure"
    if ! cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"; then
        failures+=("$label configure")
        return 1
    fi
    step "$label: build"
    if ! cmake --build "$dir" -j "$jobs" -- -k 0; then
        failures+=("$label build")
    fi
    return 0
}

# Runs one tree's tests and keeps ctest's summary line.
run_tests() {
    local dir=$1 label=$2 log
    shift 2
    log=$dir/ctest-output.txt
    step "$label: tests"
    "$@" ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" 2>&1 | tee "$log"
    count_tests "$log" "$label" "${PIPESTATUS[0]}"
}

# Adds the summary line of a ctest log, and its counts, to the totals.
count_tests() {
    local log=$1 label=$2 status=$3
    local summary
    summary=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1)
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
trap 'stop_wine; stop_display' EXIT

if build "$native" native; then
    run_tests "$native" native
fi

# Every fuzz target briefly, so that a reader that regresses on an input of
# the corpus (or one found within seconds) fails the run.
fuzz_seconds=${AMPLEXA_FUZZ_SECONDS:-5}
step "fuzz: each target for ${fuzz_seconds}s (longer: bash scripts/fuzz.sh SECONDS [TARGET...])"
fuzz_log=$(mktemp "${TMPDIR:-/tmp}/amplexa-fuzz.XXXXXX")
AMPLEXA_JOBS=$jobs bash scripts/fuzz.sh --seeds-only "$fuzz_seconds" 2>&1 | tee "$fuzz_log"
fuzz_status=${PIPESTATUS[0]}
fuzz_summary=$(grep -E '^fuzz: [0-9]+ passed, [0-9]+ failed$' "$fuzz_log" | tail -n 1)
rm -f "$fuzz_log"
if [ -n "$fuzz_summary" ]; then
    summaries+=("$fuzz_summary")
    fuzz_passed=$(sed -E 's/fuzz: ([0-9]+) passed, ([0-9]+) failed/\1/' <<<"$fuzz_summary")
    fuzz_failed=$(sed -E 's/fuzz: ([0-9]+) passed, ([0-9]+) failed/\2/' <<<"$fuzz_summary")
    passed_total=$((passed_total + fuzz_passed))
    failed_total=$((failed_total + fuzz_failed))
else
    summaries+=("fuzz: no summary")
fi
[ "$fuzz_status" -eq 0 ] || failures+=("fuzz")

# The native tests once more with every library, the module and amplexa under
# ASan and UBSan; any report fails the test it came from.
processors=$(nproc)
case "${AMPLEXA_SANITIZE:-}" in
    1) sanitize=true ;;
    0) sanitize=false ;;
    *) if [ "$processors" -ge 4 ]; then sanitize=true; else sanitize=false; fi ;;
esac
if $sanitize; then
    if build "$sanitized" "native (ASan+UBSan)" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAMPLEXA_SANITIZE=ON \
            -DAMPLEXA_BENCH=OFF; then
        # Allocations the code expects to fail (sizes beyond memory) return null
        # as they do without ASan, instead of ending the test.
        # Leaks inside third-party libraries are listed in tests/lsan.supp.
        run_tests "$sanitized" "native (ASan+UBSan)" env ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
            LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0 UBSAN_OPTIONS=print_stacktrace=1
    fi
else
    step "native (ASan+UBSan): skipped on $processors processors (it runs with 4 or more, or with AMPLEXA_SANITIZE=1)"
    summaries+=("native (ASan+UBSan): skipped on $processors processors (AMPLEXA_SANITIZE=1 runs it)")
fi

windows_built=false
windows64_built=false
build "$windows" windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake && windows_built=true
build "$windows64" windows64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake && windows64_built=true

# The release archive as the editors' users download it, made from the two
# trees just built (scripts/package.sh rebuilds nothing there) into a scratch
# file and opened as they open it (scripts/check-package.sh). One test.
if $windows_built && $windows64_built; then
    step "package: the release archive"
    package_dir=$(mktemp -d "${TMPDIR:-/tmp}/amplexa-test-package.XXXXXX")
    if AMPLEXA_JOBS=$jobs bash scripts/package.sh --output "$package_dir/amplexa.zip" &&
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
# The two trees' tests run side by side on one display, each wine in its own
# prefix: the 64-bit tree's in the background, its output shown once the
# 32-bit tree's have ended. Its programs open no windows, so they cannot take
# the focus from the filter window tests.
if $windows_built || $windows64_built; then
    start_display
    if $windows64_built; then
        windows64_log=$windows64/ctest-output.txt
        ( ctest --test-dir "$windows64" --output-on-failure --no-tests=error -j "$jobs" >"$windows64_log" 2>&1
          echo "$?" >"$windows64_log.status" ) &
        windows64_tests=$!
    fi
    if $windows_built; then
        run_tests "$windows" "windows (wine)"
    fi
    if $windows64_built; then
        wait "$windows64_tests"
        step "windows64 (wine64): tests"
        cat "$windows64_log"
        count_tests "$windows64_log" "windows64 (wine64)" "$(cat "$windows64_log.status" 2>/dev/null || echo 1)"
    fi
    stop_wine
    stop_display
fi

elapsed=$(( $(date +%s) - started ))
step "summary (${elapsed}s)"
for s in "${summaries[@]}"; do echo "$s"; done
if [ "${#failures[@]}" -ne 0 ]; then
    printf 'FAILED:'
    printf ' [%s]' "${failures[@]}"
    printf '\n'
fi
echo "ctest: $passed_total passed, $failed_total failed"
[ "${#failures[@]}" -eq 0 ]
