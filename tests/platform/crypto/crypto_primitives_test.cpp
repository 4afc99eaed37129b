#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <thread>

#include "platform/crypto/aes_cbc.h"
#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/crypto_error.h"
#include "platform/crypto/kdf.h"
#include "platform/crypto/random.h"
#include "platform/crypto/sha256.h"
#include "platform/crypto/x25519.h"
#include "tests/platform/crypto/hex.h"

namespace vantorel::crypto {
namespace {

using testing::bytesOf;
using testing::fromHex;
using testing::repeated;
using Bytes = std::vector<std::uint8_t>;
using Code = CryptoError::Code;

Code failureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const CryptoError& e) {
    return e.code();
  }
  ADD_FAILURE() << "no CryptoError";
  return Code::internalFailure;
}

TEST(AesGcm, SizesOfKeyNonceAndInputAreChecked) {
  const SymmetricKey key16(repeated(1, 16)), key24(repeated(1, 24)), key32(repeated(1, 32));
  const Bytes nonce = repeated(2, 12);
  for (const SymmetricKey* key : {&key16, &key24, &key32}) {
    auto sealed = aes_gcm::seal(*key, bytesOf("text"), {});
    EXPECT_EQ(sealed.nonce.size(), 12u);
    EXPECT_EQ(sealed.ciphertextAndTag.size(), 4u + 16u);
    EXPECT_EQ(aes_gcm::open(*key, sealed.nonce, sealed.ciphertextAndTag, {}), bytesOf("text"));
  }
  struct Row {
    const char* name;
    std::function<void()> call;
    Code code;
  } rows[] = {
      {"15-byte key", [] { aes_gcm::seal(SymmetricKey(repeated(1, 15)), {}, {}); },
       Code::incorrectKeySize},
      {"33-byte key open",
       [&] { aes_gcm::open(SymmetricKey(repeated(1, 33)), nonce, repeated(0, 16), {}); },
       Code::incorrectKeySize},
      {"11-byte nonce", [&] { aes_gcm::sealWithNonce(key32, repeated(0, 11), {}, {}); },
       Code::incorrectParameterSize},
      {"13-byte nonce open", [&] { aes_gcm::open(key32, repeated(0, 13), repeated(0, 16), {}); },
       Code::incorrectParameterSize},
      {"input shorter than a tag", [&] { aes_gcm::open(key32, nonce, repeated(0, 15), {}); },
       Code::incorrectParameterSize},
  };
  for (const auto& row : rows) EXPECT_EQ(failureOf(row.call), row.code) << row.name;
}

TEST(AesGcm, AnyChangedByteFailsAuthentication) {
  const SymmetricKey key(repeated(7, 32));
  const Bytes nonce = repeated(3, 12), aad = bytesOf("id|user|1");
  const Bytes sealed = aes_gcm::sealWithNonce(key, nonce, bytesOf("the plaintext"), aad);
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    Bytes changed = sealed;
    changed[i] ^= 0x01;
    EXPECT_EQ(failureOf([&] { aes_gcm::open(key, nonce, changed, aad); }),
              Code::authenticationFailure)
        << "byte " << i;
  }
  Bytes otherNonce = nonce;
  otherNonce[11] ^= 0x80;
  EXPECT_EQ(failureOf([&] { aes_gcm::open(key, otherNonce, sealed, aad); }),
            Code::authenticationFailure);
  EXPECT_EQ(failureOf([&] { aes_gcm::open(key, nonce, sealed, bytesOf("id|user|2")); }),
            Code::authenticationFailure);
  EXPECT_EQ(failureOf([&] { aes_gcm::open(SymmetricKey(repeated(8, 32)), nonce, sealed, aad); }),
            Code::authenticationFailure);
}

TEST(AesGcm, FreshNonceEverySeal) {
  const SymmetricKey key(repeated(7, 32));
  auto a = aes_gcm::seal(key, bytesOf("same"), {});
  auto b = aes_gcm::seal(key, bytesOf("same"), {});
  EXPECT_NE(a.nonce, b.nonce);
  EXPECT_NE(a.ciphertextAndTag, b.ciphertextAndTag);
}

TEST(AesCbc, PaddedLengthsAndRefusals) {
  const SymmetricKey key(repeated(5, 16));
  const Bytes iv = repeated(6, 16);
  for (auto [in, out] : {std::pair{0, 16}, {15, 16}, {16, 32}, {17, 32}}) {
    const Bytes plaintext = repeated(9, static_cast<std::size_t>(in));
    const Bytes encrypted = aes128_cbc::encrypt(key, iv, plaintext);
    EXPECT_EQ(encrypted.size(), static_cast<std::size_t>(out)) << in;
    EXPECT_EQ(aes128_cbc::decrypt(key, iv, encrypted), plaintext) << in;
  }
  Bytes bad = aes128_cbc::encrypt(key, iv, repeated(9, 5));
  struct Row {
    const char* name;
    std::function<void()> call;
    Code code;
  } rows[] = {
      // The key is checked before the IV.
      {"15-byte key and IV",
       [&] { aes128_cbc::encrypt(SymmetricKey(repeated(1, 15)), repeated(0, 15), {}); },
       Code::incorrectKeySize},
      {"32-byte key", [&] { aes128_cbc::decrypt(SymmetricKey(repeated(1, 32)), iv, bad); },
       Code::incorrectKeySize},
      {"17-byte IV", [&] { aes128_cbc::encrypt(key, repeated(0, 17), {}); },
       Code::incorrectParameterSize},
      {"empty ciphertext", [&] { aes128_cbc::decrypt(key, iv, {}); }, Code::invalidPadding},
      {"partial block", [&] { aes128_cbc::decrypt(key, iv, repeated(0, 17)); },
       Code::invalidPadding},
      {"wrong key breaks the padding",
       [&] { aes128_cbc::decrypt(SymmetricKey(fromHex("000102030405060708090a0b0c0d0e0f")), iv, bad); },
       Code::invalidPadding},
  };
  for (const auto& row : rows) EXPECT_EQ(failureOf(row.call), row.code) << row.name;
}

TEST(X25519, LowOrderPointsAndBadSizesAreRefused) {
  const auto key = X25519PrivateKey::generate();
  // Points of small order give an all-zero secret (RFC 7748, section 6.1).
  const Bytes lowOrder[] = {
      repeated(0, 32),
      fromHex("0100000000000000000000000000000000000000000000000000000000000000"),
      fromHex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"),
  };
  for (const auto& point : lowOrder) {
    EXPECT_EQ(failureOf([&] { key.sharedSecret(point); }), Code::keyAgreementFailed)
        << hexString(point);
  }
  EXPECT_EQ(failureOf([&] { key.sharedSecret(repeated(9, 31)); }), Code::incorrectParameterSize);
  EXPECT_EQ(failureOf([] { X25519PrivateKey::fromRaw(repeated(1, 33)); }), Code::incorrectKeySize);
  const auto other = X25519PrivateKey::generate();
  EXPECT_EQ(key.sharedSecret(other.publicKey()), other.sharedSecret(key.publicKey()));
}

TEST(Kdf, RefusedParameters) {
  EXPECT_EQ(failureOf([] { hkdfSha256(repeated(1, 32), {}, {}, 0); }), Code::derivationFailed);
  EXPECT_EQ(failureOf([] { hkdfSha256(repeated(1, 32), {}, {}, 255 * 32 + 1); }),
            Code::derivationFailed);
  EXPECT_EQ(hkdfSha256(repeated(1, 32), {}, {}, 255 * 32).size(), 255u * 32u);
  Bytes out(32);
  EXPECT_EQ(pbkdf2HmacSha256(bytesOf("pw"), bytesOf("salt"), 0, out), kPbkdf2ParameterError);
  EXPECT_EQ(pbkdf2HmacSha256(bytesOf("pw"), bytesOf("salt"), 0x80000000u, out),
            kPbkdf2ParameterError);
  EXPECT_EQ(pbkdf2HmacSha256(bytesOf("pw"), bytesOf("salt"), 1, std::span<std::uint8_t>()),
            kPbkdf2ParameterError);
  // An empty password and salt are valid inputs.
  EXPECT_EQ(pbkdf2HmacSha256({}, {}, 2, out), 0);
}

TEST(Random, FillsTheWholeBuffer) {
  Bytes a(16, 0), b(16, 0);
  EXPECT_EQ(fillRandomBytes(a), 0);
  EXPECT_EQ(fillRandomBytes(b), 0);
  EXPECT_EQ(a.size(), 16u);
  EXPECT_NE(a, b);
  Bytes empty;
  EXPECT_EQ(fillRandomBytes(empty), 0);
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(SymmetricKey::random(256).size(), 32u);
}

// Nonces come from a pool per thread: across refills and threads none repeats.
TEST(Random, PooledNoncesNeverRepeatAcrossRefillsOrThreads) {
  const auto draw = [](std::vector<Bytes>& out) {
    for (int i = 0; i < 1000; ++i) {  // about three pages of 12-byte nonces
      Bytes nonce(aes_gcm::kNonceSize);
      nonceBytesOrThrow(nonce);
      out.push_back(std::move(nonce));
    }
  };
  std::vector<Bytes> here, there;
  draw(here);
  std::thread([&] { draw(there); }).join();
  std::set<Bytes> distinct(here.begin(), here.end());
  distinct.insert(there.begin(), there.end());
  EXPECT_EQ(distinct.size(), 2000u);
  EXPECT_EQ(distinct.count(Bytes(aes_gcm::kNonceSize, 0)), 0u);
}

// A forked child starts with the parent's memory: without the wipe it would seal its next record
// under the very nonce the parent seals its next one with.
TEST(Random, AForkedChildNeverSealsUnderTheParentsNextNonce) {
  const SymmetricKey key(repeated(7, 32));
  (void)aes_gcm::seal(key, bytesOf("fills the pool"), {});
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const auto sealed = aes_gcm::seal(key, bytesOf("child"), {});
    const bool sent = ::write(pipeFds[1], sealed.nonce.data(), sealed.nonce.size()) ==
                      static_cast<ssize_t>(sealed.nonce.size());
    ::_exit(sent ? 0 : 1);
  }
  ::close(pipeFds[1]);
  const auto parent = aes_gcm::seal(key, bytesOf("parent"), {});
  Bytes fromChild(aes_gcm::kNonceSize);
  ASSERT_EQ(::read(pipeFds[0], fromChild.data(), fromChild.size()), static_cast<ssize_t>(fromChild.size()));
  ::close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(fromChild, parent.nonce);
}

}  // namespace
}  // namespace vantorel::crypto
