"""Python bindings of libvudo.so, through ctypes.

    import vudo
    packed = vudo.compress(b"abcabcabc")
    assert vudo.expand(packed) == b"abcabcabc"

The library is looked for, in this order:

1. the full path in the environment variable VUDO_LIBRARY
   (for example VUDO_LIBRARY=/opt/vudo/lib/libvudo.so.1);
2. libvudo.so.1 or libvudo.so in the folder of this file;
3. the system's search path (ctypes.util.find_library("vudo"), then
   libvudo.so.1 through the dynamic loader).

Every failure of the library raises a subclass of vudo.Error named after its
result code: RunFailedError (VUDO_RUN_FAILED, -1), DoesNotFitError
(VUDO_DOES_NOT_FIT, -2), FileFailedError (VUDO_FILE_FAILED, -3).
"""

import ctypes
import ctypes.util
import mmap
import os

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
]

RUN_FAILED = -1
DOES_NOT_FIT = -2
FILE_FAILED = -3

# Sizes of the format are signed 32-bit.
LARGEST_INPUT = 2**31 - 1


class Error(Exception):
    """A call into libvudo failed; code is the library's result code."""

    def __init__(self, code, message):
        super().__init__(message)
        self.code = code


class RunFailedError(Error):
    """VUDO_RUN_FAILED: corrupt or truncated data, or memory ran out."""


class DoesNotFitError(Error):
    """VUDO_DOES_NOT_FIT: the result is larger than the room given for it."""


class FileFailedError(Error):
    """VUDO_FILE_FAILED: a file could not be opened, read or written."""


def _load():
    tried = []
    explicit = os.environ.get("VUDO_LIBRARY")
    if explicit:
        # A path given on purpose that does not load is an error, not a
        # reason to pick some other copy of the library.
        return ctypes.CDLL(explicit)
    here = os.path.dirname(os.path.abspath(__file__))
    candidates = [os.path.join(here, "libvudo.so.1"), os.path.join(here, "libvudo.so")]
    found = ctypes.util.find_library("vudo")
    if found:
        candidates.append(found)
    candidates.append("libvudo.so.1")
    for candidate in candidates:
        if os.sep in candidate and not os.path.exists(candidate):
            tried.append(f"{candidate}: no such file")
            continue
        try:
            return ctypes.CDLL(candidate)
        except OSError as e:
            tried.append(f"{candidate}: {e}")
    raise OSError(
        "libvudo.so not found; set VUDO_LIBRARY to its full path (tried " + "; ".join(tried) + ")"
    )


_lib = _load()
_int32_p = ctypes.POINTER(ctypes.c_int32)
_lib.CompressIt.argtypes = [ctypes.c_void_p, ctypes.c_void_p, _int32_p, _int32_p]
_lib.CompressIt.restype = ctypes.c_int32
_lib.ExpandIt.argtypes = [ctypes.c_void_p, ctypes.c_void_p, _int32_p, _int32_p]
_lib.ExpandIt.restype = ctypes.c_int32
_lib.CompressItToFile.argtypes = [ctypes.c_void_p, ctypes.c_char_p, _int32_p]
_lib.CompressItToFile.restype = ctypes.c_int32
_lib.ExpandItFromFile.argtypes = [ctypes.c_char_p, ctypes.c_void_p, _int32_p]
_lib.ExpandItFromFile.restype = ctypes.c_int32


def compress_bound(n):
    """The largest stream that n input bytes can compress to.

    The same formula as VUDO_COMPRESS_BOUND in vudo.h, where it is derived.
    """
    if n <= 0:
        return 4 + 1079
    return 4 + 2 * n + (n // 14543 + 1) * 1079


def _raise_for(code, what, run_failed="corrupt or truncated data"):
    if code == RUN_FAILED:
        raise RunFailedError(code, f"{what}: {run_failed}")
    if code == DOES_NOT_FIT:
        raise DoesNotFitError(code, f"{what}: the result does not fit")
    if code == FILE_FAILED:
        raise FileFailedError(code, f"{what}: cannot open")
    raise Error(code, f"{what}: failed with result code {code}")


def _input(data):
    """Bytes-like data as bytes that ctypes can pass, and its length."""
    if not isinstance(data, bytes):
        # bytearray, memoryview, array...: one copy, since ctypes passes
        # only bytes objects as plain pointers.
        data = memoryview(data).cast("B").tobytes()
    if len(data) > LARGEST_INPUT:
        raise ValueError(f"input of {len(data)} bytes is larger than the format's limit of {LARGEST_INPUT} bytes")
    return data, len(data)


def _header(stream):
    """The expanded size that a stream's 4-byte header announces (0 or more)."""
    if len(stream) < 4:
        return 0
    return max(int.from_bytes(bytes(stream[:4]), "little", signed=True), 0)


def _room(size):
    """Room for a result of up to size bytes: a ctypes array over an mmap.

    Anonymous memory, not a ctypes buffer: ctypes zeroes its buffers, and the
    header of a damaged stream may announce 2 GiB, of which the pages never
    written then cost nothing. Both go when the last reference does.
    """
    memory = mmap.mmap(-1, max(size, 1))
    return (ctypes.c_char * max(size, 1)).from_buffer(memory), memory


def compress(data):
    """Compresses bytes-like data; returns the compressed stream as bytes."""
    source, n = _input(data)
    in_length = ctypes.c_int32(n)
    # The bound is safe; the one retry, with the most any result can hold,
    # only guards against it being wrong.
    for capacity in (min(compress_bound(n), LARGEST_INPUT), LARGEST_INPUT):
        out, memory = _room(capacity)
        out_length = ctypes.c_int32(capacity)
        code = _lib.CompressIt(source, out, ctypes.byref(in_length), ctypes.byref(out_length))
        if code >= 0:
            return memory[:code]
        if code != DOES_NOT_FIT:
            break
    _raise_for(code, "compress", "cannot compress (out of memory)")


def expand(stream):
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


def compress_to_file(data, path):
    """Compresses data into the file at path (created or replaced).

    Returns the number of bytes written.
    """
    source, n = _input(data)
    name = os.fspath(path)
    in_length = ctypes.c_int32(n)
    code = _lib.CompressItToFile(source, os.fsencode(name), ctypes.byref(in_length))
    if code == FILE_FAILED:
        raise FileFailedError(code, f"{name}: cannot write")
    if code < 0:
        _raise_for(code, name, "cannot compress (out of memory)")
    return code


def expand_from_file(path):
    """Expands the compressed file at path; returns the original bytes."""
    name = os.fspath(path)
    # The header sizes the room; the library then reads the whole file.
    try:
        with open(name, "rb") as f:
            header = f.read(4)
    except OSError as e:
        raise FileFailedError(FILE_FAILED, f"{name}: cannot open: {e.strerror}") from e
    size = _header(header)
    out, memory = _room(size)
    out_length = ctypes.c_int32(size)
    code = _lib.ExpandItFromFile(os.fsencode(name), out, ctypes.byref(out_length))
    if code >= 0:
        return memory[:code]
    _raise_for(code, name)
