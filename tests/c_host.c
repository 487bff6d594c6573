/* A host program in plain C: links libvudo.so through its public header
   and expands the format's worked example. */
#include <stdio.h>
#include <string.h>

#include "vudo.h"

int main(void) {
  static const unsigned char stream[] = {0x09, 0x00, 0x00, 0x00, 0x00, 0x04, 0x28, 0x05,
                                         0x30, 0x41, 0x37, 0x91, 0x70, 0x21, 0xB0};
  char out[16];
  int32_t inLength = (int32_t)sizeof stream;
  int32_t outLength = (int32_t)sizeof out;
  int32_t result = ExpandIt(stream, out, &inLength, &outLength);
  if (result != 9 || outLength != 9 || memcmp(out, "abcabcabc", 9) != 0) {
    fprintf(stderr, "ExpandIt returned %d\n", (int)result);
    return 1;
  }
  printf("expanded %d bytes\n", (int)result);
  return 0;
}
