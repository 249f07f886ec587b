#!/usr/bin/env bash
# Tests scripts/third-party-notices.sh on a built module's linker map:
#   - the real map gives notices, and names every library from outside the
#     project that the map shows pulled into the module;
#   - a library without a known notice, a member under a licence of its own,
#     a copyright file that lost a notice, or a missing copyright file each
#     make it fail with a message naming the cause, and write nothing.
#
#   third_party_notices_test.sh MODULE=MAP
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
generator=$root/scripts/third-party-notices.sh
arg=${1:-}
module=${arg%%=*}
map=${arg#*=}
[ -n "$module" ] && [ -f "$map" ] || { echo "usage: $0 MODULE=MAP (the module's linker map, from its build)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/amplexa-notices-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check NAME CONDITION-STATUS DETAIL
    if [ "$2" -eq 0 ]; then
        echo "ok   $1"
    else
        echo "FAIL $1: $3"
        failures=$((failures + 1))
    fi
}

# --- the real map -------------------------------------------------------------------------
bash "$generator" "$module=$map" >"$work/notices.txt" 2>"$work/error.txt"
status=$?
check "real map gives notices" "$status" "exit $status: $(cat "$work/error.txt")"
missing=""
for library in $(sed -n '/^Archive member included/,/^Discarded input sections/p' "$map" |
                 sed -nE 's|^(/[^ (]+\.a)\(.*|\1|p' | xargs -r -n 1 basename | sort -u); do
    grep -qF "$library" "$work/notices.txt" || missing+=" $library"
done
[ -z "$missing" ]
check "every linked library is named" $? "not in the notices:$missing"
grep -q "winpthreads" "$work/notices.txt" && grep -q "GCC RUNTIME LIBRARY EXCEPTION" "$work/notices.txt"
check "winpthreads and the GCC runtime exception are there" $? "$(head -n 20 "$work/notices.txt")"

# Runs the generator and expects a failure whose message holds every text given.
expect_failure() {  # expect_failure NAME 'TEXT1|TEXT2' ARGS...
    local name=$1 texts=$2 status message text
    shift 2
    bash "$generator" "$@" >"$work/out.txt" 2>"$work/error.txt"
    status=$?
    message=$(cat "$work/error.txt")
    local ok=0
    [ "$status" -ne 0 ] && [ ! -s "$work/out.txt" ] || ok=1
    IFS='|' read -ra wanted <<<"$texts"
    for text in "${wanted[@]}"; do
        grep -qF -- "$text" "$work/error.txt" || ok=1
    done
    check "$name" "$ok" "exit $status, output $(wc -c <"$work/out.txt") bytes, message: $message"
}

# A map with one more member pulled in, from the same directory as libgomp.a.
libgomp=$(sed -nE 's|^(/[^ (]+/libgomp\.a)\(.*|\1|p' "$map" | head -n 1)
gcc_dir=$(dirname "${libgomp:-/usr/lib/gcc/unknown/libgomp.a}")
with_member() {  # with_member ARCHIVE MEMBER > map
    awk -v line="$1($2)" '{ print } /^Archive member included/ { print line; print "                              x.o (symbol)" }' "$map"
}

with_member "$gcc_dir/libquadmath.a" "quadmath.o" >"$work/unknown.map"
expect_failure "a library without a known notice fails" "$module|libquadmath.a|no notice is known" \
    "$module=$work/unknown.map"
with_member "$gcc_dir/libstdc++.a" "floating_from_chars.o" >"$work/own-licence.map"
expect_failure "a member under a licence of its own fails" "floating_from_chars.o|fast_float" \
    "$module=$work/own-licence.map"
printf 'not a map\n' >"$work/not-a-map.txt"
expect_failure "a file that is not a linker map fails" "not a linker map" "$module=$work/not-a-map.txt"

# Copies of the copyright files the real map needs, with one notice taken out.
docs=$work/docs
copy_docs() {
    rm -rf "$docs"
    local package
    for package in $(grep -oE '^  [^ ]+ [^ ]+ \(/usr/share/doc/[^)]+/copyright\)' "$work/notices.txt" |
                     awk '{ print $1 }' | sort -u); do
        mkdir -p "$docs/$package"
        cp "/usr/share/doc/$package/copyright" "$docs/$package/copyright"
    done
}
copy_docs
bash "$generator" --docs "$docs" "$module=$map" 2>&1 | sed "s|$docs/|/usr/share/doc/|" >"$work/copies.txt" &&
    cmp -s "$work/copies.txt" "$work/notices.txt"
check "copies of the copyright files give the same notices" $? "$(head -n 5 "$work/copies.txt")"

# Without the GCC Runtime Library Exception in GCC's copyright files.
sed -i '/^GCC RUNTIME LIBRARY EXCEPTION$/d' "$docs"/g*-mingw-w64-*/copyright
expect_failure "a copyright file without the GCC runtime exception fails" "holds no notice for GCC runtime libraries" \
    --docs "$docs" "$module=$map"
copy_docs

# Without the winpthreads paragraphs of the MinGW-w64 copyright files.
for file in "$docs"/mingw-w64-*/copyright; do
    awk 'BEGIN { RS = ""; ORS = "\n\n" } !/^Files: mingw-w64-libraries\/winpthreads\// { print }' "$file" >"$file.new"
    mv "$file.new" "$file"
done
expect_failure "a copyright file without the winpthreads notice fails" "holds no notice for MinGW-w64 winpthreads" \
    --docs "$docs" "$module=$map"
rm -rf "$docs"/mingw-w64-*
expect_failure "a missing copyright file fails" "no copyright file $docs/mingw-w64-" --docs "$docs" "$module=$map"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed"
