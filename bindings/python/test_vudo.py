"""Tests of the Python bindings. Run from this folder:

    VUDO_LIBRARY=/path/to/libvudo.so python3 -m unittest -v test_vudo
"""

import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile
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

    def test_any_bytes_like_input_is_accepted(self):
        data = INPUTS["text"]
        packed = vudo.compress(data)
        for kind in (bytearray, memoryview):
            with self.subTest(kind.__name__):
                self.assertEqual(vudo.compress(kind(data)), packed)
                self.assertEqual(vudo.expand(kind(packed)), data)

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

    def test_bytes_after_the_stream_are_ignored(self):
        data = INPUTS["text"]
        self.assertEqual(vudo.expand(vudo.compress(data) + b"trailing bytes"), data)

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

    def test_files_that_cannot_be_used_raise_file_error(self):
        missing = os.path.join(self.folder, "missing.vudo")
        cases = {
            "missing file": lambda: vudo.expand_from_file(missing),
            "a directory": lambda: vudo.expand_from_file(self.folder),
            "no such folder": lambda: vudo.compress_to_file(b"abc", os.path.join(missing, "x.vudo")),
        }
        for name, call in cases.items():
            with self.subTest(name):
                with self.assertRaises(vudo.FileFailedError) as caught:
                    call()
                self.assertEqual(caught.exception.code, vudo.FILE_FAILED)
                self.assertIsInstance(caught.exception, vudo.Error)
        self.assertIn("missing.vudo", str(caught.exception))

    def test_non_bytes_input_is_a_type_error(self):
        with self.assertRaises(TypeError):
            vudo.compress("text, not bytes")


class Loading(unittest.TestCase):
    """The documented ways of finding the library, each in a fresh interpreter."""

    def run_python(self, folder, env):
        return subprocess.run(
            [sys.executable, "-c", "import vudo; print(vudo.expand(vudo.compress(b'ok')).decode())"],
            cwd=folder,
            env=env,
            capture_output=True,
            text=True,
        )

    def test_library_next_to_the_module(self):
        library = os.environ.get("VUDO_LIBRARY")
        if not library:
            self.skipTest("VUDO_LIBRARY is not set, so there is no known library to copy")
        with tempfile.TemporaryDirectory() as folder:
            shutil.copy(vudo.__file__, folder)
            shutil.copy(library, os.path.join(folder, "libvudo.so.1"))
            env = {k: v for k, v in os.environ.items() if k != "VUDO_LIBRARY"}
            result = self.run_python(folder, env)
            self.assertEqual(result.stdout.strip(), "ok", result.stderr)

    def test_library_on_the_loader_path(self):
        library = os.environ.get("VUDO_LIBRARY")
        if not library:
            self.skipTest("VUDO_LIBRARY is not set, so there is no known library to copy")
        with tempfile.TemporaryDirectory() as folder:
            module_folder = os.path.join(folder, "module")
            library_folder = os.path.join(folder, "lib")
            os.mkdir(module_folder)
            os.mkdir(library_folder)
            shutil.copy(vudo.__file__, module_folder)
            shutil.copy(library, os.path.join(library_folder, "libvudo.so.1"))
            env = {k: v for k, v in os.environ.items() if k != "VUDO_LIBRARY"}
            env["LD_LIBRARY_PATH"] = library_folder
            result = self.run_python(module_folder, env)
            self.assertEqual(result.stdout.strip(), "ok", result.stderr)

    def test_a_wrong_vudo_library_is_an_error(self):
        with tempfile.TemporaryDirectory() as folder:
            shutil.copy(vudo.__file__, folder)
            env = dict(os.environ, VUDO_LIBRARY=os.path.join(folder, "no-such-libvudo.so"))
            result = self.run_python(folder, env)
            self.assertNotEqual(result.returncode, 0)
            self.assertIn("no-such-libvudo.so", result.stderr)


if __name__ == "__main__":
    unittest.main()
