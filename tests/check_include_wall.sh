#!/bin/sh
# The wall around src/: the tool is a user of the public API like any
# other, so nothing under tools/ includes a header of src/ (only vudo.h,
# vudo.hpp, its own headers and system headers), and its target does not
# link the internal library that puts src/ on the include path. The fuzz
# targets and the benchmarks look inside only through one declared door
# each (none for bench/, which needs none): every other file there includes
# nothing of src/. Prints every include that crosses and fails if one does.
root=${1:?usage: check_include_wall.sh SOURCE_DIR}
status=0

# A header of src/: the included name, resolved as the compiler would
# (beside the including file first), lands under src/.
in_src() {
  file=$1
  name=$2
  if [ -e "$(dirname "$file")/$name" ]; then
    case "$(realpath "$(dirname "$file")/$name")" in
      "$(realpath "$root/src")"/*) return 0 ;;
    esac
    return 1
  fi
  [ -e "$root/src/$name" ]
}

# check DIR DOOR: no file of DIR but DOOR (a path below the root, or empty)
# includes a header of src/.
check() {
  dir=$1
  door=$2
  for file in $(find "$root/$dir" -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) | sort); do
    [ -n "$door" ] && [ "$file" = "$root/$door" ] && continue
    grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' "$file" | while IFS= read -r line; do
      name=$(echo "$line" | sed -E 's/^[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]*)[>"].*/\1/')
      if in_src "$file" "$name"; then
        echo "${file#"$root"/}:${line%%:*}: includes $name, a header of src/${door:+ (only $door may)}"
      fi
    done
  done
}

hits=$({
  check tools ""
  check fuzz fuzz/internal.h
  check bench ""
})
if [ -n "$hits" ]; then
  echo "$hits"
  status=1
fi
# The door says why it is there.
if ! grep -q 'door' "$root/fuzz/internal.h" 2>/dev/null; then
  echo "fuzz/internal.h is missing or does not say why it is the door to src/"
  status=1
fi
# Linking the internal library would put src/ on the tool's include path.
if grep -nE '(^|[^_[:alnum:]])(vudo_static|vudo_objects)([^_[:alnum:]]|$)|/src' "$root/tools/CMakeLists.txt"; then
  echo "tools/CMakeLists.txt: the tool links the public library only (vudo_public_static or vudo)"
  status=1
fi
[ $status -eq 0 ] && echo "tools/ uses the public header alone; fuzz/ reaches src/ through fuzz/internal.h alone; bench/ not at all"
exit $status
