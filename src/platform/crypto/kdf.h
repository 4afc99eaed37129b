#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/crypto/symmetric_key.h"

namespace vantorel::crypto {

// HKDF with SHA-256 (RFC 5869): extract with `salt` (an empty salt acts as 32 zero bytes), then
// expand with `info` to `length` bytes (1 to 8160). Throws CryptoError (derivationFailed) for a
// length out of range.
SecretBytes hkdfSha256(std::span<const std::uint8_t> inputKeyMaterial,
                       std::span<const std::uint8_t> salt, std::span<const std::uint8_t> info,
                       std::size_t length);

// Status of a refused PBKDF2 derivation, as CommonCrypto's parameter error.
inline constexpr std::int32_t kPbkdf2ParameterError = -4300;

// PBKDF2 with HMAC-SHA-256 (RFC 8018) into `out` (its whole length). Returns 0, or
// kPbkdf2ParameterError when the derivation refuses its input (zero iterations or more than
// 2^31 - 1, an empty output); never throws. The password bytes are used as they are.
std::int32_t pbkdf2HmacSha256(std::span<const std::uint8_t> password,
                              std::span<const std::uint8_t> salt, std::uint32_t iterations,
                              std::span<std::uint8_t> out);

// Argon2id (RFC 9106, version 0x13) of the password bytes as they are into `out` (its whole
// length), with `passes` (t), `memoryKiB` (m) and `lanes` (p, run on as many threads). Returns 0,
// or the implementation's non-zero status for parameters it refuses (a salt under 8 bytes, m
// under 8 p, an output under 4 bytes) or memory it cannot get; never throws.
std::int32_t argon2id(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                      std::uint32_t passes, std::uint32_t memoryKiB, std::uint32_t lanes,
                      std::span<std::uint8_t> out);

}  // namespace vantorel::crypto
