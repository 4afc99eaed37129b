/*
 * Makes PKCE pairs and converts base64url by way of the standard base64 functions, exchanging two
 * characters and removing or restoring the padding.
 */
#include "platform/backend/pkce.h"

#include <array>

#include "platform/crypto/random.h"
#include "platform/crypto/sha256.h"
#include "platform/foundation/base64.h"

namespace vantorel::backend {

std::string base64UrlEncode(std::span<const std::uint8_t> bytes) {
  std::string text = base64Encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

std::optional<std::vector<std::uint8_t>> base64UrlDecode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // Four characters carry three bytes; a single one left over carries only 6 bits, less than a
  // byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string standard;
  standard.reserve(text.size() + 3);
  for (char c : text) {
    // "+" and "/" are refused, since they belong to the standard alphabet only.
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
    else if (c == '+' || c == '/') return std::nullopt;
    standard.push_back(c);
  }
  while (standard.size() % 4 != 0) standard.push_back('=');
  return base64Decode(standard);
}

Pkce Pkce::generate() {
  std::array<std::uint8_t, 64> random{};
  crypto::randomBytesOrThrow(random);
  Pkce pkce;
  pkce.verifier = base64UrlEncode(random);
  pkce.challenge = challengeOf(pkce.verifier);
  return pkce;
}

std::string Pkce::challengeOf(std::string_view verifier) {
  // Hashes the verifier's 86 characters, not the 64 bytes behind them: the text is what the server
  // gets and hashes for comparison.
  const auto digest = crypto::sha256(
      {reinterpret_cast<const std::uint8_t*>(verifier.data()), verifier.size()});
  return base64UrlEncode(digest.bytes);
}

}  // namespace vantorel::backend
