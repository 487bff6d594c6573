#!/usr/bin/env bash
# The tool's compression on several threads with the progress display on
# (standard error a terminal, under script(1)), so that a sanitizer build
# (ThreadSanitizer in CI) sees the compressor's threads and the tool's
# meet: the tool feeds the compressor, takes its output and shows its
# counts between calls, while the compressor's thread and its helpers work.
# Usage: test_threads.sh PATH/TO/vudo MEGABYTES
set -u
vudo=$(realpath "$1")
megabytes=$2
if ! command -v script >/dev/null 2>&1; then
  echo "skipped: needs script(1) (Debian's package bsdutils)"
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

# Mixed data: text that repeats with changes, and stretches of random
# bytes.
python3 - "$megabytes" <<'PY'
import random, sys
r = random.Random(7)
size = int(sys.argv[1]) << 20
words = [bytes(r.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(r.randint(2, 9))) for _ in range(500)]
out = bytearray()
while len(out) < size:
    if r.random() < 0.1:
        out += r.randbytes(r.randint(100, 5000))
    else:
        out += b" ".join(r.choice(words) for _ in range(r.randint(5, 40))) + b".\n"
open("input", "wb").write(out[:size])
PY
# On one core, so that the run lasts long enough (over a second) for the
# display to show; the threads still take turns on it mid-work, which is
# all the sanitizer needs to see them meet. The input is doubled until a
# run takes two seconds there, whatever the build and the machine.
cores=$(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')
for _ in 1 2 3 4 5; do
  start=$(date +%s%N)
  taskset -c "$cores" "$vudo" -c -T8 input >/dev/null || fail "compressing on 8 threads failed"
  elapsed_ms=$((($(date +%s%N) - start) / 1000000))
  [ "$elapsed_ms" -ge 2000 ] && break
  cat input input >doubled && mv doubled input
done
echo "input: $(stat -c %s input) bytes; its last timing run on one core took ${elapsed_ms} ms"
"$vudo" -T1 -c input >one.vudo || fail "compressing on one thread failed"
for args in "-c -T8" "-T3 -o many.vudo"; do
  rm -f many.vudo
  command="'$vudo' -f $args input"
  [[ $args == *-o* ]] || command="$command >many.vudo"
  taskset -c "$cores" script -qec "$command" typescript </dev/null >/dev/null 2>&1
  status=$?
  [ "$status" -eq 0 ] || fail "vudo $args under script: exit status $status: $(grep -a -m 5 -e ThreadSanitizer -e 'vudo:' typescript)"
  grep -a -q -e 'WARNING: ThreadSanitizer' -e 'ERROR: AddressSanitizer' -e 'runtime error' typescript &&
    fail "vudo $args: a sanitizer reported: $(grep -a -A 20 -m 1 -e Sanitizer -e 'runtime error' typescript)"
  # The display showed, with the share done of the known size.
  grep -a -q -E "input: +[0-9]+% of [0-9.]+ MB, [0-9.]+ MB -> [0-9.]+ MB, ratio [0-9.]+, [0-9.]+ MB/s" typescript ||
    fail "vudo $args: no progress line on the terminal: $(tr '\r' '\n' <typescript | head -c 400)"
  cmp -s one.vudo many.vudo || fail "vudo $args gave another stream than one thread"
done
# --no-progress: the same run, and no line.
taskset -c "$cores" script -qec "'$vudo' -c -T8 --no-progress input >many.vudo" typescript </dev/null >/dev/null 2>&1 ||
  fail "vudo --no-progress under script failed: $(grep -a -m 5 -e ThreadSanitizer -e 'vudo:' typescript)"
grep -a -q ' MB/s' typescript && fail "--no-progress still showed a line: $(tr '\r' '\n' <typescript | head -c 400)"
cmp -s one.vudo many.vudo || fail "vudo --no-progress gave another stream than one thread"
[ "$failed" -eq 0 ] && echo "all passed"
[ "$failed" -eq 0 ]
