export PATH="$PWD/build/tools:$PATH"   # the build's vudo, unvudo and vudocat
cd "$(mktemp -d)" && cp "$OLDPWD/README.md" notes.txt   # a file to try it on
vudo notes.txt                # writes notes.txt.vudo and keeps notes.txt
vudo -l notes.txt.vudo        # compressed size, expanded size, ratio, name
vudo -t notes.txt.vudo        # decodes without writing: 0 if the stream is whole (no checksum)
vudo -d -f notes.txt.vudo     # expands it back to notes.txt, replacing it
vudo -c notes.txt | vudo -d >copy.txt   # through a pipe
vudocat notes.txt.vudo | wc -l   # expands to standard output, as vudo -dc
vudo -v --rm copy.txt         # replaces copy.txt by copy.txt.vudo, with the ratio and speed
