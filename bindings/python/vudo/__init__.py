"""Python bindings of libvudo.so, through ctypes.

    import vudo
    packed = vudo.compress(b"abcabcabc")
    assert vudo.expand(packed) == b"abcabcabc"
    smaller = vudo.compress(b"abcabcabc", level=9)  # valid, not the exact stream

The library is looked for, in this order:

1. the full path in the environment variable VUDO_LIBRARY
   (for example VUDO_LIBRARY=/opt/vudo/lib/libvudo.so.1);
2. libvudo.so.1 or libvudo.so in the folder of this package;
3. the system's search path (ctypes.util.find_library("vudo"), then
   libvudo.so.1 through the dynamic loader, LD_LIBRARY_PATH included).

When none holds, importing raises ImportError naming the three.

Every failure of the library raises a subclass of vudo.Error named after its
result code: RunFailedError (VUDO_RUN_FAILED, -1), DoesNotFitError
(VUDO_DOES_NOT_FIT, -2), FileFailedError (VUDO_FILE_FAILED, -3), which is
also an OSError with errno and filename where the system gave them;
WrongSizeError (VUDO_WRONG_SIZE, -4), also a ValueError. An input of 2**31
bytes or more raises ValueError before anything is copied.

Streams go in pieces, in memory that does not grow with them:

    with vudo.open("notes.vudo", "wb") as f:   # a path or a binary file object
        f.write(b"some bytes")
    with vudo.open("notes.vudo") as f:
        data = f.read()

over two objects in the manner of zlib's compressobj and decompressobj:
Compressor(size) and Expander(). `python -m vudo` is a small command line
in the manner of `python -m gzip`.
"""

from __future__ import annotations

import builtins
import ctypes
import ctypes.util
import mmap
import os
import threading
import weakref
from typing import Callable, List, NoReturn, Optional, Tuple, Union

__all__ = [
    "compress",
    "expand",
    "compress_to_file",
    "expand_from_file",
    "compress_bound",
    "expanded_size",
    "open",
    "Compressor",
    "Expander",
    "VudoFile",
    "Error",
    "RunFailedError",
    "DoesNotFitError",
    "FileFailedError",
    "WrongSizeError",
    "RUN_FAILED",
    "DOES_NOT_FIT",
    "FILE_FAILED",
    "WRONG_SIZE",
    "LARGEST_INPUT",
    "EXACT_LEVEL",
]

RUN_FAILED = -1
DOES_NOT_FIT = -2
FILE_FAILED = -3
WRONG_SIZE = -4

# Sizes of the format are signed 32-bit.
LARGEST_INPUT = 2**31 - 1

# Anything of the buffer protocol (bytes, bytearray, memoryview, array,
# mmap...); these three name it for type checkers.
BytesLike = Union[bytes, bytearray, memoryview]
StrPath = Union[str, "os.PathLike[str]"]


class Error(Exception):
    """A call into libvudo failed; code is the library's result code."""

    code: int

    def __init__(self, code: int, message: str) -> None:
        super().__init__(message)
        self.code = code


class RunFailedError(Error):
    """VUDO_RUN_FAILED: corrupt or truncated data, or memory ran out."""


class DoesNotFitError(Error):
    """VUDO_DOES_NOT_FIT: the result is larger than the room given for it."""


class FileFailedError(Error, OSError):
    """VUDO_FILE_FAILED: a file could not be opened, read or written.

    An OSError too: errno and strerror are the system's reason when it gave
    one (else None), filename the file's name.
    """

    def __init__(self, code: int, message: str, errno: Optional[int] = None, filename: Optional[str] = None) -> None:
        OSError.__init__(self, errno, os.strerror(errno) if errno else None, filename)
        self.code = code
        self._message = message

    def __str__(self) -> str:
        return self._message


class WrongSizeError(Error, ValueError):
    """VUDO_WRONG_SIZE: a compressor was given more bytes than the size
    declared for its stream, or was finished before it had all of them."""


def _load() -> ctypes.CDLL:
    explicit = os.environ.get("VUDO_LIBRARY")
    if explicit:
        # A path given on purpose that does not load is an error, not a
        # reason to pick some other copy of the library.
        try:
            return ctypes.CDLL(explicit, use_errno=True)
        except OSError as e:
            raise ImportError(f"vudo: VUDO_LIBRARY={explicit} does not load: {e}") from e
    here = os.path.dirname(os.path.abspath(__file__))
    candidates = [os.path.join(here, "libvudo.so.1"), os.path.join(here, "libvudo.so")]
    found = ctypes.util.find_library("vudo")
    if found:
        candidates.append(found)
    candidates.append("libvudo.so.1")
    tried = []
    for candidate in candidates:
        if os.sep in candidate and not os.path.exists(candidate):
            tried.append(f"{candidate}: no such file")
            continue
        try:
            return ctypes.CDLL(candidate, use_errno=True)
        except OSError as e:
            tried.append(f"{candidate}: {e}")
    raise ImportError(
        "vudo: libvudo.so not found. Set VUDO_LIBRARY to its full path, put libvudo.so.1 in "
        f"{here} beside this module, or install it where the dynamic loader looks (the system's "
        "library folders, or LD_LIBRARY_PATH). Tried: " + "; ".join(tried)
    )


_lib = _load()
_int32_p = ctypes.POINTER(ctypes.c_int32)
_lib.CompressIt.argtypes = [ctypes.c_void_p, ctypes.c_void_p, _int32_p, _int32_p]
_lib.CompressIt.restype = ctypes.c_int32
_lib.ExpandIt.argtypes = [ctypes.c_void_p, ctypes.c_void_p, _int32_p, _int32_p]
_lib.ExpandIt.restype = ctypes.c_int32
_lib.CompressItAtLevel.argtypes = [ctypes.c_void_p, ctypes.c_void_p, _int32_p, _int32_p, ctypes.c_int32]
_lib.CompressItAtLevel.restype = ctypes.c_int32
_lib.CompressItToFile.argtypes = [ctypes.c_void_p, ctypes.c_char_p, _int32_p]
_lib.CompressItToFile.restype = ctypes.c_int32
_lib.ExpandItFromFile.argtypes = [ctypes.c_char_p, ctypes.c_void_p, _int32_p]
_lib.ExpandItFromFile.restype = ctypes.c_int32
_lib.VudoVersion.argtypes = []
_lib.VudoVersion.restype = ctypes.c_char_p


class _InBuffer(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("size", ctypes.c_size_t), ("pos", ctypes.c_size_t)]


class _OutBuffer(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("size", ctypes.c_size_t), ("pos", ctypes.c_size_t)]


_streaming = {
    "VudoExpanderCreate": ([], ctypes.c_void_p),
    "VudoExpanderFree": ([ctypes.c_void_p], None),
    "VudoExpand": ([ctypes.c_void_p, ctypes.POINTER(_InBuffer), ctypes.POINTER(_OutBuffer), ctypes.c_int], ctypes.c_int32),
    "VudoExpanderSize": ([ctypes.c_void_p], ctypes.c_int64),
    "VudoCompressorCreate": ([ctypes.c_int32, ctypes.c_int32], ctypes.c_void_p),
    "VudoCompressorFree": ([ctypes.c_void_p], None),
    "VudoCompressorStart": ([ctypes.c_void_p, ctypes.c_int64], ctypes.c_int32),
    "VudoCompress": ([ctypes.c_void_p, ctypes.POINTER(_InBuffer), ctypes.POINTER(_OutBuffer), ctypes.c_int], ctypes.c_int32),
}
for _name, (_arguments, _result) in _streaming.items():
    try:
        _function = getattr(_lib, _name)
    except AttributeError as e:
        # A library before 1.1, found on the system's path perhaps.
        raise ImportError(f"vudo: {_lib._name} has no {_name}: this package needs libvudo 1.1 or later") from e
    _function.argtypes = _arguments
    _function.restype = _result

STREAM_GOES_ON = 0
STREAM_END = 1

# The library's version, which the package's is too (its build takes it
# from the same header).
__version__: str = _lib.VudoVersion().decode("ascii")


def compress_bound(n: int) -> int:
    """The largest stream that n input bytes can compress to.

    The same formula as VUDO_COMPRESS_BOUND in vudo.h, where it is derived.
    """
    if n <= 0:
        return 4 + 1079
    return 4 + 2 * n + (n // 14543 + 1) * 1079


def _raise_for(code: int, what: str, run_failed: str = "corrupt or truncated data") -> NoReturn:
    if code == RUN_FAILED:
        raise RunFailedError(code, f"{what}: {run_failed}")
    if code == DOES_NOT_FIT:
        raise DoesNotFitError(code, f"{what}: the result does not fit")
    if code == FILE_FAILED:
        raise FileFailedError(code, f"{what}: cannot open")
    raise Error(code, f"{what}: failed with result code {code}")


def _file_failed(name: str, action: str) -> FileFailedError:
    """The error of a failed file call, with the errno the library left."""
    error = ctypes.get_errno() or None
    reason = f": {os.strerror(error)}" if error else ""
    return FileFailedError(FILE_FAILED, f"{name}: {action}{reason}", error, name)


# What ctypes is handed for an input: bytes, or an array over the caller's
# writable buffer.
_Source = Union[bytes, "ctypes.Array[ctypes.c_char]"]


def _input(data: BytesLike) -> Tuple[_Source, int]:
    """Bytes-like data as something ctypes passes as a pointer, and its length.

    The length is checked first, so that an input too large is refused
    before any copy.
    """
    view = memoryview(data)  # TypeError for what is not bytes-like
    n = _check_length(view)
    if isinstance(data, bytes):
        return data, n
    if not view.readonly and view.c_contiguous:
        # bytearray, a writable mmap...: passed in place.
        return (ctypes.c_char * n).from_buffer(view.cast("B")), n
    # Read-only or scattered buffers: one copy.
    return view.tobytes(), n


def _check_length(view: memoryview) -> int:
    """The length of an input, which must be within the format's limit."""
    n = view.nbytes
    if n > LARGEST_INPUT:
        raise ValueError(f"input of {n} bytes is larger than the format's limit of {LARGEST_INPUT} bytes")
    return n


def _header(source: _Source) -> int:
    """The expanded size that the 4-byte header announces (0 or more), of a
    stream as _input gives it: bytes, or a ctypes array of bytes."""
    head = bytes(memoryview(source)[:4])
    if len(head) < 4:
        return 0
    return max(int.from_bytes(head, "little", signed=True), 0)


def _room(size: int) -> Tuple["ctypes.Array[ctypes.c_char]", mmap.mmap]:
    """Room for a result of up to size bytes: a ctypes array over an mmap.

    Anonymous memory, not a ctypes buffer: ctypes zeroes its buffers, and the
    header of a damaged stream may announce 2 GiB, of which the pages never
    written then cost nothing. Both go when the last reference does.
    """
    memory = mmap.mmap(-1, max(size, 1))
    return (ctypes.c_char * max(size, 1)).from_buffer(memory), memory


EXACT_LEVEL = 6


def compress(data: BytesLike, level: Optional[int] = None) -> bytes:
    """Compresses bytes-like data; returns the compressed stream as bytes.

    level: 1 (fastest) to 9 (smallest). None and 6 give the exact stream;
    every other level writes a valid stream that is not the exact one (any
    reader expands it). A level outside 1 to 9 raises ValueError.
    """
    if level is not None:
        if isinstance(level, bool) or not isinstance(level, int):
            raise TypeError(f"level must be an int, not {type(level).__name__}")
        if not 1 <= level <= 9:
            raise ValueError(f"level {level} is outside 1 to 9")
    source, n = _input(data)
    in_length = ctypes.c_int32(n)
    code = RUN_FAILED
    # The bound is safe; the one retry, with the most any result can hold,
    # only guards against it being wrong.
    for capacity in (min(compress_bound(n), LARGEST_INPUT), LARGEST_INPUT):
        out, memory = _room(capacity)
        out_length = ctypes.c_int32(capacity)
        if level is None or level == EXACT_LEVEL:
            code = _lib.CompressIt(source, out, ctypes.byref(in_length), ctypes.byref(out_length))
        else:
            code = _lib.CompressItAtLevel(source, out, ctypes.byref(in_length), ctypes.byref(out_length), level)
        if code >= 0:
            return memory[:code]
        if code != DOES_NOT_FIT:
            break
    _raise_for(code, "compress", "cannot compress (out of memory)")


def expand(stream: BytesLike) -> bytes:
    """Expands a compressed stream (bytes-like); returns the original bytes.

    Bytes after the end of the stream raise ValueError, which says how many
    there are: a buffer that holds more than one stream is an Expander's
    work (its unused_data is what follows the stream).
    """
    _check_length(memoryview(stream))  # before any copy
    address, n, owner = _source(stream)
    size = _header(owner)
    out, memory = _room(size)
    # One expander call with all of the stream and room for all it
    # announces: the work of ExpandIt at its speed (measured the same), and
    # it says where the stream ended.
    expander = Expander()
    code, taken, given = expander._into(address, n, 0, ctypes.addressof(out), size, True)
    if code == STREAM_GOES_ON and given == size:
        # The room is full; the call that finds the end needs none.
        code, more, _ = expander._into(address, n, taken, ctypes.addressof(out) + given, 0, True)
        taken += more
    if code == STREAM_GOES_ON:
        code = RUN_FAILED
    if code < 0:
        _raise_for(code, "expand")
    if taken < n:
        raise ValueError(
            f"expand: {n - taken} bytes after the end of the stream "
            "(vudo.Expander takes one stream and gives what follows as unused_data)"
        )
    return memory[:given]


def compress_to_file(data: BytesLike, path: StrPath) -> int:
    """Compresses data into the file at path (created or replaced).

    Returns the number of bytes written.
    """
    source, n = _input(data)
    name = os.fspath(path)
    in_length = ctypes.c_int32(n)
    ctypes.set_errno(0)
    code = _lib.CompressItToFile(source, os.fsencode(name), ctypes.byref(in_length))
    if code == FILE_FAILED:
        raise _file_failed(name, "cannot write")
    if code < 0:
        _raise_for(code, name, "cannot compress (out of memory)")
    return code


def expand_from_file(path: StrPath) -> bytes:
    """Expands the compressed file at path; returns the original bytes.

    Bytes after the end of the stream are not read (ExpandItFromFile's way;
    vudo.open() reports them).
    """
    name = os.fspath(path)
    # The header sizes the room; the library then reads the whole file.
    try:
        with builtins.open(name, "rb") as f:
            header = f.read(4)
    except OSError as e:
        raise FileFailedError(FILE_FAILED, f"{name}: cannot open: {e.strerror}", e.errno, name) from e
    size = _header(header)
    out, memory = _room(size)
    out_length = ctypes.c_int32(size)
    ctypes.set_errno(0)
    code = _lib.ExpandItFromFile(os.fsencode(name), out, ctypes.byref(out_length))
    if code >= 0:
        return memory[:code]
    if code == FILE_FAILED:
        raise _file_failed(name, "cannot open")
    _raise_for(code, name)


# The pieces that the streaming objects and files move through the library
# at a time: large enough that a call costs little beside the work it
# does, small enough to stay in cache.
_CHUNK = 64 * 1024

# A valid address for pieces of no bytes (the library refuses null).
_EMPTY = ctypes.create_string_buffer(1)


def _source(data: BytesLike) -> Tuple[int, int, object]:
    """Bytes-like data as (address, length, owner), owner keeping the memory
    alive while the address is in use. Bytes and writable contiguous buffers
    are used in place; other buffers are copied once."""
    view = memoryview(data)
    n = view.nbytes
    if n == 0:
        return ctypes.addressof(_EMPTY), 0, _EMPTY
    if isinstance(data, bytes):
        return ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p).value, n, data
    if not view.readonly and view.c_contiguous:
        array = (ctypes.c_char * n).from_buffer(view.cast("B"))
        return ctypes.addressof(array), n, array
    copy = view.tobytes()
    return ctypes.cast(ctypes.c_char_p(copy), ctypes.c_void_p).value, n, copy


def _target(buffer: BytesLike) -> Tuple[int, int, object]:
    """A writable buffer as (address, length, owner)."""
    view = memoryview(buffer)
    if view.readonly:
        raise TypeError("the buffer to fill is read-only")
    n = view.nbytes
    if n == 0:
        return ctypes.addressof(_EMPTY), 0, _EMPTY
    array = (ctypes.c_char * n).from_buffer(view.cast("B"))
    return ctypes.addressof(array), n, array


def _check_int(name: str, value: object) -> None:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")


def _check_level_and_threads(level: int, threads: int) -> None:
    _check_int("level", level)
    _check_int("threads", threads)
    if not 1 <= level <= 9:
        raise ValueError(f"level {level} is outside 1 to 9")
    if not 0 <= threads <= 256:
        raise ValueError(f"threads {threads} is outside 0 (one per core) to 256")


def expanded_size(stream: BytesLike) -> int:
    """The size that a stream's 4-byte header announces: what expand()
    returns for it when it is whole (0 for a header of 0 or less).

    Only the first 4 bytes are read; fewer raise ValueError.
    """
    view = memoryview(stream)
    head = (view.cast("B") if view.c_contiguous else memoryview(view.tobytes()))[:4]
    if len(head) < 4:
        raise ValueError(f"a stream's header is 4 bytes; {len(head)} given")
    return _header(bytes(head))


class Expander:
    """A stream expanded in pieces, in fixed memory (about 180 KiB in the
    library, whatever size the stream claims): the manner of
    zlib.decompressobj.

        expander = vudo.Expander()
        for piece in pieces:
            out.write(expander.expand(piece))
        out.write(expander.flush())   # raises if the stream was cut short

    expand(data, max_length) takes the next piece of the stream and returns
    what it expands to so far, at most max_length bytes when that is 0 or
    more; the input it had no room for is then unconsumed_tail, which the
    next call must be given first (as with zlib). eof is True once the
    stream is complete; what came after its end is unused_data (later
    pieces are added to it). needs_input is False when the last call
    stopped at max_length: call again, with no new input if there is none.

    A damaged stream raises RunFailedError, and so does every later call;
    the bytes returned before the damage showed are the caller's to
    discard (there is no checksum). The end of all input is told by
    flush(), which raises RunFailedError for a stream cut short.

    One thread at a time uses an object (a lock makes others wait);
    separate objects are independent.
    """

    eof: bool
    unused_data: bytes
    unconsumed_tail: bytes
    needs_input: bool

    def __init__(self) -> None:
        handle = _lib.VudoExpanderCreate()
        if not handle:
            raise MemoryError("vudo: no memory for an expander")
        self._handle = handle
        self._free = weakref.finalize(self, _lib.VudoExpanderFree, handle)
        self._lock = threading.Lock()
        self._failed = False
        # Input the library left untaken while it waits for more: given
        # again before the next piece (a few bytes, not a growing amount).
        self._held = b""
        self.eof = False
        self.unused_data = b""
        self.unconsumed_tail = b""
        self.needs_input = True

    @property
    def size(self) -> Optional[int]:
        """The size the stream's header announces (0 for empty data), once
        the header has come in; None before."""
        with self._lock:
            size = _lib.VudoExpanderSize(self._handle)
        return None if size < 0 else size

    def _into(self, source: int, length: int, pos: int, target: int, room: int, last: bool) -> Tuple[int, int, int]:
        """One call of the library with input source[pos:length] and room
        bytes at target: (result, bytes taken, bytes given). For expand(),
        flush() and the files of vudo.open(), which hold the lock or own
        the object."""
        if self._failed:
            return RUN_FAILED, 0, 0
        inb = _InBuffer(source, length, pos)
        outb = _OutBuffer(target, room, 0)
        code = _lib.VudoExpand(self._handle, ctypes.byref(inb), ctypes.byref(outb), 1 if last else 0)
        if code < 0:
            self._failed = True
        return code, inb.pos - pos, outb.pos

    def expand(self, data: BytesLike, max_length: int = -1) -> bytes:
        """The bytes that data, the next piece of the stream, expands to
        (at most max_length when that is 0 or more)."""
        _check_int("max_length", max_length)
        with self._lock:
            if self.eof:
                self.unused_data += bytes(data)
                return b""
            if self._held:
                data = self._held + bytes(data)
                self._held = b""
            return self._run(data, max_length, False, "expand")

    def flush(self) -> bytes:
        """The input has ended: the rest of the output, from unconsumed_tail
        too. RunFailedError when the stream is cut short."""
        with self._lock:
            if self.eof:
                return b""
            data, self._held = self._held + self.unconsumed_tail, b""
            return self._run(data, -1, True, "flush")

    def _run(self, data: BytesLike, max_length: int, last: bool, what: str) -> bytes:
        address, length, owner = _source(data)
        pieces: List[bytes] = []
        pos = given_total = 0
        limited = max_length >= 0
        code = STREAM_GOES_ON
        wants_input = False
        while not (limited and given_total == max_length):
            room = min(4 * _CHUNK, max_length - given_total) if limited else 4 * _CHUNK
            out = bytearray(room)
            target = _target(out)
            code, taken, given = self._into(address, length, pos, target[0], room, last)
            del target  # the export, before the bytearray shrinks
            pos += taken
            if given:
                del out[given:]
                pieces.append(out)
                given_total += given
            if code < 0:
                self.unconsumed_tail = b""
                self.needs_input = False
                _raise_for(code, what)
            if code == STREAM_END:
                break
            if given < room:
                wants_input = True
                break
        rest = ctypes.string_at(address + pos, length - pos) if pos < length else b""
        if code == STREAM_END:
            self.eof = True
            self.unused_data = rest
            self.unconsumed_tail = b""
            self.needs_input = False
        elif wants_input:
            self._held = rest
            self.unconsumed_tail = b""
            self.needs_input = True
        else:
            self.unconsumed_tail = rest
            self.needs_input = False
        return b"".join(pieces)


class Compressor:
    """A stream compressed in pieces, in fixed memory: the manner of
    zlib.compressobj, with the stream's size declared first (its header
    holds it, as zstd's pledged size).

        compressor = vudo.Compressor(len(a) + len(b))
        stream = compressor.compress(a) + compressor.compress(b) + compressor.flush()

    The stream is compress(data, level)'s, bit for bit, however the input is
    cut. compress() returns the part of the stream that is ready; flush()
    the rest. More bytes than size, or a flush() before all of them came,
    raise WrongSizeError, which ends the stream: later calls raise too.

    threads: how many threads compress each stream (0: one per core), as
    VUDO_THREADS does for compress(); the stream stays the same. One thread
    at a time uses an object (a lock makes others wait); separate objects
    are independent.
    """

    def __init__(self, size: int, level: int = EXACT_LEVEL, threads: int = 1) -> None:
        _check_level_and_threads(level, threads)
        _check_int("size", size)
        if not 0 <= size <= LARGEST_INPUT:
            raise ValueError(f"size {size} is outside 0 to {LARGEST_INPUT}, the format's limit")
        handle = _lib.VudoCompressorCreate(level, threads)
        if not handle:
            raise MemoryError("vudo: no memory for a compressor")
        self._free = weakref.finalize(self, _lib.VudoCompressorFree, handle)
        self._handle = handle
        self._lock = threading.Lock()
        self._size = size
        self._taken = 0
        self._finished = False
        self._failure: Optional[Error] = None
        self._held = b""  # as an Expander's: input left untaken until more comes
        self._out = bytearray(_CHUNK)
        self._out_address = _target(self._out)
        code = _lib.VudoCompressorStart(handle, size)
        if code < 0:
            _raise_for(code, "compressor", "cannot start a stream")

    @property
    def size(self) -> int:
        """The size declared for the stream."""
        return self._size

    def compress(self, data: BytesLike) -> bytes:
        """The part of the stream ready after data, the next input."""
        pieces: List[bytes] = []
        self._feed(data, False, pieces.append)
        return b"".join(pieces)

    def flush(self) -> bytes:
        """The input has ended: the rest of the stream."""
        pieces: List[bytes] = []
        self._feed(b"", True, pieces.append)
        return b"".join(pieces)

    def _feed(self, data: BytesLike, last: bool, sink: Callable[[bytes], object]) -> None:
        """Gives data to the library and each piece of stream it makes to
        sink; with last, to the end of the stream."""
        with self._lock:
            if self._held:
                data = self._held + bytes(data)
                self._held = b""
            address, length, owner = _source(data)
            if self._failure is not None:
                raise self._failure
            if self._finished:
                if length:
                    raise ValueError("compressor: the stream is already finished")
                return
            pos = 0
            out_address = self._out_address[0]
            while True:
                inb = _InBuffer(address, length, pos)
                outb = _OutBuffer(out_address, _CHUNK, 0)
                code = _lib.VudoCompress(self._handle, ctypes.byref(inb), ctypes.byref(outb), 1 if last else 0)
                taken = inb.pos - pos
                pos = inb.pos
                self._taken += taken
                if outb.pos:
                    sink(bytes(self._out[: outb.pos]))
                if code < 0:
                    self._failure = self._error(code, length - pos, last)
                    raise self._failure
                if code == STREAM_END:
                    self._finished = True
                    return
                if outb.pos < _CHUNK and not last:
                    # It wants more input: what it left is given again.
                    self._held = ctypes.string_at(address + pos, length - pos) if pos < length else b""
                    return
                if taken == 0 and outb.pos == 0:
                    # Neither input taken nor output given, and no end:
                    # against the library's contract.
                    self._failure = Error(code, "compressor: the library made no progress")
                    raise self._failure

    def _error(self, code: int, left: int, last: bool) -> Error:
        if code == WRONG_SIZE:
            if last:
                text = f"finished after {self._taken} of the {self._size} bytes declared"
            else:
                text = f"{left} bytes more than the {self._size} declared (after {self._taken})"
            return WrongSizeError(code, f"compressor: {text}")
        return RunFailedError(code, "compressor: cannot compress (out of memory, or no thread could start)")


from ._file import VudoFile, open  # noqa: E402  (it builds on the objects above)
