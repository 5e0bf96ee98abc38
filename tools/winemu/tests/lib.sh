# Helpers for the transcript tests of the Windows stand-ins. Sourced with the folder holding the
# built programs as its argument. Each test script ends with `finish`.
set -u

if [ $# -lt 1 ] || [ ! -x "$1/reg" ]; then
    echo "usage: $0 BIN_DIR (the folder holding reg, powershell and the installer tools)" >&2
    exit 2
fi
BIN=$(cd "$1" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export PATH="$BIN:$PATH"
export QUENDRA_WINEMU_ROOT="$WORK/machine"
unset QUENDRA_WINEMU_LOG
CASES=0
FAILURES=0

show() {
    echo "  $1:"
    od -c "$2" | sed 's/^/    /'
}

fail() {
    FAILURES=$((FAILURES + 1))
    echo "FAIL: $1"
}

# expect NAME EXIT_CODE STDOUT STDERR -- COMMAND...
# Runs COMMAND and compares its exit code and both outputs byte for byte.
expect() {
    local name=$1 code=$2 out=$3 err=$4
    shift 5
    CASES=$((CASES + 1))
    "$@" >"$WORK/out" 2>"$WORK/err"
    local actual=$?
    printf '%s' "$out" >"$WORK/out.expected"
    printf '%s' "$err" >"$WORK/err.expected"
    if [ "$actual" != "$code" ] || ! cmp -s "$WORK/out" "$WORK/out.expected" \
        || ! cmp -s "$WORK/err" "$WORK/err.expected"; then
        fail "$name (exit code $actual, expected $code)"
        cmp -s "$WORK/out" "$WORK/out.expected" || { show "stdout" "$WORK/out"; show "expected stdout" "$WORK/out.expected"; }
        cmp -s "$WORK/err" "$WORK/err.expected" || { show "stderr" "$WORK/err"; show "expected stderr" "$WORK/err.expected"; }
    fi
}

# expect_failure NAME EXIT_CODE STDERR_PART -- COMMAND...
# COMMAND must end with EXIT_CODE, print nothing on standard output and STDERR_PART on standard error.
expect_failure() {
    local name=$1 code=$2 part=$3
    shift 4
    CASES=$((CASES + 1))
    "$@" >"$WORK/out" 2>"$WORK/err"
    local actual=$?
    if [ "$actual" != "$code" ] || [ -s "$WORK/out" ] || ! grep -qF -- "$part" "$WORK/err"; then
        fail "$name (exit code $actual, expected $code)"
        show "stdout" "$WORK/out"
        echo "  stderr: $(cat "$WORK/err")"
        echo "  expected in stderr: $part"
    fi
}

# expect_file NAME EXPECTED_CONTENT FILE
expect_file() {
    CASES=$((CASES + 1))
    printf '%s' "$2" >"$WORK/file.expected"
    if ! cmp -s "$3" "$WORK/file.expected"; then
        fail "$1"
        [ -e "$3" ] && show "content" "$3" || echo "  $3 does not exist"
        show "expected" "$WORK/file.expected"
    fi
}

# check NAME COMMAND...: COMMAND must succeed.
check() {
    local name=$1
    shift
    CASES=$((CASES + 1))
    "$@" || fail "$name"
}

finish() {
    echo "$((CASES - FAILURES)) of $CASES cases passed"
    [ "$FAILURES" -eq 0 ]
}
