#!/usr/bin/env python3
"""Writes a set of inputs shaped like the Silesia corpus, for vudo_bench.

    bench/make_silesia_like.py OUTDIR [--scale S]

The Silesia files themselves cannot be fetched here, so each kind that
stresses a decoder differently is generated instead, from fixed seeds (the
same bytes on every run and machine, except the tar, which holds this
machine's /usr/include):

  nci       a chemical structure database: connection tables of molecules
            laid out on a hexagonal grid, so atom and bond lines repeat
            with small changes (long matches, as in Silesia's nci)
  osdb      fixed-size binary database records: counters, small integers,
            dates, padded names and amounts
  xml       XML records of a bibliography: deep tags, repeated attribute
            names, text from a word list
  x-ray     a 12-bit grey image in 16-bit little-endian samples: a smooth
            body with noise, few matches and many literals
  headers   a tar of the C and C++ headers under /usr/include, sorted,
            with fixed owners and times
  bible.txt, world192.txt  copied from the shared corpus (large/)

Sizes are about 1/2 to 1 of the Silesia file each kind stands for at scale
1 (about 52 MB together). vudo_bench OUTDIR/* runs them.
"""
import argparse
import io
import os
import random
import shutil
import struct
import sys
import tarfile

MB = 1 << 20


def nci(size, rng):
    elements = ["C"] * 12 + ["N"] * 3 + ["O"] * 3 + ["S", "Cl", "F", "Br", "P"]
    out = io.StringIO()
    serial = 1000
    # Hexagonal grid: neighbours of a lattice point in 2-D depictions.
    steps = [(0.866, 0.5), (0.866, -0.5), (0.0, 1.0), (-0.866, 0.5), (-0.866, -0.5), (0.0, -1.0)]
    body = ""
    while out.tell() < size:
        serial += rng.randint(1, 40)
        out.write(f"{serial}\n  -OEChem-0{rng.randint(1, 9)}0{rng.randint(10, 99)}0{rng.randint(1000, 9999)}2D\n\n")
        if body and rng.random() < 0.35:
            # An analogue of the entry before (the database lists series of
            # them): the same table with one element changed.
            lines = body.split("\n")
            i = rng.randint(1, len(lines) - 2)
            if len(lines[i]) > 32:
                lines[i] = lines[i][:31] + f"{rng.choice(elements):<3}" + lines[i][34:]
            body = "\n".join(lines)
            out.write(body)
            out.write(f"> <NSC>\n{serial}\n\n$$$$\n")
            continue
        atoms = rng.randint(6, 40)
        points = [(0.0, 0.0)]
        bonds = []
        taken = {(0, 0)}
        while len(points) < atoms:
            i = rng.randrange(len(points))
            dx, dy = rng.choice(steps)
            x, y = points[i][0] + dx, points[i][1] + dy
            key = (round(x * 1000), round(y * 1000))
            if key in taken:
                continue
            taken.add(key)
            points.append((x, y))
            bonds.append((i + 1, len(points), 2 if rng.random() < 0.15 else 1))
        b = io.StringIO()
        b.write(f"{atoms:3d}{len(bonds):3d}  0  0  0  0  0  0  0  0999 V2000\n")
        # Most layouts are relaxed off the grid in their last digits.
        jitter = 0.05 if rng.random() < 0.7 else 0.0
        for x, y in points:
            x += rng.uniform(-jitter, jitter)
            y += rng.uniform(-jitter, jitter)
            el = rng.choice(elements)
            b.write(f"{x:10.4f}{y:10.4f}{0:10.4f} {el:<3} 0  0  0  0  0  0  0  0  0  0  0  0\n")
        for a, c, order in bonds:
            b.write(f"{a:3d}{c:3d}{order:3d}  0  0  0  0\n")
        b.write("M  END\n")
        body = b.getvalue()
        out.write(body)
        out.write(f"> <NSC>\n{serial}\n\n$$$$\n")
    return out.getvalue().encode()[:size]


def osdb(size, rng):
    names = ["Smith", "Johnson", "Williams", "Brown", "Jones", "Miller", "Davis", "Garcia", "Wilson", "Moore",
             "Taylor", "Anderson", "Thomas", "Jackson", "White", "Harris", "Martin", "Thompson"]
    cities = ["Springfield", "Riverside", "Franklin", "Greenville", "Bristol", "Clinton", "Fairview", "Salem"]
    out = bytearray()
    key = 0
    day = 730000
    while len(out) < size:
        key += 1
        day += rng.randint(0, 3)
        name = rng.choice(names).encode().ljust(20, b" ")
        city = rng.choice(cities).encode().ljust(16, b"\0")
        out += struct.pack("<IIhhi", key, day, rng.randint(0, 99), rng.randint(-500, 500), rng.randint(0, 1 << 20))
        out += name + city
        out += struct.pack("<dqI", rng.randint(0, 10**6) / 100.0, rng.getrandbits(24), rng.choice([0, 0, 0, 1, 7]))
        out += b"\0" * 8
    return bytes(out[:size])


def xml(size, rng):
    words = ("the of and to in a is that for it as was with be by on not he this are or his from at which but "
             "have an they you were her she there been one all we their has would when if so no what can more "
             "who will out up about into them only some could time these two may first then do any like my now "
             "over such our man me even most made after also did many before must through back years where much "
             "your way well down should because each just those people how too little state good very make world "
             "still own see men work long get here between both life being under never day same another know "
             "while last might us great old year off come since against go came right used take three").split()
    people = [f"{rng.choice(words).capitalize()} {rng.choice(words).capitalize()}" for _ in range(400)]
    journals = [f"{rng.choice(words).capitalize()} {rng.choice(words).capitalize()}" for _ in range(40)]
    tags = ["article", "inproceedings", "book", "incollection", "phdthesis"]
    out = io.StringIO()
    out.write('<?xml version="1.0" encoding="ISO-8859-1"?>\n<!DOCTYPE dblp SYSTEM "dblp.dtd">\n<dblp>\n')
    n = 0
    while out.tell() < size:
        n += 1
        tag = rng.choice(tags)
        title = " ".join(rng.choice(words) for _ in range(rng.randint(4, 12))).capitalize()
        out.write(f'<{tag} mdate="200{rng.randint(0, 9)}-0{rng.randint(1, 9)}-{rng.randint(10, 28)}" '
                  f'key="journals/{rng.choice(words)}/{rng.choice(words).capitalize()}{n % 97}">\n')
        for _ in range(rng.randint(1, 4)):
            out.write(f"<author>{rng.choice(people)}</author>\n")
        out.write(f"<title>{title}.</title>\n<pages>{rng.randint(1, 400)}-{rng.randint(401, 800)}</pages>\n")
        out.write(f"<year>{rng.randint(1970, 2005)}</year>\n<volume>{rng.randint(1, 60)}</volume>\n")
        out.write(f"<journal>{rng.choice(journals)}</journal>\n")
        out.write(f"<number>{rng.randint(1, 12)}</number>\n<ee>db/journals/{rng.choice(words)}/"
                  f"{rng.choice(words)}{n}.html</ee>\n<url>db/journals/{rng.choice(words)}/"
                  f"{rng.choice(words)}{n % 50}.html#{rng.choice(words)}</url>\n</{tag}>\n")
    out.write("</dblp>\n")
    return out.getvalue().encode()[:size]


def xray(size, rng):
    width = 2048
    rows = size // (2 * width)
    out = bytearray()
    prev = [0] * width
    for y in range(rows):
        row = [0] * width
        for x in range(width):
            cx, cy = (x - width / 2) / width, (y - rows / 2) / rows
            body = 2600 - 2200 * (cx * cx + cy * cy) * 2
            base = body if body > 300 else 300
            v = int(0.5 * base + 0.5 * prev[x] + rng.gauss(0, 18))
            row[x] = min(4095, max(0, v))
        prev = row
        out += struct.pack(f"<{width}H", *row)
    return bytes(out)


def headers(size):
    paths = []
    for root, dirs, files in os.walk("/usr/include"):
        dirs.sort()
        for f in sorted(files):
            p = os.path.join(root, f)
            if os.path.isfile(p) and not os.path.islink(p):
                paths.append(p)
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for p in paths:
            if buf.tell() >= size:
                break
            info = tar.gettarinfo(p, arcname=p.lstrip("/"))
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            info.mtime = 1700000000
            info.mode = 0o644
            with open(p, "rb") as f:
                tar.addfile(info, f)
    return buf.getvalue()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("outdir")
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--corpus", default=os.path.join(os.path.dirname(__file__), "..", "..", "shared", "corpus"))
    a = ap.parse_args()
    os.makedirs(a.outdir, exist_ok=True)
    s = a.scale
    made = {
        "nci": nci(int(16 * MB * s), random.Random(1)),
        "osdb": osdb(int(8 * MB * s), random.Random(2)),
        "xml": xml(int(5 * MB * s), random.Random(3)),
        "x-ray": xray(int(8 * MB * s), random.Random(4)),
        "headers.tar": headers(int(10 * MB * s)),
    }
    for name, data in made.items():
        with open(os.path.join(a.outdir, name), "wb") as f:
            f.write(data)
    for name in ("bible.txt", "world192.txt"):
        src = os.path.join(a.corpus, "large", name)
        if not os.path.isfile(src):
            sys.exit(f"make_silesia_like: {src} not found (--corpus DIR)")
        shutil.copyfile(src, os.path.join(a.outdir, name))
    for name in sorted(os.listdir(a.outdir)):
        print(f"{os.path.getsize(os.path.join(a.outdir, name)):10d}  {name}")


if __name__ == "__main__":
    main()
