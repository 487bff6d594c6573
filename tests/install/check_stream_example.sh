#!/bin/sh
# The README's streaming example as its comment runs it: the tool's stream
# of a file comes back whole through it, and a stream cut short fails with
# the library's text.
# Usage: check_stream_example.sh PATH/TO/vudo PATH/TO/stream FILE
set -u
vudo=$1
example=$2
file=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
"$vudo" -c <"$file" >"$work/file.vudo" || fail "the tool did not compress $file"
"$example" <"$work/file.vudo" >"$work/copy" || fail "the example failed on the tool's stream"
cmp -s "$work/copy" "$file" || fail "the example's copy differs from $file"
size=$(wc -c <"$work/file.vudo")
head -c $((size / 2)) "$work/file.vudo" >"$work/cut.vudo"
if "$example" <"$work/cut.vudo" >/dev/null 2>"$work/err"; then fail "a stream cut short passed"; fi
grep -q '^stream: corrupt or truncated stream' "$work/err" || fail "the cut stream's message: $(cat "$work/err")"
echo "all passed"
