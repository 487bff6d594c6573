#!/usr/bin/env bash
# The vudo tool driven as a user drives it: files, pipes, refusals, exit
# statuses and what is left on disk afterwards.
# Usage: test_cli.sh PATH/TO/vudo PATH/TO/vudo.1 PATH/TO/vudo.bash-completion [PATH/TO/no_tmpfile.so]
set -u

# The links unvudo and vudocat are made beside the tool; realpath would
# resolve them, so the folder is resolved instead.
bin=$(realpath "$(dirname "$1")")
vudo=$bin/$(basename "$1")
manual=$(realpath "$2")
completion=$(realpath "$3")
# A library to preload that refuses O_TMPFILE (optional).
no_tmpfile=${4:+$(realpath "$4")}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  echo "FAIL: $*"
}

# run EXPECTED_STATUS DESCRIPTION COMMAND...: runs the command with its
# stdout in out.txt (or in $run_stdout) and stderr in err.txt and checks
# the exit status.
run() {
  local expected=$1 what=$2
  shift 2
  "$@" >"${run_stdout:-out.txt}" 2>err.txt
  local status=$?
  if [ "$status" -eq "$expected" ]; then
    pass
  else
    fail "$what: exit status $status, expected $expected; stderr: $(cat err.txt)"
  fi
}

# expect_err DESCRIPTION PATTERN: err.txt of the last run matches PATTERN.
expect_err() {
  if grep -q -- "$2" err.txt; then pass; else fail "$1: stderr '$(cat err.txt)' lacks '$2'"; fi
}

# expect_files DESCRIPTION NAME...: the directory holds exactly these names
# (besides the out.txt and err.txt of run), hidden ones included.
expect_files() {
  local what=$1
  shift
  local found wanted
  found=$(ls -A | grep -v -x -e out.txt -e err.txt | sort | tr '\n' ' ')
  wanted=$(printf '%s\n' "$@" err.txt out.txt | grep -v -x -e out.txt -e err.txt | sort | tr '\n' ' ')
  if [ "$found" = "$wanted" ]; then pass; else fail "$what: directory holds '$found', expected '$wanted'"; fi
}

same() {
  if cmp -s "$2" "$3"; then pass; else fail "$1: $2 and $3 differ"; fi
}

fresh() {
  rm -rf "$work/case"
  mkdir "$work/case"
  cd "$work/case"
}

# Inputs: text, incompressible bytes, and nothing at all.
make_inputs() {
  for i in $(seq 1 400); do echo "line $i of a text that repeats itself, more or less, line $i"; done >text
  head -c 50000 /dev/urandom >random
  : >empty
}

echo "== round trip of files; inputs kept"
fresh
make_inputs
cp text text.orig; cp random random.orig; cp empty empty.orig
run 0 "compress three files" "$vudo" text random empty
expect_files "outputs beside kept inputs" text text.vudo random random.vudo empty empty.vudo \
  text.orig random.orig empty.orig
rm text random empty
run 0 "expand three files" "$vudo" -d text.vudo random.vudo empty.vudo
same "text back" text text.orig
same "random back" random random.orig
same "empty back" empty empty.orig
expect_files "expanded beside kept inputs" text text.vudo random random.vudo empty empty.vudo \
  text.orig random.orig empty.orig

echo "== standard input and output"
fresh
make_inputs
"$vudo" <text >piped.vudo 2>err.txt && pass || fail "compress stdin to stdout: $(cat err.txt)"
"$vudo" -d <piped.vudo >piped 2>err.txt && pass || fail "expand stdin to stdout: $(cat err.txt)"
same "pipe round trip" piped text
"$vudo" - <random | "$vudo" -d - >piped2 2>err.txt && pass || fail "'-' as a file: $(cat err.txt)"
same "'-' round trip" piped2 random
run 0 "-c writes to stdout" "$vudo" -c text
same "-c output is the stream" out.txt piped.vudo
expect_files "-c leaves no file" text random empty piped piped.vudo piped2

echo "== combined short options"
fresh
make_inputs
"$vudo" text
rm text
run 0 "-dc" "$vudo" -dc text.vudo
make_inputs
same "-dc output" out.txt text
cp text text.orig
echo "older" >text
cp text older
run 2 "-d onto an existing file" "$vudo" -d text.vudo
expect_err "the existing file is named" "^vudo: text: already exists; not overwritten (use -f to overwrite)$"
same "the existing file untouched" text older
run 0 "-df" "$vudo" -df text.vudo
same "-df output" text text.orig

echo "== existing outputs without and with -f"
fresh
make_inputs
echo "precious" >text.vudo
cp text.vudo before
run 2 "compress onto an existing output" "$vudo" text
expect_err "the existing output is named" "text.vudo: already exists"
same "existing output untouched" text.vudo before
run 0 "compress onto an existing output with -f" "$vudo" -f text
if cmp -s text.vudo before; then fail "-f did not replace the output"; else pass; fi
run 0 "replaced output expands" "$vudo" -dc text.vudo
same "replaced output content" out.txt text
expect_files "no temporary left" text text.vudo random empty before
run 2 "compressing a .vudo file again" "$vudo" text.vudo
expect_err "refusal says why" "^vudo: text.vudo: already has the .vudo suffix"
run 0 "... unless forced" "$vudo" -f text.vudo
run 0 "which expands back to the stream" "$vudo" -dc text.vudo.vudo
same "doubly compressed round trip" out.txt text.vudo
run 1 "input and output the same file" "$vudo" -df -o text.vudo text.vudo
expect_err "refusal says why" "^vudo: text.vudo: input and output are the same file$"
run 0 "the input survived" "$vudo" -dc text.vudo
same "the input survived intact" out.txt text

echo "== -t on good, corrupt and truncated files"
fresh
make_inputs
"$vudo" text
# A plausible header, then a block whose length-code count is out of range.
printf '\x64\x00\x00\x00\xff\xff\xff\xff\xff\xff\xff\xff' >corrupt.vudo
head -c $(($(stat -c %s text.vudo) / 2)) text.vudo >truncated.vudo
head -c 3 text.vudo >short.vudo
run 0 "-t good" "$vudo" -t text.vudo
[ -s out.txt ] && fail "-t wrote to stdout" || pass
run 1 "-t corrupt" "$vudo" -t corrupt.vudo
expect_err "corrupt reported" "^vudo: corrupt.vudo: corrupt or truncated data$"
run 1 "-t truncated" "$vudo" -t truncated.vudo
expect_err "truncated reported" "^vudo: truncated.vudo: corrupt or truncated data$"
run 1 "-t shorter than a header" "$vudo" -t short.vudo
expect_err "short reported" "^vudo: short.vudo: corrupt or truncated data$"
run 1 "-t good and corrupt together" "$vudo" -t text.vudo corrupt.vudo
[ "$(wc -l <err.txt)" -eq 1 ] && pass || fail "-t of a good and a corrupt file: $(cat err.txt)"
run 0 "-tv" "$vudo" -tv text.vudo
expect_err "-tv reports the file" "^text.vudo: OK, $(stat -c %s text) bytes, [-0-9.]* MB/s$"
expect_files "-t writes nothing" text text.vudo random empty corrupt.vudo truncated.vudo short.vudo

echo "== -l"
fresh
make_inputs
"$vudo" text random
run 0 "-l two files" "$vudo" -l text.vudo random.vudo
line=$(grep ' text.vudo$' out.txt)
read -r csize esize ratio name <<<"$line"
[ "$csize" = "$(stat -c %s text.vudo)" ] && pass || fail "-l compressed size $csize"
[ "$esize" = "$(stat -c %s text)" ] && pass || fail "-l expanded size $esize"
# As the benchmark prints it: expanded over compressed.
expected_ratio=$(awk -v c="$csize" -v e="$esize" 'BEGIN { printf "%.3f", e / c }')
[ "$ratio" = "$expected_ratio" ] && pass || fail "-l ratio $ratio, expected $expected_ratio"
grep -q '(totals)' out.txt && pass || fail "-l of two files has no totals line"
head -c 2 text.vudo >short.vudo
run 1 "-l of a file shorter than a header" "$vudo" -l text.vudo short.vudo

echo "== exit statuses and messages"
fresh
make_inputs
run 1 "missing input" "$vudo" missing
expect_err "missing input reported" "vudo: missing: cannot open: No such file or directory"
run 1 "one good, one missing" "$vudo" text missing
[ -f text.vudo ] && pass || fail "the good file of a failing run was not compressed"
run 1 "unknown option" "$vudo" --no-such-option text
expect_err "usage errors point to --help" "^Try 'vudo --help' for more information.$"
run 1 "unknown short option" "$vudo" -x text
expect_err "the option is named" "^vudo: unknown option '-x'$"
run 1 "-o with two inputs" "$vudo" -o out random empty
run 1 "-o without a name" "$vudo" -o
run 1 "-o with -c" "$vudo" -c -o out random
run 1 "-t with -l" "$vudo" -t -l random
run 1 "-z with -d" "$vudo" -z -d random
expect_files "usage errors do nothing" text text.vudo random empty
run 2 "a directory" "$vudo" "$work"
expect_err "directory reported" "is a directory"
run 0 "--help" "$vudo" --help
# Every option, in --help and in the manual page (where a dash is \-).
sed 's/\\-/-/g' "$manual" >manual.txt
for option in -z --compress -d --decompress -t --test -l --list -c --stdout -o --output -f --force \
  -k --keep --rm -v --verbose -q --quiet -h --help -V --version -r --recursive -T --threads -1 -9 --fast --best \
  --synchronous --no-progress; do
  grep -q -- "$option\b" out.txt && pass || fail "--help does not list $option"
  grep -q -- "$option\b" manual.txt && pass || fail "the manual page does not list $option"
  grep -q -- "$option\b" "$completion" && pass || fail "the bash completion does not offer $option"
done
run 0 "--version" "$vudo" --version
version=$(sed -n 's/^vudo \([0-9][0-9.]*\)$/\1/p' out.txt)
[ -n "$version" ] && pass || fail "--version printed '$(cat out.txt)'"
grep -q "^\.TH VUDO 1 .*\"vudo $version\"" "$manual" && pass || fail "the manual page is not of version $version"

echo "== a failed expansion leaves nothing behind"
fresh
printf '\x64\x00\x00\x00\xff\xff\xff\xff\xff\xff\xff\xff' >corrupt.vudo
run 1 "expand corrupt" "$vudo" -d corrupt.vudo
expect_files "no output, no temporary" corrupt.vudo
run 1 "expand corrupt to -o" "$vudo" -d -o named corrupt.vudo
expect_files "no -o output, no temporary" corrupt.vudo
run 1 "expand corrupt with --rm" "$vudo" -d --rm corrupt.vudo
expect_files "input kept after a failure" corrupt.vudo

echo "== a failed compression leaves nothing behind"
fresh
make_inputs
run 1 "-o into a missing folder" "$vudo" -o missing/text.vudo text
expect_err "the output is named" "^vudo: missing/text.vudo: cannot write: No such file or directory$"
run 2 "a directory as input" "$vudo" -o named.vudo "$work"
expect_files "no output, no temporary, inputs kept" text random empty

echo "== -v"
fresh
make_inputs
run 0 "-v compress" "$vudo" -v text
expect_err "sizes, ratio, speed and output" "^text: $(stat -c %s text) -> $(stat -c %s text.vudo) bytes, ratio [0-9]*\.[0-9][0-9][0-9], [-0-9.]* MB/s -> text.vudo$"
run 0 "-v expand to stdout" "$vudo" -v -dc text.vudo
expect_err "sizes, ratio and speed" "^text.vudo: $(stat -c %s text.vudo) -> $(stat -c %s text) bytes, ratio [0-9]*\.[0-9][0-9][0-9], [-0-9.]* MB/s$"

echo "== -d refuses names without the suffix"
fresh
make_inputs
"$vudo" -c text >stream
run 2 "-d of a name without .vudo" "$vudo" -d stream
expect_err "refusal names the file" "stream: name does not end in .vudo"
run 0 "-d -o of a name without .vudo" "$vudo" -d -o restored stream
same "-o output" restored text
run 0 "-d -c of a name without .vudo" "$vudo" -dc stream
same "-c output" out.txt text

echo "== -o and --rm"
fresh
make_inputs
run 0 "compress to -o" "$vudo" -o packed text
expect_files "-o names the output" text packed random empty
run 0 "--rm after success" "$vudo" --rm random
expect_files "--rm removed the input" text packed random.vudo empty
run 0 "-d --rm" "$vudo" -d --rm random.vudo
expect_files "-d --rm removed the compressed input" text packed random empty
run 0 "--rm with -c keeps the input" "$vudo" --rm -c text
expect_err "--rm with -c warns" "--rm ignored"
run 0 "-q silences the warning" "$vudo" -q --rm -c text
[ -s err.txt ] && fail "-q still warned: $(cat err.txt)" || pass
expect_files "inputs kept with -c" text packed random empty
run 0 "-o from stdin" "$vudo" -o fromstdin.vudo <text
run 0 "expand it" "$vudo" -dc fromstdin.vudo
same "-o from stdin content" out.txt text

echo "== inputs of 2^31 bytes or more"
fresh
truncate -s 2G huge
run 1 "a 2 GiB input" "$vudo" huge
expect_err "refusal says why" "^vudo: huge: too large: the format holds at most 2147483647 bytes"
expect_files "nothing written for it" huge
# A stream may be longer than its result, so expanding takes any size:
# these zeros are the empty stream (11 bytes) and trailing data.
run 2 "a 2 GiB input to test" "$vudo" -t huge
expect_err "what follows the empty stream is reported" "^vudo: huge: trailing data ignored: 2147483637 bytes after the end of the stream$"
rm huge

echo "== no compressed data on a terminal"
fresh
make_inputs
if command -v script >/dev/null 2>&1; then
  script -qec "'$vudo' -c text" /dev/null </dev/null >tty.txt 2>&1
  status=$?
  [ "$status" -eq 1 ] && pass || fail "compressing to a terminal: exit status $status"
  grep -q "not written to a terminal" tty.txt && pass || fail "terminal refusal message: $(cat tty.txt)"
  script -qec "'$vudo' -cf empty" /dev/null </dev/null >tty.txt 2>&1
  status=$?
  [ "$status" -eq 0 ] && pass || fail "compressing to a terminal with -f: exit status $status"
  script -qec "'$vudo' -d" /dev/null </dev/null >tty.txt 2>&1
  status=$?
  [ "$status" -eq 1 ] && pass || fail "expanding from a terminal: exit status $status"
  grep -q "not read from a terminal" tty.txt && pass || fail "terminal refusal message: $(cat tty.txt)"
else
  echo "skipped: the terminal cases need script(1)"
fi

echo "== bytes after the end of a stream: a table of cases"
# "trailing_case STATUS ARGS STDERR AFTER" in a folder holding text,
# text.vudo, two.vudo (text.vudo twice), tail.vudo (text.vudo and 5 bytes),
# empty.vudo (the empty stream), emptytail.vudo (it and 1 byte): vudo ARGS
# exits with STATUS, its stderr matches STDERR (empty: is empty), and the
# shell test AFTER holds.
trailing_fixture() {
  fresh
  make_inputs
  "$vudo" -q text empty
  cat text.vudo text.vudo >two.vudo
  { cat text.vudo; printf 'extra'; } >tail.vudo
  { cat empty.vudo; printf 'x'; } >emptytail.vudo
  rm empty
}
# One row of a table of cases: FIXTURE builds the files, then vudo ARGS
# must exit STATUS, print STDERR (a pattern; empty: nothing) and leave AFTER
# true.
# A sixth argument, ">FILE", sends its standard output to FILE.
fixture_case() {
  local fixture=$1 status=$2 args=$3 stderr=$4 after=$5 stdout=${6:-}
  "$fixture"
  # shellcheck disable=SC2086 # ARGS are words
  run_stdout=${stdout#>} run "$status" "vudo $args" "$vudo" $args
  if [ -z "$stderr" ]; then
    [ -s err.txt ] && fail "vudo $args: stderr '$(cat err.txt)', expected none" || pass
  else
    expect_err "vudo $args" "$stderr"
  fi
  eval "$after" && pass || fail "vudo $args: afterwards, not: $after"
}
trailing_case() { fixture_case trailing_fixture "$@"; }
trailing_fixture
tsize=$(stat -c %s text.vudo)
trailing_case 2 "-dc two.vudo" "^vudo: two.vudo: trailing data ignored: $tsize bytes after the end of the stream$" "cmp -s out.txt text"
trailing_case 2 "-t tail.vudo" "^vudo: tail.vudo: trailing data ignored: 5 bytes after the end of the stream$" "[ ! -s out.txt ]"
trailing_case 2 "-l two.vudo" "trailing data ignored: $tsize bytes" "grep -q \"^ *$((2 * tsize)) *$(stat -c %s text) .* two.vudo\$\" out.txt"
trailing_case 2 "-d -o back tail.vudo" "tail.vudo: trailing data ignored" "cmp -s back text"
trailing_case 2 "-d --rm tail.vudo" "^vudo: tail.vudo: kept, since it holds more than the stream (--rm)$" "[ -f tail.vudo ] && cmp -s tail text"
trailing_case 0 "-q -dc two.vudo" "" "cmp -s out.txt text"
trailing_case 0 "-q -t two.vudo tail.vudo" "" "true"
trailing_case 1 "-t tail.vudo missing.vudo" "tail.vudo: trailing data ignored" "grep -q 'missing.vudo: cannot open' err.txt"
trailing_case 0 "-t text.vudo empty.vudo" "" "true"
trailing_case 2 "-t emptytail.vudo" "^vudo: emptytail.vudo: trailing data ignored: 1 byte after the end of the stream$" "true"
trailing_fixture
"$vudo" -dc <two.vudo >out.txt 2>err.txt
status=$?
[ "$status" -eq 2 ] && cmp -s out.txt text && pass || fail "-dc of a joined stream on standard input: exit status $status"
expect_err "standard input is counted" "^vudo: stdin: trailing data ignored: $tsize bytes after the end of the stream$"
cat two.vudo | "$vudo" -t 2>err.txt
status=$?
[ "$status" -eq 2 ] && pass || fail "-t of a joined stream through a pipe: exit status $status"
expect_err "a pipe is counted too" "^vudo: stdin: trailing data ignored: $tsize bytes after the end of the stream$"

echo "== -T: threads for compressing, the same output for any count"
fresh
make_inputs
head -c 3000000 /dev/urandom | od -An -x | head -c 3000000 >medium
"$vudo" -c -T1 medium >one.vudo
for threads in -T2 -T0 "-T 3" --threads=4 "--threads 0"; do
  # shellcheck disable=SC2086 # the option and its number may be two words
  "$vudo" -c $threads medium >many.vudo 2>err.txt && cmp -s one.vudo many.vudo && pass ||
    fail "compressing with $threads gives another stream than -T1: $(cat err.txt)"
done
# Without -T, VUDO_THREADS as the library reads it (malformed: one thread);
# -T wins over it.
for setting in "" 0 3 x 99999; do
  VUDO_THREADS=$setting "$vudo" -c medium >many.vudo 2>err.txt && cmp -s one.vudo many.vudo && pass ||
    fail "compressing with VUDO_THREADS='$setting' gives another stream than -T1: $(cat err.txt)"
done
VUDO_THREADS=x "$vudo" -c -T 4 medium >many.vudo 2>err.txt && cmp -s one.vudo many.vudo && pass ||
  fail "-T with a malformed VUDO_THREADS: $(cat err.txt)"
"$vudo" -dc one.vudo | cmp -s - medium && pass || fail "the -T1 stream does not expand back"
run 0 "-T with -d is accepted" "$vudo" -dc -T2 one.vudo
run 1 "-T of a word" "$vudo" -T x text
expect_err "the usage error says what -T takes" "^vudo: -T needs a number of threads from 0 (one per core) to 256, not 'x'$"
run 1 "-T of a negative number" "$vudo" -T -1 text
run 1 "--threads= of nothing" "$vudo" --threads= text
run 1 "-T without a number" "$vudo" text -T
expect_err "the usage error says so" "^vudo: option '-T' needs a number$"
expect_files "-T usage errors do nothing" text random empty medium one.vudo many.vudo

echo "== refusals, links and options gzip users type: a table of cases"
# Each case runs in a fresh folder holding: text and random; text.vudo;
# link -> text and link.vudo -> text.vudo; hard and hard2, two names of one
# file. "refusal_case STATUS ARGS STDERR AFTER": vudo ARGS exits with STATUS, its
# stderr matches STDERR (empty: is empty), and the shell test AFTER holds.
case_fixture() {
  fresh
  make_inputs
  "$vudo" -c text >text.vudo
  ln -s text link
  ln -s text.vudo link.vudo
  cp random hard
  ln hard hard2
}
# Nothing but the fixture and what run writes.
untouched='[ "$(ls -A | sort | tr "\n" " ")" = "empty err.txt hard hard2 link link.vudo out.txt random text text.vudo " ]'
refusal_case() { fixture_case case_fixture "$@"; }
joined='several inputs refused: a stream has no boundary between inputs, so expanding it would give back only the first'
refusal_case 1 "-c text random" "^vudo: -c with $joined" "$untouched && [ ! -s out.txt ]"
refusal_case 1 "-c text -" "^vudo: -c with $joined" "$untouched"
refusal_case 1 "-o both.vudo text random" "^vudo: -o with $joined" "$untouched"
refusal_case 1 "-r -c ." "^vudo: -c with -r refused" "$untouched"
refusal_case 1 "-r -o out ." "^vudo: -o with -r refused" "$untouched"
refusal_case 1 "-d -r -o out ." "^vudo: -o cannot be used with -r" "$untouched"
refusal_case 0 "-dc text.vudo text.vudo" "" "cat text text | cmp -s - out.txt"
refusal_case 1 "link" "^vudo: link: is a symbolic link; ignored (use -f to follow it)$" "$untouched"
refusal_case 1 "-d link.vudo" "^vudo: link.vudo: is a symbolic link; ignored" "$untouched"
refusal_case 1 "-o copy link" "^vudo: link: is a symbolic link; ignored" "$untouched"
refusal_case 0 "-c link" "" "cmp -s out.txt text.vudo"
refusal_case 0 "-t link.vudo" "" "$untouched"
refusal_case 0 "-f link" "" "[ -L link ] && cmp -s link.vudo text.vudo && [ ! -L link.vudo ]"
refusal_case 0 "-f --rm link" "" "[ ! -e link ] && [ -f text ] && cmp -s link.vudo text.vudo"
refusal_case 2 "--rm hard" "^vudo: hard: has 1 other link; unchanged with --rm (use -f to remove this name anyway)$" "$untouched"
refusal_case 0 "hard" "" "[ -f hard.vudo ] && [ -f hard ]"
refusal_case 0 "-f --rm hard" "" "[ ! -e hard ] && cmp -s hard2 random && \"\$vudo\" -dc hard.vudo | cmp -s - random"
refusal_case 2 "." "^vudo: \.: is a directory; ignored (use -r" "$untouched"
# gzip's rule for the exit status: 1 for an error (usage errors included),
# 2 for a warning (a file passed over unharmed), -q or not.
refusal_case 2 "-q text" "" "$untouched"
refusal_case 2 "-q -d text" "" "$untouched"
refusal_case 1 "--no-such-option text" "^vudo: unknown option '--no-such-option'$" "$untouched"
refusal_case 1 "-c --fast=x text" "^vudo: --fast= needs a number from 1 on, not 'x'$" "$untouched"
refusal_case 1 "-h" "^vudo: stdout: cannot write: No space left on device$" "true" ">/dev/full"
refusal_case 1 "-V" "^vudo: stdout: cannot write: No space left on device$" "true" ">/dev/full"

echo "== levels: 6 and no level the exact stream, the others streams that expand back"
fresh
# Past one chunk of the levels (261774 bytes), so that -T8 has several.
for i in $(seq 1 12000); do echo "record $((i * 7919 % 1000)) of a table, with value $((i % 97))"; done >table
head -c 60000 /dev/urandom >>table
"$vudo" -c -T1 table >exact.vudo
for args in "-6" "-6 -T8" "-9 -6"; do
  run 0 "vudo -c $args" "$vudo" -c $args table
  same "vudo -c $args is the exact stream" out.txt exact.vudo
done
# level, what else spells it
for row in "1 --fast" "1 --fast=3" "5 -5" "9 --best" "2" "3" "4" "7" "8"; do
  set -- $row
  level=$1 alias=${2:-}
  run 0 "vudo -c -$level" "$vudo" -c -T1 "-$level" table
  cp out.txt "level$level.vudo"
  if cmp -s "level$level.vudo" exact.vudo; then fail "-$level wrote the exact stream"; else pass; fi
  run 0 "vudo -dc of -$level" "$vudo" -dc "level$level.vudo"
  same "-$level expands back" out.txt table
  run 0 "vudo -c -T8 -$level" "$vudo" -c -T8 "-$level" table
  same "-$level writes one stream at any -T" out.txt "level$level.vudo"
  if [ -n "$alias" ]; then
    run 0 "vudo -c $alias" "$vudo" -c -T1 $alias table
    same "$alias is -$level" out.txt "level$level.vudo"
  fi
done
if [ "$(stat -c %s level9.vudo)" -lt "$(stat -c %s exact.vudo)" ] &&
   [ "$(stat -c %s exact.vudo)" -lt "$(stat -c %s level1.vudo)" ]; then pass; else
  fail "sizes: -9 $(stat -c %s level9.vudo), exact $(stat -c %s exact.vudo), -1 $(stat -c %s level1.vudo)"
fi
# A file made at a level goes through the usual file handling: in place, -d back.
run 0 "vudo -9 table" "$vudo" -9 table
same "vudo -9 table writes table.vudo" table.vudo level9.vudo
run 0 "vudo -d -f table.vudo" "$vudo" -d -f table.vudo

echo "== devices and FIFOs, as outputs and inputs: a table of cases"
# An output that exists and is not a regular file is written into in place,
# never replaced by a file; such an input is refused without -f (a FIFO
# would wait for a writer) and read as a stream with -f. Each case runs in a
# fresh folder holding text and text.vudo, a FIFO fifo, and null, a node of
# the null device, and full, one of the full device, where mknod is permitted (rows on it are skipped, and
# say so, where it is not). A reader or a writer of the FIFO is started
# for the rows that need one.
node_fixture() {
  fresh
  make_inputs
  "$vudo" -c text >text.vudo
  mkfifo fifo
  mknod null c 1 3 2>/dev/null || true
  mknod full c 1 7 2>/dev/null || true
}
can_mknod=0
if (fresh && mknod null c 1 3) 2>/dev/null; then can_mknod=1; fi
is_null='[ -c null ] && [ "$(stat -c %t:%T null)" = 1:3 ]'
# node_case STATUS ARGS STDERR AFTER [FEED]: as fixture_case; FEED is a
# command started in the background first (a reader or writer of fifo),
# waited for (at most 10 s) before AFTER is checked.
node_case() {
  local status=$1 args=$2 stderr=$3 after=$4 feed=${5:-}
  if [[ " $args $after " =~ null|full ]] && [ "$can_mknod" -eq 0 ]; then
    echo "skipped: vudo $args (mknod is not permitted here)"
    return
  fi
  local feeder=
  node_fixture
  if [ -n "$feed" ]; then
    bash -c "$feed" &
    feeder=$!
  fi
  # A case that waits forever fails instead of holding the suite.
  # shellcheck disable=SC2086 # ARGS are words
  run "$status" "vudo $args" timeout 10 "$vudo" $args
  if [ -n "$feeder" ]; then
    timeout 10 tail --pid="$feeder" -f /dev/null || { kill "$feeder"; fail "vudo $args: the FIFO's other end never finished"; }
  fi
  if [ -z "$stderr" ]; then
    [ -s err.txt ] && fail "vudo $args: stderr '$(cat err.txt)', expected none" || pass
  else
    expect_err "vudo $args" "$stderr"
  fi
  eval "$after" && pass || fail "vudo $args: afterwards, not: $after"
}
node_case 0 "-f -o null text" "" "$is_null && [ -f text ]"
node_case 0 "-f -d -o null text.vudo" "" "$is_null && [ -f text.vudo ]"
node_case 2 "-o null text" "^vudo: null: already exists; not overwritten" "$is_null"
node_case 2 "-f --rm -o null text" "^vudo: text: kept, since the output is not a regular file (--rm)$" "$is_null && [ -f text ]"
node_case 1 "-f -o full text" "^vudo: full: cannot write: No space left on device$" "[ -c full ] && [ -f text ]"
node_case 1 "-f -d -o full text.vudo" "^vudo: full: cannot write: No space left on device$" "[ -c full ]"
node_case 0 "-f -o fifo text" "" "[ -p fifo ] && cmp -s got text.vudo" "cat fifo >got"
node_case 0 "-f -d -o fifo text.vudo" "" "[ -p fifo ] && cmp -s got text" "cat fifo >got"
node_case 2 "fifo" "^vudo: fifo: is not a regular file or a directory; ignored (use -f to read it as a stream)$" \
  "[ ! -e fifo.vudo ] && [ -p fifo ]"
node_case 2 "-c null" "^vudo: null: is not a regular file or a directory; ignored" "[ ! -s out.txt ]"
node_case 0 "-f -c fifo" "" "cmp -s out.txt text.vudo" "cat text >fifo"
node_case 0 "-f -c null" "" "[ -s out.txt ] && \"\$vudo\" -dc out.txt | cmp -s - empty"
node_case 0 "-f -dc fifo" "" "cmp -s out.txt text" "cat text.vudo >fifo"
node_case 0 "-f -t fifo" "" "[ ! -s out.txt ]" "sleep 0.5; cat text.vudo >fifo"

echo "== -r walks directories: compress, expand, test, list"
fresh
mkdir -p tree/sub/deeper tree/empty-dir
for i in $(seq 1 200); do echo "log line $i, much like the one before it"; done >tree/a.log
head -c 3000 /dev/urandom >tree/sub/b.bin
: >tree/sub/deeper/empty
echo "hidden" >tree/sub/.hidden
echo "compressed before" | "$vudo" -c >tree/sub/old.vudo
mkfifo tree/sub/fifo
cp -a tree original
run 2 "-r --rm compresses every file but .vudo ones" "$vudo" -r --rm tree
expect_err "the fifo is passed over with a warning" "^vudo: tree/sub/fifo: is not a regular file or a directory; ignored$"
found=$(cd tree && find . -type f | sort | tr '\n' ' ')
wanted="./a.log.vudo ./sub/.hidden.vudo ./sub/b.bin.vudo ./sub/deeper/empty.vudo ./sub/old.vudo "
[ "$found" = "$wanted" ] && pass || fail "-r --rm left '$found', expected '$wanted'"
# The fifo, still there, is passed over with a warning each time.
run 2 "-r -l lists the .vudo files with totals" "$vudo" -r -l tree
[ "$(grep -c ' tree/.*\.vudo$' out.txt)" -eq 5 ] && grep -q '(totals)' out.txt && pass || fail "-r -l: $(cat out.txt)"
run 2 "-r -t tests them" "$vudo" -r -t tree
run 2 "unvudo -r --rm expands them back" "$bin/unvudo" -r --rm tree
rm original/sub/old.vudo original/sub/fifo tree/sub/fifo
echo "compressed before" >original/sub/old
diff -r original tree >diff.txt 2>&1 && pass || fail "the tree did not come back: $(cat diff.txt)"
run 0 "-r of a tree with nothing to compress" "$vudo" -r tree/empty-dir
fresh
mkdir -p tree/sub
echo "content" >tree/file
ln -s ../file tree/sub/link
ln -s .. tree/sub/up
run 1 "-r refuses the links it meets" "$vudo" -r tree
expect_err "the link is named" "^vudo: tree/sub/link: is a symbolic link; ignored (use -f to follow it)$"
[ -f tree/file.vudo ] && [ ! -e tree/sub/link.vudo ] && pass || fail "-r with links: $(find tree | sort | tr '\n' ' ')"
run 1 "-rf follows them, and a link back up the tree only once" "$vudo" -rf tree
expect_err "the loop is named" "^vudo: tree/sub/up: is a link to a directory being walked; not walked again$"
"$vudo" -dc tree/sub/link.vudo | cmp -s - tree/file && pass || fail "-rf did not compress through the link"

echo "== unvudo and vudocat"
fresh
make_inputs
cp text text.orig
"$vudo" --rm text
run 0 "vudocat writes the expansion to stdout" "$bin/vudocat" text.vudo
same "vudocat output" out.txt text.orig
[ -e text ] && fail "vudocat wrote a file" || pass
run 0 "unvudo expands to the file" "$bin/unvudo" text.vudo
same "unvudo output" text text.orig
run 1 "unvudo takes no -z" "$bin/unvudo" -z text.vudo
run 0 "vudocat of standard input" "$bin/vudocat" <text.vudo
same "vudocat from stdin" out.txt text.orig

echo "== owner and group kept when run as root"
fresh
make_inputs
if [ "$(id -u)" -eq 0 ]; then
  chown 12345:23456 text
  run 0 "compress a file of another owner" "$vudo" text
  [ "$(stat -c %u:%g text.vudo)" = 12345:23456 ] && pass || fail "text.vudo belongs to $(stat -c %u:%g text.vudo)"
  rm text
  run 0 "expand it" "$vudo" -d text.vudo
  [ "$(stat -c %u:%g text)" = 12345:23456 ] && pass || fail "text belongs to $(stat -c %u:%g text)"
else
  echo "skipped: keeping the owner needs root"
fi

echo "== bash completion"
fresh
touch notes.txt notes.txt.vudo "my notes*.txt"
mkdir notes.d
# complete WORDS...: what the completion offers for the last word.
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _vudo; printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' \
    complete "$completion" "$@"
}
check_completion() {
  local expected=$1
  shift
  local got
  got=$(complete_words "$@")
  [ "$got" = "$expected" ] && pass || fail "completion of '$*': '$got', expected '$expected'"
}
check_completion "--decompress " vudo --dec
check_completion "notes.d notes.txt " vudo no
check_completion "notes.d notes.txt.vudo " vudo -d no
check_completion "notes.d notes.txt.vudo " vudo -tv no
check_completion "notes.d notes.txt.vudo " unvudo no
check_completion "notes.d notes.txt.vudo " vudocat no
check_completion "notes.d notes.txt notes.txt.vudo " vudo -o no
check_completion "0 " vudo -T 0
check_completion "--threads= " vudo --thr
check_completion "my notes*.txt " vudo my

echo "== a signal that ends a run leaves no temporary file: a table of cases"
# The output is made unnamed where the file system allows (nothing to
# remove, whatever the signal), and with a hidden name beside the target
# elsewhere (played by preloading no_tmpfile, which refuses O_TMPFILE), where
# handlers remove it. Each signal ends a run while it waits for more input
# with its temporary output made; the run must die by that signal and leave
# only its input behind.
ulimit -c 0  # the signals that dump core must not leave a core file either
# temp_exists PID KIND: the run's temporary output is there, named (a
# hidden file beside the target) or unnamed (an open file of the folder's
# that has no name).
temp_exists() {
  if [ "$2" = named ]; then
    ls -A | grep -q '^\.interrupted\.vudo\.'
  else
    ls -l "/proc/$1/fd" 2>/dev/null | grep -q -F -- "-> $PWD/#"
  fi
}
# signal_case KIND SIGNAL
signal_case() {
  local kind=$1 sig=$2 preload=
  [ "$kind" = named ] && preload=$no_tmpfile
  fresh
  mkfifo feed
  # Held open for writing, so the tool waits for more input.
  exec 3<>feed
  # A shell without job control starts background commands with SIGINT and
  # SIGQUIT ignored, which the tool would keep; env gives them back.
  LD_PRELOAD=$preload env --default-signal "$vudo" -o interrupted.vudo <feed 3>&- 2>err.txt &
  local pid=$! status
  for _ in $(seq 1 600); do
    temp_exists "$pid" "$kind" && break
    sleep 0.05
  done
  temp_exists "$pid" "$kind" && pass || fail "$kind, SIG$sig: no temporary file appeared"
  kill -s "$sig" "$pid"
  # (quietly: the shell would report each death)
  { wait "$pid"; } 2>/dev/null
  status=$?
  exec 3>&-
  [ "$status" -eq $((128 + $(kill -l "$sig"))) ] && pass || fail "$kind, SIG$sig: exit status $status, expected death by SIG$sig"
  expect_files "$kind, nothing left after SIG$sig" feed
}
for kind in unnamed named; do
  if [ "$kind" = named ] && [ -z "$no_tmpfile" ]; then
    echo "skipped: the named temporary file (no preload library given)"
    continue
  fi
  for sig in INT TERM HUP PIPE QUIT XFSZ ALRM USR1 USR2 KILL; do
    if [ "$kind" = named ] && [ "$sig" = KILL ]; then
      continue  # no handler runs for SIGKILL: only an unnamed file survives it
    fi
    signal_case "$kind" "$sig"
  done
done
# A real SIGXFSZ: the output outgrows the limit on file size (in blocks of
# 512 bytes) while being written.
fresh
head -c 3000000 /dev/urandom >big
for kind in unnamed named; do
  [ "$kind" = named ] && [ -z "$no_tmpfile" ] && continue
  preload=
  [ "$kind" = named ] && preload=$no_tmpfile
  (ulimit -f 1000; LD_PRELOAD=$preload exec "$vudo" -T1 big 2>/dev/null)
  status=$?
  [ "$status" -eq $((128 + $(kill -l XFSZ))) ] && pass || fail "$kind, past ulimit -f: exit status $status"
  expect_files "$kind, nothing left past ulimit -f" big
done

echo "== streaming and fixed memory"
fresh
make_inputs
cat text | "$vudo" -c >piped.vudo
"$vudo" -c text >named.vudo
cmp -s piped.vudo named.vudo && pass || fail "a pipe of unknown size gives another stream than the file"
# A stream that claims 2^31 - 1 bytes in under 1 KB: one literal, then
# blocks of 65536 codes of a 256-byte match at distance 1 that take no bits.
python3 - <<'PY'
bits = []
def put(n, v):
    bits.extend((v >> (n - 1 - i)) & 1 for i in range(n))
put(16, 1); put(5, 0); put(5, 0); put(9, 0); put(9, 66); put(4, 0); put(4, 0)
made = 1
while made < 2**31 - 1:
    put(16, 0); put(5, 0); put(5, 0); put(9, 0); put(9, 509); put(4, 0); put(4, 0)
    made += 65536 * 256
bits.extend([0] * (-len(bits) % 8))
body = bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))
open("bomb.vudo", "wb").write((2**31 - 1).to_bytes(4, "little") + body)
damaged = bytearray(open("named.vudo", "rb").read())
damaged[6] ^= 0xFF
open("damaged.vudo", "wb").write(damaged)
PY
head -c 40000000 /dev/urandom >big
# Memory that does not grow with the data: well under the 40 MB input and
# the 2 GB the bomb claims (peak resident memory by GNU time, in KiB).
if [ -x /usr/bin/time ]; then
  # One thread holds one window and trie; several hold a chunk's worth of
  # results and log each, within a fixed budget.
  /usr/bin/time -f %M -o peak.txt "$vudo" -T1 -c big >big.vudo
  kib=$(tail -n 1 peak.txt)
  [ "$kib" -lt 16384 ] && pass || fail "compressing 40 MB on one thread took $kib KiB at the peak"
  /usr/bin/time -f %M -o peak.txt "$vudo" -T0 -c big >big.all.vudo
  kib=$(tail -n 1 peak.txt)
  [ "$kib" -lt 65536 ] && pass || fail "compressing 40 MB on all cores took $kib KiB at the peak"
  cmp -s big.vudo big.all.vudo && pass || fail "the thread count changed the stream of 40 MB"
  rm -f big.all.vudo
  /usr/bin/time -f %M -o peak.txt "$vudo" -d -o big.back big.vudo
  kib=$(tail -n 1 peak.txt)
  [ "$kib" -lt 16384 ] && pass || fail "expanding 40 MB took $kib KiB at the peak"
  cmp -s big.back big && pass || fail "the streamed 40 MB do not expand back"
  rm -f big.back
  /usr/bin/time -f %M -o peak.txt "$vudo" -t bomb.vudo
  kib=$(tail -n 1 peak.txt)
  [ "$kib" -lt 16384 ] && pass || fail "-t of a stream claiming 2 GB took $kib KiB at the peak"
  /usr/bin/time -f %M -o peak.txt "$vudo" -dc bomb.vudo | head -c 100000000 | wc -c >count.txt
  kib=$(tail -n 1 peak.txt)
  [ "$kib" -lt 16384 ] && pass || fail "-dc of a stream claiming 2 GB took $kib KiB at the peak"
  [ "$(cat count.txt)" -eq 100000000 ] && pass || fail "-dc of the bomb gave $(cat count.txt) bytes"
else
  echo "skipped: peak memory checks (no /usr/bin/time; Debian's package time)"
fi
run 0 "-t of the stream claiming 2 GB" "$vudo" -t bomb.vudo
# Cut by its last byte, which holds a bit the stream needs: nearly all of
# the 40 MB are written out before that shows, and all of it goes.
head -c $(($(stat -c %s big.vudo) - 1)) big.vudo >cut.vudo
run 1 "-d of the 40 MB stream cut by one byte" "$vudo" -d cut.vudo
expect_err "truncation reported" "^vudo: cut.vudo: corrupt or truncated data$"
[ -z "$(ls -A | grep -e '^cut$' -e '^\.cut\.')" ] && pass || fail "a truncated stream left $(ls -A | grep cut | tr '\n' ' ')"
run 1 "-l of a damaged stream" "$vudo" -l damaged.vudo
expect_err "-l names the fault as -t does" "^vudo: damaged.vudo: corrupt or truncated data$"
head -c 2 named.vudo >short.vudo
run 1 "-l of a file shorter than a header says so too" "$vudo" -l short.vudo
expect_err "short file" "corrupt or truncated data$"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
