#include "platform/lm/tokenizer/utf8.h"

namespace vantorel::lm::utf8 {

namespace {

// Length of the well-formed prefix of the sequence at `s` (Unicode Table 3-7), and whether that
// prefix is a whole sequence. A prefix of 0 means the lead byte itself is invalid.
struct Probe {
  std::size_t valid = 0;
  bool complete = false;
};

Probe probe(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {1, true};
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0, false};
  }
  std::size_t n = 1;
  while (n < need && i + n < s.size()) {
    const auto b = static_cast<unsigned char>(s[i + n]);
    const unsigned char l = n == 1 ? lo : 0x80;
    const unsigned char h = n == 1 ? hi : 0xBF;
    if (b < l || b > h) break;
    ++n;
  }
  return {n, n == need};
}

}  // namespace

std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  return 1;
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Probe p = probe(bytes, i);
    if (p.complete) {
      out.append(bytes.substr(i, p.valid));
      i += p.valid;
    } else {
      out.append(kReplacementCharacter);
      i += p.valid == 0 ? 1 : p.valid;
    }
  }
  return out;
}

std::size_t completePrefixLength(std::string_view bytes) {
  // Only the last three bytes can start a sequence that is still open.
  const std::size_t from = bytes.size() > 3 ? bytes.size() - 3 : 0;
  for (std::size_t i = from; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0xC2 || b > 0xF4) continue;
    const Probe p = probe(bytes, i);
    if (!p.complete && i + p.valid == bytes.size()) return i;
  }
  return bytes.size();
}

}  // namespace vantorel::lm::utf8
