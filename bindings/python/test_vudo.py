"""Tests of the Python bindings. Run from this folder:

    VUDO_LIBRARY=/path/to/libvudo.so python3 -m unittest -v test_vudo
"""

import array
import errno
import mmap
import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import typing
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vudo  # noqa: E402


def text(size):
    words = [b"the", b"window", b"stream", b"block", b"match", b"of", b"code", b"literal"]
    rng = random.Random(1)
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + b" "
    return bytes(out[:size])


INPUTS = {
    "empty": b"",
    "one byte": b"x",
    "abcabcabc": b"abcabcabc",
    "text": text(100_000),
    "random": random.Random(2).randbytes(70_000),
    "one value": b"\0" * 300_000,
    "all byte values": bytes(range(256)) * 100,
}


class RoundTrip(unittest.TestCase):
    def test_compress_then_expand_gives_the_input_back(self):
        for name, data in INPUTS.items():
            with self.subTest(name):
                packed = vudo.compress(data)
                self.assertLessEqual(len(packed), vudo.compress_bound(len(data)))
                self.assertEqual(int.from_bytes(packed[:4], "little"), len(data))
                self.assertEqual(vudo.expand(packed), data)

    def test_every_level_expands_back_and_six_is_the_exact_stream(self):
        for name, data in INPUTS.items():
            exact = vudo.compress(data)
            self.assertEqual(vudo.compress(data, level=6), exact)
            self.assertEqual(vudo.compress(data, level=None), exact)
            for level in (1, 2, 3, 4, 5, 7, 8, 9):
                with self.subTest(name, level=level):
                    packed = vudo.compress(data, level=level)
                    self.assertLessEqual(len(packed), vudo.compress_bound(len(data)))
                    self.assertEqual(vudo.expand(packed), data)
                    self.assertEqual(vudo.compress(bytearray(data), level), packed)

    def test_a_level_outside_one_to_nine_is_refused(self):
        for level in (0, 10, -1):
            with self.subTest(level=level):
                with self.assertRaises(ValueError):
                    vudo.compress(b"abc", level=level)
        for level in ("9", 9.0, True):
            with self.subTest(level=level):
                with self.assertRaises(TypeError):
                    vudo.compress(b"abc", level=level)

    def test_any_bytes_like_input_is_accepted(self):
        data = INPUTS["text"]
        packed = vudo.compress(data)
        kinds = {
            "bytearray": bytearray,
            "memoryview": memoryview,
            "array of 16-bit items": lambda b: array.array("H", b + b"\0" * (len(b) % 2)),
        }
        for name, kind in kinds.items():
            with self.subTest(name):
                self.assertEqual(vudo.compress(kind(data)), packed)
                stream = kind(packed)
                padding = memoryview(stream).nbytes - len(packed)
                if padding:
                    # The 16-bit items' padding is a byte after the stream.
                    with self.assertRaisesRegex(ValueError, f"^expand: {padding} bytes after the end"):
                        vudo.expand(stream)
                    expander = vudo.Expander()
                    self.assertEqual(expander.expand(stream), data)
                    self.assertEqual(expander.unused_data, b"\0" * padding)
                else:
                    self.assertEqual(vudo.expand(stream)[: len(data)], data)

    def test_files_hold_the_same_stream_as_memory(self):
        with tempfile.TemporaryDirectory() as folder:
            for name, data in INPUTS.items():
                with self.subTest(name):
                    path = os.path.join(folder, "data.vudo")
                    written = vudo.compress_to_file(data, path)
                    with open(path, "rb") as f:
                        stored = f.read()
                    self.assertEqual(written, len(stored))
                    self.assertEqual(stored, vudo.compress(data))
                    self.assertEqual(vudo.expand_from_file(path), data)

    def test_bytes_after_the_stream_raise_a_value_error_that_counts_them(self):
        data = INPUTS["text"]
        for trailing in (b"trailing bytes", b"\0", vudo.compress(b"a second stream")):
            with self.subTest(trailing=trailing):
                with self.assertRaisesRegex(ValueError, f"^expand: {len(trailing)} bytes after the end of the stream"):
                    vudo.expand(vudo.compress(data) + trailing)
        # The file function keeps ExpandItFromFile's way: what follows is not read.
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "data.vudo")
            with open(path, "wb") as f:
                f.write(vudo.compress(data) + b"trailing bytes")
            self.assertEqual(vudo.expand_from_file(path), data)

    def test_a_header_of_zero_or_less_is_the_empty_output(self):
        for header in (0, -1, -(2**31)):
            with self.subTest(header):
                self.assertEqual(vudo.expand(header.to_bytes(4, "little", signed=True)), b"")


class Errors(unittest.TestCase):
    # A plausible header, then a block whose length-code count is out of range.
    CORRUPT = b"\x64\x00\x00\x00" + b"\xff" * 8

    def setUp(self):
        self.folder = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.folder)

    def test_bad_streams_raise_run_failed(self):
        packed = vudo.compress(INPUTS["text"])
        cases = {
            "corrupt": self.CORRUPT,
            "truncated": packed[: len(packed) // 2],
            "shorter than a header": packed[:3],
            "nothing": b"",
        }
        for name, stream in cases.items():
            with self.subTest(name):
                with self.assertRaises(vudo.RunFailedError) as caught:
                    vudo.expand(stream)
                self.assertEqual(caught.exception.code, vudo.RUN_FAILED)
                self.assertIsInstance(caught.exception, vudo.Error)
                self.assertIn("corrupt or truncated", str(caught.exception))

    def test_a_bad_file_raises_run_failed(self):
        path = os.path.join(self.folder, "corrupt.vudo")
        with open(path, "wb") as f:
            f.write(self.CORRUPT)
        with self.assertRaises(vudo.RunFailedError) as caught:
            vudo.expand_from_file(path)
        self.assertIn(f"{path}: corrupt or truncated data", str(caught.exception))

    def test_a_damaged_header_costs_no_memory_it_announces(self):
        # 2 GiB announced by a stream that fails at once: the room for the
        # result is reserved, not filled (which would add 2 GiB to the peak).
        stream = (2**31 - 1).to_bytes(4, "little") + b"\xff" * 8
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        with self.assertRaises(vudo.RunFailedError):
            vudo.expand(stream)
        grown_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
        self.assertLess(grown_kib, 1024 * 1024)

    def test_files_that_cannot_be_used_raise_file_error_an_os_error(self):
        missing = os.path.join(self.folder, "missing.vudo")
        into_missing = os.path.join(missing, "x.vudo")
        # Each: the call, the file it names, the errno the system gave.
        cases = {
            "missing file": (lambda: vudo.expand_from_file(missing), missing, errno.ENOENT),
            "a directory": (lambda: vudo.expand_from_file(self.folder), self.folder, errno.EISDIR),
            "no such folder": (lambda: vudo.compress_to_file(b"abc", into_missing), into_missing, errno.ENOENT),
            "a directory to write": (lambda: vudo.compress_to_file(b"abc", self.folder), self.folder, errno.EISDIR),
        }
        for name, (call, path, number) in cases.items():
            with self.subTest(name):
                with self.assertRaises(OSError) as caught:
                    call()
                e = caught.exception
                self.assertIsInstance(e, vudo.FileFailedError)
                self.assertIsInstance(e, vudo.Error)
                self.assertEqual(e.code, vudo.FILE_FAILED)
                self.assertEqual((e.errno, e.filename, e.strerror), (number, path, os.strerror(number)))
                self.assertIn(f"{path}: ", str(e))
                self.assertIn(os.strerror(number), str(e))

    def test_an_input_of_2_gib_is_refused_before_any_copy(self):
        # 2**31 bytes of untouched anonymous memory: a copy would add 2 GiB
        # to the peak.
        huge = mmap.mmap(-1, 2**31)
        path = os.path.join(self.folder, "never.vudo")
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        for name, call in {
            "compress": lambda: vudo.compress(huge),
            "compress a view": lambda: vudo.compress(memoryview(huge)),
            "expand": lambda: vudo.expand(huge),
            "compress_to_file": lambda: vudo.compress_to_file(huge, path),
        }.items():
            with self.subTest(name):
                with self.assertRaises(ValueError) as caught:
                    call()
                self.assertIn("2147483647", str(caught.exception))
        grown_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
        self.assertLess(grown_kib, 64 * 1024)
        self.assertFalse(os.path.exists(path))
        huge.close()

    def test_non_bytes_input_is_a_type_error(self):
        with self.assertRaises(TypeError):
            vudo.compress("text, not bytes")

    def test_every_public_function_has_type_hints_that_resolve(self):
        for name in ("compress", "expand", "compress_to_file", "expand_from_file", "compress_bound"):
            with self.subTest(name):
                hints = typing.get_type_hints(getattr(vudo, name))
                self.assertIn("return", hints)
                self.assertGreaterEqual(len(hints), 2)


PACKAGE = os.path.dirname(os.path.abspath(vudo.__file__))
SOURCE = os.path.dirname(PACKAGE)


class Loading(unittest.TestCase):
    """The documented ways of finding the library, each in a fresh interpreter
    with a copy of the package: beside it, VUDO_LIBRARY, the loader's path,
    none of them; and the package as pip installs it."""

    def setUp(self):
        self.library = os.environ.get("VUDO_LIBRARY")
        if not self.library:
            self.skipTest("VUDO_LIBRARY is not set, so there is no known library to copy")
        self.folder = tempfile.mkdtemp()
        self.modules = os.path.join(self.folder, "modules")
        self.lib = os.path.join(self.folder, "lib")
        os.mkdir(self.lib)
        shutil.copy(self.library, os.path.join(self.lib, "libvudo.so.1"))

    def tearDown(self):
        shutil.rmtree(self.folder)

    def run_python(self, env):
        env = dict(env, PYTHONDONTWRITEBYTECODE="1")
        return subprocess.run(
            [sys.executable, "-c", "import vudo; print(vudo.expand(vudo.compress(b'ok')).decode())"],
            cwd=self.modules,
            env=env,
            capture_output=True,
            text=True,
        )

    def test_each_way_of_finding_the_library(self):
        plain = {k: v for k, v in os.environ.items() if k not in ("VUDO_LIBRARY", "LD_LIBRARY_PATH")}
        beside = os.path.join(self.modules, "vudo", "libvudo.so.1")
        cases = {
            "beside the module": (plain, beside),
            "VUDO_LIBRARY": (dict(plain, VUDO_LIBRARY=os.path.join(self.lib, "libvudo.so.1")), None),
            "the loader's path": (dict(plain, LD_LIBRARY_PATH=self.lib), None),
        }
        for name, (env, copy_to) in cases.items():
            with self.subTest(name):
                shutil.rmtree(self.modules, ignore_errors=True)
                shutil.copytree(PACKAGE, os.path.join(self.modules, "vudo"))
                if copy_to:
                    shutil.copy(self.library, copy_to)
                result = self.run_python(env)
                self.assertEqual(result.stdout.strip(), "ok", result.stderr)

    def test_no_library_or_a_wrong_one_is_an_import_error_that_says_what_to_do(self):
        shutil.copytree(PACKAGE, os.path.join(self.modules, "vudo"))
        plain = {k: v for k, v in os.environ.items() if k not in ("VUDO_LIBRARY", "LD_LIBRARY_PATH")}
        wrong = os.path.join(self.folder, "no-such-libvudo.so")
        cases = {
            "none found": (plain, ["VUDO_LIBRARY", "beside this module", "LD_LIBRARY_PATH"]),
            "a wrong VUDO_LIBRARY": (dict(plain, VUDO_LIBRARY=wrong), [f"VUDO_LIBRARY={wrong}"]),
        }
        for name, (env, phrases) in cases.items():
            with self.subTest(name):
                result = self.run_python(env)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("ImportError: vudo: ", result.stderr)
                for phrase in phrases:
                    self.assertIn(phrase, result.stderr)

    def test_pip_installs_the_package(self):
        pip = subprocess.run([sys.executable, "-m", "pip", "--version"], capture_output=True)
        if pip.returncode != 0:
            self.skipTest("pip is not available to this python")
        # Offline: the build needs nothing from an index.
        result = subprocess.run(
            [sys.executable, "-m", "pip", "install", "--no-index", "--no-deps", "--no-cache-dir", "--quiet",
             "--target", self.modules, SOURCE],
            capture_output=True,
            text=True,
            env=dict(os.environ, PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_ROOT_USER_ACTION="ignore"),
        )
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.exists(os.path.join(self.modules, "vudo", "py.typed")))
        result = self.run_python(dict(os.environ, VUDO_LIBRARY=os.path.join(self.lib, "libvudo.so.1")))
        self.assertEqual(result.stdout.strip(), "ok", result.stderr)


if __name__ == "__main__":
    unittest.main()
