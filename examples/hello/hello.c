/* Compresses a message, expands it again and checks that it came back. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vudo.h>

int main(void) {
  const char message[] = "a message, a message, a message that repeats itself";
  int32_t length = (int32_t)sizeof message;

  /* VUDO_COMPRESS_BOUND(n): room enough for any n bytes. */
  int32_t capacity = (int32_t)VUDO_COMPRESS_BOUND(sizeof message);
  unsigned char* packed = malloc((size_t)capacity);
  int32_t packedLength = capacity; /* in: capacity; out: compressed size */
  if (!packed || CompressIt(message, packed, &length, &packedLength) < 0) return 1;

  /* The stream's header holds the expanded size: the room ExpandIt needs. */
  int32_t expandedLength = VudoExpandedSize(packed, packedLength);
  char* expanded = expandedLength > 0 ? malloc((size_t)expandedLength) : NULL;
  if (!expanded) return 1;
  int32_t result = ExpandIt(packed, expanded, &packedLength, &expandedLength);
  if (result < 0) {
    fprintf(stderr, "ExpandIt failed with result code %d\n", (int)result);
    return 1;
  }
  if (result != length || memcmp(expanded, message, (size_t)length) != 0) return 1;

  printf("%d bytes -> %d compressed -> %d expanded\n", (int)length, (int)packedLength, (int)result);
  free(packed);
  free(expanded);
  return 0;
}
