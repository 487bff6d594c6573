#!/bin/sh
# CI runs every test that starts threads under ThreadSanitizer, chosen by
# the name of its suite: Parallel* or *Thread*. So a test file that starts
# threads (std::thread, a threads setting, VUDO_THREADS) names every suite
# so, or instantiates it under such a prefix. Prints each suite that is not
# and fails if there is one.
dir=${1:?usage: check_threaded_names.sh TESTS_DIR}
status=0
for f in "$dir"/test_*.cpp; do
  grep -qE 'std::thread|\.threads *=|VUDO_THREADS' "$f" || continue
  for suite in $(grep -oE '^TEST(_F|_P)?\([A-Za-z0-9_]+' "$f" | sed 's/.*(//' | sort -u); do
    case "$suite" in
      Parallel* | *Thread*) continue ;;
    esac
    if grep -qE "INSTANTIATE_TEST_SUITE_P\((Parallel[A-Za-z0-9_]*|[A-Za-z0-9_]*Thread[A-Za-z0-9_]*), *$suite," "$f"; then
      continue
    fi
    echo "$(basename "$f"): suite $suite is in a file that starts threads but is not named Parallel* or *Thread*"
    status=1
  done
done
[ $status -eq 0 ] && echo "every suite of a file that starts threads falls under the ThreadSanitizer step's pattern"
exit $status
