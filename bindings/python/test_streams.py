"""Tests of the streams of the Python bindings: vudo.open(), Compressor,
Expander, python -m vudo, and the package pip builds. Run from this folder:

    VUDO_LIBRARY=/path/to/libvudo.so python3 -m unittest -v test_streams
"""

import io
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vudo  # noqa: E402
from test_vudo import INPUTS, text  # noqa: E402

PACKAGE = os.path.dirname(os.path.abspath(vudo.__file__))
SOURCE = os.path.dirname(PACKAGE)
REPOSITORY = os.path.dirname(os.path.dirname(SOURCE))

# Inputs that cross the library's pieces and blocks, beside the small ones.
STREAMED = dict(INPUTS, lines=b"".join(b"line %d of the notes, which repeat\n" % (i % 97) for i in range(20_000)))


def pieces(data, cut):
    """data cut by cut(i), the size of the i-th piece."""
    out, pos, i = [], 0, 0
    while pos < len(data):
        n = cut(i)
        out.append(data[pos : pos + n])
        pos += n
        i += 1
    return out


_rng = random.Random(5)
_random_sizes = [_rng.randint(1, 20_000) for _ in range(4096)]
# How inputs and streams are cut: one byte, primes, around 8 KiB, random.
SPLITS = {
    "1 byte": lambda i: 1,
    "primes 7 and 13": lambda i: (7, 13)[i % 2],
    "8191": lambda i: 8191,
    "8192": lambda i: 8192,
    "8193": lambda i: 8193,
    "random": lambda i: _random_sizes[i % len(_random_sizes)],
    "whole": lambda i: 2**31,
}


def outcome(call):
    """What a call gives: its bytes, or the kind of error it raised."""
    try:
        return call()
    except (vudo.RunFailedError, ValueError) as e:
        return type(e)


class InAFolder(unittest.TestCase):
    """A test with a temporary folder of its own, removed after it."""

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)


class OpenForReading(InAFolder):
    def setUp(self):
        super().setUp()
        self.path = os.path.join(self.folder, "data.vudo")

    def stored(self, stream):
        with open(self.path, "wb") as f:
            f.write(stream)
        return self.path

    def test_every_read_size_gives_the_input_back(self):
        for name, data in STREAMED.items():
            path = self.stored(vudo.compress(data))
            for size in (1, 7, 8192, -1):
                if size == 1 and len(data) > 100_000:
                    continue
                for how in ("read", "read1", "readinto"):
                    with self.subTest(name, size=size, how=how):
                        got = bytearray()
                        with vudo.open(path) as f:
                            while True:
                                if how == "readinto":
                                    room = bytearray(max(size, 1) if size > 0 else 65536)
                                    n = f.readinto(room)
                                    piece = room[:n]
                                else:
                                    piece = getattr(f, how)(size)
                                if size > 0:
                                    self.assertLessEqual(len(piece), size)
                                if not piece:
                                    break
                                got += piece
                            self.assertEqual(f.read(), b"")
                        self.assertEqual(bytes(got), data)

    def test_lines_come_through_readline_iteration_and_text_mode(self):
        data = STREAMED["lines"] + b"a last line without its end"
        path = self.stored(vudo.compress(data))
        lines = data.splitlines(keepends=True)
        with vudo.open(path) as f:
            self.assertEqual(list(f), lines)
        with vudo.open(path) as f:
            self.assertEqual(f.readline(), lines[0])
            self.assertEqual(f.readline(4), lines[1][:4])
            self.assertEqual(f.readline(), lines[1][4:])
            self.assertEqual(f.readlines(), lines[2:])
        with vudo.open(path, "rt", encoding="ascii") as f:
            self.assertEqual(f.read(), data.decode("ascii"))
        with vudo.open(path, "r") as f:
            self.assertIsInstance(f, vudo.VudoFile)

    def test_a_file_object_is_read_from_where_it_stands_and_left_open(self):
        data = INPUTS["text"]
        source = io.BytesIO(b"a prefix" + vudo.compress(data))
        source.seek(len(b"a prefix"))
        with vudo.open(source) as f:
            self.assertEqual(f.read(), data)
            self.assertFalse(hasattr(f, "name"))
        self.assertFalse(source.closed)
        with open(self.stored(vudo.compress(data)), "rb") as raw:
            with vudo.open(raw) as f:
                self.assertEqual(f.name, self.path)
                self.assertEqual(f.read(), data)
            self.assertFalse(raw.closed)

    def test_data_after_the_stream_raises_at_the_read_that_reaches_the_end(self):
        data = INPUTS["text"]
        for trailing in (b"x", b"\0" * 7, b"more data" * 10_000, vudo.compress(b"a second stream")):
            with self.subTest(trailing=trailing[:10]):
                path = self.stored(vudo.compress(data) + trailing)
                with vudo.open(path) as f:
                    self.assertEqual(f.read(len(data)), data)
                    with self.assertRaisesRegex(ValueError, f"^{re.escape(path)}: {len(trailing)} bytes after the end"):
                        f.read()
                with vudo.open(path) as f:
                    with self.assertRaises(ValueError):
                        f.read()

    def test_a_cut_stream_raises_at_the_read_that_finds_the_end(self):
        data = INPUTS["text"]
        packed = vudo.compress(data)
        for cut in (0, 3, 4, 5, len(packed) // 2, len(packed) - 1):
            with self.subTest(cut=cut):
                path = self.stored(packed[:cut])
                got = bytearray()
                with vudo.open(path) as f:
                    with self.assertRaises(vudo.RunFailedError) as caught:
                        while True:
                            piece = f.read(1000)
                            self.assertTrue(piece)
                            got += piece
                self.assertEqual(str(caught.exception), f"{path}: corrupt or truncated data")
                self.assertEqual(bytes(got), data[: len(got)])

    def test_a_damaged_stream_reads_as_expand_gives_it(self):
        # No checksum: damage may raise or give other bytes; either way the
        # file and the one-shot function agree.
        packed = vudo.compress(INPUTS["text"][:20_000])
        rng = random.Random(7)
        damaged = [b"\x64\x00\x00\x00" + b"\xff" * 8]
        for _ in range(60):
            stream = bytearray(packed)
            for _ in range(rng.randint(1, 3)):
                stream[rng.randrange(4, len(stream))] ^= 1 << rng.randrange(8)
            damaged.append(bytes(stream))
        raised = 0
        for i, stream in enumerate(damaged):
            with self.subTest(i):
                expected = outcome(lambda: vudo.expand(stream))
                raised += not isinstance(expected, bytes)

                def through_open():
                    with vudo.open(io.BytesIO(stream)) as f:
                        return b"".join(iter(lambda: f.read(333), b""))

                self.assertEqual(outcome(through_open), expected)
        self.assertGreater(raised, 10)

    def test_the_file_says_what_it_is_and_refuses_what_it_is_not(self):
        path = self.stored(vudo.compress(b"abc"))
        f = vudo.open(path)
        self.assertIsInstance(f, io.BufferedIOBase)
        self.assertEqual((f.readable(), f.writable(), f.seekable()), (True, False, False))
        self.assertEqual((f.name, f.mode, f.closed), (path, "rb", False))
        with self.assertRaises(io.UnsupportedOperation):
            f.write(b"x")
        with self.assertRaises(OSError):
            f.seek(0)
        f.close()
        self.assertTrue(f.closed)
        f.close()
        for call in (f.read, f.readline, f.readable, lambda: f.readinto(bytearray(1))):
            with self.assertRaises(ValueError):
                call()
        with self.assertRaises(ValueError):
            vudo.open(path, size=3)


class OpenForWriting(InAFolder):
    def setUp(self):
        super().setUp()
        self.path = os.path.join(self.folder, "data.vudo")

    def stored(self):
        with open(self.path, "rb") as f:
            return f.read()

    def test_writes_in_pieces_give_the_stream_of_compress(self):
        for name, data in STREAMED.items():
            for split in ("1 byte", "primes 7 and 13", "8192", "random", "whole"):
                if split == "1 byte" and len(data) > 10_000:
                    continue
                for size in (len(data), None):
                    with self.subTest(name, split=split, size=size):
                        with vudo.open(self.path, "wb", size=size) as f:
                            for piece in pieces(data, SPLITS[split]):
                                self.assertEqual(f.write(piece), len(piece))
                        self.assertEqual(self.stored(), vudo.compress(data))

    def test_other_levels_and_threads_write_streams_that_expand_back(self):
        data = STREAMED["lines"]
        for level, threads, size in ((1, 1, len(data)), (9, 2, None), (6, 4, len(data))):
            with self.subTest(level=level, threads=threads, size=size):
                with vudo.open(self.path, "wb", level=level, threads=threads, size=size) as f:
                    f.write(memoryview(data))
                self.assertEqual(self.stored(), vudo.compress(data, level))
                self.assertEqual(vudo.expand(self.stored()), data)

    def test_a_declared_size_not_met_raises_wrong_size(self):
        # more: at the write that passes it (and again at every later call,
        # close too); fewer: at close, which still closes the file.
        f = vudo.open(self.path, "wb", size=10)
        f.write(b"12345")
        with self.assertRaisesRegex(vudo.WrongSizeError, "6 bytes more than the 10 declared"):
            f.write(b"678901")
        for call in (lambda: f.write(b"6"), f.close):
            with self.assertRaises(vudo.WrongSizeError):
                call()
        self.assertTrue(f.closed)
        f = vudo.open(self.path, "wb", size=10)
        f.write(b"123456789")
        with self.assertRaisesRegex(vudo.WrongSizeError, "finished after 9 of the 10 bytes declared") as caught:
            f.close()
        self.assertIsInstance(caught.exception, ValueError)
        self.assertEqual(caught.exception.code, vudo.WRONG_SIZE)
        self.assertTrue(f.closed)
        for size, error in ((-1, ValueError), (2**31, ValueError), ("1", TypeError), (1.0, TypeError)):
            with self.subTest(size=size):
                with self.assertRaises(error):
                    vudo.open(self.path, "wb", size=size)

    def test_a_file_object_is_written_and_left_open(self):
        data = INPUTS["text"]
        for size in (len(data), None):
            with self.subTest(size=size):
                target = io.BytesIO()
                target.write(b"before")
                with vudo.open(target, "wb", size=size) as f:
                    f.write(data)
                    self.assertEqual(f.mode, "wb")
                    self.assertEqual((f.readable(), f.writable(), f.seekable()), (False, True, False))
                    with self.assertRaises(io.UnsupportedOperation):
                        f.read()
                self.assertFalse(target.closed)
                self.assertEqual(target.getvalue(), b"before" + vudo.compress(data))

    def test_modes_x_and_text_work_and_a_and_others_are_refused(self):
        with vudo.open(self.path, "xb") as f:
            f.write(b"once")
        with self.assertRaises(FileExistsError):
            vudo.open(self.path, "x")
        with vudo.open(self.path, "wt", encoding="utf-8") as f:
            f.write("text, \u00e9\n")
        self.assertEqual(vudo.expand(self.stored()), "text, \u00e9\n".encode("utf-8"))
        with self.assertRaisesRegex(ValueError, "appended to another is never read"):
            vudo.open(self.path, "ab")
        for mode in ("rw", "rbb", "", "rbt", "r+", "q"):
            with self.subTest(mode=mode):
                with self.assertRaises(ValueError):
                    vudo.open(self.path, mode)
        with self.assertRaises(ValueError):
            vudo.open(self.path, "rb", encoding="utf-8")
        with self.assertRaises(TypeError):
            vudo.open(3.5)
        self.assertEqual(vudo.expand(self.stored()), "text, \u00e9\n".encode("utf-8"))


class StreamingObjects(unittest.TestCase):
    def test_a_compressor_writes_the_stream_of_compress_for_every_split(self):
        for name, data in STREAMED.items():
            exact = vudo.compress(data)
            for split, cut in SPLITS.items():
                if split == "1 byte" and len(data) > 10_000:
                    continue
                with self.subTest(name, split=split):
                    compressor = vudo.Compressor(len(data))
                    kind = bytearray if split == "random" else memoryview if split == "8193" else bytes
                    out = [compressor.compress(kind(piece)) for piece in pieces(data, cut)]
                    out.append(compressor.flush())
                    self.assertEqual(b"".join(out), exact)
                    self.assertEqual(compressor.flush(), b"")
            with self.subTest(name, level=1):
                compressor = vudo.Compressor(len(data), level=1, threads=2)
                stream = b"".join(compressor.compress(p) for p in pieces(data, SPLITS["8193"])) + compressor.flush()
                self.assertEqual(stream, vudo.compress(data, 1))

    def test_an_expander_gives_what_expand_gives_for_every_split_and_output_limit(self):
        for name, data in STREAMED.items():
            stream = vudo.compress(data)
            for split, cut in SPLITS.items():
                if split == "1 byte" and len(stream) > 10_000:
                    continue
                for max_length in (-1, 1, 8192, 100_000):
                    if max_length == 1 and len(data) > 10_000:
                        continue
                    with self.subTest(name, split=split, max_length=max_length):
                        expander = vudo.Expander()
                        out = []
                        for piece in pieces(stream, cut):
                            # Any bytes-like piece: a writable one is used in place.
                            kind = bytearray if split == "random" else memoryview if split == "8193" else bytes
                            out.append(expander.expand(kind(piece), max_length))
                            while expander.unconsumed_tail or not expander.needs_input and not expander.eof:
                                if max_length > 0:
                                    self.assertLessEqual(len(out[-1]), max_length)
                                out.append(expander.expand(expander.unconsumed_tail, max_length))
                        out.append(expander.flush())
                        self.assertEqual(b"".join(out), data)
                        self.assertTrue(expander.eof)
                        self.assertEqual(expander.unused_data, b"")

    def test_eof_unused_data_and_unconsumed_tail_tell_where_the_stream_ended(self):
        data = INPUTS["text"]
        stream = vudo.compress(data)
        expander = vudo.Expander()
        self.assertEqual((expander.eof, expander.unused_data, expander.unconsumed_tail), (False, b"", b""))
        self.assertTrue(expander.needs_input)
        self.assertIsNone(expander.size)
        self.assertEqual(expander.expand(stream[:3]), b"")
        self.assertIsNone(expander.size)
        first = expander.expand(stream[3:1000])
        self.assertEqual(expander.size, len(data))
        self.assertEqual((expander.eof, expander.unconsumed_tail, expander.needs_input), (False, b"", True))
        part = expander.expand(stream[1000:] + b"after", 10)
        self.assertEqual(len(part), 10)
        self.assertFalse(expander.needs_input)
        self.assertTrue(expander.unconsumed_tail.endswith(b"after"))
        rest = expander.expand(expander.unconsumed_tail)
        self.assertEqual(first + part + rest, data)
        self.assertEqual((expander.eof, expander.unused_data, expander.unconsumed_tail), (True, b"after", b""))
        self.assertEqual(expander.expand(b" and more"), b"")
        self.assertEqual(expander.unused_data, b"after and more")
        self.assertEqual(expander.flush(), b"")

    def test_an_expander_fails_for_a_cut_or_damaged_stream_and_stays_failed(self):
        stream = vudo.compress(INPUTS["text"])
        cases = {
            "cut in the middle": stream[: len(stream) // 2],
            "cut in the header": stream[:2],
            "damaged": b"\x64\x00\x00\x00" + b"\xff" * 8,
        }
        for name, piece in cases.items():
            with self.subTest(name):
                expander = vudo.Expander()
                with self.assertRaises(vudo.RunFailedError):
                    expander.expand(piece)
                    expander.flush()
                self.assertFalse(expander.eof)
                with self.assertRaises(vudo.RunFailedError):
                    expander.expand(stream)

    def test_an_empty_stream_ends_with_its_zero_bytes_or_at_flush(self):
        for stream in (vudo.compress(b""), b"\0\0\0\0", (-5).to_bytes(4, "little", signed=True)):
            with self.subTest(stream=stream):
                expander = vudo.Expander()
                self.assertEqual(expander.expand(stream) + expander.flush(), b"")
                self.assertTrue(expander.eof)
                self.assertEqual(expander.unused_data, b"")

    def test_a_compressor_refuses_more_or_fewer_bytes_than_declared(self):
        compressor = vudo.Compressor(10)
        compressor.compress(b"12345")
        with self.assertRaisesRegex(vudo.WrongSizeError, "6 bytes more than the 10 declared"):
            compressor.compress(b"678901")
        for call in (lambda: compressor.compress(b"6"), compressor.flush):
            with self.assertRaises(vudo.WrongSizeError):
                call()
        compressor = vudo.Compressor(10)
        compressor.compress(b"123456789")
        with self.assertRaisesRegex(vudo.WrongSizeError, "finished after 9 of the 10 bytes declared"):
            compressor.flush()
        compressor = vudo.Compressor(3)
        self.assertEqual(compressor.compress(b"abc") + compressor.flush(), vudo.compress(b"abc"))
        with self.assertRaisesRegex(ValueError, "already finished"):
            compressor.compress(b"d")
        arguments = {
            "size below 0": ((-1,), ValueError),
            "size of 2**31": ((2**31,), ValueError),
            "level 0": ((1, 0), ValueError),
            "level 10": ((1, 10), ValueError),
            "threads -1": ((1, 6, -1), ValueError),
            "threads 257": ((1, 6, 257), ValueError),
            "size as text": (("1",), TypeError),
            "level True": ((1, True), TypeError),
        }
        for name, (args, error) in arguments.items():
            with self.subTest(name):
                with self.assertRaises(error):
                    vudo.Compressor(*args)

    def test_expanded_size_is_what_the_header_announces(self):
        cases = {
            "text": (vudo.compress(INPUTS["text"]), len(INPUTS["text"])),
            "empty": (vudo.compress(b""), 0),
            "a header alone": ((2**31 - 1).to_bytes(4, "little"), 2**31 - 1),
            "negative": ((-1).to_bytes(4, "little", signed=True), 0),
            "bytearray": (bytearray(b"\x10\x00\x00\x00rest"), 16),
        }
        for name, (stream, size) in cases.items():
            with self.subTest(name):
                self.assertEqual(vudo.expanded_size(stream), size)
        with self.assertRaisesRegex(ValueError, "3 given"):
            vudo.expanded_size(b"\x10\x00\x00")

    def test_the_version_is_the_headers(self):
        with open(os.path.join(REPOSITORY, "include", "vudo.h"), encoding="utf-8") as f:
            version = re.search(r'#define VUDO_VERSION_STRING "([^"]+)"', f.read()).group(1)
        self.assertEqual(vudo.__version__, version)


class Threads(unittest.TestCase):
    def test_objects_on_threads_at_once_each_give_their_own_stream(self):
        # Eight threads at once, each with its own objects over different
        # data: a Compressor, a file written through open(), an Expander
        # and a file read.
        inputs = [text(60_000 + 7919 * i) + bytes([i]) * 5000 for i in range(8)]
        results = [None] * len(inputs)
        start = threading.Barrier(len(inputs))

        def work(i):
            data = inputs[i]
            stream = vudo.compress(data)
            start.wait()
            compressor = vudo.Compressor(len(data), threads=1 + i % 3)
            made = b"".join(compressor.compress(p) for p in pieces(data, SPLITS["random"])) + compressor.flush()
            target = io.BytesIO()
            with vudo.open(target, "wb", size=len(data)) as f:
                for p in pieces(data, SPLITS["primes 7 and 13"]):
                    f.write(p)
            written = target.getvalue()
            expander = vudo.Expander()
            expanded = b"".join(expander.expand(p, 5000) + expander.expand(expander.unconsumed_tail)
                                for p in pieces(stream, SPLITS["8193"])) + expander.flush()
            with vudo.open(io.BytesIO(stream)) as f:
                read = b"".join(iter(lambda: f.read(777), b""))
            results[i] = (made, written, expanded, read)

        threads = [threading.Thread(target=work, args=(i,)) for i in range(len(inputs))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for i, data in enumerate(inputs):
            with self.subTest(i):
                exact = vudo.compress(data)
                self.assertEqual(results[i], (exact, exact, data, data))


def run_python(args, **kwargs):
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
    env["PYTHONPATH"] = SOURCE
    return subprocess.run([sys.executable] + args, env=env, capture_output=True, **kwargs)


class CommandLine(InAFolder):
    def path(self, name):
        return os.path.join(self.folder, name)

    def test_files_compress_beside_themselves_and_expand_back(self):
        data = STREAMED["lines"]
        for flag, level in ((None, 6), ("--fast", 1), ("--best", 9), ("-3", 3)):
            with self.subTest(flag=flag):
                notes, other = self.path("notes.txt"), self.path("other.bin")
                for name, content in ((notes, data), (other, INPUTS["random"])):
                    with open(name, "wb") as f:
                        f.write(content)
                result = run_python(["-m", "vudo"] + ([flag] if flag else []) + [notes, other])
                self.assertEqual((result.returncode, result.stderr, result.stdout), (0, b"", b""))
                with open(notes + ".vudo", "rb") as f:
                    self.assertEqual(f.read(), vudo.compress(data, level))
                os.remove(notes)
                result = run_python(["-m", "vudo", "-d", notes + ".vudo"])
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                with open(notes, "rb") as f:
                    self.assertEqual(f.read(), data)
                self.assertTrue(os.path.exists(notes + ".vudo"))

    def test_without_files_it_goes_from_stdin_to_stdout(self):
        data = STREAMED["lines"]
        for args in ([], ["-"]):
            with self.subTest(args=args):
                packed = run_python(["-m", "vudo"] + args, input=data)
                self.assertEqual((packed.returncode, packed.stderr), (0, b""))
                self.assertEqual(packed.stdout, vudo.compress(data))
                back = run_python(["-m", "vudo", "-d"] + args, input=packed.stdout)
                self.assertEqual((back.returncode, back.stderr, back.stdout), (0, b"", data))

    def test_failures_go_to_stderr_with_status_1_and_leave_no_output(self):
        bad = self.path("bad.vudo")
        with open(bad, "wb") as f:
            f.write(vudo.compress(INPUTS["text"])[:500])
        plain = self.path("plain.txt")
        with open(plain, "wb") as f:
            f.write(b"plain")
        missing = self.path("missing.txt")
        kept = self.path("bad")
        with open(kept, "wb") as f:
            f.write(b"a file the failed expansion must leave")
        cases = {
            "a missing file": (["-m", "vudo", missing], f"vudo: {missing}: No such file or directory", missing + ".vudo"),
            "a cut stream": (["-m", "vudo", "-d", bad], f"vudo: {bad}: corrupt or truncated data", None),
            "a name without .vudo": (["-m", "vudo", "-d", plain], f"vudo: {plain}: the name does not end in .vudo", None),
        }
        for name, (args, message, output) in cases.items():
            with self.subTest(name):
                result = run_python(args, text=True)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.strip(), message)
                if output:
                    self.assertFalse(os.path.exists(output))
        with open(kept, "rb") as f:
            self.assertEqual(f.read(), b"a file the failed expansion must leave")
        self.assertEqual(sorted(os.listdir(self.folder)), ["bad", "bad.vudo", "plain.txt"])
        damaged = run_python(["-m", "vudo", "-d"], input=b"\x64\x00\x00\x00" + b"\xff" * 8)
        self.assertEqual(damaged.returncode, 1)
        self.assertIn(b"corrupt or truncated data", damaged.stderr)
        usage = run_python(["-m", "vudo", "-d", "--best"], text=True)
        self.assertEqual(usage.returncode, 2)
        self.assertIn("not allowed with", usage.stderr)


# The fixed-memory checks: each in a fresh interpreter, whose peak before is
# small, printing how much a phase grew the peak (KiB).
_BIG = 512 * 2**20
_MEMORY_PRELUDE = f"""
import resource, sys
import vudo
size, path = {_BIG}, sys.argv[1]
piece = bytes(range(256)) * 4096
def peak(): return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
before = peak()
"""
_WRITE = """
with vudo.open(path, "wb", size=size) as out:
    for _ in range(size // len(piece)):
        out.write(piece)
print(peak() - before)
"""
_READ = """
got = 0
with vudo.open(path) as stream:
    while True:
        n = len(stream.read(len(piece)))
        if not n: break
        got += n
print(got, peak() - before)
"""


class Memory(unittest.TestCase):
    def test_a_stream_of_512_mib_goes_through_open_in_fixed_memory(self):
        # Written through open() with a declared size, then read back in
        # 1 MiB pieces: each grows the peak by less than 16 MiB, a
        # thirtieth of the data.
        # (bench/python_peak_memory.py does 2 GiB.)
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        path = os.path.join(folder, "big.vudo")
        written = run_python(["-c", _MEMORY_PRELUDE + _WRITE, path], text=True)
        self.assertEqual(written.returncode, 0, written.stderr)
        self.assertLess(int(written.stdout), 16 * 1024)
        read = run_python(["-c", _MEMORY_PRELUDE + _READ, path], text=True)
        self.assertEqual(read.returncode, 0, read.stderr)
        got, growth = map(int, read.stdout.split())
        self.assertEqual(got, _BIG)
        self.assertLess(growth, 16 * 1024)


class Installing(unittest.TestCase):
    def test_the_wheel_works_in_a_fresh_venv_without_vudo_library(self):
        # pip builds the wheel with the library inside (offline, no index);
        # a new venv installs it and finds the library in the package, with
        # neither VUDO_LIBRARY nor LD_LIBRARY_PATH.
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        venv = os.path.join(folder, "venv")
        made = subprocess.run([sys.executable, "-m", "venv", venv], capture_output=True, text=True)
        if made.returncode != 0:
            self.skipTest(f"python cannot make a virtual environment: {made.stderr.strip()}")
        env = {k: v for k, v in os.environ.items() if k not in ("VUDO_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH")}
        env.update(PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1", PYTHONDONTWRITEBYTECODE="1")
        python = os.path.join(venv, "bin", "python")
        wheels = os.path.join(folder, "wheels")
        built = subprocess.run([python, "-m", "pip", "wheel", "--no-deps", "-w", wheels, SOURCE],
                               capture_output=True, text=True, env=env)
        self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
        (wheel,) = os.listdir(wheels)
        self.assertRegex(wheel, rf"^vudo-{re.escape(vudo.__version__)}-py3-none-linux_[a-z0-9_]+\.whl$")
        installed = subprocess.run([python, "-m", "pip", "install", os.path.join(wheels, wheel)],
                                   capture_output=True, text=True, env=env)
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        check = (
            "import importlib.metadata, os, vudo\n"
            "assert vudo.expand(vudo.compress(b'ok' * 100)) == b'ok' * 100\n"
            "here = os.path.dirname(vudo.__file__)\n"
            "print(os.path.dirname(os.path.abspath(vudo._lib._name)) == here, here.startswith(os.environ['VENV']))\n"
            "print(vudo.__version__ == importlib.metadata.version('vudo'))\n"
        )
        result = subprocess.run([python, "-c", check], capture_output=True, text=True, env=dict(env, VENV=venv),
                                cwd=folder)
        self.assertEqual((result.stdout, result.stderr), ("True True\nTrue\n", ""))
        data = text(50_000)
        packed = subprocess.run([python, "-m", "vudo"], input=data, capture_output=True, env=env, cwd=folder)
        self.assertEqual((packed.returncode, packed.stdout, packed.stderr), (0, vudo.compress(data), b""))
        back = subprocess.run([python, "-m", "vudo", "-d"], input=packed.stdout, capture_output=True, env=env,
                              cwd=folder)
        self.assertEqual((back.returncode, back.stdout, back.stderr), (0, data, b""))


if __name__ == "__main__":
    unittest.main()
