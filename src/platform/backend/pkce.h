#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::backend {

// Base64 with the URL alphabet ("-_") and no padding (RFC 4648 section 5), as JWTs and PKCE use.
std::string base64UrlEncode(std::span<const std::uint8_t> bytes);
// Reads that form (padding tolerated); none for any other character or an impossible length.
std::optional<std::vector<std::uint8_t>> base64UrlDecode(std::string_view text);

// Proof key for code exchange (RFC 7636) with the S256 method.
struct Pkce {
  std::string verifier;   // 64 random bytes in base64url: 86 characters
  std::string challenge;  // base64url of the verifier's SHA-256

  static Pkce generate();
  static std::string challengeOf(std::string_view verifier);
  static constexpr const char* kMethod = "s256";
};

}  // namespace vantorel::backend
