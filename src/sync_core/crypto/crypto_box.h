#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/crypto/sha256.h"
#include "platform/crypto/symmetric_key.h"

namespace vantorel::sync_core {

using crypto::SHA256Digest;
using crypto::SymmetricKey;

// Failures of the key box that are not the cipher's own (crypto::CryptoError passes through
// unchanged: a failed authentication, a nonce or key of the wrong size). No text for people.
class CryptoBoxError : public std::runtime_error {
 public:
  enum class Code { kdfFailed, malformedCiphertext, randomFailed, unsupportedKdf };

  static CryptoBoxError kdfFailed(std::int32_t status) { return {Code::kdfFailed, status}; }
  static CryptoBoxError malformedCiphertext() { return {Code::malformedCiphertext, 0}; }
  static CryptoBoxError randomFailed() { return {Code::randomFailed, 0}; }
  static CryptoBoxError unsupportedKdf() { return {Code::unsupportedKdf, 0}; }

  Code code() const { return code_; }
  // The derivation's status for kdfFailed; 0 otherwise.
  std::int32_t status() const { return status_; }
  bool operator==(const CryptoBoxError& other) const {
    return code_ == other.code_ && status_ == other.status_;
  }

 private:
  CryptoBoxError(Code code, std::int32_t status);
  Code code_;
  std::int32_t status_;
};

// Secure random bytes over the whole buffer; 0 on success, the generator's non-zero status
// otherwise. Never throws; callers turn a failure into their own error.
std::int32_t fillRandomBytes(std::span<std::uint8_t> buffer);

// A byte field of a JSON record: strict standard base64 text. Throws json::JsonError (wrongType,
// invalidValue).
std::vector<std::uint8_t> readBase64Field(const nlohmann::json& v);

// The sealing box of the catalog key: AES-GCM with caller-chosen associated data, a short key
// fingerprint for diagnostics, and escrow of the key under a recovery passphrase. Immutable.
class CryptoBox {
 public:
  // nonce (12 bytes) and ciphertext ‖ tag (plaintext length + 16).
  struct Sealed {
    std::vector<std::uint8_t> nonce;
    std::vector<std::uint8_t> ciphertext;
  };

  // The key wrapped under a passphrase. JSON keys "wrappedKey", "salt" (standard base64),
  // "iterations", "kdf", all four required when read; "memoryKiB" and "lanes" for Argon2id.
  struct EscrowBlob {
    std::vector<std::uint8_t> wrappedKey;  // nonce (12) ‖ ciphertext ‖ tag (16)
    std::vector<std::uint8_t> salt;        // 16 bytes
    std::int64_t iterations = 0;           // PBKDF2's count, or Argon2id's passes
    std::string kdf;  // "argon2id" when written; "pbkdf2-hmac-sha256" in older escrows
    // keyCheckValue of the wrapped key, written beside it so that a key from elsewhere (a
    // passkey) can be checked against the account's without the passphrase. Absent in escrows
    // of older writers. JSON key "keyCheck" (base64), optional.
    std::optional<std::vector<std::uint8_t>> keyCheck = std::nullopt;
    // Argon2id's memory and lanes; 0 (and left out of the JSON) for PBKDF2.
    std::int64_t memoryKiB = 0;
    std::int64_t lanes = 0;
    friend bool operator==(const EscrowBlob&, const EscrowBlob&) = default;

    nlohmann::json toJson() const;
    // Throws json::JsonError for a missing key, a wrong type or a byte field that is not strict
    // base64.
    static EscrowBlob fromJson(const nlohmann::json& json);
  };

  static constexpr const char* kEscrowKdf = "pbkdf2-hmac-sha256";
  static constexpr const char* kArgon2idKdf = "argon2id";
  // What escrows are written with: memory-hard, so that the server that holds them cannot
  // try passphrases fast. Reads accept up to the bounds below (a blob comes from the server).
  struct Argon2Params {
    std::int64_t passes = 3;
    std::int64_t memoryKiB = 64 * 1024;
    std::int64_t lanes = 4;
  };
  static constexpr std::int64_t kMaxArgon2Passes = 64;
  static constexpr std::int64_t kMaxArgon2MemoryKiB = 1024 * 1024;
  static constexpr std::int64_t kMaxArgon2Lanes = 16;
  // The most PBKDF2 iterations an escrow may ask for (a blob comes from the server: a huge count
  // would hold the app for hours). Writers use 210000.
  static constexpr std::int64_t kMaxEscrowIterations = 10'000'000;

  explicit CryptoBox(SymmetricKey key) : key_(std::move(key)) {}
  const SymmetricKey& key() const { return key_; }

  // AES-GCM under the key with a fresh nonce; empty associated data is the same as none.
  Sealed seal(std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> aad) const;
  // Throws malformedCiphertext for a ciphertext under 16 bytes, else the cipher's errors.
  std::vector<std::uint8_t> open(std::span<const std::uint8_t> nonce,
                                 std::span<const std::uint8_t> ciphertext,
                                 std::span<const std::uint8_t> aad) const;

  // The first 4 bytes of the key's SHA-256 in lower-case hex (8 characters).
  std::string keyFingerprint() const;

  // HMAC-SHA-256 of a fixed label under the key: tells whether two keys are the same without
  // revealing either.
  static std::vector<std::uint8_t> keyCheckValue(const SymmetricKey& key);
  // Whether the blob's key-check value names this key; none when the blob carries none.
  std::optional<bool> matchesKeyCheck(const EscrowBlob& blob) const;

  // Wraps the key under the passphrase's UTF-8 bytes as given (no trimming or normalisation),
  // with the key's check value beside it, through Argon2id. Throws randomFailed, kdfFailed
  // (parameters outside the bounds).
  EscrowBlob makeEscrow(std::string_view passphrase) const;
  EscrowBlob makeEscrow(std::string_view passphrase, const Argon2Params& params) const;
  // The older form through PBKDF2-HMAC-SHA-256, kept for reading tests of old escrows. Throws
  // randomFailed, kdfFailed (iterations outside 1...kMaxEscrowIterations).
  EscrowBlob makePbkdf2Escrow(std::string_view passphrase, std::int64_t iterations) const;
  // Derives as the blob's kdf says. Throws unsupportedKdf (any other kdf text), kdfFailed
  // (parameters outside the bounds, refused before any derivation), malformedCiphertext
  // (wrappedKey under 28 bytes), or the cipher's authenticationFailure for a wrong passphrase
  // or an altered blob.
  static SymmetricKey openEscrow(const EscrowBlob& blob, std::string_view passphrase);
  // Whether an escrow that opened should be written again in the current form (an older kdf or
  // weaker parameters).
  static bool needsRewrap(const EscrowBlob& blob);

 private:
  SymmetricKey key_;
};

}  // namespace vantorel::sync_core
