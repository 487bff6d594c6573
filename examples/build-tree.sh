cc -Iinclude my_host.c -Lbuild -lvudo -Wl,-rpath,"$PWD/build"
