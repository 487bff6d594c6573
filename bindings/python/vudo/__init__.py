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
also an OSError with errno and filename where the system gave them. An
input of 2**31 bytes or more raises ValueError before anything is copied.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import mmap
import os
from typing import NoReturn, Optional, Tuple, Union

__all__ = [
    "compress",
    "expand",
    "compress_to_file",
    "expand_from_file",
    "compress_bound",
    "Error",
    "RunFailedError",
    "DoesNotFitError",
    "FileFailedError",
    "RUN_FAILED",
    "DOES_NOT_FIT",
    "FILE_FAILED",
    "LARGEST_INPUT",
    "EXACT_LEVEL",
]

RUN_FAILED = -1
DOES_NOT_FIT = -2
FILE_FAILED = -3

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
    n = view.nbytes
    if n > LARGEST_INPUT:
        raise ValueError(f"input of {n} bytes is larger than the format's limit of {LARGEST_INPUT} bytes")
    if isinstance(data, bytes):
        return data, n
    if not view.readonly and view.c_contiguous:
        # bytearray, a writable mmap...: passed in place.
        return (ctypes.c_char * n).from_buffer(view.cast("B")), n
    # Read-only or scattered buffers: one copy.
    return view.tobytes(), n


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

    Bytes after the end of the stream are ignored.
    """
    source, n = _input(stream)
    size = _header(source)
    out, memory = _room(size)
    in_length = ctypes.c_int32(n)
    out_length = ctypes.c_int32(size)
    code = _lib.ExpandIt(source, out, ctypes.byref(in_length), ctypes.byref(out_length))
    if code >= 0:
        return memory[:code]
    _raise_for(code, "expand")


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
    """Expands the compressed file at path; returns the original bytes."""
    name = os.fspath(path)
    # The header sizes the room; the library then reads the whole file.
    try:
        with open(name, "rb") as f:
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
