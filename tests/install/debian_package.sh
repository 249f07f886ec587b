#!/usr/bin/env bash
# The Debian package of the tree, made by CPack into a temporary directory:
# its name, its files, its dependencies as dpkg-shlibdeps found them, and the
# tool run from the package unpacked into a root of its own.
#
#   debian_package.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/common.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/amplexa-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" >"$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$work/package/amplexa_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { ls -l "$work/package"; fail "no $(basename "$deb")"; }

contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/amplexa ./usr/lib/amplexa/grandel2.so ./usr/share/man/man1/amplexa.1.gz \
        ./usr/share/bash-completion/completions/amplexa ./usr/share/doc/amplexa/copyright; do
    grep -qE " $file\$" <<<"$contents" || fail "the package has no $file:"$'\n'"$contents"
done
grep -qE '^-rwxr-xr-x .* \./usr/bin/amplexa$' <<<"$contents" || fail "usr/bin/amplexa is not executable in the package"
# The copyright file names the photographs the detail stage's tables were learned from.
copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/amplexa/copyright)
grep -qF "Learned tables of the detail stage" <<<"$copyright" || fail "the package's copyright file lacks the detail stage's provenance"
# Nothing but /usr, nothing of the build tree.
if grep -vE ' \./(usr(/.*)?)?$' <<<"$contents"; then fail "files outside /usr in the package"; fi

[ "$(dpkg-deb -f "$deb" Package)" = amplexa ] || fail "the package is not named amplexa"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
# The C library for both, libgomp for the module, FFmpeg's libraries for the tool.
for library in libc6 libgomp1 libavcodec libavformat libpng16-16; do
    grep -qE "(^|, )$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done

dpkg-deb -x "$deb" "$work/root"
check_installed_tool "$work/root/usr/bin/amplexa" "$version" "$work/run"
echo "debian_package: ok"
