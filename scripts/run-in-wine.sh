#!/usr/bin/env bash
# Runs a cross-built Windows program under wine in a throwaway prefix.
#
#   scripts/run-in-wine.sh <prefix> <program.exe> [arguments...]
#   scripts/run-in-wine.sh --stop <prefix>    ends the prefix's wineserver
#   scripts/run-in-wine.sh --prepare <prefix> win32|win64
#                                             creates the prefix (and the locale)
#                                             now, so that tests run later in
#                                             parallel find it made
#
# The prefix (normally <build>/wineprefix, as CTest passes it) is created on
# first use, without the Mono and Gecko installers, and shared by every later
# run; concurrent runs wait on a lock while it is being created. It is a 32-bit
# or a 64-bit Windows as the program is a PE32 or a PE32+ file (a build tree
# holds programs of one kind); a prefix of the other kind is made anew. Wine
# writes only inside the build tree: HOME, the XDG directories and TMPDIR
# (where wineserver keeps its socket) point into <prefix>-state, so nothing
# appears in the user's home or in /tmp. Without a DISPLAY the program gets a
# private Xvfb server for its run.
set -euo pipefail

usage() {
    echo "usage: $0 <wineprefix> <program.exe> [arguments...]" >&2
    echo "       $0 --stop <wineprefix>" >&2
    echo "       $0 --prepare <wineprefix> win32|win64" >&2
    exit 2
}

stop=false
prepare=
if [ "${1:-}" = "--stop" ]; then
    stop=true
    shift
    [ "$#" -eq 1 ] || usage
elif [ "${1:-}" = "--prepare" ]; then
    [ "$#" -eq 3 ] && { [ "$3" = win32 ] || [ "$3" = win64 ]; } || usage
    prepare=$3
    set -- "$2"
else
    [ "$#" -ge 2 ] || usage
fi

prefix=$(realpath -m -- "$1")
shift

command -v wine >/dev/null 2>&1 || { echo "run-in-wine: wine is not installed (run scripts/setup.sh)" >&2; exit 2; }

state=$(dirname -- "$prefix")/$(basename -- "$prefix")-state
mkdir -p -- "$state/home" "$state/tmp" "$state/xdg-config" "$state/xdg-data" "$state/xdg-cache" "$state/xdg-runtime"
chmod 700 "$state/xdg-runtime" "$state/tmp"

# The Windows of the program's kind: the PE optional header's magic (at the
# offset stored at 0x3c, plus 24) is 0x20b for 64-bit programs. wine itself
# starts the 64-bit loader for a 64-bit prefix.
windows_arch() {
    local file=$1 header magic
    [ -f "$file" ] || { echo win32; return; }
    header=$(od -An -t u4 -j 60 -N 4 -- "$file" 2>/dev/null | tr -d ' ')
    [ -n "$header" ] || { echo win32; return; }
    magic=$(od -An -t x2 -j $((header + 24)) -N 2 -- "$file" 2>/dev/null | tr -d ' ')
    if [ "$magic" = "020b" ]; then echo win64; else echo win32; fi
}

export WINEPREFIX=$prefix
if [ -n "$prepare" ]; then
    export WINEARCH=$prepare
elif ! $stop; then
    WINEARCH=$(windows_arch "$1")
    export WINEARCH
fi
export WINEDEBUG=-all
# No Mono or Gecko installer dialogs, no menu entries or file associations.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export HOME=$state/home
export TMPDIR=$state/tmp
export XDG_CONFIG_HOME=$state/xdg-config
export XDG_DATA_HOME=$state/xdg-data
export XDG_CACHE_HOME=$state/xdg-cache
export XDG_RUNTIME_DIR=$state/xdg-runtime

# Wine takes its Windows locale, and with it the ANSI code page, from the Unix
# locale. The module passes its Japanese labels and font name to the ANSI
# window functions in code page 932, as the editor's users have it, so wine
# runs in a Japanese locale. It is compiled once into the state directory
# (LOCPATH): the machine need not have it generated.
locale_dir=$state/locale
(
    flock 9
    if [ ! -f "$locale_dir/ja_JP.UTF-8/LC_CTYPE" ]; then
        command -v localedef >/dev/null 2>&1 || { echo "run-in-wine: localedef is missing (run scripts/setup.sh)" >&2; exit 2; }
        mkdir -p -- "$locale_dir"
        if ! localedef -i ja_JP -f UTF-8 "$locale_dir/ja_JP.UTF-8" >"$state/localedef.log" 2>&1; then
            # localedef warns about some locale sources yet writes them; only a missing result counts.
            [ -f "$locale_dir/ja_JP.UTF-8/LC_CTYPE" ] || { echo "run-in-wine: cannot build the ja_JP.UTF-8 locale; see $state/localedef.log" >&2; exit 1; }
        fi
    fi
) 9>"$state/locale.lock"
export LOCPATH=$locale_dir
# Only wine uses the locale; the shell itself cannot load it from LOCPATH and would say so.
{
    export LANG=ja_JP.UTF-8
    export LC_ALL=ja_JP.UTF-8
} 2>/dev/null
unset LANGUAGE

if $stop; then
    [ -d "$prefix" ] || exit 0
    wineserver -k </dev/null >/dev/null 2>&1 || true
    exit 0
fi

if [ -n "$prepare" ]; then
    program=
    again=(--prepare "$prefix" "$prepare")
else
    program=$1
    shift
    again=("$prefix" "$program" "$@")
fi

# A program that opens windows needs an X server. Without one, this run gets a
# private Xvfb; runs of that kind take turns, and each waits for the prefix's
# wineserver to end before its Xvfb goes, because a wineserver that outlives
# its display makes the next program wait for a desktop that never comes.
if [ -z "${DISPLAY:-}" ]; then
    command -v xvfb-run >/dev/null 2>&1 || { echo "run-in-wine: no DISPLAY and no xvfb-run (run scripts/setup.sh)" >&2; exit 2; }
    AMPLEXA_WINE_PRIVATE_DISPLAY=1 exec flock "$state/private-display.lock" \
        xvfb-run -a -s "-screen 0 1024x768x24" "$0" "${again[@]}"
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

# Runs the program once more when wine itself (its Unix process, not the
# Windows program) was killed by a segmentation fault: 32-bit wine does that
# now and then while a process with several threads exits, on a loaded
# machine, after the program has done its work. A fault of the program's own
# is a Windows exception with wine's backtrace and another status, and a
# deterministic one would fail again.
run_program_once_more_if_wine_crashed() {
    local status=0
    run_program "$@" || status=$?
    if [ "$status" -eq 139 ]; then
        echo "run-in-wine: wine itself crashed (SIGSEGV); running $(basename "$program") once more" >&2
        status=0
        run_program "$@" || status=$?
    fi
    return "$status"
}

# Creates the prefix once. wineboot's helpers (wineserver, services, explorer)
# must not hold the caller's output pipes open, so they get /dev/null.
(
    flock 9
    if [ ! -f "$prefix/.amplexa-prefix-v4-$WINEARCH" ]; then
        if [ -d "$prefix" ]; then
            wineserver -k </dev/null >/dev/null 2>&1 || true
        fi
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
        # The panel's font, "ＭＳ Ｐゴシック", is not on a Linux machine: wine
        # draws it with Debian's IPA P Gothic, a face of the same design. The
        # value name is not ASCII, so the entry goes in as a UTF-16 .reg file.
        font_reg=$state/font-replacements.reg
        {
            printf 'Windows Registry Editor Version 5.00\r\n\r\n'
            printf '[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
            printf '"\xef\xbc\xad\xef\xbc\xb3 \xef\xbc\xb0\xe3\x82\xb4\xe3\x82\xb7\xe3\x83\x83\xe3\x82\xaf"="IPAPGothic"\r\n'
        } | { printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE; } >"$font_reg"
        if ! wine regedit /S "$(winepath -w "$font_reg")" </dev/null >>"$state/wineboot.log" 2>&1; then
            echo "run-in-wine: cannot set the font replacement; see $state/wineboot.log" >&2
            exit 1
        fi
        wineserver -w </dev/null >/dev/null 2>&1 || true
        touch "$prefix/.amplexa-prefix-v4-$WINEARCH"
    fi
) 9>"$state/prefix.lock"

if [ -n "$prepare" ]; then
    wineserver -w </dev/null >/dev/null 2>&1 || true
    exit 0
fi

if [ -n "${AMPLEXA_WINE_PRIVATE_DISPLAY:-}" ]; then
    unset AMPLEXA_WINE_PRIVATE_DISPLAY
    wineserver -w </dev/null >/dev/null 2>&1 || true
    wineserver -p0 </dev/null >/dev/null 2>&1 || true
    status=0
    run_program_once_more_if_wine_crashed "$@" || status=$?
    wineserver -w </dev/null >/dev/null 2>&1 || true
    exit "$status"
fi

# Keep one wineserver up between the tests of a run, detached from the
# caller's pipes: each test then connects to it instead of starting one that
# would inherit the test's output. It exits by itself once idle.
wineserver -p10 </dev/null >/dev/null 2>&1 || true

run_program_once_more_if_wine_crashed "$@"
