#include "platform/lm/tokenizer/byte_level.h"

#include <array>

namespace vantorel::lm::byte_level {

namespace {

struct Tables {
  std::array<std::string, 256> toText;
  std::array<int, 0x144> toByte{};
};

// Printable Latin-1 bytes stand for themselves; the other 68 bytes take code points from
// U+0100 upward, in byte order.
Tables buildTables() {
  Tables t;
  t.toByte.fill(-1);
  char32_t next = 0x100;
  for (int b = 0; b < 256; ++b) {
    const bool printable = (b >= 0x21 && b <= 0x7E) || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
    const char32_t cp = printable ? static_cast<char32_t>(b) : next++;
    std::string s;
    if (cp < 0x80) {
      s.push_back(static_cast<char>(cp));
    } else {
      s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    t.toText[static_cast<std::size_t>(b)] = std::move(s);
    t.toByte[cp] = b;
  }
  return t;
}

const Tables& tables() {
  static const Tables t = buildTables();
  return t;
}

}  // namespace

std::string encode(std::string_view bytes) {
  const auto& t = tables().toText;
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) out += t[static_cast<unsigned char>(c)];
  return out;
}

std::optional<unsigned char> byteOf(char32_t codePoint) {
  if (codePoint >= 0x144) return std::nullopt;
  const int b = tables().toByte[codePoint];
  if (b < 0) return std::nullopt;
  return static_cast<unsigned char>(b);
}

}  // namespace vantorel::lm::byte_level
