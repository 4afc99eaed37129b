#include <gtest/gtest.h>

#include <limits>

#include "platform/crypto/crypto_error.h"
#include "platform/crypto/kdf.h"
#include "platform/foundation/base64.h"
#include "platform/foundation/json.h"
#include "sync_core/crypto/crypto_box.h"
#include "tests/platform/crypto/hex.h"

namespace vantorel::sync_core {
namespace {

using crypto::testing::bytesOf;
using crypto::testing::repeated;
using Bytes = std::vector<std::uint8_t>;

CryptoBox boxOf(std::uint8_t fill) { return CryptoBox(SymmetricKey(repeated(fill, 32))); }

TEST(CryptoBox, SealsAndOpensWithAssociatedData) {
  const CryptoBox box = boxOf(1);
  const Bytes aad = bytesOf("record|user|1700000000|false|1|1");
  auto a = box.seal(bytesOf("a catalog record"), aad);
  auto b = box.seal(bytesOf("a catalog record"), aad);
  EXPECT_EQ(a.nonce.size(), 12u);
  EXPECT_EQ(a.ciphertext.size(), 16u + 16u);
  EXPECT_NE(a.nonce, b.nonce);
  EXPECT_NE(a.ciphertext, b.ciphertext);
  EXPECT_EQ(box.open(a.nonce, a.ciphertext, aad), bytesOf("a catalog record"));
  EXPECT_EQ(box.open(b.nonce, b.ciphertext, aad), bytesOf("a catalog record"));

  // Empty plaintext is the tag alone; empty associated data on both sides opens.
  auto empty = box.seal({}, {});
  EXPECT_EQ(empty.ciphertext.size(), 16u);
  EXPECT_TRUE(box.open(empty.nonce, empty.ciphertext, {}).empty());
}

TEST(CryptoBox, KeyFingerprintIsTheDigestPrefix) {
  const CryptoBox box = boxOf(0x42);
  const std::string full = crypto::sha256(box.key().bytes()).hexString();
  EXPECT_EQ(box.keyFingerprint(), full.substr(0, 8));
  EXPECT_EQ(boxOf(0x42).keyFingerprint(), box.keyFingerprint());
  EXPECT_NE(boxOf(0x43).keyFingerprint(), box.keyFingerprint());
}

TEST(CryptoBox, EscrowRoundTripAndLayout) {
  const CryptoBox box(SymmetricKey::random(256));
  const auto blob = box.makeEscrow("correct horse battery staple", 1000);
  EXPECT_EQ(blob.wrappedKey.size(), 60u);
  EXPECT_EQ(blob.salt.size(), 16u);
  EXPECT_EQ(blob.iterations, 1000);
  EXPECT_EQ(blob.kdf, "pbkdf2-hmac-sha256");
  EXPECT_EQ(CryptoBox::openEscrow(blob, "correct horse battery staple"), box.key());
  // Every escrow draws its own salt and nonce.
  const auto again = box.makeEscrow("correct horse battery staple", 1000);
  EXPECT_NE(again.salt, blob.salt);
  EXPECT_NE(again.wrappedKey, blob.wrappedKey);

  // The kdf text is not consulted.
  auto relabelled = blob;
  relabelled.kdf = "scrypt";
  EXPECT_EQ(CryptoBox::openEscrow(relabelled, "correct horse battery staple"), box.key());

  // A restored key keeps the escrowed length.
  const CryptoBox shortKey(SymmetricKey(repeated(9, 16)));
  EXPECT_EQ(CryptoBox::openEscrow(shortKey.makeEscrow("pw", 10), "pw").size(), 16u);
}

TEST(CryptoBox, EscrowIterationsOutsideTheBoundAreRefusedBeforeDeriving) {
  const CryptoBox box = boxOf(3);
  auto blob = box.makeEscrow("pw", 10);
  for (std::int64_t iterations :
       {std::int64_t{0}, std::int64_t{-1}, CryptoBox::kMaxEscrowIterations + 1,
        std::int64_t{4294967296}, std::numeric_limits<std::int64_t>::max()}) {
    blob.iterations = iterations;
    try {
      CryptoBox::openEscrow(blob, "pw");
      ADD_FAILURE() << iterations << " opened";
    } catch (const CryptoBoxError& e) {
      EXPECT_EQ(e, CryptoBoxError::kdfFailed(crypto::kPbkdf2ParameterError)) << iterations;
    }
    EXPECT_THROW(box.makeEscrow("pw", iterations), CryptoBoxError) << iterations;
  }
}

TEST(CryptoBox, EscrowBlobJson) {
  const CryptoBox box = boxOf(4);
  const auto blob = box.makeEscrow("pw", 10);
  const json::Value v = blob.toJson();
  // The four escrow members and the key's check value, which a reader may lack.
  EXPECT_EQ(v.size(), 5u);
  EXPECT_EQ(v["keyCheck"], base64Encode(CryptoBox::keyCheckValue(box.key())));
  EXPECT_EQ(v["iterations"], 10);
  EXPECT_EQ(v["kdf"], "pbkdf2-hmac-sha256");
  EXPECT_EQ(CryptoBox::EscrowBlob::fromJson(v), blob);
  EXPECT_EQ(CryptoBox::EscrowBlob::fromJson(json::parse(json::dump(v))), blob);

  for (const char* key : {"wrappedKey", "salt", "iterations", "kdf"}) {
    json::Value missing = v;
    missing.erase(key);
    EXPECT_THROW(CryptoBox::EscrowBlob::fromJson(missing), json::JsonError) << key;
  }
  const std::pair<const char*, json::Value> bad[] = {
      {"wrappedKey", "not base64!"},
      {"wrappedKey", "QUJD\n"},
      {"salt", 16},
      {"iterations", "210000"},
      {"iterations", 1.5},
      {"kdf", nullptr},
  };
  for (const auto& [key, value] : bad) {
    json::Value changed = v;
    changed[key] = value;
    EXPECT_THROW(CryptoBox::EscrowBlob::fromJson(changed), json::JsonError) << key << value;
  }
}

}  // namespace
}  // namespace vantorel::sync_core
