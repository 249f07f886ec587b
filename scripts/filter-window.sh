#!/usr/bin/env bash
# A picture of the plug-in's filter window as the editor shows it: builds the
# Windows module and the stand-in host's window program (build/windows), runs
# them under wine on a private Xvfb, and writes out/filter-window.png.
# Arguments are stored settings for the panel, as key=value
# (for example: bash scripts/filter-window.sh ScaleSel=1280x720 Sharpness=30).
#
# AMPLEXA_JOBS sets the build parallelism (default: all processors).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=${AMPLEXA_JOBS:-$(nproc)}
windows=build/windows

bash scripts/setup.sh
cmake -S . -B "$windows" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
cmake --build "$windows" -j "$jobs" --target filter_window grandel2

mkdir -p out
work=$(mktemp -d "$root/out/.filter-window.XXXXXX")
xvfb_pid=
program_pid=
cleanup() {
    [ -n "$program_pid" ] && { rm -f -- "$work/ready"; wait "$program_pid" 2>/dev/null || true; }
    bash scripts/run-in-wine.sh --stop "$windows/wineprefix" || true
    [ -n "$xvfb_pid" ] && { kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; }
    rm -rf -- "$work"
}
trap cleanup EXIT

# A display of our own: the picture shows nothing but the filter window.
mkfifo "$work/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 640x400x24 3>"$work/display" </dev/null >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 30 display <"$work/display" || { echo "filter-window: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$display

ready=${work#"$root/"}/ready
bash scripts/run-in-wine.sh "$windows/wineprefix" "$windows/bin/filter_window.exe" "$ready" "$@" &
program_pid=$!
for _ in $(seq 1 600); do
    [ -s "$ready" ] && break
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
done
if [ ! -s "$ready" ]; then
    echo "filter-window: the filter window did not appear" >&2
    exit 1
fi
read -r x y width height <"$ready"
# Wine leaves the window's frame to a window manager, and this display has
# none: the client area, where the panel lives, is cut out of the screen.
import -window root -crop "${width}x${height}+${x}+${y}" +repage "out/filter-window.png"
rm -f -- "$ready"
wait "$program_pid"
program_pid=
echo "filter-window: wrote $root/out/filter-window.png (${width}x${height})"
