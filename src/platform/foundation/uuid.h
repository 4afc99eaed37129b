#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

// A 128-bit universally unique identifier. The default value is the nil UUID (all zero).
// Text forms are the canonical 36 characters, 8-4-4-4-12 hexadecimal digits joined by hyphens.
class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  constexpr Uuid() = default;
  constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  // A random (version 4, RFC 4122 variant) UUID drawn from the kernel's random source.
  // Throws std::system_error when the source cannot be read.
  static Uuid random();

  // Strict reading of the canonical form: exactly 36 characters, hyphens at 8, 13, 18 and 23,
  // hexadecimal digits elsewhere, either letter case (also mixed). Anything else (braces, a
  // "urn:uuid:" prefix, surrounding spaces, missing hyphens) gives no value.
  static std::optional<Uuid> fromString(std::string_view text);

  // Canonical text with upper-case digits: the form stored and bound in the catalog.
  std::string toString() const;
  // Canonical text with lower-case digits: the form of sync records and cursors.
  std::string toLowerString() const;

  const Bytes& bytes() const { return bytes_; }
  bool isNil() const;

  friend constexpr bool operator==(const Uuid&, const Uuid&) = default;
  // Orders by the bytes, which is also the order of the canonical texts.
  friend constexpr std::strong_ordering operator<=>(const Uuid&, const Uuid&) = default;

 private:
  Bytes bytes_{};
};

}  // namespace vantorel

template <>
struct std::hash<vantorel::Uuid> {
  std::size_t operator()(const vantorel::Uuid& id) const noexcept;
};
