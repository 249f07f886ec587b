#!/usr/bin/env bash
# Runs a cross-built Windows program under wine in a throwaway prefix.
#
#   scripts/run-in-wine.sh <prefix> <program.exe> [arguments...]
#   scripts/run-in-wine.sh --stop <prefix>    ends the prefix's wineserver
#
# The prefix (normally <build>/wineprefix, as CTest passes it) is created on
# first use with a 32-bit Windows, without the Mono and Gecko installers, and
# shared by every later run; concurrent runs wait on a lock while it is being
# created. Wine writes only inside the build tree: HOME, the XDG directories
# and TMPDIR (where wineserver keeps its socket) point into <prefix>-state, so
# nothing appears in the user's home or in /tmp. Without a DISPLAY the program
# gets a private Xvfb server for its run.
set -euo pipefail

usage() {
    echo "usage: $0 <wineprefix> <program.exe> [arguments...]" >&2
    echo "       $0 --stop <wineprefix>" >&2
    exit 2
}

stop=false
if [ "${1:-}" = "--stop" ]; then
    stop=true
    shift
    [ "$#" -eq 1 ] || usage
else
    [ "$#" -ge 2 ] || usage
fi

prefix=$(realpath -m -- "$1")
shift

command -v wine >/dev/null 2>&1 || { echo "run-in-wine: wine is not installed (run scripts/setup.sh)" >&2; exit 2; }

state=$(dirname -- "$prefix")/$(basename -- "$prefix")-state
mkdir -p -- "$state/home" "$state/tmp" "$state/xdg-config" "$state/xdg-data" "$state/xdg-cache" "$state/xdg-runtime"
chmod 700 "$state/xdg-runtime" "$state/tmp"

export WINEPREFIX=$prefix
export WINEARCH=win32
export WINEDEBUG=-all
# No Mono or Gecko installer dialogs, no menu entries or file associations.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export HOME=$state/home
export TMPDIR=$state/tmp
export XDG_CONFIG_HOME=$state/xdg-config
export XDG_DATA_HOME=$state/xdg-data
export XDG_CACHE_HOME=$state/xdg-cache
export XDG_RUNTIME_DIR=$state/xdg-runtime

if $stop; then
    [ -d "$prefix" ] || exit 0
    wineserver -k </dev/null >/dev/null 2>&1 || true
    exit 0
fi

program=$1
shift

# A program that opens windows needs an X server. Without one, this run gets a
# private Xvfb; runs of that kind take turns, and each waits for the prefix's
# wineserver to end before its Xvfb goes, because a wineserver that outlives
# its display makes the next program wait for a desktop that never comes.
if [ -z "${DISPLAY:-}" ]; then
    command -v xvfb-run >/dev/null 2>&1 || { echo "run-in-wine: no DISPLAY and no xvfb-run (run scripts/setup.sh)" >&2; exit 2; }
    AMPLEXA_WINE_PRIVATE_DISPLAY=1 exec flock "$state/private-display.lock" \
        xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$prefix" "$program" "$@"
fi

# Runs the program with its output (stdout and stderr together) going to a
# file that is shown as it grows. The first program of a wine session starts
# wine's helper processes (services, the desktop), which inherit its output
# and outlive it; given the caller's pipe, they would keep it open, and CTest
# would wait for them long after the test has ended.
run_program() {
    local output status
    output=$(mktemp "$state/tmp/output.XXXXXX")
    # wine runs in a subshell that reaps it at once, so that tail, which
    # follows it by process id, sees it gone (a zombie would still count).
    (
        wine "$program" "$@" >"$output" 2>&1 &
        echo "$!" >"$output.pid"
        code=0
        wait "$!" || code=$?
        echo "$code" >"$output.status"
    ) &
    local runner=$!
    while [ ! -s "$output.pid" ] && kill -0 "$runner" 2>/dev/null; do sleep 0.05; done
    if [ -s "$output.pid" ]; then
        tail -n +1 -s 0.2 -f --pid="$(cat "$output.pid")" "$output" || true
    fi
    wait "$runner" || true
    status=$(cat "$output.status" 2>/dev/null || echo 1)
    rm -f -- "$output" "$output.pid" "$output.status"
    return "$status"
}

# Creates the prefix once. wineboot's helpers (wineserver, services, explorer)
# must not hold the caller's output pipes open, so they get /dev/null.
(
    flock 9
    if [ ! -f "$prefix/.amplexa-prefix-v2" ]; then
        rm -rf -- "$prefix"
        if ! wineboot --init </dev/null >"$state/wineboot.log" 2>&1; then
            echo "run-in-wine: wineboot failed; see $state/wineboot.log" >&2
            exit 1
        fi
        # A crashing program prints wine's backtrace and ends, instead of
        # waiting on a crash dialog that nobody will ever close.
        if ! wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
            </dev/null >>"$state/wineboot.log" 2>&1; then
            echo "run-in-wine: cannot turn off the crash dialog; see $state/wineboot.log" >&2
            exit 1
        fi
        wineserver -w </dev/null >/dev/null 2>&1 || true
        touch "$prefix/.amplexa-prefix-v2"
    fi
) 9>"$state/prefix.lock"

if [ -n "${AMPLEXA_WINE_PRIVATE_DISPLAY:-}" ]; then
    unset AMPLEXA_WINE_PRIVATE_DISPLAY
    wineserver -w </dev/null >/dev/null 2>&1 || true
    wineserver -p0 </dev/null >/dev/null 2>&1 || true
    status=0
    run_program "$@" || status=$?
    wineserver -w </dev/null >/dev/null 2>&1 || true
    exit "$status"
fi

# Keep one wineserver up between the tests of a run, detached from the
# caller's pipes: each test then connects to it instead of starting one that
# would inherit the test's output. It exits by itself once idle.
wineserver -p10 </dev/null >/dev/null 2>&1 || true

run_program "$@"
