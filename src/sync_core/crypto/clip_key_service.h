#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto/symmetric_key.h"
#include "platform/crypto/x25519.h"

namespace vantorel::sync_core {

// Failures of the key hierarchy's own rules (the cipher's and the key agreement's failures pass
// through as crypto::CryptoError). No text for people.
class ClipKeyError : public std::runtime_error {
 public:
  enum class Code { wrongClipKeyLength, invalidAADField, unsupportedKeyVersion, malformedBlob };

  static ClipKeyError wrongClipKeyLength(std::int64_t length);
  static ClipKeyError invalidAADField(std::string field);
  static ClipKeyError unsupportedKeyVersion(std::int64_t version);
  static ClipKeyError malformedBlob();

  Code code() const { return code_; }
  // The length found (wrongClipKeyLength) or the version asked for (unsupportedKeyVersion).
  std::int64_t number() const { return number_; }
  // The offending field (invalidAADField).
  const std::string& field() const { return field_; }
  bool operator==(const ClipKeyError& other) const {
    return code_ == other.code_ && number_ == other.number_ && field_ == other.field_;
  }

 private:
  ClipKeyError(Code code, std::int64_t number, std::string field);
  Code code_;
  std::int64_t number_;
  std::string field_;
};

// The cryptographic rules of shared collections around the signed-in user's master key (the
// catalog key): X25519 identities derived from it, key wraps to a public key, clip-key wraps
// under a collection key, associated-data joining and sealed blobs. Immutable.
//
// Formats: key wrap = ephemeral public key (32) ‖ nonce (12) ‖ ciphertext ‖ tag (16), 92 bytes
// for a 32-byte key; clip-key wrap = nonce (12) ‖ ciphertext (16) ‖ tag (16); sealed blob =
// nonce (12) ‖ ciphertext ‖ tag (16).
class ClipKeyService {
 public:
  static constexpr const char* kIdentityLabel = "vantorel/x25519-identity/v";
  static constexpr const char* kWrapLabel = "vantorel/ck-wrap/v1";
  static constexpr const char* kFingerprintLabel = "vantorel/fp/v1|";
  static constexpr const char* kInviteHashLabel = "vantorel/invite-hash/v1";
  static constexpr const char* kSelfCollectionLabel = "vantorel/self-ck/v1|";
  static constexpr std::size_t kMinWrapSize = 60;
  static constexpr std::size_t kMinClipKeyWrapSize = 28;
  static constexpr std::size_t kMinSealedBlobSize = 28;

  explicit ClipKeyService(crypto::SymmetricKey masterKey) : masterKey_(std::move(masterKey)) {}
  const crypto::SymmetricKey& masterKey() const { return masterKey_; }

  // HKDF-SHA-256(master key, empty salt, label + version in decimal, 32) as the raw X25519 key.
  // Throws unsupportedKeyVersion for a version below 1.
  crypto::X25519PrivateKey identityPrivateKey(std::int64_t version) const;

  // The key of the account's self collection: HKDF-SHA-256(master key, empty salt, label +
  // user id, 32). Every device holding the master key has it, so no stored wrap can swap it.
  crypto::SymmetricKey selfCollectionKey(std::string_view userId) const;

  // Opens a key wrap made to this user's identity of `identityVersion` with the same three
  // fields. Throws malformedBlob (under 60 bytes, or a key that is not 32 bytes),
  // unsupportedKeyVersion, invalidAADField, or the cipher's and key agreement's errors.
  crypto::SymmetricKey unwrapKey(std::span<const std::uint8_t> blob, std::string_view field1,
                                 std::string_view field2, std::int64_t field3,
                                 std::int64_t identityVersion) const;

  // Six groups of four lower-case hex digits of SHA-256("vantorel/fp/v1|" ‖ lower-cased user id
  // ‖ "|" ‖ public key), joined by single spaces (29 characters).
  static std::string fingerprint(std::span<const std::uint8_t> publicKey, std::string_view userId);

  // The UTF-8 fields joined with "|". Throws invalidAADField with the first field that is empty
  // or holds "|".
  static std::vector<std::uint8_t> makeAAD(const std::vector<std::string>& fields);

  // Wraps a key to a recipient's X25519 public key through a fresh ephemeral key. Throws
  // invalidAADField before anything is encrypted, or the key agreement's error.
  static std::vector<std::uint8_t> wrapKey(const crypto::SymmetricKey& key,
                                           std::span<const std::uint8_t> recipientPublicKey,
                                           std::string_view field1, std::string_view field2,
                                           std::int64_t field3);
  // The same with a given ephemeral key and nonce: for tests against other implementations only.
  static std::vector<std::uint8_t> wrapKeyWith(const crypto::X25519PrivateKey& ephemeral,
                                               std::span<const std::uint8_t> nonce,
                                               const crypto::SymmetricKey& key,
                                               std::span<const std::uint8_t> recipientPublicKey,
                                               std::string_view field1, std::string_view field2,
                                               std::int64_t field3);

  // Seals a 16-byte clip key under a collection key (44 bytes). Throws wrongClipKeyLength.
  static std::vector<std::uint8_t> wrapClipKey(std::span<const std::uint8_t> clipKey,
                                               const crypto::SymmetricKey& collectionKey,
                                               std::string_view field1, std::string_view field2,
                                               std::int64_t field3);
  // Throws malformedBlob (under 28 bytes), wrongClipKeyLength (an opened key not 16 bytes), or
  // the cipher's errors.
  static crypto::SymmetricKey unwrapClipKey(std::span<const std::uint8_t> blob,
                                            const crypto::SymmetricKey& collectionKey,
                                            std::string_view field1, std::string_view field2,
                                            std::int64_t field3);

  // --- Fields sealed under the master key.

  // The member's raw public key with (collection id, member id, "memberpin"); the caller
  // lower-cases the member id.
  std::vector<std::uint8_t> sealMemberPin(std::span<const std::uint8_t> publicKey,
                                          std::string_view collectionID,
                                          std::string_view memberUserID) const;
  std::vector<std::uint8_t> openMemberPin(std::span<const std::uint8_t> blob,
                                          std::string_view collectionID,
                                          std::string_view memberUserID) const;
  // The same bound to the epoch the owner vouched at, with (collection id, member id, epoch,
  // "memberpin2"): a pin kept in a row of another epoch does not open. The form every pin is
  // written in now; the one above is still read.
  std::vector<std::uint8_t> sealMemberPinAt(std::span<const std::uint8_t> publicKey, std::string_view collectionID,
                                            std::string_view memberUserID, std::int64_t epoch) const;
  std::vector<std::uint8_t> openMemberPinAt(std::span<const std::uint8_t> blob, std::string_view collectionID,
                                            std::string_view memberUserID, std::int64_t epoch) const;
  // HMAC-SHA-256 of the normalised address under HKDF(master key, empty salt,
  // "vantorel/invite-hash/v1", 32), as 64 lower-case hex digits.
  std::string inviteEmailHash(std::string_view email) const;
  // The normalised address with (collection id, invite hash, "invite").
  std::vector<std::uint8_t> sealInviteEmail(std::string_view email, std::string_view collectionID,
                                            std::string_view emailHash) const;
  // Throws malformedBlob also for plaintext that is not UTF-8.
  std::string openInviteEmail(std::span<const std::uint8_t> blob, std::string_view collectionID,
                              std::string_view emailHash) const;

  // 16 random bytes; throws CryptoBoxError randomFailed.
  static crypto::SymmetricKey newClipKey();
  // A random 256-bit key.
  static crypto::SymmetricKey newCollectionKey();

 private:
  crypto::SymmetricKey masterKey_;
};

// An invite address as it is hashed and sealed: white space and line breaks trimmed from both
// ends, then lower-cased (full Unicode case mapping).
std::string normalizeInviteEmail(std::string_view email);

// AES-GCM under `key` with a fresh nonce and the fields joined as associated data. Throws
// invalidAADField before anything is encrypted.
std::vector<std::uint8_t> sealBlob(std::span<const std::uint8_t> plaintext,
                                   const crypto::SymmetricKey& key,
                                   const std::vector<std::string>& fields);
// Throws malformedBlob (under 28 bytes), invalidAADField, or the cipher's errors.
std::vector<std::uint8_t> openBlob(std::span<const std::uint8_t> blob,
                                   const crypto::SymmetricKey& key,
                                   const std::vector<std::string>& fields);

}  // namespace vantorel::sync_core
