#!/usr/bin/env python3
"""Writes the seed corpora of the round-trip and mutation fuzz targets.

fuzz/corpus/roundtrip/ gets small raw inputs of the kinds the compressor
meets (text, records, runs, noise), and fuzz/corpus/stream_compress/ the
same inputs behind the control bytes of the compressor object's target
(level, threads, piece sizes); fuzz/corpus/mutate/, fuzz/corpus/expand/
and fuzz/corpus/piece_expand/ get valid streams: those inputs compressed by the
library itself, plus a few hand-made streams whose block shapes the
compressor does not write (single-code tables, a zero code count, matches at
distance 2 only, full 8/9-bit tables and minimal tables in one-code blocks).

    python3 fuzz/make_seeds.py build/libvudo.so

Everything is deterministic, so rerunning rewrites the same files.
"""
import ctypes
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def raw_inputs():
    rng = random.Random(20261222)
    words = b"the of and window block stream match literal code huffman bytes".split()
    text = b" ".join(rng.choice(words) for _ in range(220))[:1200]
    records = b"".join(
        i.to_bytes(4, "little") + (i * 3 // 2).to_bytes(4, "little") + bytes([rng.randrange(64), 0xCD, 0xAB, 0])
        for i in range(48)
    )
    runs = b"a" * 300 + b"b" + b"\0" * 40 + bytes(range(16)) * 6
    noise = bytes(rng.randrange(256) for _ in range(200))
    return {
        "empty": b"",
        "one": b"x",
        "text": text,
        "records": records,
        "runs": runs,
        "noise": noise,
    }


class Bits:
    """Most significant bit first, as the stream packs them."""

    def __init__(self):
        self.bits = []

    def put(self, width, value):
        self.bits += [(value >> i) & 1 for i in reversed(range(width))]
        return self

    def stream(self, header):
        padded = self.bits + [0] * (-len(self.bits) % 8)
        body = bytes(int("".join(map(str, padded[i:i + 8])), 2) for i in range(0, len(padded), 8))
        return (header & 0xFFFFFFFF).to_bytes(4, "little") + body


def single_code_block(bits, count, symbol, distance_symbol=0):
    return bits.put(16, count).put(5, 0).put(5, 0).put(9, 0).put(9, symbol).put(4, 0).put(4, distance_symbol)


def full_table_block(bits, literal):
    # Length codes 10 and 11 (code lengths 8 and 9) of one bit each; symbols
    # 0 and 1 of length 8, the other 508 of length 9; distance symbols 0 and 1
    # of one bit each; then one literal.
    bits.put(16, 1).put(5, 12).put(9, 0).put(2, 3).put(12, 0).put(3, 1).put(3, 1)
    bits.put(9, 510).put(2, 0)
    for _ in range(508):
        bits.put(1, 1)
    bits.put(4, 2).put(3, 1).put(3, 1)
    if literal < 2:
        return bits.put(8, literal)
    return bits.put(9, 4 + literal - 2)


def minimal_table_block(bits, literal):
    # Length codes in single-code form (all code lengths 1, no bits each),
    # symbols 0 and 1 of one bit, distance symbols 0 and 1 of one bit, then
    # one literal: the fewest bits that make the decoder build every table.
    bits.put(16, 1).put(5, 0).put(5, 3).put(9, 2).put(4, 2).put(3, 1).put(3, 1)
    return bits.put(1, literal & 1)


def crafted_streams():
    out = {}
    b = Bits()
    single_code_block(b, 1, ord("q"))
    single_code_block(b, 0, 509, 0)  # a count of 0: 65536 matches of 256
    out["zero_count"] = b.stream(3000)
    b = Bits()
    single_code_block(b, 2, ord("w"))
    single_code_block(b, 0, 509, 1)  # matches at distance 2, copied byte by byte
    out["distance_two"] = b.stream(70000)
    b = Bits()
    for literal in (ord("f"), 1, 200):
        full_table_block(b, literal)
    out["full_tables"] = b.stream(3)
    b = Bits()
    for literal in (1, 0, 0, 1, 1):
        minimal_table_block(b, literal)
    out["minimal_tables"] = b.stream(5)
    out["abcabcabc"] = bytes.fromhex("09 00 00 00 00 04 28 05 30 41 37 91 70 21 B0")
    return out


def stream_compress_seeds(raws):
    """The compressor object's runs: six control bytes, then the input.

    Level, threads and copies, the largest pieces of input and of room (as
    powers of two), an abandoned first stream, the pieces' seed.
    """
    runs = {
        "empty-level-6-bytes": (bytes([5, 0, 0x00, 0, 1, 0]), "empty"),
        "one-level-1": (bytes([0, 0, 0x33, 0, 2, 0]), "one"),
        "text-level-6-bytes-in-room-7": (bytes([5, 0, 0x30, 0, 3, 0]), "text"),
        "text-level-9-x16-big-pieces-3-threads": (bytes([8, 0x3E, 0xCE, 0, 4, 0]), "text"),
        "records-level-4-x8-abandoned": (bytes([3, 0x1D, 0x77, 0x85, 5, 0]), "records"),
        "runs-level-6-x4-2-threads": (bytes([5, 0x0D, 0xAB, 0, 6, 0]), "runs"),
        "noise-level-8-bytes-out": (bytes([7, 0x02, 0x0C, 0x81, 7, 0]), "noise"),
        "text-level-2-x500-3-threads-two-chunks": (bytes([1, 0xFE, 0xCE, 0, 8, 0]), "text"),
        "records-level-7-x256-2-threads-abandoned": (bytes([6, 0xBD, 0xBB, 0x83, 9, 0]), "records"),
    }
    return {name: control + raws[raw] for name, (control, raw) in runs.items()}


def compress(lib, data):
    cap = len(data) * 2 + 1024
    out = ctypes.create_string_buffer(cap)
    in_len = ctypes.c_int32(len(data))
    out_len = ctypes.c_int32(cap)
    n = lib.CompressIt(data, out, ctypes.byref(in_len), ctypes.byref(out_len))
    if n < 0:
        raise SystemExit("CompressIt failed with %d" % n)
    return out.raw[:n]


def write_all(directory, files):
    os.makedirs(directory, exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: make_seeds.py path/to/libvudo.so")
    lib = ctypes.CDLL(sys.argv[1])
    lib.CompressIt.restype = ctypes.c_int32
    raws = raw_inputs()
    write_all(os.path.join(HERE, "corpus", "roundtrip"), raws)
    write_all(os.path.join(HERE, "corpus", "stream_compress"), stream_compress_seeds(raws))
    streams = {name + ".vudo": compress(lib, data) for name, data in raws.items()}
    streams.update(crafted_streams())
    write_all(os.path.join(HERE, "corpus", "mutate"), streams)
    # The expansion target starts from the same valid streams, so that it
    # reaches past the first block's tables from the first run; but not from
    # the bombs: it takes any header, and a bomb's body under a header of
    # 2^31 - 1 costs seconds per run, which would starve the search.
    bombs = ("zero_count", "distance_two")
    write_all(os.path.join(HERE, "corpus", "expand"), {k: v for k, v in streams.items() if k not in bombs})
    # The expander object's target: the same streams behind a byte that
    # takes them as they are and 8 bytes that seed the cuts; and a few runs
    # of the synthesizer, valid (1) and with each defect (3, 5, ...).
    pieces = {k: bytes([0]) + bytes(range(1, 9)) + v for k, v in streams.items() if k not in bombs}
    for kind in range(9):
        pieces["synth%d" % kind] = bytes([2 * kind + 1]) + bytes(range(kind, kind + 8)) + bytes(range(64))
    write_all(os.path.join(HERE, "corpus", "piece_expand"), pieces)


if __name__ == "__main__":
    main()
