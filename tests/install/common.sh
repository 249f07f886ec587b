# Shared by the install and package tests: failing with a message, and the
# checks made on an installed amplexa wherever it was installed.

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The width and height in a PNG's header, as "WxH".
png_size() {
    local w h
    w=$(od -An -tu4 --endian=big -j16 -N4 "$1" | tr -d ' ')
    h=$(od -An -tu4 --endian=big -j20 -N4 "$1" | tr -d ' ')
    echo "${w}x${h}"
}

# Runs the installed tool (given by its path) from a directory of its own,
# with nothing of the build tree in reach: its version, the test card, a
# picture, a usage error.
check_installed_tool() {
    local tool=$1 version=$2 work=$3 out
    mkdir -p "$work"
    out=$(cd "$work" && env -u AMPLEXA_MODULE "$tool" --version) || fail "$tool --version failed"
    [ "$out" = "amplexa $version" ] || fail "$tool --version printed '$out', not 'amplexa $version'"

    (cd "$work" && env -u AMPLEXA_MODULE "$tool" -q -o card/) || fail "$tool (the test card) failed"
    [ -s "$work/card/testcard.png" ] || fail "the test card was not written"
    (cd "$work" && env -u AMPLEXA_MODULE "$tool" -q card/testcard.png -s 2x -o big.png) \
        || fail "$tool card/testcard.png -s 2x -o big.png failed"
    local input output
    input=$(png_size "$work/card/testcard.png")
    output=$(png_size "$work/big.png")
    [ "$output" = "$((${input%x*} * 2))x$((${input#*x} * 2))" ] || fail "big.png is $output from $input with -s 2x"

    local status=0
    (cd "$work" && env -u AMPLEXA_MODULE "$tool" --no-such-option 2>/dev/null) || status=$?
    [ "$status" -eq 2 ] || fail "an unknown option exited with $status, not 2"
}
