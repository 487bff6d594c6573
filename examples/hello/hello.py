import vudo

message = b"a message, a message, a message that repeats itself"
packed = vudo.compress(message)
assert vudo.expand(packed) == message
print(len(message), "bytes ->", len(packed), "compressed")

vudo.compress_to_file(message, "message.vudo")
print("from the file:", vudo.expand_from_file("message.vudo"))

try:
    vudo.expand(packed[: len(packed) // 2])  # cut short
except vudo.RunFailedError as e:
    print(f"{e} (result code {e.code})")
