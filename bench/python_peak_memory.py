"""Peak memory of a stream of about 2 GiB written and read through
vudo.open(), beside gzip.open() doing the same in the same run.

    VUDO_LIBRARY=build/libvudo.so PYTHONPATH=bindings/python \
        python3 bench/python_peak_memory.py [--size BYTES]

Each codec runs in a fresh interpreter, so that its peak is its own: the
peak resident size before, after writing (vudo with a declared size) and
after reading back in 1 MiB reads, in KiB, and the seconds of each phase.
"""

import argparse
import subprocess
import sys

CHILD = r"""
import gzip, os, resource, sys, tempfile, time
import vudo
codec, size = sys.argv[1], int(sys.argv[2])
piece = bytes(range(256)) * 4096
def peak(): return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
with tempfile.TemporaryFile() as f:
    start, t = peak(), time.perf_counter()
    out = vudo.open(f, "wb", size=size) if codec == "vudo" else gzip.open(f, "wb", compresslevel=6)
    with out:
        left = size
        while left:
            n = min(left, len(piece))
            out.write(piece[:n] if n < len(piece) else piece)
            left -= n
    written, t_write = peak(), time.perf_counter() - t
    stored = f.tell()
    f.seek(0)
    t = time.perf_counter()
    got = 0
    with (vudo.open(f) if codec == "vudo" else gzip.open(f)) as stream:
        while True:
            n = len(stream.read(len(piece)))
            if not n: break
            got += n
    assert got == size, (got, size)
    print(f"{codec:5} {size} -> {stored} bytes: peak KiB start {start}, after writing {written}, "
          f"after reading {peak()}; write {t_write:.2f} s, read {time.perf_counter() - t:.2f} s")
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size", type=int, default=2**31 - 1, help="bytes of the stream (default 2**31 - 1)")
    options = parser.parse_args()
    for codec in ("vudo", "gzip"):
        subprocess.run([sys.executable, "-c", CHILD, codec, str(options.size)], check=True)


if __name__ == "__main__":
    main()
