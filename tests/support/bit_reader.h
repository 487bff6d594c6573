// Reading written bit streams back in tests: an MSB-first bit reader and a
// '0'/'1' rendering that makes bit-level mismatches readable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vudo_test {

class BitReader {
 public:
  explicit BitReader(const std::vector<uint8_t>& bytes, size_t startByte = 0)
      : bytes_(bytes), bit_(startByte * 8) {}

  // The next n bits (0 to 32) as a number; bits past the end read as 0.
  uint32_t Read(unsigned n) {
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i, ++bit_) v = v << 1 | BitAt(bit_);
    return v;
  }

  size_t BitsLeft() const { return bit_ < bytes_.size() * 8 ? bytes_.size() * 8 - bit_ : 0; }

 private:
  uint32_t BitAt(size_t bit) const {
    if (bit / 8 >= bytes_.size()) return 0;
    return (bytes_[bit / 8] >> (7 - bit % 8)) & 1u;
  }

  const std::vector<uint8_t>& bytes_;
  size_t bit_;
};

// The bits of bytes from startByte on, as '0' and '1', first bit first.
inline std::string BitsOf(const std::vector<uint8_t>& bytes, size_t startByte = 0) {
  std::string s;
  BitReader reader(bytes, startByte);
  while (reader.BitsLeft() > 0) s += reader.Read(1) ? '1' : '0';
  return s;
}

// A bit pattern written with spaces for readability, without them.
inline std::string Squeeze(const std::string& pattern) {
  std::string s;
  for (char c : pattern)
    if (c == '0' || c == '1') s += c;
  return s;
}

// The pattern completed with zero bits to a whole number of bytes, as a
// finished stream ends.
inline std::string PaddedToBytes(const std::string& pattern) {
  std::string s = Squeeze(pattern);
  while (s.size() % 8 != 0) s += '0';
  return s;
}

}  // namespace vudo_test
