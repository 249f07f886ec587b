#!/usr/bin/env bash
# Checks a release archive as the editors' users get it: it holds exactly
# grandel2.auf, amplexa.auf2, readme.txt, LICENSE and THIRD-PARTY-NOTICES.txt
# in one top-level folder, amplexa-<version>/; the modules pass the PE check
# (cmake/check_module_pe.cmake: exports, only Windows system DLLs imported, a
# version resource of the project's version in US English and Japanese, with
# the company name); readme.txt is UTF-8 with a byte-order mark, starts with
# the product and its version, and tells what users ask first (the kernels'
# defaults, that noise reduction and sharpness start off, the editor's own
# folder, the editor versions, where to report a problem); every text has
# Windows line ends (CRLF) throughout; the notices carry those of winpthreads
# and the GCC runtime libraries, which both modules link.
#
#   bash scripts/check-package.sh out/amplexa-<version>.zip
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
zip=${1:-}
[ -n "$zip" ] && [ -f "$zip" ] || { echo "check-package: no archive '${zip}'" >&2; exit 1; }
case $zip in /*) ;; *) zip=$PWD/$zip ;; esac
version=$(sed -nE 's/^project\(Amplexa VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")

problems=()
problem() { problems+=("$*"); }

work=$(mktemp -d "${TMPDIR:-/tmp}/amplexa-check-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

folder=amplexa-$version
expected=""
for file in LICENSE THIRD-PARTY-NOTICES.txt amplexa.auf2 grandel2.auf readme.txt; do
    expected+="${expected:+ }$folder/$file"
done
# Directory entries (a name ending in /) are allowed for the folder alone.
listed=$(cmake -E tar tf "$zip" 2>&1 | grep -vxF "$folder/" | sort | tr '\n' ' ' | sed 's/ $//')
[ "$listed" = "$expected" ] || problem "the archive holds [$listed], not [$expected]"
(cd "$work" && cmake -E tar xf "$zip") || problem "the archive cannot be extracted"
unpacked=$work/$folder

# Every line of a text ends in CR LF, the last one too, and no CR stands alone.
crlf_throughout() {
    local file=$1
    [ -s "$file" ] || { problem "$(basename "$file") is empty"; return; }
    [ "$(tail -c 2 "$file" | od -An -tx1 | tr -d ' \n')" = "0d0a" ] ||
        problem "$(basename "$file") does not end with CR LF"
    local lone
    lone=$(LC_ALL=C awk 'BEGIN { RS = "\n" } { sub(/\r$/, ""); if (index($0, "\r")) n++ } END { print n + 0 }' "$file")
    local lf cr
    lf=$(tr -cd '\n' <"$file" | wc -c)
    cr=$(tr -cd '\r' <"$file" | wc -c)
    [ "$lf" -eq "$cr" ] && [ "$lone" -eq 0 ] ||
        problem "$(basename "$file") mixes line ends ($lf LF, $cr CR; every line must end in CR LF)"
}

for module in grandel2.auf amplexa.auf2; do
    [ -f "$unpacked/$module" ] || continue
    if [ "$module" = grandel2.auf ]; then
        args=(-DOBJDUMP=i686-w64-mingw32-objdump)
    else
        args=(-DOBJDUMP=x86_64-w64-mingw32-objdump -DMACHINE=x86-64
              -DEXPORTS=GetFilterPluginTable,InitializePlugin,UninitializePlugin)
    fi
    output=$(cmake "${args[@]}" -DMODULE="$unpacked/$module" -DVERSION="$version" -P "$root/cmake/check_module_pe.cmake" 2>&1) ||
        problem "$module: $(sed 's/^CMake Error at .* (message)://' <<<"$output" | tr -s ' \n' ' ')"
done

readme=$unpacked/readme.txt
if [ -f "$readme" ]; then
    [ "$(head -c 3 "$readme" | od -An -tx1 | tr -d ' \n')" = "efbbbf" ] ||
        problem "readme.txt does not start with the UTF-8 byte-order mark"
    iconv -f UTF-8 -t UTF-8 "$readme" >/dev/null 2>&1 || problem "readme.txt is not valid UTF-8"
    title=$(head -n 1 "$readme" | sed 's/^\xef\xbb\xbf//; s/\r$//')
    [ "$title" = "Amplexa $version" ] || problem "readme.txt starts with '$title', not 'Amplexa $version'"
    crlf_throughout "$readme"
    # What users ask first, each in the readme's own words.
    for said in "既定は Linner" "既定は Lanczos3" "ノイズ低減（0～40）" "シャープネス（0～100）" "既定は 0" \
            "aviutl.exe と同じフォルダ" "AviUtl 0.99k" "ExEdit2" "不具合の報告"; do
        grep -qF -- "$said" "$readme" || problem "readme.txt does not say '$said'"
    done
fi
for text in LICENSE THIRD-PARTY-NOTICES.txt; do
    [ -f "$unpacked/$text" ] && crlf_throughout "$unpacked/$text"
done
notices=$unpacked/THIRD-PARTY-NOTICES.txt
if [ -f "$notices" ]; then
    for needed in "MinGW-w64 winpthreads" "GCC RUNTIME LIBRARY EXCEPTION" "Learned tables of the detail stage"; do
        grep -qF "$needed" "$notices" || problem "THIRD-PARTY-NOTICES.txt lacks '$needed'"
    done
fi

if [ "${#problems[@]}" -ne 0 ]; then
    echo "check-package: $zip:" >&2
    printf '  %s\n' "${problems[@]}" >&2
    exit 1
fi
echo "check-package: $zip holds $expected, as shipped"
