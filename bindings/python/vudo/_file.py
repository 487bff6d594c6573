"""vudo.open(): a stream as a binary file object, in fixed memory."""

from __future__ import annotations

import builtins
import io
import os
import tempfile
from typing import IO, Any, Optional, Union

from . import (
    _CHUNK,
    EXACT_LEVEL,
    LARGEST_INPUT,
    RUN_FAILED,
    STREAM_END,
    BytesLike,
    Compressor,
    Expander,
    _check_int,
    _check_level_and_threads,
    _raise_for,
    _source,
    _target,
)

FileArgument = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", IO[bytes]]


class _ExpandReader(io.RawIOBase):
    """The expanded bytes of a stream read from fp, for an io.BufferedReader
    (which gives readline, peek and small reads their speed).

    Memory: one piece of input and the expander, whatever the stream's size.
    """

    def __init__(self, fp: IO[bytes], label: str) -> None:
        super().__init__()
        self._fp = fp
        self._label = label
        self._read = getattr(fp, "read1", fp.read)
        self._expander = Expander()
        self._piece = b""
        self._pos = 0
        self._input_ended = False
        self._ended = False
        self._trailing = 0

    def readable(self) -> bool:
        return True

    def readinto(self, buffer: Any) -> int:
        if self._trailing:
            self._raise_trailing()
        target, room, owner = _target(buffer)
        if self._ended or room == 0:
            return 0
        wants_input = self._pos == len(self._piece)
        while True:
            if wants_input and not self._input_ended:
                # What the expander left untaken comes again, before the
                # next piece.
                more = self._read(_CHUNK)
                self._input_ended = not more
                self._piece = self._piece[self._pos :] + more if self._pos < len(self._piece) else more
                self._pos = 0
            address, length, keep = _source(self._piece)
            code, taken, given = self._expander._into(address, length, self._pos, target, room, self._input_ended)
            self._pos += taken
            if code < 0:
                _raise_for(code, self._label)
            if code == STREAM_END:
                self._ended = True
                self._trailing = self._count_trailing()
                if self._trailing and not given:
                    self._raise_trailing()
                return given
            if given:
                return given
            wants_input = True
            if self._input_ended:
                # All input given with last set, and no end: against the
                # library's contract; reported as the damage it would be.
                _raise_for(RUN_FAILED, self._label)

    def _count_trailing(self) -> int:
        """The bytes after the stream's end, read to the end of fp in
        pieces (the count, not the bytes, is kept)."""
        count = len(self._piece) - self._pos
        while not self._input_ended:
            piece = self._read(_CHUNK)
            count += len(piece)
            self._input_ended = not piece
        self._piece = b""
        self._pos = 0
        return count

    def _raise_trailing(self) -> None:
        raise ValueError(
            f"{self._label}: {self._trailing} bytes after the end of the stream "
            "(vudo.Expander takes one stream and gives what follows as unused_data)"
        )


class VudoFile(io.BufferedIOBase):
    """A compressed stream as a binary file object; see vudo.open()."""

    def __init__(
        self,
        file: FileArgument,
        mode: str = "rb",
        *,
        level: int = EXACT_LEVEL,
        threads: int = 1,
        size: Optional[int] = None,
    ) -> None:
        kind = _mode(mode, "b")
        _check_level_and_threads(level, threads)
        if size is not None:
            _check_int("size", size)
            if kind == "r":
                raise ValueError("size is for writing: a stream being read has it in its header")
            if not 0 <= size <= LARGEST_INPUT:
                raise ValueError(f"size {size} is outside 0 to {LARGEST_INPUT}, the format's limit")
        self._fp: Optional[IO[bytes]] = None
        self._owns_fp = False
        if isinstance(file, (str, bytes, os.PathLike)):
            self._fp = builtins.open(file, kind + "b")
            self._owns_fp = True
            self.name: Union[str, bytes, None] = os.fspath(file)
        elif hasattr(file, "read" if kind == "r" else "write"):
            self._fp = file
            name = getattr(file, "name", None)
            self.name = name if isinstance(name, (str, bytes)) else None
        else:
            raise TypeError(f"file must be a path or a binary file object, not {type(file).__name__}")
        if self.name is None:
            # A name only for messages; the attribute says there is none.
            del self.name
        self.mode = kind + "b"
        label = os.fsdecode(getattr(self, "name", "<stream>"))
        self._label = label
        self._level = level
        self._threads = threads
        self._size = size
        self._reader: Optional[io.BufferedReader] = None
        self._compressor: Optional[Compressor] = None
        self._spool: Optional[IO[bytes]] = None
        self._written = 0
        try:
            if kind == "r":
                self._reader = io.BufferedReader(_ExpandReader(self._fp, label), buffer_size=_CHUNK)
            elif size is not None:
                self._compressor = Compressor(size, level, threads)
            else:
                self._spool = tempfile.TemporaryFile()
        except BaseException:
            if self._owns_fp:
                self._fp.close()
            raise

    # What the file is.

    def readable(self) -> bool:
        self._check_open()
        return self._reader is not None

    def writable(self) -> bool:
        self._check_open()
        return self._reader is None

    def seekable(self) -> bool:
        self._check_open()
        return False

    def _check_open(self) -> None:
        if self.closed:
            raise ValueError("I/O operation on closed file")

    def _reading(self) -> io.BufferedReader:
        self._check_open()
        if self._reader is None:
            raise io.UnsupportedOperation("not readable: opened for writing")
        return self._reader

    # Reading: the buffered reader over the expander does the work.

    def read(self, size: Optional[int] = -1) -> bytes:
        return self._reading().read(size)

    def read1(self, size: int = -1) -> bytes:
        return self._reading().read1(size)

    def readinto(self, buffer: Any) -> int:
        return self._reading().readinto(buffer)

    def readinto1(self, buffer: Any) -> int:
        return self._reading().readinto1(buffer)

    def readline(self, size: Optional[int] = -1) -> bytes:
        return self._reading().readline(size)

    def peek(self, size: int = 0) -> bytes:
        return self._reading().peek(size)

    # Writing.

    def write(self, data: BytesLike) -> int:
        self._check_open()
        if self._reader is not None:
            raise io.UnsupportedOperation("not writable: opened for reading")
        n = memoryview(data).nbytes
        if self._compressor is not None:
            self._compressor._feed(data, False, self._fp.write)
        else:
            if self._written + n > LARGEST_INPUT:
                raise ValueError(
                    f"{self._label}: {self._written + n} bytes are more than the format's limit of {LARGEST_INPUT}"
                )
            self._spool.write(data)
        self._written += n
        return n

    def flush(self) -> None:
        # The stream can only be finished by close(); this passes on what
        # is already written.
        self._check_open()
        if self._reader is None:
            self._fp.flush()

    def close(self) -> None:
        """Finishes a stream being written (WrongSizeError when size was
        given and not met), then closes the file if open() opened it."""
        if self.closed:
            return
        try:
            if self._reader is None:
                self._finish()
        finally:
            try:
                super().close()
            finally:
                if self._spool is not None:
                    self._spool.close()
                if self._owns_fp:
                    self._fp.close()

    def _finish(self) -> None:
        if self._compressor is None:
            # The spooled input, compressed now that its size is known.
            self._compressor = Compressor(self._written, self._level, self._threads)
            self._spool.seek(0)
            while True:
                piece = self._spool.read(_CHUNK)
                if not piece:
                    break
                self._compressor._feed(piece, False, self._fp.write)
        self._compressor._feed(b"", True, self._fp.write)


def _mode(mode: str, default: str) -> str:
    """r, w or x from a mode; refuses what cannot be done."""
    if not isinstance(mode, str):
        raise TypeError(f"mode must be a str, not {type(mode).__name__}")
    letters = set(mode)
    kind = letters & set("rwxa")
    if len(kind) != 1 or len(mode) != len(letters) or not letters <= set("rwxabt") or {"b", "t"} <= letters:
        raise ValueError(f"invalid mode: {mode!r}")
    if "a" in kind:
        # A reader takes one stream and stops: a second one appended would
        # be data after the first, never read.
        raise ValueError("mode 'a' is not supported: a stream appended to another is never read")
    if "t" in letters and default == "b":
        raise ValueError(f"invalid mode: {mode!r} (VudoFile is binary)")
    return kind.pop()


def open(
    file: FileArgument,
    mode: str = "rb",
    *,
    level: int = EXACT_LEVEL,
    threads: int = 1,
    size: Optional[int] = None,
    encoding: Optional[str] = None,
    errors: Optional[str] = None,
    newline: Optional[str] = None,
) -> Union[VudoFile, io.TextIOWrapper]:
    """A compressed stream as a file object, in the manner of gzip.open.

    file: a path (str, bytes, os.PathLike), opened and closed here, or a
    binary file object, which is read or written from where it stands and
    left open. mode: "rb" (or "r"), "wb" (or "w"), "xb" (or "x"), with "t"
    for text, as gzip.open: then encoding, errors and newline are those of
    io.TextIOWrapper. Mode "a" is refused: a reader takes one stream and
    stops, so a stream appended to another would never be read.

    Reading expands in fixed memory, whatever the stream's size. A damaged
    stream raises RunFailedError at the read that finds the damage, a
    truncated one at the read that finds the end of the input. Data after
    the end of the stream raises ValueError, which counts it, at the read
    that reaches the end (the reads before give the stream's bytes; an
    Expander is the way to read a stream and what follows).

    Writing: the stream's header holds its size. With size=N the bytes go
    through a Compressor as they are written, in fixed memory, and writing
    more than N, or closing after fewer, raises WrongSizeError. Without
    size, what is written is spooled to an unnamed temporary file
    (tempfile.TemporaryFile, so on disk in the temporary folder, up to the
    format's limit of 2**31 - 1 bytes) and compressed at close(), in fixed
    memory too. The stream is compress(data, level)'s; threads as for
    Compressor. The stream is complete only after close().
    """
    if not isinstance(mode, str):
        raise TypeError(f"mode must be a str, not {type(mode).__name__}")
    if "t" in mode:
        kind = _mode(mode, "t")
        binary = VudoFile(file, kind + "b", level=level, threads=threads, size=size)
        return io.TextIOWrapper(binary, encoding, errors, newline)
    if (encoding, errors, newline) != (None, None, None):
        raise ValueError("encoding, errors and newline are for text modes ('rt', 'wt', 'xt')")
    return VudoFile(file, mode, level=level, threads=threads, size=size)
