"""python -m vudo: compress or expand files, in the manner of python -m gzip.

    python -m vudo [-d] [--fast|--best|-1..-9] [file ...]

Each file is compressed to file.vudo beside it (file.vudo expanded to file,
with -d); the input file stays. With no file, or "-", standard input goes
to standard output. Failures are told on standard error and end with
status 1 (after the other files are done).
"""

from __future__ import annotations

import argparse
import os
import shutil
import stat
import sys
import tempfile
from typing import List, Optional

import vudo

SUFFIX = ".vudo"


def _options(argv: Optional[List[str]]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="python -m vudo",
        description="Compresses each file to file.vudo beside it, or expands file.vudo with -d; "
        "the input stays. Without files, standard input to standard output.",
        epilog="-1 to -9: the level, from the fastest to the smallest; 6, the default, writes the exact stream.",
    )
    group = parser.add_mutually_exclusive_group()
    group.add_argument("-d", "--decompress", action="store_true", help="expand instead of compressing")
    group.add_argument("--fast", action="store_const", const=1, dest="level", help="level 1, the fastest")
    group.add_argument("--best", action="store_const", const=9, dest="level", help="level 9, the smallest")
    for level in range(1, 10):
        group.add_argument(f"-{level}", action="store_const", const=level, dest="level",
                           help=argparse.SUPPRESS)
    parser.add_argument("files", nargs="*", default=["-"], metavar="file")
    options = parser.parse_args(argv)
    if options.level is None:
        options.level = vudo.EXACT_LEVEL
    return options


def _compress(name: str, level: int) -> None:
    if name == "-":
        # The size is not known ahead: open() spools the input.
        with vudo.open(sys.stdout.buffer, "wb", level=level) as out:
            shutil.copyfileobj(sys.stdin.buffer, out)
        return
    with open(name, "rb") as source:
        status = os.fstat(source.fileno())
        # A pipe or a device has no size ahead: spooled, as standard input.
        size = status.st_size if stat.S_ISREG(status.st_mode) else None
        _write(name + SUFFIX, name, lambda target: _copy_compressed(source, target, size, level))


def _copy_compressed(source, target, size: Optional[int], level: int) -> None:
    with vudo.open(target, "wb", level=level, size=size) as out:
        shutil.copyfileobj(source, out)


def _expand(name: str) -> None:
    if name == "-":
        with vudo.open(sys.stdin.buffer) as stream:
            shutil.copyfileobj(stream, sys.stdout.buffer)
        return
    if not name.endswith(SUFFIX) or name == SUFFIX:
        raise ValueError(f"{name}: the name does not end in {SUFFIX}")
    with vudo.open(name) as stream:
        _write(name[: -len(SUFFIX)], name, lambda target: shutil.copyfileobj(stream, target))


def _write(name: str, source: str, fill) -> None:
    """Makes the file name, with the permissions of source, by fill(file)
    on a temporary file beside it that replaces it only when complete: a
    failure leaves no output and any file of that name as it was."""
    folder = os.path.dirname(name) or "."
    with tempfile.NamedTemporaryFile(dir=folder, prefix=f".{os.path.basename(name)}.", delete=False) as target:
        try:
            fill(target)
            target.flush()
            shutil.copymode(source, target.name)
        except BaseException:
            target.close()
            os.remove(target.name)
            raise
    os.replace(target.name, name)


def _message(error: Exception, name: str) -> str:
    if isinstance(error, OSError) and not isinstance(error, vudo.Error) and error.strerror:
        return f"{error.filename or name}: {error.strerror}"
    return str(error)


def main(argv: Optional[List[str]] = None) -> int:
    options = _options(argv)
    status = 0
    for name in options.files:
        try:
            if options.decompress:
                _expand(name)
            else:
                _compress(name, options.level)
        except (OSError, ValueError, vudo.Error) as e:
            print(f"vudo: {_message(e, name)}", file=sys.stderr)
            status = 1
    sys.stdout.flush()
    return status


if __name__ == "__main__":
    sys.exit(main())
