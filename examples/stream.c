/* Expands a stream from standard input to standard output in pieces, in
   fixed memory whatever its size: vudo -c < file | ./stream > copy */
#include <stdio.h>
#include <vudo.h>

int main(void) {
  static unsigned char in[1 << 16], out[1 << 16];
  VudoExpander* expander = VudoExpanderCreate();
  VudoInBuffer from = {in, 0, 0};
  int32_t result = expander ? VUDO_STREAM_GOES_ON : VUDO_RUN_FAILED;
  while (result == VUDO_STREAM_GOES_ON) {
    if (from.pos == from.size) {
      from.size = fread(in, 1, sizeof in, stdin);
      from.pos = 0;
    }
    VudoOutBuffer to = {out, sizeof out, 0};
    /* Last: what in holds is the end of the input (or no more can be read). */
    result = VudoExpand(expander, &from, &to, feof(stdin) || ferror(stdin));
    fwrite(out, 1, to.pos, stdout);
  }
  VudoExpanderFree(expander);
  if (result < 0) fprintf(stderr, "stream: %s\n", VudoResultText(result));
  return result == VUDO_STREAM_END ? 0 : 1;
}
