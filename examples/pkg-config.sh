export PKG_CONFIG_PATH="$VUDO_PREFIX/lib/pkgconfig"
cc hello.c $(pkg-config --cflags --libs vudo) -Wl,-rpath,"$(pkg-config --variable=libdir vudo)" -o hello
./hello
