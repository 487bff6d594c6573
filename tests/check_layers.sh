#!/bin/sh
# The walls between the parts of src/: compress/ and expand/ never include
# each other; format/ and platform/ lie below both and include neither (nor
# each other's upper neighbours); only api/ sits on top. Prints every
# include that crosses a wall and fails if there is one.
src=${1:?usage: check_layers.sh SRC_DIR}
status=0
# check DIR FORBIDDEN...: no file in DIR includes a header of FORBIDDEN.
check() {
  dir=$1
  shift
  for forbidden in "$@"; do
    hits=$(grep -rnE "#include *\"(\.\./)?$forbidden/" "$src/$dir" 2>/dev/null)
    if [ -n "$hits" ]; then
      echo "$dir/ must not include $forbidden/:"
      echo "$hits"
      status=1
    fi
  done
}
for dir in api compress expand format platform; do
  [ -d "$src/$dir" ] || { echo "missing $src/$dir"; status=1; }
done
check compress expand api
check expand compress api
check format compress expand platform api
check platform compress expand format api
[ $status -eq 0 ] && echo "no include crosses a wall"
exit $status
