python3 -m venv venv && venv/bin/pip install ./bindings/python
venv/bin/python examples/hello/hello.py && venv/bin/python examples/hello/stream.py
