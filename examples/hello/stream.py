import vudo

with vudo.open("notes.vudo", "wb") as f:  # compressed at close
    for i in range(1000):
        f.write(b"note %d: the notes repeat themselves\n" % i)
with vudo.open("notes.vudo") as f:  # in fixed memory, whatever the size
    print(sum(1 for line in f), "lines")

expander = vudo.Expander()
with open("notes.vudo", "rb") as f:
    pieces = [expander.expand(block) for block in iter(lambda: f.read(1024), b"")]
print(sum(map(len, pieces)), "bytes in", len(pieces), "pieces, complete:", expander.eof)
