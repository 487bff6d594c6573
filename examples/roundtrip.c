/* Compresses a file through libvudo.so, expands the result again, checks
   that the bytes came back, and prints the sizes. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vudo.h"

/* Returns a malloc'ed buffer that the caller frees, or NULL if the file cannot be opened, read in
   full or given memory. */
static unsigned char* read_file(const char* name, long* size) {
  FILE* f = fopen(name, "rb");
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  *size = ftell(f);
  fseek(f, 0, SEEK_SET);
  /* malloc(0) may return NULL, which the caller would take for a failed read, so an empty file
     asks for one byte. */
  unsigned char* data = malloc(*size > 0 ? (size_t)*size : 1);
  if (data && fread(data, 1, (size_t)*size, f) != (size_t)*size) {
    free(data);
    data = NULL;
  }
  fclose(f);
  return data;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  long size = 0;
  unsigned char* input = read_file(argv[1], &size);
  /* The limit is 1 MiB below INT32_MAX, or 2146435071 bytes, so the cast to int32_t below keeps
     the value. */
  if (!input || size > 0x7FFFFFFFL - 0x100000L) {
    fprintf(stderr, "%s: cannot read (or too large)\n", argv[1]);
    return 1;
  }
  int32_t inLength = (int32_t)size;
  /* Room for the worst case; no result is longer than INT32_MAX anyway. */
  int64_t bound = VUDO_COMPRESS_BOUND(inLength);
  int32_t capacity = bound < INT32_MAX ? (int32_t)bound : INT32_MAX;
  unsigned char* packed = malloc((size_t)capacity);
  /* The extra byte keeps the request above zero for an empty file. */
  unsigned char* unpacked = malloc((size_t)inLength + 1);
  int32_t packedLength = capacity;
  int32_t packedSize = CompressIt(input, packed, &inLength, &packedLength);
  if (packedSize < 0) {
    fprintf(stderr, "CompressIt failed: %d\n", (int)packedSize);
    return 1;
  }
  int32_t unpackedLength = inLength;
  /* The capacity passed is exactly the original size. An error code is negative and so differs
     from inLength, which lets one comparison catch both failures and wrong sizes before memcmp
     runs. */
  int32_t unpackedSize = ExpandIt(packed, unpacked, &packedSize, &unpackedLength);
  if (unpackedSize != inLength || memcmp(unpacked, input, (size_t)inLength) != 0) {
    fprintf(stderr, "ExpandIt did not give the input back: %d\n", (int)unpackedSize);
    return 1;
  }
  printf("%s: %ld bytes -> %d compressed (%.1f%%) -> %d expanded, identical\n", argv[1], size,
         (int)packedSize, size ? 100.0 * packedSize / size : 0.0, (int)unpackedSize);
  free(input);
  free(packed);
  free(unpacked);
  return 0;
}
