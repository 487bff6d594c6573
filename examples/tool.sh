export PATH="$PWD/build/tools:$PATH"   # the build's vudo, unvudo and vudocat
vudo notes.txt                # writes notes.txt.vudo and keeps notes.txt
vudo -l notes.txt.vudo        # compressed size, expanded size, ratio, name
vudo -t notes.txt.vudo        # expands without writing: exit status 0 if intact
vudo -d -f notes.txt.vudo     # expands it back to notes.txt, replacing it
vudo -c notes.txt | vudo -d >copy.txt   # through a pipe
vudocat notes.txt.vudo | wc -l   # expands to standard output, as vudo -dc
vudo -v --rm copy.txt         # replaces copy.txt by copy.txt.vudo, with the ratio and speed
