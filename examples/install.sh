cmake --install build --prefix "$VUDO_PREFIX"
