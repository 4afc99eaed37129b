/*
 * Derives keys from the account's master key and seals keys, member pins and invite addresses for
 * storage or for other users. HKDF with separate labels gives the X25519 identity, the self
 * collection's key and the invite hash key. A collection key is wrapped for a recipient's public
 * key, a clip key is sealed under a collection key, and pins and invites are sealed under the
 * master key itself. Every seal is AES-GCM with associated data from makeAAD(), so opening needs
 * the same fields in the same order as sealing.
 */
#include "sync_core/crypto/clip_key_service.h"

#include <string>

#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/kdf.h"
#include "platform/crypto/sha256.h"
#include "platform/foundation/text.h"
#include "sync_core/crypto/crypto_box.h"

namespace vantorel::sync_core {

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace gcm = crypto::aes_gcm;

const char* describe(ClipKeyError::Code code) {
  switch (code) {
    case ClipKeyError::Code::wrongClipKeyLength: return "The clip key has the wrong length.";
    case ClipKeyError::Code::invalidAADField: return "An associated-data field is invalid.";
    case ClipKeyError::Code::unsupportedKeyVersion: return "The key version is not supported.";
    case ClipKeyError::Code::malformedBlob: return "The blob is malformed.";
  }
  // Reached only by a value that matches no case, so the exception still gets a message.
  return "The key hierarchy failed.";
}

// A view without a copy: the text must outlive the span. Passing a temporary string works only
// within the full expression that makes it, as the invite functions do.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void append(Bytes& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// The number goes in as decimal text: "c1", "u7" and 3 become `c1|u7|3`.
Bytes aadOf(std::string_view a, std::string_view b, std::int64_t n) {
  return ClipKeyService::makeAAD({std::string(a), std::string(b), std::to_string(n)});
}

// nonce ‖ ciphertext ‖ tag under a fresh nonce.
Bytes sealJoined(const crypto::SymmetricKey& key, std::span<const std::uint8_t> plaintext,
                 std::span<const std::uint8_t> aad) {
  auto sealed = gcm::seal(key, plaintext, aad);
  append(sealed.nonce, sealed.ciphertextAndTag);
  // `sealed.nonce` now holds the whole blob. As a member of a local it would be copied on return
  // without the explicit move.
  return std::move(sealed.nonce);
}

Bytes openJoined(const crypto::SymmetricKey& key, std::span<const std::uint8_t> blob,
                 std::span<const std::uint8_t> aad) {
  // Both splits need at least kNonceSize bytes, since first() and subspan() do not check the
  // length. That is why each caller tests a minimum size before coming here.
  return gcm::open(key, blob.first(gcm::kNonceSize), blob.subspan(gcm::kNonceSize), aad);
}

// The key that seals a wrap: HKDF over the agreed secret, bound to both public keys.
crypto::SymmetricKey wrapKeyFor(const SecretBytes& shared,
                                std::span<const std::uint8_t> ephemeralPublic,
                                std::span<const std::uint8_t> recipientPublic) {
  const std::string_view label = ClipKeyService::kWrapLabel;
  // Label, ephemeral key, recipient key: sealing and opening must build these in the same order,
  // or they derive different wrap keys. wrapKeyWith() and unwrapKey() both come through here for
  // that reason. The salt is empty, so these bytes alone tie the result to the two parties.
  Bytes info(label.begin(), label.end());
  append(info, ephemeralPublic);
  append(info, recipientPublic);
  return crypto::SymmetricKey(crypto::hkdfSha256(shared.bytes(), {}, info, 32));
}

// Moves opened key bytes into a key and clears the plain copy.
crypto::SymmetricKey keyFrom(Bytes& raw) {
  // The key takes its bytes before the wipe. Length is left to the callers, which test it
  // afterwards, so opened bytes of a wrong length have been cleared as well by the time they
  // throw.
  crypto::SymmetricKey key(raw);
  wipeMemory(raw.data(), raw.size());
  return key;
}

}  // namespace

// what() is a fixed sentence for each code. The offending number or field travels separately, so
// logging the message alone does not reveal the field's content.
ClipKeyError::ClipKeyError(Code code, std::int64_t number, std::string field)
    : std::runtime_error(describe(code)), code_(code), number_(number), field_(std::move(field)) {}

ClipKeyError ClipKeyError::wrongClipKeyLength(std::int64_t length) {
  return {Code::wrongClipKeyLength, length, {}};
}
ClipKeyError ClipKeyError::invalidAADField(std::string field) {
  return {Code::invalidAADField, 0, std::move(field)};
}
ClipKeyError ClipKeyError::unsupportedKeyVersion(std::int64_t version) {
  return {Code::unsupportedKeyVersion, version, {}};
}
ClipKeyError ClipKeyError::malformedBlob() { return {Code::malformedBlob, 0, {}}; }

// The same master key and version give the same key pair each time, so the private key need not be
// stored and older versions can be derived again to open older wraps.
crypto::X25519PrivateKey ClipKeyService::identityPrivateKey(std::int64_t version) const {
  if (version < 1) throw ClipKeyError::unsupportedKeyVersion(version);
  // The version follows the label as decimal text, so each version gets a derivation of its own.
  // Changing the label or this format would change every identity and leave existing wraps
  // unopenable.
  const std::string info = kIdentityLabel + std::to_string(version);
  const SecretBytes raw = crypto::hkdfSha256(masterKey_.bytes(), {}, bytesOf(info), 32);
  return crypto::X25519PrivateKey::fromRaw(raw.bytes());
}

// The user id is used exactly as given, unlike in fingerprint(), which lowercases it. Another
// spelling of the same id gives another key.
crypto::SymmetricKey ClipKeyService::selfCollectionKey(std::string_view userId) const {
  const std::string info = kSelfCollectionLabel + std::string(userId);
  return crypto::SymmetricKey(crypto::hkdfSha256(masterKey_.bytes(), {}, bytesOf(info), 32));
}

// Undoes wrapKeyWith(). The blob is 32 bytes of ephemeral public key, then nonce, ciphertext and
// tag. The three fields and the identity version must be those used when wrapping.
crypto::SymmetricKey ClipKeyService::unwrapKey(std::span<const std::uint8_t> blob,
                                               std::string_view field1, std::string_view field2,
                                               std::int64_t field3,
                                               std::int64_t identityVersion) const {
  // Comes first because the splits below take fixed lengths from the blob without checking.
  if (blob.size() < kMinWrapSize) throw ClipKeyError::malformedBlob();
  const auto ephemeralPublic = blob.first(32);
  const auto identity = identityPrivateKey(identityVersion);
  const SecretBytes shared = identity.sharedSecret(ephemeralPublic);
  // The recipient's public key is not in the blob; it is taken from the derived identity. With
  // another version it differs from the one used in sealing, the wrap key comes out different and
  // the open fails.
  const auto wrap = wrapKeyFor(shared, ephemeralPublic, identity.publicKey());
  const Bytes aad = aadOf(field1, field2, field3);
  Bytes raw = openJoined(wrap, blob.subspan(32), aad);
  crypto::SymmetricKey key = keyFrom(raw);
  // The tag proves that the bytes are the ones sealed, not that there are 32 of them.
  if (key.size() != 32) throw ClipKeyError::malformedBlob();
  return key;
}

// Gives people a short text to compare for a user's public key. The label, the lowercased id, a
// `|` and the raw key are hashed, so the same key under another user id gives a different text.
std::string ClipKeyService::fingerprint(std::span<const std::uint8_t> publicKey,
                                        std::string_view userId) {
  const std::string_view label = kFingerprintLabel;
  Bytes input(label.begin(), label.end());
  append(input, bytesOf(text::toLower(userId)));
  input.push_back('|');
  append(input, publicKey);
  const crypto::SHA256Digest digest = crypto::sha256(input);
  // The first 12 digest bytes make 24 hex digits, shown as six groups of four with five spaces
  // between them: 29 characters in all.
  const std::string hex = crypto::hexString(std::span(digest.bytes).first(12));
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 4) {
    if (i > 0) out.push_back(' ');
    out.append(hex, i, 4);
  }
  return out;
}

std::vector<std::uint8_t> ClipKeyService::makeAAD(const std::vector<std::string>& fields) {
  Bytes out;
  for (const auto& field : fields) {
    // Refusing the separator and empty fields keeps the joined text unambiguous. Otherwise {"a|b",
    // "c"} and {"a", "b|c"} would both become `a|b|c`, and a blob sealed for one would open for
    // the other.
    if (field.empty() || field.find('|') != std::string::npos) {
      throw ClipKeyError::invalidAADField(field);
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out.push_back('|');
    append(out, bytesOf(fields[i]));
  }
  return out;
}

// Makes no random choices: the same ephemeral key, nonce and inputs give the same bytes. AES-GCM
// breaks down when a key and nonce pair is used twice with different data, so the caller supplies
// fresh values, as wrapKey() does.
std::vector<std::uint8_t> ClipKeyService::wrapKeyWith(
    const crypto::X25519PrivateKey& ephemeral, std::span<const std::uint8_t> nonce,
    const crypto::SymmetricKey& key, std::span<const std::uint8_t> recipientPublicKey,
    std::string_view field1, std::string_view field2, std::int64_t field3) {
  const Bytes aad = aadOf(field1, field2, field3);  // a bad field fails before any agreement
  const SecretBytes shared = ephemeral.sharedSecret(recipientPublicKey);
  const auto ephemeralPublic = ephemeral.publicKey();
  const auto wrap = wrapKeyFor(shared, ephemeralPublic, recipientPublicKey);
  // The ephemeral public key goes in front in the clear, because the recipient needs it to reach
  // the same shared secret.
  Bytes out(ephemeralPublic.begin(), ephemeralPublic.end());
  append(out, nonce);
  append(out, gcm::sealWithNonce(wrap, nonce, key.bytes(), aad));
  return out;
}

std::vector<std::uint8_t> ClipKeyService::wrapKey(const crypto::SymmetricKey& key,
                                                  std::span<const std::uint8_t> recipientPublicKey,
                                                  std::string_view field1,
                                                  std::string_view field2, std::int64_t field3) {
  // Called only for its check: a bad field throws before any random bytes are drawn or a key pair
  // is generated. wrapKeyWith() builds the data again for real use.
  aadOf(field1, field2, field3);
  Bytes nonce(gcm::kNonceSize);
  if (fillRandomBytes(nonce) != 0) throw CryptoBoxError::randomFailed();
  // A new ephemeral key for each call means that wrapping one key twice for the same recipient
  // gives unrelated blobs.
  return wrapKeyWith(crypto::X25519PrivateKey::generate(), nonce, key, recipientPublicKey, field1,
                     field2, field3);
}

// Needs no key agreement, since whoever holds the collection key can open the result. The blob is
// therefore just nonce, ciphertext and tag, without the leading public key that wrapKey() writes.
std::vector<std::uint8_t> ClipKeyService::wrapClipKey(std::span<const std::uint8_t> clipKey,
                                                      const crypto::SymmetricKey& collectionKey,
                                                      std::string_view field1,
                                                      std::string_view field2,
                                                      std::int64_t field3) {
  if (clipKey.size() != 16) {
    throw ClipKeyError::wrongClipKeyLength(static_cast<std::int64_t>(clipKey.size()));
  }
  return sealJoined(collectionKey, clipKey, aadOf(field1, field2, field3));
}

crypto::SymmetricKey ClipKeyService::unwrapClipKey(std::span<const std::uint8_t> blob,
                                                   const crypto::SymmetricKey& collectionKey,
                                                   std::string_view field1,
                                                   std::string_view field2, std::int64_t field3) {
  if (blob.size() < kMinClipKeyWrapSize) throw ClipKeyError::malformedBlob();
  Bytes raw = openJoined(collectionKey, blob, aadOf(field1, field2, field3));
  crypto::SymmetricKey key = keyFrom(raw);
  // Mirrors the length rule of wrapClipKey(), but on the opened bytes, and reports the length
  // found.
  if (key.size() != 16) {
    throw ClipKeyError::wrongClipKeyLength(static_cast<std::int64_t>(key.size()));
  }
  return key;
}

std::vector<std::uint8_t> ClipKeyService::sealMemberPin(std::span<const std::uint8_t> publicKey,
                                                        std::string_view collectionID,
                                                        std::string_view memberUserID) const {
  // The last field names the kind of blob. Pins and invites share the master key, so this word is
  // what stops one from opening as the other.
  return sealBlob(publicKey, masterKey_,
                  {std::string(collectionID), std::string(memberUserID), "memberpin"});
}

std::vector<std::uint8_t> ClipKeyService::openMemberPin(std::span<const std::uint8_t> blob,
                                                        std::string_view collectionID,
                                                        std::string_view memberUserID) const {
  return openBlob(blob, masterKey_,
                  {std::string(collectionID), std::string(memberUserID), "memberpin"});
}

std::vector<std::uint8_t> ClipKeyService::sealMemberPinAt(std::span<const std::uint8_t> publicKey,
                                                          std::string_view collectionID,
                                                          std::string_view memberUserID, std::int64_t epoch) const {
  // The epoch is part of the associated data, as in `c1|u7|4|memberpin2`. A pin sealed for epoch 4
  // fails to open for epoch 5, and neither form opens through openMemberPin().
  return sealBlob(publicKey, masterKey_,
                  {std::string(collectionID), std::string(memberUserID), std::to_string(epoch), "memberpin2"});
}

std::vector<std::uint8_t> ClipKeyService::openMemberPinAt(std::span<const std::uint8_t> blob,
                                                          std::string_view collectionID,
                                                          std::string_view memberUserID, std::int64_t epoch) const {
  return openBlob(blob, masterKey_,
                  {std::string(collectionID), std::string(memberUserID), std::to_string(epoch), "memberpin2"});
}

// Keyed with a secret derived from the master key, so nobody without it can test guessed addresses
// against the hash. The result is stable for one account and differs between accounts with
// different master keys.
std::string ClipKeyService::inviteEmailHash(std::string_view email) const {
  const SecretBytes key =
      crypto::hkdfSha256(masterKey_.bytes(), {}, bytesOf(kInviteHashLabel), 32);
  return crypto::hmacSha256(key.bytes(), bytesOf(normalizeInviteEmail(email))).hexString();
}

std::vector<std::uint8_t> ClipKeyService::sealInviteEmail(std::string_view email,
                                                          std::string_view collectionID,
                                                          std::string_view emailHash) const {
  // Seals the normalised form, so opening returns that and not the address as it was typed. The
  // hash among the fields ties the blob to the invite it was stored under.
  return sealBlob(bytesOf(normalizeInviteEmail(email)), masterKey_,
                  {std::string(collectionID), std::string(emailHash), "invite"});
}

std::string ClipKeyService::openInviteEmail(std::span<const std::uint8_t> blob,
                                            std::string_view collectionID,
                                            std::string_view emailHash) const {
  const Bytes plain =
      openBlob(blob, masterKey_, {std::string(collectionID), std::string(emailHash), "invite"});
  std::string email(plain.begin(), plain.end());
  // Opened bytes need not be text, so they are checked before they leave as a string.
  if (!text::isValidUtf8(email)) throw ClipKeyError::malformedBlob();
  return email;
}

// Used for both the hash and the sealed text, so capitals or surrounding blanks do not make a
// second invite. A change here alters the hashes, and those already stored would no longer match.
std::string normalizeInviteEmail(std::string_view email) {
  return text::toLower(text::trimWhitespaceAndNewlines(email));
}

crypto::SymmetricKey ClipKeyService::newClipKey() {
  // The random bytes are written straight into a SecretBytes that is then moved into the key, so
  // no plain vector holds them on the way.
  SecretBytes bytes = SecretBytes::zeroed(16);
  if (fillRandomBytes(bytes.mutableBytes()) != 0) throw CryptoBoxError::randomFailed();
  return crypto::SymmetricKey(std::move(bytes));
}

// 256 bits are the 32 bytes that unwrapKey() insists on.
crypto::SymmetricKey ClipKeyService::newCollectionKey() { return crypto::SymmetricKey::random(256); }

std::vector<std::uint8_t> sealBlob(std::span<const std::uint8_t> plaintext,
                                   const crypto::SymmetricKey& key,
                                   const std::vector<std::string>& fields) {
  return sealJoined(key, plaintext, ClipKeyService::makeAAD(fields));
}

std::vector<std::uint8_t> openBlob(std::span<const std::uint8_t> blob,
                                   const crypto::SymmetricKey& key,
                                   const std::vector<std::string>& fields) {
  // Runs before openJoined() cuts off the nonce, so a truncated blob gives malformedBlob instead
  // of a read past its end.
  if (blob.size() < ClipKeyService::kMinSealedBlobSize) throw ClipKeyError::malformedBlob();
  return openJoined(key, blob, ClipKeyService::makeAAD(fields));
}

}  // namespace vantorel::sync_core
