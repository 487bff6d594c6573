// The same through vudo.hpp: it picks the room itself and throws vudo::error.
#include <algorithm>
#include <cstdio>
#include <span>
#include <string_view>
#include <vector>
#include <vudo.hpp>

int main() {
  std::string_view message = "a message, a message, a message that repeats itself";
  // A view of the message's own characters, not a copy. A string_view leaves out the closing zero,
  // so this is 51 bytes.
  auto bytes = std::as_bytes(std::span(message));

  std::vector<std::byte> packed = vudo::compress(bytes);
  std::vector<std::byte> expanded = vudo::expand(packed);
  if (!std::ranges::equal(expanded, bytes)) return 1;
  std::printf("%zu bytes -> %zu compressed -> %zu expanded\n", bytes.size(), packed.size(), expanded.size());

  vudo::compress_to_file(bytes, "message.vudo");
  std::printf("from the file: %zu bytes\n", vudo::expand_from_file("message.vudo").size());

  packed.resize(packed.size() / 2);  // cut short
  try {
    vudo::expand(packed);
    // Reached only if the shortened stream expands without an exception, which counts as a failure
    // of the example. The expected path is the handler below.
    return 1;
  } catch (const vudo::error& e) {
    std::printf("%s (result code %d)\n", e.what(), e.code());
  }
  return 0;
}
