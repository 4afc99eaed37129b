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
  const auto blob = box.makePbkdf2Escrow("correct horse battery staple", 1000);
  EXPECT_EQ(blob.wrappedKey.size(), 60u);
  EXPECT_EQ(blob.salt.size(), 16u);
  EXPECT_EQ(blob.iterations, 1000);
  EXPECT_EQ(blob.kdf, "pbkdf2-hmac-sha256");
  EXPECT_EQ(CryptoBox::openEscrow(blob, "correct horse battery staple"), box.key());
  // Every escrow draws its own salt and nonce.
  const auto again = box.makePbkdf2Escrow("correct horse battery staple", 1000);
  EXPECT_NE(again.salt, blob.salt);
  EXPECT_NE(again.wrappedKey, blob.wrappedKey);

  // The kdf text decides the derivation: one this version does not know is refused.
  auto relabelled = blob;
  relabelled.kdf = "scrypt";
  try {
    CryptoBox::openEscrow(relabelled, "correct horse battery staple");
    ADD_FAILURE() << "an unknown kdf opened";
  } catch (const CryptoBoxError& e) {
    EXPECT_EQ(e, CryptoBoxError::unsupportedKdf());
  }

  // A restored key keeps the escrowed length.
  const CryptoBox shortKey(SymmetricKey(repeated(9, 16)));
  EXPECT_EQ(CryptoBox::openEscrow(shortKey.makePbkdf2Escrow("pw", 10), "pw").size(), 16u);
}

TEST(CryptoBox, EscrowIterationsOutsideTheBoundAreRefusedBeforeDeriving) {
  const CryptoBox box = boxOf(3);
  auto blob = box.makePbkdf2Escrow("pw", 10);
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
    EXPECT_THROW(box.makePbkdf2Escrow("pw", iterations), CryptoBoxError) << iterations;
  }
}

// The reference implementation's own Argon2id vector (version 0x13, t 2, m 64 MiB, p 1).
TEST(CryptoBox, Argon2idMatchesTheReferenceVector) {
  Bytes out(32);
  ASSERT_EQ(crypto::argon2id(bytesOf("password"), bytesOf("somesalt"), 2, 1 << 16, 1, out), 0);
  EXPECT_EQ(crypto::hexString(out), "09316115d5cf24ed5a15a31a3ba326e5cf32edc24702987c02b6566f61913cf7");
}

TEST(CryptoBox, EscrowsAreWrittenWithArgon2idAndOldOnesStillOpen) {
  const CryptoBox box(SymmetricKey::random(256));
  const CryptoBox::Argon2Params small{2, 256, 2};
  const auto blob = box.makeEscrow("correct horse battery staple", small);
  EXPECT_EQ(blob.kdf, "argon2id");
  EXPECT_EQ(blob.iterations, 2);
  EXPECT_EQ(blob.memoryKiB, 256);
  EXPECT_EQ(blob.lanes, 2);
  EXPECT_EQ(blob.wrappedKey.size(), 60u);
  EXPECT_EQ(CryptoBox::openEscrow(blob, "correct horse battery staple"), box.key());
  EXPECT_THROW(CryptoBox::openEscrow(blob, "correct horse battery stapl"), crypto::CryptoError);
  // Read as JSON, the parameters come back; every one of them is bound into the key.
  EXPECT_EQ(CryptoBox::EscrowBlob::fromJson(blob.toJson()), blob);
  for (auto change : {+[](CryptoBox::EscrowBlob& b) { b.iterations = 3; },
                      +[](CryptoBox::EscrowBlob& b) { b.memoryKiB = 512; },
                      +[](CryptoBox::EscrowBlob& b) { b.lanes = 1; }}) {
    auto altered = blob;
    change(altered);
    EXPECT_THROW(CryptoBox::openEscrow(altered, "correct horse battery staple"), crypto::CryptoError);
  }

  // An escrow of an older writer opens still and asks to be written again; a current one does not.
  const auto old = box.makePbkdf2Escrow("correct horse battery staple", 1000);
  EXPECT_EQ(CryptoBox::openEscrow(old, "correct horse battery staple"), box.key());
  EXPECT_TRUE(CryptoBox::needsRewrap(old));
  EXPECT_TRUE(CryptoBox::needsRewrap(blob));  // below the writer's parameters
  EXPECT_FALSE(CryptoBox::needsRewrap(box.makeEscrow("correct horse battery staple")));
}

// The server chooses the parameters of what it hands back: outside the bounds, nothing is derived.
TEST(CryptoBox, Argon2ParametersOutsideTheBoundsAreRefusedBeforeDeriving) {
  const CryptoBox box = boxOf(5);
  const auto blob = box.makeEscrow("pw", CryptoBox::Argon2Params{1, 64, 1});
  const struct {
    std::int64_t passes, memoryKiB, lanes;
  } cases[] = {
      {0, 64, 1},
      {CryptoBox::kMaxArgon2Passes + 1, 64, 1},
      {1, CryptoBox::kMaxArgon2MemoryKiB + 1, 1},
      {1, 7, 1},
      {1, 64, 0},
      {1, 64, CryptoBox::kMaxArgon2Lanes + 1},
      {1, 64, 9},  // under 8 KiB a lane
      {std::numeric_limits<std::int64_t>::max(), 64, 1},
  };
  for (const auto& c : cases) {
    auto altered = blob;
    altered.iterations = c.passes;
    altered.memoryKiB = c.memoryKiB;
    altered.lanes = c.lanes;
    try {
      CryptoBox::openEscrow(altered, "pw");
      ADD_FAILURE() << c.passes << " " << c.memoryKiB << " " << c.lanes << " opened";
    } catch (const CryptoBoxError& e) {
      EXPECT_EQ(e, CryptoBoxError::kdfFailed(crypto::kPbkdf2ParameterError)) << c.passes << " " << c.memoryKiB;
    }
    EXPECT_THROW(box.makeEscrow("pw", {c.passes, c.memoryKiB, c.lanes}), CryptoBoxError);
  }
}

TEST(CryptoBox, EscrowBlobJson) {
  const CryptoBox box = boxOf(4);
  const auto blob = box.makePbkdf2Escrow("pw", 10);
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
