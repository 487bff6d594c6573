cmake -S . -B build -G Ninja -DCMAKE_PREFIX_PATH="$VUDO_PREFIX"
cmake --build build
./build/hello && ./build/hello_cpp
