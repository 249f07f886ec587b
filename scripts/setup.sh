#!/usr/bin/env bash
# Installs the Debian packages that the native build, the 32-bit and 64-bit
# Windows cross builds, the tests (native and under wine), the benchmarks and
# the command-line tool need. Safe to run again: when everything is there it
# only checks and returns; the package lists are refreshed only when something
# is missing.
#
#   scripts/setup.sh            everything (scripts/test.sh)
#   scripts/setup.sh --native   only the native build, the tool and its Debian
#                               package (scripts/main.sh): no wine, no cross
#                               compilers, no i386 architecture, no clang
#
# Runs as root, or through sudo otherwise; never asks a question.
set -euo pipefail

case "${1:-}" in
    --native) native_only=true ;;
    "") native_only=false ;;
    *) echo "usage: $0 [--native]" >&2; exit 2 ;;
esac

native_packages=(
    # native build (its tests and benchmarks are part of the tree's configuration)
    cmake ninja-build g++ pkg-config
    libgtest-dev googletest libbenchmark-dev
    libboost-dev libcli11-dev
    # image formats and the reference resamplers the tool and benchmarks compare with
    libpng-dev libzimg-dev libswscale-dev libavutil-dev
    # PNG output writes its own deflate stream; the frame-rate benchmark makes its
    # clips with ffmpeg and times ffmpeg's own scale beside amplexa
    zlib1g-dev ffmpeg
    # video files in and out (demux, decode, encode, mux; swscale only rearranges
    # packed and semi-planar frames), JPEG, WebP and TIFF stills, EXIF orientation
    libavformat-dev libavcodec-dev libswresample-dev libjpeg62-turbo-dev libwebp-dev libtiff-dev libexif-dev
    # the phone and web stills: HEIC and AVIF (libheif, decoding with libde265
    # and dav1d, encoding with x265 and aom) and JPEG XL
    libheif-dev libjxl-dev
    # the drawn validation set of the detail stage (tools/detail_validation):
    # FreeType sets its Japanese text in IPA Gothic
    libfreetype-dev fonts-ipafont-gothic
    # amplexa's manual page is made from its --help; its Debian package gets
    # its dependencies from dpkg-shlibdeps
    help2man dpkg-dev
)
packages=(
    # the stills' tests read the colour profiles and EXIF that amplexa writes;
    # the install test renders the manual page
    libimage-exiftool-perl man-db
    # 32-bit Windows cross build (POSIX thread model: libgomp and std::thread)
    g++-mingw-w64-i686 g++-mingw-w64-i686-posix mingw-w64-i686-dev binutils-mingw-w64-i686
    # 64-bit Windows cross build, the same thread model
    g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64
    # Windows tests: 32-bit and 64-bit wine on a headless X server, in a Japanese
    # locale built from the locale sources (the module's texts are code page 932)
    wine wine32:i386 wine64 xvfb xauth locales
    # the filter window's picture: a Japanese font for its labels, the screen grab
    fonts-ipafont-gothic imagemagick
    # fuzz targets: clang with libFuzzer and the sanitizer runtimes, its OpenMP
    # runtime, and llvm-symbolizer for readable reports
    clang libclang-rt-14-dev libomp-14-dev llvm
)
if $native_only; then
    packages=("${native_packages[@]}")
else
    packages=("${native_packages[@]}" "${packages[@]}")
fi

if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null 2>&1; then
    # A password prompt only where someone can answer it.
    if [ -t 0 ]; then as_root=(sudo); else as_root=(sudo -n); fi
else
    as_root=()
fi

installed() {
    [ "$(dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null)" = "ii " ]
}

need_update=false
if ! $native_only && ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "setup: adding the i386 architecture (for wine32)"
    "${as_root[@]}" dpkg --add-architecture i386
    need_update=true
fi

missing=()
for p in "${packages[@]}"; do
    installed "$p" || missing+=("$p")
done

if [ "${#missing[@]}" -eq 0 ] && ! $need_update; then
    echo "setup: all ${#packages[@]} packages present"
    exit 0
fi

if [ "$(id -u)" -ne 0 ] && [ "${#as_root[@]}" -eq 0 ]; then
    echo "setup: missing packages: ${missing[*]}" >&2
    echo "setup: not root and no sudo; install them as root and run again" >&2
    exit 1
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null

still_missing=()
for p in "${packages[@]}"; do
    installed "$p" || still_missing+=("$p")
done
if [ "${#still_missing[@]}" -ne 0 ]; then
    echo "setup: still missing after install: ${still_missing[*]}" >&2
    exit 1
fi
echo "setup: done"
