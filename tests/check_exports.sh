#!/bin/sh
# The shared library exports its one-shot functions (the four and the level
# entry point), the version and the streaming objects' functions, and no
# other symbol.
set -eu
lib="$1"
found=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort | tr '\n' ' ')
expected="CompressIt CompressItAtLevel CompressItToFile ExpandIt ExpandItFromFile VudoCompress VudoCompressorCreate VudoCompressorFree VudoCompressorStart VudoExpand VudoExpanderCreate VudoExpanderFree VudoExpanderReset VudoExpanderSize VudoVersion "
if [ "$found" != "$expected" ]; then
  echo "exported: $found"
  echo "expected: $expected"
  exit 1
fi
echo "exports: $found"
