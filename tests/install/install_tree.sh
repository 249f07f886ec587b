#!/usr/bin/env bash
# cmake --install into a temporary prefix: the files land where a user looks
# for them, and the installed tool runs from there on its own module, from a
# link elsewhere too, and says where it looked when the module is missing.
#
#   install_tree.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/common.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/amplexa-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install failed"; }
for file in bin/amplexa lib/amplexa/grandel2.so share/man/man1/amplexa.1.gz \
        share/bash-completion/completions/amplexa share/doc/amplexa/copyright; do
    [ -f "$prefix/$file" ] || fail "$file is not installed"
done
[ -x "$prefix/bin/amplexa" ] || fail "bin/amplexa is not executable"

check_installed_tool "$prefix/bin/amplexa" "$version" "$work/run"

# Through a link in another directory the tool still finds its own module.
mkdir -p "$work/elsewhere"
ln -s "$prefix/bin/amplexa" "$work/elsewhere/amplexa"
out=$("$work/elsewhere/amplexa" --version) || fail "the tool through a link failed"
(cd "$work/run" && env -u AMPLEXA_MODULE "$work/elsewhere/amplexa" -q card/testcard.png -s 96x64 -o linked.png) \
    || fail "the tool through a link cannot run the filter"

# The manual page renders, with the options and the exit statuses.
page=$(MANWIDTH=120 man --nh --nj -P cat -l "$prefix/share/man/man1/amplexa.1.gz" 2>&1 | sed 's/.\x08//g') \
    || fail "man -l cannot render the page: $page"
for text in "amplexa - edge-adaptive upscaling" "--size" "--output" "--version" "--flat" "EXIT STATUS" \
        "130" "interrupted" "AMPLEXA_MODULE" "lib/amplexa/grandel2.so" "EXAMPLES" "default: all cores"; do
    grep -qF -- "$text" <<<"$page" || fail "the manual page has no '$text':"$'\n'"$page"
done
# It describes the machine it is read on, not the one it was made on.
if grep -qE 'all [0-9]+ cores' <<<"$page"; then fail "the manual page gives the build machine's count of cores"; fi

# The completion offers every option of the help, and the kernels after --flat.
completions() {
    bash -c '. "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _amplexa "$1"; printf "%s\n" "${COMPREPLY[@]}"' \
        completion "$prefix/share/bash-completion/completions/amplexa" "$@"
}
offered=$(completions "$prefix/bin/amplexa" -)
for option in $("$prefix/bin/amplexa" --help | grep -oE -- '(^|[ ,])--?[a-zA-Z][-a-zA-Z]*' | sed -E 's/^[ ,]//' | sort -u); do
    grep -qxF -- "$option" <<<"$offered" || fail "the completion does not offer $option"
done
[ "$(completions "$prefix/bin/amplexa" --flat lanczos | wc -l)" -eq 5 ] || fail "--flat lanczos<TAB> does not give the five Lanczos kernels"
formats=$(completions "$prefix/bin/amplexa" -f w)
grep -qx webp <<<"$formats" || fail "-f w<TAB> does not give webp (it gives: $formats; --help's -f line: $("$prefix/bin/amplexa" --help 2>&1 | grep -E '^  -f,'))"

# Without its module the tool fails, naming every place it looked.
rm "$prefix/lib/amplexa/grandel2.so"
status=0
message=$(cd "$work/run" && env -u AMPLEXA_MODULE "$prefix/bin/amplexa" -q card/testcard.png -o lost.png 2>&1) || status=$?
[ "$status" -eq 1 ] || fail "without its module the tool exited with $status, not 1"
for place in "$prefix/bin/grandel2.so" "$prefix/lib/amplexa/grandel2.so"; do
    grep -qF -- "$place" <<<"$message" || fail "the error does not name $place: $message"
done
[ ! -e "$work/run/lost.png" ] || fail "lost.png was written without the module"
echo "install_tree: ok"
