#!/usr/bin/env bash
# Writes the notices of the runtime libraries linked into the Windows modules
# (THIRD-PARTY-NOTICES.txt of the release archive) to standard output, from
# what the modules link: each module's linker map (-Wl,-Map, written beside
# the module by the build as <file name>.map) names every archive member and
# object file that went into it. Each library from outside the project is
# looked up in the table below, and its notice is taken from the copyright
# file of the Debian package that installed it, so the text is that of the
# library the module was built with.
#
# A linked library that the table does not know, a library that no package
# installed, or a copyright file that lacks the notice makes it fail with a
# message naming it, and nothing is written.
#
#   scripts/third-party-notices.sh [--docs DIR] MODULE=MAP [MODULE=MAP ...]
#
# The provenance of the detail stage's learned tables (the photographs, their
# licences and the command) follows the libraries' notices.
#
# MODULE is the module's file name as shipped (grandel2.auf), MAP its linker
# map. --docs reads the copyright files from DIR/<package>/copyright instead
# of /usr/share/doc (the tests use it).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
docs=/usr/share/doc

fail() {
    echo "third-party-notices: $*" >&2
    exit 1
}

# --- what each linked library needs ------------------------------------------------------
# File name as linked -> notice. Import libraries of Windows system DLLs are
# part of the MinGW-w64 runtime (built from its .def files).
declare -A notice_of=(
    [libwinpthread.a]=winpthreads [libpthread.a]=winpthreads
    [libgcc.a]=gcc [libgcc_eh.a]=gcc [libstdc++.a]=gcc [libgomp.a]=gcc [libssp.a]=gcc
    [libssp_nonshared.a]=gcc [libatomic.a]=gcc [crtbegin.o]=gcc [crtend.o]=gcc [crtfastmath.o]=gcc
    [dllcrt2.o]=mingw-runtime [crt2.o]=mingw-runtime [libmingw32.a]=mingw-runtime
    [libmingwex.a]=mingw-runtime [libmoldname.a]=mingw-runtime [libmsvcrt.a]=mingw-runtime
    [libkernel32.a]=mingw-runtime [libuser32.a]=mingw-runtime [libgdi32.a]=mingw-runtime
    [libcomctl32.a]=mingw-runtime [libadvapi32.a]=mingw-runtime [libshell32.a]=mingw-runtime
    [libole32.a]=mingw-runtime [liboleaut32.a]=mingw-runtime [libuuid.a]=mingw-runtime
    [libwinspool.a]=mingw-runtime [libcomdlg32.a]=mingw-runtime
)
# Members of a library whose code comes under a licence of its own, which the
# library's notice does not cover: libstdc++'s floating-point text
# conversions carry Ryu and fast_float.
declare -A own_licence_member=(
    [libstdc++.a:floating_to_chars.o]="Ryu (Apache-2.0 or BSL-1.0)"
    [libstdc++.a:floating_from_chars.o]="fast_float (MIT or Apache-2.0)"
)
notice_order=(winpthreads mingw-runtime gcc)
declare -A notice_title=(
    [winpthreads]="MinGW-w64 winpthreads (POSIX threads for Windows)"
    [mingw-runtime]="MinGW-w64 runtime (C runtime start-up, libmingwex, import libraries)"
    [gcc]="GCC runtime libraries (libgcc, libstdc++, libgomp)"
)

modules=()
maps=()
while [ $# -gt 0 ]; do
    case $1 in
        --docs) [ $# -ge 2 ] || fail "--docs needs a directory"; docs=$2; shift 2 ;;
        -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
        *=*) modules+=("${1%%=*}"); maps+=("${1#*=}"); shift ;;
        *) fail "unknown argument '$1' (MODULE=MAP expected)" ;;
    esac
done
[ "${#modules[@]}" -gt 0 ] || fail "no MODULE=MAP given"

# --- the linked files, from the maps ---------------------------------------------------
# One line per archive member ("archive<TAB>member") from the map's list of
# members pulled in, and one per object file loaded directly ("object<TAB>").
linked_files() {
    awk '
        /^Archive member included/ { section = "archive"; next }
        /^Discarded input sections/ || /^Memory Configuration/ { section = "" }
        /^Linker script and memory map/ { section = "script"; next }
        section == "archive" && /^[^ \t]/ {
            if (match($0, /^[^ \t(]+\.a\(/)) {
                archive = substr($0, 1, RLENGTH - 1)
                member = substr($0, RLENGTH + 1)
                sub(/\).*/, "", member)
                print archive "\t" member
            }
        }
        section == "script" && /^LOAD / {
            file = substr($0, 6)
            if (file ~ /\.(o|obj)$/) print file "\t"
        }' "$1"
}

# Every file from outside the project, each once per module: "module<TAB>path".
linked=()
declare -A resolved
for i in "${!modules[@]}"; do
    module=${modules[$i]} map=${maps[$i]}
    [ -f "$map" ] || fail "$module: no linker map $map (build the module first)"
    grep -q '^Archive member included' "$map" || fail "$module: $map is not a linker map (-Wl,-Map)"
    declare -A seen=()
    while IFS=$'\t' read -r file member; do
        # Paths relative to the build tree, or inside the project, are its own.
        case $file in
            /*) ;;
            *) continue ;;
        esac
        if [ -z "${resolved[$file]:-}" ]; then resolved[$file]=$(realpath -m "$file"); fi
        path=${resolved[$file]}
        case $path in "$root"/*) continue ;; esac
        name=$(basename "$path")
        if [ -n "$member" ] && [ -n "${own_licence_member[$name:$member]:-}" ]; then
            fail "$module links $member of $path, which carries ${own_licence_member[$name:$member]}; its notice is not known here (add it to scripts/third-party-notices.sh)"
        fi
        [ -n "${seen[$path]:-}" ] && continue
        seen[$path]=1
        [ -n "${notice_of[$name]:-}" ] || fail "$module links $path, for which no notice is known (add it to the table in scripts/third-party-notices.sh)"
        linked+=("$module"$'\t'"$path")
    done < <(linked_files "$map")
    unset seen
done

# The Debian package that installed each file, asked once for all of them.
declare -A package_of
if [ "${#linked[@]}" -gt 0 ]; then
    while IFS= read -r line; do
        case $line in *": /"*) ;; *) continue ;; esac
        package=${line%%: /*}
        package=${package%%,*}
        package_of[/${line#*: /}]=${package%%:*}
    done < <(printf '%s\n' "${linked[@]}" | cut -f2 | sort -u | xargs dpkg-query -S 2>/dev/null || true)
fi

declare -A modules_of libraries_of packages_of
add_word() {  # add_word ARRAY KEY WORD: WORD into the sorted, space-separated set ARRAY[KEY]
    local -n set=$1
    set[$2]=$(tr ' ' '\n' <<<"${set[$2]:-} $3" | sed '/^$/d' | sort -u | tr '\n' ' ')
}
for entry in "${linked[@]}"; do
    module=${entry%%$'\t'*} path=${entry#*$'\t'}
    name=$(basename "$path")
    notice=${notice_of[$name]}
    package=${package_of[$path]:-}
    [ -n "$package" ] || fail "$module links $path, which no Debian package installed: its notice cannot be found"
    case " ${modules_of[$notice]:-} " in *" $module "*) ;; *) modules_of[$notice]+=" $module" ;; esac
    add_word libraries_of "$notice" "$name"
    add_word packages_of "$notice" "$package"
done

# --- the notices, from the copyright files -----------------------------------------------
# Stanzas of a machine-readable (DEP-5) copyright file whose Files patterns
# match the prefixes given (and none of the test directories), each as its
# Copyright lines and License with the licence's text (the stanza's own, or
# the stand-alone License paragraph of that name), identical ones once.
dep5_notices() {
    local file=$1 prefixes=$2
    awk -v prefixes="$prefixes" '
        function flush(   i, n, names, name, text, key) {
            if (files == "" && licence != "" && copyright == "") {
                texts[licence] = body
            } else if (files != "") {
                n = split(files, patterns, /[ \t\n]+/)
                wanted = 0
                for (i = 1; i <= n; i++) {
                    if (patterns[i] == "") continue
                    if (patterns[i] ~ /(^|\/)tests[^\/]*\//) continue
                    split(prefixes, list, " ")
                    for (p in list) if (index(patterns[i], list[p]) == 1 || (list[p] == "*" && patterns[i] == "*")) wanted = 1
                }
                if (wanted) {
                    count++
                    stanza_copyright[count] = copyright
                    stanza_licence[count] = licence
                    stanza_body[count] = body
                }
            }
            files = ""; copyright = ""; licence = ""; body = ""; field = ""
        }
        /^[ \t]*$/ { flush(); next }
        /^[A-Za-z-]+:/ {
            field = $0; sub(/:.*/, "", field)
            value = $0; sub(/^[A-Za-z-]+:[ \t]*/, "", value)
            if (field == "Files") files = value
            else if (field == "Copyright") copyright = value
            else if (field == "License") licence = value
            next
        }
        /^[ \t]/ {
            # The first blank marks a continuation; any further indent belongs to the text.
            line = $0; sub(/^[ \t]/, "", line)
            if (field == "Files") files = files " " line
            else if (field == "Copyright") { sub(/^[ \t]+/, "", line); copyright = copyright "\n           " line }
            else if (field == "License") {
                if (line == ".") line = ""
                body = body (body == "" ? "" : "\n") line
            }
            next
        }
        END {
            flush()
            if (count == 0) exit 3
            for (i = 1; i <= count; i++) {
                n = split(stanza_licence[i], names, / (and|or) /)
                text = stanza_body[i]
                if (text == "") {
                    for (j = 1; j <= n; j++) {
                        if (!(names[j] in texts)) { print "licence " names[j] " has no text" > "/dev/stderr"; exit 4 }
                        text = text (text == "" ? "" : "\n\n") texts[names[j]]
                    }
                }
                key = stanza_copyright[i] SUBSEP stanza_licence[i] SUBSEP text
                if (key in printed) continue
                printed[key] = 1
                printf "Copyright: %s\nLicense: %s\n\n%s\n\n", stanza_copyright[i], stanza_licence[i], text
            }
        }' "$file"
}

# GCC's copyright file is plain text: its statement for GCC, the list of the
# runtime libraries under the GCC Runtime Library Exception, and the
# exception itself.
gcc_notice() {
    awk '
        /^GCC is Copyright \(C\)/ { part = 1; found1 = 1 }
        /^The following runtime libraries are licensed/ { part = 2; found2 = 1; listed = 0 }
        /^GCC RUNTIME LIBRARY EXCEPTION$/ { part = 3; found3 = 1 }
        part == 1 { print; if (/^for more details\.$/) { print ""; part = 0 } ; next }
        part == 2 {
            if (/^ - /) listed = 1
            if (listed && /^[ \t]*$/) { print ""; part = 0; next }
            print; next
        }
        part == 3 { print; if (/requirements of the license of GCC\.$/) { print ""; part = 0; done3 = 1 } ; next }
        END { if (!found1 || !found2 || !found3 || !done3) exit 3 }' "$1"
}

notice_text() {
    local notice=$1 file=$2
    case $notice in
        winpthreads) dep5_notices "$file" "mingw-w64-libraries/winpthreads/" ;;
        mingw-runtime) dep5_notices "$file" "* mingw-w64-crt/" ;;
        gcc)
            gcc_notice "$file" || return
            echo "The GNU General Public License, version 3, is at https://www.gnu.org/licenses/gpl-3.0.html."
            echo "The Amplexa modules combine these libraries with their own code as the"
            echo "exception above permits, and are distributed under Amplexa's licence (LICENSE)." ;;
    esac
}

body=$(mktemp)
trap 'rm -f "$body" "$body".*' EXIT
summary=()
for notice in "${notice_order[@]}"; do
    [ -n "${modules_of[$notice]:-}" ] || continue
    sources=()
    first=""
    for package in ${packages_of[$notice]}; do
        copyright=$docs/$package/copyright
        [ -f "$copyright" ] || fail "no copyright file $copyright for $package (needed for ${notice_title[$notice]})"
        status=0
        notice_text "$notice" "$copyright" >"$body.$package" || status=$?
        [ "$status" -eq 0 ] && [ -s "$body.$package" ] || fail "$copyright holds no notice for ${notice_title[$notice]} (Debian's file changed?)"
        version=$(dpkg-query -W -f='${Version}' "$package" 2>/dev/null || echo "?")
        sources+=("$package $version ($copyright)")
        if [ -z "$first" ]; then
            first=$package
        elif ! cmp -s "$body.$first" "$body.$package"; then
            # Packages of the two targets that differ: each text in full.
            cat "$body.$package" >>"$body.$first"
        fi
    done
    modules_text=$(sed 's/^ //; s/ /, /g' <<<"${modules_of[$notice]}")
    libraries_text=$(sed 's/ $//; s/ /, /g' <<<"${libraries_of[$notice]}")
    summary+=("$(printf '  %s\n    in %s: %s' "${notice_title[$notice]}" "$modules_text" "$libraries_text")")
    {
        title=${notice_title[$notice]}
        printf '\n%s\n%s\n\n' "$title" "$(sed 's/./-/g' <<<"$title")"
        printf 'Linked into %s (%s).\n' "$modules_text" "$libraries_text"
        printf 'Notice from the Debian package%s it was built with:\n' "$([ "${#sources[@]}" -gt 1 ] && echo s)"
        printf '  %s\n' "${sources[@]}"
        echo
        cat "$body.$first"
    } >>"$body"
done

heading="Notices of the libraries linked into the Amplexa modules"
printf '%s\n%s\n\n' "$heading" "$(sed 's/./=/g' <<<"$heading")"
cat <<EOF
The modules are built with the MinGW-w64 GCC toolchain, which links parts of
these libraries into them (as the linker's map of each module lists them):

EOF
printf '%s\n' "${summary[@]}"
cat <<EOF

Their copyright notices and licences follow, and after them where the
learned tables of the detail stage come from. Amplexa itself is under the MIT
licence (LICENSE).
EOF
cat "$body"
provenance=$root/src/enhance/detail/detail_tables_provenance.txt
[ -f "$provenance" ] || fail "no $provenance (the detail stage's tables have no provenance)"
title="Learned tables of the detail stage"
printf '\n%s\n%s\n\n' "$title" "$(sed 's/./-/g' <<<"$title")"
cat "$provenance"
