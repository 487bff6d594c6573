#!/usr/bin/env bash
# Instructions per byte of vudo's CompressIt and ExpandIt, counted by
# valgrind's callgrind. Instruction counts barely move with machine load, so
# they compare one build with another where timings on a shared machine
# cannot.
#
#   bench/profile.sh [-b BUILD_DIR] [-n CALLS] [-t TOP] [-k] [FILE]
#
#   FILE          default: the corpus's canterbury/alice29.txt
#   -b BUILD_DIR  build tree to use (default: build/ in the repository); it is
#                 configured (Release) if missing and vudo_profile is rebuilt
#   -n CALLS      calls per measurement (default 1; the count is divided by it)
#   -t TOP        functions to list by their own instruction count (default 8,
#                 0 for none)
#   -k            keep callgrind's output files and say where they are
#
# Only instructions inside CompressIt (or ExpandIt) are counted
# (--toggle-collect), so reading the file and the check afterwards are left
# out. "expand" counts per original byte, the basis of the benchmark's MB/s,
# and per compressed byte.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
calls=1
top=8
keep=0
while getopts "b:n:t:kh" opt; do
  case $opt in
    b) build=$OPTARG ;;
    n) calls=$OPTARG ;;
    t) top=$OPTARG ;;
    k) keep=1 ;;
    h) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
file=${1:-$root/../shared/corpus/canterbury/alice29.txt}

[ -f "$file" ] || { echo "profile.sh: no such file: $file" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "profile.sh: valgrind is missing (apt-get install valgrind)" >&2; exit 1; }
case $calls in ''|*[!0-9]*|0) echo "profile.sh: -n needs a positive count" >&2; exit 2 ;; esac

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
nice cmake --build "$build" --target vudo_profile -j "${JOBS:-2}" >/dev/null
prog="$build/bench/vudo_profile"
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")

out=$(mktemp -d)
[ "$keep" = 1 ] || trap 'rm -rf "$out"' EXIT

# Runs one mode under callgrind; prints the instruction count, and leaves
# vudo_profile's key=value line in $out/MODE.info.
count() {
  local mode=$1 fn=$2
  valgrind --tool=callgrind --toggle-collect="$fn" --callgrind-out-file="$out/$mode.callgrind" \
    "$prog" "$mode" "$file" "$calls" >"$out/$mode.info" 2>"$out/$mode.log" || {
    cat "$out/$mode.log" >&2
    echo "profile.sh: $mode run failed" >&2
    exit 1
  }
  # "summary:" in current callgrind files, "totals:" in older ones.
  sed -n 's/^\(summary\|totals\): *\([0-9]*\).*/\2/p' "$out/$mode.callgrind" | head -n 1
}

field() { sed -n "s/.*\\b$2=\\([^ ]*\\).*/\\1/p" "$out/$1.info"; }

comp_ir=$(count compress CompressIt)
exp_ir=$(count expand ExpandIt)
bytes=$(field compress bytes)
packed=$(field compress compressed)

per() { awk -v a="$1" -v b="$2" -v n="$calls" 'BEGIN { if (b > 0) printf "%.1f", a / (b * n); else printf "-" }'; }

echo "vudo callgrind profile: $file"
echo "  $bytes bytes, compressed to $packed; $calls call(s) each; build $build ($build_type)"
echo "  instructions counted inside CompressIt / ExpandIt only"
printf '  %-9s %15s Ir  %9s Ir/input byte\n' compress "$comp_ir" "$(per "$comp_ir" "$bytes")"
printf '  %-9s %15s Ir  %9s Ir/output byte  (%s Ir/compressed byte)\n' expand "$exp_ir" \
  "$(per "$exp_ir" "$bytes")" "$(per "$exp_ir" "$packed")"

if [ "$top" -gt 0 ] && command -v callgrind_annotate >/dev/null; then
  for mode in compress expand; do
    echo
    echo "  $mode: top $top functions by own instructions"
    # Function lines are "COUNT (PERCENT)  FILE:FUNCTION [OBJECT]"; the
    # file and the object's directory are dropped to keep lines short.
    callgrind_annotate --inclusive=no --threshold=100 "$out/$mode.callgrind" 2>/dev/null |
      grep -E '^ *[0-9,]+ +\( *[0-9.]+%\) ' | grep -v 'PROGRAM TOTALS' | head -n "$top" |
      perl -pe 's{\[[^]]*/([^]/]*)\]$}{[$1]}; s{  \S*?[^:]:(?!:)}{  }; s{^}{   }'
  done
fi
if [ "$keep" = 1 ]; then
  echo
  echo "  callgrind files kept in $out (callgrind_annotate --inclusive=yes $out/compress.callgrind)"
fi
