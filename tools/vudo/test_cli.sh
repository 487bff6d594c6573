#!/usr/bin/env bash
# The vudo tool driven as a user drives it: files, pipes, refusals, exit
# statuses and what is left on disk afterwards.
# Usage: test_cli.sh PATH/TO/vudo PATH/TO/vudo.1
set -u

vudo=$(realpath "$1")
manual=$(realpath "$2")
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
# stdout in out.txt and stderr in err.txt and checks the exit status.
run() {
  local expected=$1 what=$2
  shift 2
  "$@" >out.txt 2>err.txt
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
run 1 "-d onto an existing file" "$vudo" -d text.vudo
expect_err "the existing file is named" "^vudo: text: already exists; not overwritten (use -f to overwrite)$"
same "the existing file untouched" text older
run 0 "-df" "$vudo" -df text.vudo
same "-df output" text text.orig

echo "== existing outputs without and with -f"
fresh
make_inputs
echo "precious" >text.vudo
cp text.vudo before
run 1 "compress onto an existing output" "$vudo" text
expect_err "the existing output is named" "text.vudo: already exists"
same "existing output untouched" text.vudo before
run 0 "compress onto an existing output with -f" "$vudo" -f text
if cmp -s text.vudo before; then fail "-f did not replace the output"; else pass; fi
run 0 "replaced output expands" "$vudo" -dc text.vudo
same "replaced output content" out.txt text
expect_files "no temporary left" text text.vudo random empty before
run 1 "compressing a .vudo file again" "$vudo" text.vudo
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
expected_ratio=$(awk -v c="$csize" -v e="$esize" 'BEGIN { printf "%.1f%%", 100 * c / e }')
[ "$ratio" = "$expected_ratio" ] && pass || fail "-l ratio $ratio, expected $expected_ratio"
grep -q '(totals)' out.txt && pass || fail "-l of two files has no totals line"
run 1 "-l of a file shorter than a header" "$vudo" -l text.vudo <(head -c 2 text.vudo)

echo "== exit statuses and messages"
fresh
make_inputs
run 1 "missing input" "$vudo" missing
expect_err "missing input reported" "vudo: missing: cannot open: No such file or directory"
run 1 "one good, one missing" "$vudo" text missing
[ -f text.vudo ] && pass || fail "the good file of a failing run was not compressed"
run 2 "unknown option" "$vudo" --no-such-option text
expect_err "usage errors point to --help" "^Try 'vudo --help' for more information.$"
run 2 "unknown short option" "$vudo" -x text
expect_err "the option is named" "^vudo: unknown option '-x'$"
run 2 "-o with two inputs" "$vudo" -o out random empty
run 2 "-o without a name" "$vudo" -o
run 2 "-o with -c" "$vudo" -c -o out random
run 2 "-t with -l" "$vudo" -t -l random
run 2 "-z with -d" "$vudo" -z -d random
expect_files "usage errors do nothing" text text.vudo random empty
run 1 "a directory" "$vudo" "$work"
expect_err "directory reported" "is a directory"
run 0 "--help" "$vudo" --help
# Every option, in --help and in the manual page (where a dash is \-).
sed 's/\\-/-/g' "$manual" >manual.txt
for option in -z --compress -d --decompress -t --test -l --list -c --stdout -o --output -f --force \
  -k --keep --rm -v --verbose -q --quiet -h --help -V --version; do
  grep -q -- "$option\b" out.txt && pass || fail "--help does not list $option"
  grep -q -- "$option\b" manual.txt && pass || fail "the manual page does not list $option"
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
run 1 "a directory as input" "$vudo" -o named.vudo "$work"
expect_files "no output, no temporary, inputs kept" text random empty

echo "== -v"
fresh
make_inputs
run 0 "-v compress" "$vudo" -v text
expect_err "sizes, ratio, speed and output" "^text: $(stat -c %s text) -> $(stat -c %s text.vudo) bytes, [0-9.]*%, [-0-9.]* MB/s -> text.vudo$"
run 0 "-v expand to stdout" "$vudo" -v -dc text.vudo
expect_err "sizes, ratio and speed" "^text.vudo: $(stat -c %s text.vudo) -> $(stat -c %s text) bytes, [0-9.]*%, [-0-9.]* MB/s$"

echo "== -d refuses names without the suffix"
fresh
make_inputs
"$vudo" -c text >stream
run 1 "-d of a name without .vudo" "$vudo" -d stream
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
run 1 "a 2 GiB input to expand" "$vudo" -d -o out huge
expect_err "refusal says why" "^vudo: huge: too large"
run 1 "a 2 GiB input to test" "$vudo" -t huge
expect_err "refusal says why" "^vudo: huge: too large"
expect_files "nothing written for it" huge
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

echo "== an interrupted run removes its temporary file"
fresh
mkfifo feed
# Held open for writing, so the tool waits for more input with its
# temporary output already made.
exec 3<>feed
"$vudo" -o interrupted.vudo <feed 2>err.txt &
pid=$!
for _ in $(seq 1 600); do
  [ -n "$(ls -A | grep '^\.interrupted\.vudo\.')" ] && break
  sleep 0.05
done
[ -n "$(ls -A | grep '^\.interrupted\.vudo\.')" ] && pass || fail "no temporary file appeared"
kill -TERM "$pid"
wait "$pid"
status=$?
exec 3>&-
[ "$status" -eq 143 ] && pass || fail "interrupted run: exit status $status, expected death by SIGTERM"
expect_files "nothing left after SIGTERM" feed

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
