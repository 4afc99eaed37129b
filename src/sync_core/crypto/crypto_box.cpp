#include "sync_core/crypto/crypto_box.h"

#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/kdf.h"
#include "platform/crypto/random.h"
#include "platform/crypto/sha256.h"
#include "platform/foundation/base64.h"
#include "platform/foundation/json.h"

namespace vantorel::sync_core {

namespace {

const char* describe(CryptoBoxError::Code code) {
  switch (code) {
    case CryptoBoxError::Code::kdfFailed: return "The key derivation failed.";
    case CryptoBoxError::Code::malformedCiphertext: return "The ciphertext is malformed.";
    case CryptoBoxError::Code::randomFailed: return "The secure random generator failed.";
    case CryptoBoxError::Code::unsupportedKdf: return "The escrow names a key derivation this version does not know.";
  }
  return "The key box failed.";
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The key-encryption key of an escrow.
SymmetricKey deriveEscrowKey(std::string_view passphrase, std::span<const std::uint8_t> salt,
                             std::int64_t iterations) {
  if (iterations < 1 || iterations > CryptoBox::kMaxEscrowIterations) {
    throw CryptoBoxError::kdfFailed(crypto::kPbkdf2ParameterError);
  }
  SecretBytes kek = SecretBytes::zeroed(32);
  const std::int32_t status = crypto::pbkdf2HmacSha256(
      bytesOf(passphrase), salt, static_cast<std::uint32_t>(iterations), kek.mutableBytes());
  if (status != 0) throw CryptoBoxError::kdfFailed(status);
  return SymmetricKey(std::move(kek));
}

SymmetricKey deriveArgon2Key(std::string_view passphrase, std::span<const std::uint8_t> salt,
                             std::int64_t passes, std::int64_t memoryKiB, std::int64_t lanes) {
  if (passes < 1 || passes > CryptoBox::kMaxArgon2Passes || lanes < 1 || lanes > CryptoBox::kMaxArgon2Lanes ||
      memoryKiB < 8 * lanes || memoryKiB > CryptoBox::kMaxArgon2MemoryKiB) {
    throw CryptoBoxError::kdfFailed(crypto::kPbkdf2ParameterError);
  }
  SecretBytes kek = SecretBytes::zeroed(32);
  const std::int32_t status =
      crypto::argon2id(bytesOf(passphrase), salt, static_cast<std::uint32_t>(passes),
                       static_cast<std::uint32_t>(memoryKiB), static_cast<std::uint32_t>(lanes), kek.mutableBytes());
  if (status != 0) throw CryptoBoxError::kdfFailed(status);
  return SymmetricKey(std::move(kek));
}

}  // namespace

std::vector<std::uint8_t> readBase64Field(const json::Value& v) {
  if (!v.is_string()) {
    throw json::JsonError(json::JsonError::Code::wrongType, "",
                          std::string("expected base64 text, found ") + json::typeName(v));
  }
  auto bytes = base64Decode(v.get_ref<const std::string&>());
  if (!bytes) throw json::JsonError(json::JsonError::Code::invalidValue, "", "not valid base64");
  return std::move(*bytes);
}

CryptoBoxError::CryptoBoxError(Code code, std::int32_t status)
    : std::runtime_error(describe(code)), code_(code), status_(status) {}

std::int32_t fillRandomBytes(std::span<std::uint8_t> buffer) {
  return crypto::fillRandomBytes(buffer);
}

CryptoBox::Sealed CryptoBox::seal(std::span<const std::uint8_t> plaintext,
                                  std::span<const std::uint8_t> aad) const {
  auto sealed = crypto::aes_gcm::seal(key_, plaintext, aad);
  return {std::move(sealed.nonce), std::move(sealed.ciphertextAndTag)};
}

std::vector<std::uint8_t> CryptoBox::open(std::span<const std::uint8_t> nonce,
                                          std::span<const std::uint8_t> ciphertext,
                                          std::span<const std::uint8_t> aad) const {
  if (ciphertext.size() < crypto::aes_gcm::kTagSize) throw CryptoBoxError::malformedCiphertext();
  return crypto::aes_gcm::open(key_, nonce, ciphertext, aad);
}

std::string CryptoBox::keyFingerprint() const {
  const SHA256Digest digest = crypto::sha256(key_.bytes());
  return crypto::hexString(std::span(digest.bytes).first(4));
}

namespace {

void wrapInto(CryptoBox::EscrowBlob& blob, const SymmetricKey& kek, const SymmetricKey& key) {
  std::vector<std::uint8_t> nonce(crypto::aes_gcm::kNonceSize);
  if (fillRandomBytes(nonce) != 0) throw CryptoBoxError::randomFailed();
  const auto sealed = crypto::aes_gcm::sealWithNonce(kek, nonce, key.bytes(), {});
  blob.wrappedKey = nonce;
  blob.wrappedKey.insert(blob.wrappedKey.end(), sealed.begin(), sealed.end());
  blob.keyCheck = CryptoBox::keyCheckValue(key);
}

std::vector<std::uint8_t> freshSalt() {
  std::vector<std::uint8_t> salt(16);
  if (fillRandomBytes(salt) != 0) throw CryptoBoxError::randomFailed();
  return salt;
}

}  // namespace

CryptoBox::EscrowBlob CryptoBox::makeEscrow(std::string_view passphrase) const {
  return makeEscrow(passphrase, Argon2Params{});
}

CryptoBox::EscrowBlob CryptoBox::makeEscrow(std::string_view passphrase, const Argon2Params& params) const {
  EscrowBlob blob;
  blob.salt = freshSalt();
  const SymmetricKey kek = deriveArgon2Key(passphrase, blob.salt, params.passes, params.memoryKiB, params.lanes);
  blob.iterations = params.passes;
  blob.memoryKiB = params.memoryKiB;
  blob.lanes = params.lanes;
  blob.kdf = kArgon2idKdf;
  wrapInto(blob, kek, key_);
  return blob;
}

CryptoBox::EscrowBlob CryptoBox::makePbkdf2Escrow(std::string_view passphrase, std::int64_t iterations) const {
  EscrowBlob blob;
  blob.salt = freshSalt();
  const SymmetricKey kek = deriveEscrowKey(passphrase, blob.salt, iterations);
  blob.iterations = iterations;
  blob.kdf = kEscrowKdf;
  wrapInto(blob, kek, key_);
  return blob;
}

bool CryptoBox::needsRewrap(const EscrowBlob& blob) {
  const Argon2Params current;
  return blob.kdf != kArgon2idKdf || blob.iterations < current.passes || blob.memoryKiB < current.memoryKiB;
}

std::vector<std::uint8_t> CryptoBox::keyCheckValue(const SymmetricKey& key) {
  static constexpr std::string_view kLabel = "vantorel.catalog-key-check.v1";
  const auto digest = crypto::hmacSha256(
      key, std::span(reinterpret_cast<const std::uint8_t*>(kLabel.data()), kLabel.size()));
  return std::vector<std::uint8_t>(digest.bytes.begin(), digest.bytes.end());
}

std::optional<bool> CryptoBox::matchesKeyCheck(const EscrowBlob& blob) const {
  if (!blob.keyCheck) return std::nullopt;
  const auto mine = keyCheckValue(key_);
  // The value is no secret (the backend keeps it beside the escrow): a plain comparison will do.
  return mine == *blob.keyCheck;
}

SymmetricKey CryptoBox::openEscrow(const EscrowBlob& blob, std::string_view passphrase) {
  std::optional<SymmetricKey> kek;
  if (blob.kdf == kArgon2idKdf) {
    kek = deriveArgon2Key(passphrase, blob.salt, blob.iterations, blob.memoryKiB, blob.lanes);
  } else if (blob.kdf == kEscrowKdf) {
    kek = deriveEscrowKey(passphrase, blob.salt, blob.iterations);
  } else {
    throw CryptoBoxError::unsupportedKdf();
  }
  constexpr std::size_t kNonce = crypto::aes_gcm::kNonceSize;
  if (blob.wrappedKey.size() < kNonce + crypto::aes_gcm::kTagSize) {
    throw CryptoBoxError::malformedCiphertext();
  }
  const std::span<const std::uint8_t> wrapped(blob.wrappedKey);
  // The opened key's bytes are wiped however this returns.
  struct WipedOnExit {
    std::vector<std::uint8_t> bytes;
    ~WipedOnExit() { wipeMemory(bytes.data(), bytes.size()); }
  } raw{crypto::aes_gcm::open(*kek, wrapped.first(kNonce), wrapped.subspan(kNonce), {})};
  return SymmetricKey(raw.bytes);
}

nlohmann::json CryptoBox::EscrowBlob::toJson() const {
  json::Value v = json::Value::object();
  v["wrappedKey"] = base64Encode(wrappedKey);
  v["salt"] = base64Encode(salt);
  v["iterations"] = iterations;
  v["kdf"] = kdf;
  if (keyCheck) v["keyCheck"] = base64Encode(*keyCheck);
  if (memoryKiB != 0) v["memoryKiB"] = memoryKiB;
  if (lanes != 0) v["lanes"] = lanes;
  return v;
}

CryptoBox::EscrowBlob CryptoBox::EscrowBlob::fromJson(const nlohmann::json& json) {
  EscrowBlob blob;
  blob.wrappedKey = json::required(json, "wrappedKey", readBase64Field);
  blob.salt = json::required(json, "salt", readBase64Field);
  blob.iterations = json::required<std::int64_t>(json, "iterations");
  blob.kdf = json::required<std::string>(json, "kdf");
  if (json.contains("keyCheck") && !json.at("keyCheck").is_null()) blob.keyCheck = readBase64Field(json.at("keyCheck"));
  blob.memoryKiB = json::optional<std::int64_t>(json, "memoryKiB").value_or(0);
  blob.lanes = json::optional<std::int64_t>(json, "lanes").value_or(0);
  return blob;
}

}  // namespace vantorel::sync_core
