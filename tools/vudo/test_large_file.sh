#!/usr/bin/env bash
# The largest input the format holds, 2^31 - 1 bytes, through the vudo tool
# both ways and tested, each in fixed memory: peak resident memory (GNU
# time) under 64 MiB, far below the file. The input is a sparse file of
# zeros, so it takes no disk and its stream is small; expanding goes
# through a pipe to cmp, so nothing of that size is written either.
# Usage: test_large_file.sh PATH/TO/vudo
set -u
vudo=$(realpath "$1")
limit_kib=$((64 * 1024))
if [ ! -x /usr/bin/time ]; then
  # ctest lists it as not run (SKIP_RETURN_CODE), not as passed.
  echo "skipped: needs GNU time as /usr/bin/time (Debian's package time)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

failed=0
fail() {
  failed=$((failed + 1))
  echo "FAIL: $*"
}
# peak WHAT: the KiB that the last /usr/bin/time run wrote to peak.txt,
# checked against the limit.
peak() {
  local kib
  kib=$(tail -n 1 peak.txt)
  echo "$1: peak resident memory $kib KiB"
  [ "$kib" -lt "$limit_kib" ] || fail "$1 took $kib KiB at the peak"
}

truncate -s $((2 ** 31 - 1)) zeros
/usr/bin/time -f %M -o peak.txt "$vudo" -c zeros >zeros.vudo || fail "compressing 2^31 - 1 bytes failed"
peak "compressing 2^31 - 1 bytes"
echo "stream: $(stat -c %s zeros.vudo) bytes"
# The stream claims the whole size.
[ "$(od -An -tu4 -N4 zeros.vudo | tr -d ' ')" = $((2 ** 31 - 1)) ] || fail "the header does not hold 2^31 - 1"
/usr/bin/time -f %M -o peak.txt "$vudo" -dc zeros.vudo | cmp - zeros || fail "the expansion differs from the input"
peak "expanding it"
/usr/bin/time -f %M -o peak.txt "$vudo" -t zeros.vudo || fail "-t of the stream failed"
peak "testing it (-t)"
[ "$failed" -eq 0 ] && echo "all passed"
[ "$failed" -eq 0 ]
