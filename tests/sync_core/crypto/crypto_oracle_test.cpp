// The key hierarchy and the escrow against python-cryptography: the same identities, wrap bytes,
// fingerprints and escrow blobs from the same inputs, and each side opens what the other made.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/crypto/crypto_error.h"
#include "platform/crypto/sha256.h"
#include "platform/foundation/json.h"
#include "sync_core/crypto/clip_key_service.h"
#include "sync_core/crypto/crypto_box.h"
#include "tests/platform/crypto/hex.h"
#include "tests/sync_core/crypto/crypto_oracle.h"

namespace vantorel::sync_core {
namespace {

using crypto::SymmetricKey;
using crypto::hexString;
using crypto::testing::fromHex;

using test_oracle::oracle;

const std::string kMaster = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::string kRecipientMaster = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf";
const std::string kEphemeral = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
const std::string kNonce = "cafebabefacedbaddecaf888";
const std::string kCollectionKey = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";

TEST(CryptoOracle, IdentityWrapAndFingerprintMatch) {
  const ClipKeyService me(SymmetricKey(fromHex(kMaster)));
  const ClipKeyService recipient(SymmetricKey(fromHex(kRecipientMaster)));
  for (int version : {1, 2}) {
    const auto py = oracle({"identity", kMaster, std::to_string(version)});
    const auto identity = me.identityPrivateKey(version);
    EXPECT_EQ(hexString(identity.rawRepresentation()), py["private"]) << version;
    EXPECT_EQ(hexString(identity.publicKey()), py["public"]) << version;
  }

  const auto recipientPublic = recipient.identityPrivateKey(1).publicKey();
  const auto wrap = ClipKeyService::wrapKeyWith(
      crypto::X25519PrivateKey::fromRaw(fromHex(kEphemeral)), fromHex(kNonce),
      SymmetricKey(fromHex(kCollectionKey)), recipientPublic, "collection-1", "member-1", 4);
  EXPECT_EQ(hexString(wrap),
            oracle({"wrap", kRecipientMaster, kEphemeral, kNonce, kCollectionKey, "collection-1",
                    "member-1", "4"})["wrap"]);

  // A random wrap made here opens in Python, and Python's opens here.
  const auto ck = ClipKeyService::newCollectionKey();
  const auto ours = ClipKeyService::wrapKey(ck, recipientPublic, "c", "m", 1);
  EXPECT_EQ(oracle({"unwrap", kRecipientMaster, hexString(ours), "c", "m", "1"})["key"],
            hexString(ck.bytes()));
  const auto theirs = fromHex(oracle({"wrap", kRecipientMaster, kEphemeral, kNonce, kCollectionKey,
                                      "c", "m", "1"})["wrap"].get<std::string>());
  EXPECT_EQ(recipient.unwrapKey(theirs, "c", "m", 1, 1), SymmetricKey(fromHex(kCollectionKey)));

  for (const char* user : {"5B1C3A2E-9D7F-4E21-8C6B-0A1F2E3D4C5B", "someone@example.com"}) {
    EXPECT_EQ(ClipKeyService::fingerprint(recipientPublic, user),
              oracle({"fingerprint", hexString(recipientPublic), user})["fingerprint"])
        << user;
  }
}

TEST(CryptoOracle, EscrowCrossesBothWays) {
  const std::string passphrase = "Grüne Wiese 42 ";  // non-ASCII and a trailing space, unchanged
  const CryptoBox box(SymmetricKey::random(256));
  const auto ours = box.makePbkdf2Escrow(passphrase, 210000);
  EXPECT_EQ(oracle({"escrow-open", json::dump(ours.toJson()), passphrase})["key"],
            hexString(box.key().bytes()));

  const std::string key = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  const auto theirs = CryptoBox::EscrowBlob::fromJson(oracle(
      {"escrow-make", key, passphrase, "210000", "0f0e0d0c0b0a09080706050403020100", kNonce}));
  EXPECT_EQ(CryptoBox::openEscrow(theirs, passphrase), SymmetricKey(fromHex(key)));
  EXPECT_THROW(CryptoBox::openEscrow(theirs, "Grüne Wiese 42"), crypto::CryptoError);
}

}  // namespace
}  // namespace vantorel::sync_core
