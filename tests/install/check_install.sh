#!/usr/bin/env bash
# What a user of an installed vudo meets: the tree that `cmake --install`
# makes, a consumer built through find_package and one through pkg-config,
# the installed tool, the Python bindings on the installed library and as
# pip builds them, with the library inside. Every
# code block of the README is one of the files in examples/ (checked first),
# and each is run here as the README shows it.
#
# Usage: check_install.sh SOURCE_DIR BUILD_DIR VERSION SANITIZERS CC CXX PKG_CONFIG PYTHON
# (SANITIZERS, PKG_CONFIG and PYTHON may be empty).
set -euo pipefail

src=$(realpath "$1")
build=$(realpath "$2")
version=$3
sanitize=$4
cc=$5
cxx=$6
pkg_config=$7
python=$8

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

step() { echo "== $*"; }
fail() {
  echo "FAIL: $*"
  exit 1
}
# expect_line FILE REGEX: a line of FILE matches REGEX (extended).
expect_line() {
  grep -E -q -x -- "$2" "$1" || fail "no line matching '$2' in: $(cat "$1")"
}
# loads_from BINARY DIR: the dynamic loader takes libvudo for BINARY from DIR.
loads_from() {
  local found
  found=$(ldd "$1" | awk '$1 ~ /^libvudo\.so/ { print $3 }')
  [ -n "$found" ] || fail "$1 does not load libvudo: $(ldd "$1")"
  [ "$(realpath "$(dirname "$found")")" = "$(realpath "$2")" ] || fail "$1 loads $found, not the one in $2"
}

# The README's blocks that are not files of examples/: the packages to
# install (which .ci/run installs), the build and test commands (which CI
# runs as they stand), the declarations of the API, and
# the output of a benchmark run (BenchSmoke runs the program), the tree of
# the source layout, and the fuzzing commands (which .ci/run runs).
readme_untagged=(
  'sudo apt-get update && sudo apt-get install -y cmake ninja-build g++ libgtest-dev zlib1g-dev pkg-config python3-venv time'
  'cmake -S . -B build -G Ninja && cmake --build build && ./build/vudo_roundtrip README.md'
  'cmake -S . -B build -G Ninja && cmake --build build && ctest --test-dir build -j$(nproc) --output-on-failure'
  '#include <vudo.h>'
  'int32_t CompressItAtLevel(const void* inBuffer, void* outBuffer, const int32_t* inLength, int32_t* outLength, int32_t level);'
  'taskset -c 9 ./build/bench/vudo_bench --runs 3 --no-generated'
  'taskset -c 9 ./build/bench/vudo_bench --runs 3 --no-generated'
  'include/vudo.h, vudo.hpp          the public header (C) and the C++ wrapper'
  'cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \'
)
# Each file is run below.
readme_examples=(
  examples/stream.c
  examples/build-tree.sh
  examples/tool.sh
  examples/install.sh
  examples/python.sh
  examples/hello/hello.c
  examples/hello/hello.cpp
  examples/hello/hello.py
  examples/hello/stream.py
  examples/hello/CMakeLists.txt
  examples/cmake.sh
  examples/pkg-config.sh
)

step "every README example is a file run here"
# A block tagged <!-- example: PATH --> is written to readme/PATH; for the
# others, their first line is listed.
mkdir "$work/readme"
awk -v out="$work/readme" -v listing="$work/untagged" -v tags="$work/tags" '
  /^<!-- example: [^ ]+ -->$/ { tag = $3; next }
  /^```/ {
    if (!inside) {
      inside = 1; first = 1
      if (tag != "") { name = tag; gsub("/", "__", name); file = out "/" name; printf "" > file; print tag > tags }
      else file = ""
      tag = ""
    } else {
      inside = 0
      if (file != "") close(file)
    }
    next
  }
  inside && file != "" { print > file; next }
  inside && first { print > listing; first = 0 }
  inside { next }
  tag != "" && NF > 0 { tag = "" }
' "$src/README.md"
touch "$work/tags" "$work/untagged"
diff <(printf '%s\n' "${readme_untagged[@]}") "$work/untagged" >"$work/diff" ||
  fail "README blocks that are not files of examples/ (tag them <!-- example: PATH -->): $(cat "$work/diff")"
diff <(printf '%s\n' "${readme_examples[@]}" | sort) <(sort "$work/tags") >"$work/diff" ||
  fail "the README's tagged examples are not the files run here: $(cat "$work/diff")"
for f in "${readme_examples[@]}"; do
  cmp -s "$work/readme/${f//\//__}" "$src/$f" || fail "the README's copy of $f differs from the file"
done

# The working folder of the README's commands: the source tree's include/
# and the build as build/, as in a checkout.
sandbox=$work/sandbox
mkdir "$sandbox"
ln -s "$src/include" "$sandbox/include"
ln -s "$build" "$sandbox/build"
export VUDO_PREFIX=$work/prefix

# A sanitized library needs its runtime in every program that loads it, so
# the examples' compilers get the sanitizer flags, invisibly: `cc` and
# `c++` on PATH, and CC/CXX for CMake.
if [ -n "$sanitize" ]; then
  mkdir "$work/shims"
  printf '#!/bin/sh\nexec "%s" -fsanitize=%s "$@"\n' "$cc" "$sanitize" >"$work/shims/cc"
  printf '#!/bin/sh\nexec "%s" -fsanitize=%s "$@"\n' "$cxx" "$sanitize" >"$work/shims/c++"
  chmod +x "$work/shims/cc" "$work/shims/c++"
  export PATH="$work/shims:$PATH" CC="$work/shims/cc" CXX="$work/shims/c++"
fi

step "linking against the build tree (README: Linking)"
mkdir "$sandbox/linking"
ln -s "$src/include" "$sandbox/linking/include"
ln -s "$build" "$sandbox/linking/build"
cp "$src/examples/hello/hello.c" "$sandbox/linking/my_host.c"
(cd "$sandbox/linking" && bash -e "$src/examples/build-tree.sh" && ./a.out >out.txt)
expect_line "$sandbox/linking/out.txt" '52 bytes -> [0-9]+ compressed -> 52 expanded'
loads_from "$sandbox/linking/a.out" "$build"

step "cmake --install"
(cd "$sandbox" && bash -e "$src/examples/install.sh" >"$work/install.log") || fail "install: $(cat "$work/install.log")"
prefix=$VUDO_PREFIX
(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort) >"$work/installed"
cat >"$work/expected" <<EOF
bin/unvudo
bin/vudo
bin/vudocat
include/vudo.h
include/vudo.hpp
lib/cmake/vudo/vudoConfig.cmake
lib/cmake/vudo/vudoConfigVersion.cmake
lib/cmake/vudo/vudoTargets-CONFIG.cmake
lib/cmake/vudo/vudoTargets.cmake
lib/libvudo.a
lib/libvudo.so
lib/libvudo.so.1
lib/libvudo.so.$version
lib/pkgconfig/vudo.pc
share/bash-completion/completions/unvudo
share/bash-completion/completions/vudo
share/bash-completion/completions/vudocat
share/man/man1/unvudo.1
share/man/man1/vudo.1
share/man/man1/vudocat.1
EOF
sed -i -E 's|vudoTargets-[a-z]+\.cmake|vudoTargets-CONFIG.cmake|' "$work/installed"
diff "$work/expected" "$work/installed" >"$work/diff" || fail "installed files differ from those expected: $(cat "$work/diff")"
for f in include/vudo.h include/vudo.hpp; do
  cmp -s "$prefix/$f" "$src/$f" || fail "$f installed differs from the source"
done
cmp -s "$prefix/share/man/man1/vudo.1" "$src/tools/vudo/vudo.1" || fail "the manual page installed differs"
completions=$prefix/share/bash-completion/completions
cmp -s "$completions/vudo" "$src/tools/vudo/vudo.bash-completion" || fail "the bash completion installed differs"
for name in unvudo vudocat; do
  [ "$(readlink "$prefix/bin/$name")" = vudo ] || fail "bin/$name is not a link to vudo"
  [ "$(readlink "$completions/$name")" = vudo ] || fail "completions/$name is not a link to vudo"
  [ "$(readlink "$prefix/share/man/man1/$name.1")" = vudo.1 ] || fail "man1/$name.1 is not a link to vudo.1"
done
[ -f "$prefix/lib/libvudo.so.$version" ] && [ ! -L "$prefix/lib/libvudo.so.$version" ] || fail "libvudo.so.$version is not the library file"
[ "$(readlink "$prefix/lib/libvudo.so.1")" = "libvudo.so.$version" ] || fail "libvudo.so.1 does not link to libvudo.so.$version"
[ "$(readlink "$prefix/lib/libvudo.so")" = "libvudo.so.1" ] || fail "libvudo.so does not link to libvudo.so.1"
readelf -d "$prefix/lib/libvudo.so.$version" >"$work/elf"
grep -q 'SONAME.*\[libvudo\.so\.1\]' "$work/elf" || fail "the SONAME is not libvudo.so.1: $(grep SONAME "$work/elf")"
# The tool carries the codec itself (it streams through the library's own
# code), so it runs wherever it is put, without the library.
ldd "$prefix/bin/vudo" | grep -q libvudo && fail "bin/vudo loads libvudo: $(ldd "$prefix/bin/vudo")"
[ "$("$prefix/bin/vudo" --version)" = "vudo $version" ] || fail "installed vudo --version: $("$prefix/bin/vudo" --version)"

step "the installed headers: vudo.h in strict C and C++, vudo.hpp only from C++20"
printf '#include <vudo.h>\nint main(void) {\n  unsigned char header[4] = {100, 0, 0, 0};\n  return VudoExpandedSize(header, 4) == 100 && VudoResultText(VUDO_RUN_FAILED)[0] ? 0 : 1;\n}\n' >"$work/helpers.c"
for std in c89 c99 c17; do
  "$cc" -std=$std -pedantic -Wall -Wextra -Werror -I"$prefix/include" -c "$work/helpers.c" -o "$work/helpers.o" 2>"$work/cc.log" ||
    fail "vudo.h under -std=$std: $(cat "$work/cc.log")"
done
"$cxx" -x c++ -std=c++11 -Wall -Wextra -Wold-style-cast -Werror -I"$prefix/include" -c "$work/helpers.c" -o "$work/helpers.o" \
  2>"$work/cc.log" || fail "vudo.h from C++11: $(cat "$work/cc.log")"
nm "$work/helpers.o" | grep -q ' [TWV] .*Vudo' && fail "the inline helpers left a global symbol: $(nm "$work/helpers.o")"
printf '#include <vudo.hpp>\n' >"$work/old.cpp"
if "$cxx" -std=c++17 -I"$prefix/include" -fsyntax-only "$work/old.cpp" >"$work/cc.log" 2>&1; then
  fail "vudo.hpp compiled as C++17"
fi
grep -q 'vudo.hpp needs C++20' "$work/cc.log" || fail "vudo.hpp under C++17 fails without saying why: $(cat "$work/cc.log")"

step "the tool (README: the vudo tool), from the build tree and installed"
for i in $(seq 1 300); do echo "note $i: the notes repeat themselves, more or less, note $i"; done >"$work/notes.orig"
# In a checkout's top folder, the example's PATH finds build/tools; in one
# without a build, the installed tools on PATH are used. The example works
# on a copy of README.md in a folder of its own (here made below TMPDIR,
# to be found), and leaves the checkout as it was.
for where in build installed; do
  folder=$sandbox/tool-$where
  mkdir "$folder" "$folder/tmp"
  cp "$work/notes.orig" "$folder/README.md"
  if [ $where = build ]; then
    ln -s "$build" "$folder/build"
    tools_path=$PATH
    used=$build/tools/vudo
  else
    tools_path=$prefix/bin:$PATH
    used=$prefix/bin/vudo
  fi
  (cd "$folder" && PATH=$tools_path TMPDIR=$folder/tmp bash -e "$src/examples/tool.sh" >"$work/tool.out" 2>"$work/tool.err") ||
    fail "tool example, $where: $(cat "$work/tool.err")"
  [ "$(ls -A "$folder" | tr '\n' ' ')" = "README.md build tmp " ] || [ "$(ls -A "$folder" | tr '\n' ' ')" = "README.md tmp " ] ||
    fail "the tool example left files where it started ($where): $(ls -A "$folder")"
  cmp -s "$folder/README.md" "$work/notes.orig" || fail "the example changed README.md ($where)"
  tried=$(find "$folder/tmp" -mindepth 1 -maxdepth 1 -type d)
  [ "$(echo "$tried" | wc -l)" -eq 1 ] && [ -n "$tried" ] || fail "the example's own folder not found ($where): $tried"
  cmp -s "$tried/notes.txt" "$work/notes.orig" || fail "notes.txt did not come back ($where)"
  [ -f "$tried/notes.txt.vudo" ] && [ ! -e "$tried/copy.txt" ] && [ -f "$tried/copy.txt.vudo" ] ||
    fail "the tool example left ($where): $(ls "$tried")"
  "$used" -dc "$tried/copy.txt.vudo" | cmp -s - "$work/notes.orig" || fail "copy.txt.vudo does not expand to the notes ($where)"
  expect_line "$work/tool.out" " *[0-9]+ +$(stat -c %s "$work/notes.orig") +[0-9.]+ +notes\.txt\.vudo"
  expect_line "$work/tool.out" "$(wc -l <"$work/notes.orig")"
  expect_line "$work/tool.err" 'copy\.txt: [0-9]+ -> [0-9]+ bytes, ratio [0-9.]+, [-0-9.]+ MB/s -> copy\.txt\.vudo'
done
for name in unvudo vudocat; do
  "$prefix/bin/$name" -V >/dev/null || fail "the installed $name does not run"
done

step "find_package(vudo) (README: CMake, C, C++)"
cp -r "$src/examples/hello" "$sandbox/cmake"
(cd "$sandbox/cmake" && bash -e "$src/examples/cmake.sh" >"$work/cmake.out" 2>&1) || fail "CMake consumer: $(cat "$work/cmake.out")"
expect_line "$work/cmake.out" '52 bytes -> [0-9]+ compressed -> 52 expanded'
expect_line "$work/cmake.out" '51 bytes -> [0-9]+ compressed -> 51 expanded'
expect_line "$work/cmake.out" 'from the file: 51 bytes'
expect_line "$work/cmake.out" 'vudo: expand: corrupt or truncated data \(result code -1\)'
loads_from "$sandbox/cmake/build/hello" "$prefix/lib"
loads_from "$sandbox/cmake/build/hello_cpp" "$prefix/lib"

step "the package's version file"
for wanted in 1 1.0 "$version"; do
  cmake -S "$src/tests/install/version" -B "$work/version-$wanted" -G Ninja -DWANTED="$wanted" \
    -DCMAKE_PREFIX_PATH="$prefix" >"$work/version.log" 2>&1 || fail "find_package(vudo $wanted): $(cat "$work/version.log")"
  grep -q "found vudo $version" "$work/version.log" || fail "find_package(vudo $wanted) reported: $(cat "$work/version.log")"
done
for wanted in 2 0.9; do
  if cmake -S "$src/tests/install/version" -B "$work/version-$wanted" -G Ninja -DWANTED="$wanted" \
    -DCMAKE_PREFIX_PATH="$prefix" >"$work/version.log" 2>&1; then
    fail "find_package(vudo $wanted) accepted version $version"
  fi
  grep -q "vudoConfig.cmake, version: $version$" "$work/version.log" || fail "find_package(vudo $wanted) failed otherwise: $(cat "$work/version.log")"
done

step "pkg-config (README: pkg-config)"
if [ -z "$pkg_config" ]; then
  echo "SKIPPED: pkg-config is not installed"
else
  mkdir "$sandbox/pkg-config"
  cp "$src/examples/hello/hello.c" "$sandbox/pkg-config/"
  (cd "$sandbox/pkg-config" && bash -e "$src/examples/pkg-config.sh" >"$work/pc.out" 2>&1) ||
    fail "pkg-config consumer: $(cat "$work/pc.out")"
  expect_line "$work/pc.out" '52 bytes -> [0-9]+ compressed -> 52 expanded'
  loads_from "$sandbox/pkg-config/hello" "$prefix/lib"
  [ "$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" "$pkg_config" --modversion vudo)" = "$version" ] ||
    fail "pkg-config --modversion vudo is not $version"
fi

step "libvudo.a: a C program through vudo::vudo_static and through pkg-config --static"
# static_runs BINARY: BINARY runs, and without libvudo.so.
static_runs() {
  ldd "$1" | grep -q libvudo && fail "$1 loads libvudo.so: $(ldd "$1")"
  "$1" >"$work/static.out" || fail "$1 failed: $(cat "$work/static.out")"
  expect_line "$work/static.out" '52 bytes -> [0-9]+ compressed -> 52 expanded'
}
# A C project: the package, not a C++ linker, brings the C++ runtime.
cmake -S "$src/tests/install/static" -B "$work/static" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DHELLO_SOURCE="$src/examples/hello/hello.c" >"$work/static.log" 2>&1 &&
  cmake --build "$work/static" >>"$work/static.log" 2>&1 || fail "vudo::vudo_static consumer: $(cat "$work/static.log")"
static_runs "$work/static/hello_static"
if [ -z "$pkg_config" ]; then
  echo "SKIPPED: pkg-config is not installed"
else
  # -lvudo would take libvudo.so, which lies beside the archive: the
  # archive by its name, and the rest of what --static lists.
  static_libs=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" "$pkg_config" --static --libs vudo)
  case " $static_libs " in
    *" -lvudo "*) ;;
    *) fail "pkg-config --static --libs vudo lacks -lvudo: $static_libs" ;;
  esac
  static_libs=$(echo " $static_libs " | sed 's/ -lvudo / -l:libvudo.a /')
  # shellcheck disable=SC2046,SC2086
  cc "$src/examples/hello/hello.c" $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" "$pkg_config" --cflags vudo) \
    $static_libs -o "$work/hello_pc_static" 2>"$work/cc.log" || fail "pkg-config --static link: $(cat "$work/cc.log")"
  static_runs "$work/hello_pc_static"
fi

# expect_stream_example OUTPUT: what examples/hello/stream.py prints.
expect_stream_example() {
  expect_line "$1" '1000 lines'
  expect_line "$1" '37890 bytes in [0-9]+ pieces, complete: True'
}

step "Python on the installed library (README: Python)"
if [ -z "$python" ]; then
  echo "SKIPPED: python3 is not installed"
elif [ -n "$sanitize" ]; then
  echo "SKIPPED: a sanitized library does not load into an uninstrumented python3"
else
  mkdir "$sandbox/python"
  # The module from the source tree, the library from the loader's path.
  (cd "$sandbox/python" && env -u VUDO_LIBRARY PYTHONPATH="$src/bindings/python" PYTHONDONTWRITEBYTECODE=1 \
    LD_LIBRARY_PATH="$prefix/lib" "$python" "$src/examples/hello/hello.py" >"$work/py.out" 2>&1) ||
    fail "Python example: $(cat "$work/py.out")"
  expect_line "$work/py.out" '51 bytes -> [0-9]+ compressed'
  expect_line "$work/py.out" "from the file: b'a message, a message, a message that repeats itself'"
  expect_line "$work/py.out" 'expand: corrupt or truncated data \(result code -1\)'
  (cd "$sandbox/python" && env -u VUDO_LIBRARY PYTHONPATH="$src/bindings/python" PYTHONDONTWRITEBYTECODE=1 \
    LD_LIBRARY_PATH="$prefix/lib" "$python" "$src/examples/hello/stream.py" >"$work/py-stream.out" 2>&1) ||
    fail "Python streaming example: $(cat "$work/py-stream.out")"
  expect_stream_example "$work/py-stream.out"
fi

step "pip install into a virtual environment (README: Python)"
if [ -z "$python" ]; then
  echo "SKIPPED: python3 is not installed"
elif [ -n "$sanitize" ]; then
  echo "SKIPPED: a sanitized library does not load into an uninstrumented python3"
elif ! "$python" -m venv "$work/venv-probe" >/dev/null 2>&1; then
  echo "SKIPPED: python3 cannot make a virtual environment (Debian: apt-get install python3-venv)"
else
  # A checkout without a build: pip builds the library from these sources.
  mkdir "$sandbox/pip"
  for part in CMakeLists.txt cmake include src bindings examples; do cp -r "$src/$part" "$sandbox/pip/$part"; done
  # Offline: the build backend needs nothing from an index; and neither
  # VUDO_LIBRARY nor LD_LIBRARY_PATH: the package holds its library.
  (cd "$sandbox/pip" && PATH="$(dirname "$python"):$PATH" PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 \
    PYTHONDONTWRITEBYTECODE=1 env -u VUDO_LIBRARY -u LD_LIBRARY_PATH bash -e "$src/examples/python.sh" >"$work/pip.out" 2>&1) ||
    fail "Python recipe: $(cat "$work/pip.out")"
  expect_line "$work/pip.out" '51 bytes -> [0-9]+ compressed'
  expect_line "$work/pip.out" 'expand: corrupt or truncated data \(result code -1\)'
  expect_stream_example "$work/pip.out"
  site=$(echo "$sandbox/pip/venv/lib/python3"*/site-packages/vudo)
  [ -f "$site/py.typed" ] || fail "pip did not install the package's py.typed"
  [ -f "$site/libvudo.so.1" ] || fail "pip did not put libvudo.so.1 in the package: $(ls "$site")"
  [ ! -e "$sandbox/pip/bindings/python/build" ] || fail "pip's build left bindings/python/build in the source tree"
fi

echo "all checks passed"
