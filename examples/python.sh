python3 -m venv venv && venv/bin/pip install ./bindings/python
VUDO_LIBRARY="$PWD/build/libvudo.so" venv/bin/python examples/hello/hello.py
