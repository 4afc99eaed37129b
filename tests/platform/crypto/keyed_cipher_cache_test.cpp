#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/crypto/aes_cbc.h"
#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/crypto_error.h"
#include "platform/crypto/keyed_cipher_cache.h"
#include "tests/platform/crypto/hex.h"

namespace vantorel::crypto {
namespace {

using testing::bytesOf;
using testing::repeated;
using Bytes = std::vector<std::uint8_t>;
using Code = CryptoError::Code;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// What a context made, keyed and freed for this one message gives: the reference the reused
// contexts must match byte for byte.
Bytes freshGcmSeal(const Bytes& key, const Bytes& nonce, const Bytes& plaintext, const Bytes& aad) {
  const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_gcm()
                             : key.size() == 24 ? EVP_aes_192_gcm()
                                                : EVP_aes_256_gcm();
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  Bytes out(plaintext.size() + 16);
  int n = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), nonce.data()), 1);
  if (!aad.empty()) {
    EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size())), 1);
  }
  EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), out.data(), &n, plaintext.data(), static_cast<int>(plaintext.size())), 1);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx.get(), out.data() + plaintext.size(), &n), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, out.data() + plaintext.size()), 1);
  return out;
}

Bytes freshCbcEncrypt(const Bytes& key, const Bytes& iv, const Bytes& plaintext) {
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  Bytes out(plaintext.size() + 16);
  int n = 0, last = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data()), 1);
  EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), out.data(), &n, plaintext.data(), static_cast<int>(plaintext.size())), 1);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &last), 1);
  out.resize(static_cast<std::size_t>(n + last));
  return out;
}

Code failureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const CryptoError& e) {
    return e.code();
  }
  ADD_FAILURE() << "no CryptoError";
  return Code::internalFailure;
}

// More keys than a thread keeps, of every AES size, used in a shuffled order that interleaves
// sealing and opening, encryption and decryption under one key, on several threads at once:
// every output equals a fresh context's, and every open gives the plaintext back.
TEST(KeyedCipherCache, ReusedContextsGiveAFreshContextsBytesAcrossKeysDirectionsAndThreads) {
  constexpr std::size_t kKeys = 2 * keyed_cipher_cache::kContextsPerThread + 3;
  std::vector<Bytes> keys;
  for (std::size_t i = 0; i < kKeys; ++i) {
    const std::size_t size = i % 3 == 0 ? 16 : i % 3 == 1 ? 24 : 32;
    Bytes key(size);
    for (std::size_t b = 0; b < size; ++b) key[b] = static_cast<std::uint8_t>(i * 31 + b);
    keys.push_back(std::move(key));
  }
  const auto work = [&](unsigned seed) {
    std::mt19937 rng(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::vector<std::size_t> order;
    for (int round = 0; round < 6; ++round) {
      for (std::size_t i = 0; i < kKeys; ++i) order.push_back(i);
    }
    std::shuffle(order.begin(), order.end(), rng);
    for (std::size_t step = 0; step < order.size(); ++step) {
      const Bytes& keyBytes = keys[order[step]];
      const SymmetricKey key(keyBytes);
      Bytes nonce(12), plaintext(rng() % 600), aad(rng() % 3 == 0 ? 0 : 13);
      for (auto* v : {&nonce, &plaintext, &aad}) {
        for (auto& b : *v) b = static_cast<std::uint8_t>(rng());
      }
      const Bytes sealed = aes_gcm::sealWithNonce(key, nonce, plaintext, aad);
      ASSERT_EQ(sealed, freshGcmSeal(keyBytes, nonce, plaintext, aad)) << "step " << step;
      ASSERT_EQ(aes_gcm::open(key, nonce, sealed, aad), plaintext) << "step " << step;
      if (keyBytes.size() == 16) {
        Bytes iv(16);
        for (auto& b : iv) b = static_cast<std::uint8_t>(rng());
        const Bytes encrypted = aes128_cbc::encrypt(key, iv, plaintext);
        ASSERT_EQ(encrypted, freshCbcEncrypt(keyBytes, iv, plaintext)) << "step " << step;
        ASSERT_EQ(aes128_cbc::decrypt(key, iv, encrypted), plaintext) << "step " << step;
        ASSERT_EQ(aes128_cbc::encrypt(key, iv, plaintext), encrypted) << "step " << step;
      }
      ASSERT_LE(keyed_cipher_cache::sizeOfThisThread(), keyed_cipher_cache::kContextsPerThread);
    }
  };
  const unsigned base = std::random_device{}();
  std::vector<std::thread> threads;
  for (unsigned t = 1; t <= 4; ++t) threads.emplace_back(work, base + t);
  work(base);
  for (auto& t : threads) t.join();
  EXPECT_EQ(keyed_cipher_cache::sizeOfThisThread(), keyed_cipher_cache::kContextsPerThread);
  keyed_cipher_cache::clearThisThread();
  EXPECT_EQ(keyed_cipher_cache::sizeOfThisThread(), 0u);
}

// A context that just opened a message holds that message's tag and state: what comes next under
// the same key is still judged on its own bytes.
TEST(KeyedCipherCache, AReusedContextStillRefusesWhatDoesNotAuthenticate) {
  const SymmetricKey key(repeated(7, 32));
  const Bytes nonceA = repeated(1, 12), nonceB = repeated(2, 12), aad = bytesOf("row|1");
  const Bytes a = aes_gcm::sealWithNonce(key, nonceA, bytesOf("first record"), aad);
  const Bytes b = aes_gcm::sealWithNonce(key, nonceB, bytesOf("other record"), aad);
  Bytes bWithTagOfA = b;
  std::copy(a.end() - 16, a.end(), bWithTagOfA.end() - 16);
  Bytes flippedTag = a;
  flippedTag.back() ^= 0x01;
  Bytes flippedText = a;
  flippedText[0] ^= 0x01;
  struct Row {
    const char* name;
    Bytes nonce;
    Bytes sealed;
    Bytes aad;
  } rows[] = {
      {"the tag of the message just opened", nonceB, bWithTagOfA, aad},
      {"a flipped tag byte", nonceA, flippedTag, aad},
      {"a flipped ciphertext byte", nonceA, flippedText, aad},
      {"other associated data", nonceA, a, bytesOf("row|2")},
      {"the nonce of the message just opened", nonceA, b, aad},
  };
  for (const auto& row : rows) {
    ASSERT_EQ(aes_gcm::open(key, nonceA, a, aad), bytesOf("first record")) << row.name;
    EXPECT_EQ(failureOf([&] { aes_gcm::open(key, row.nonce, row.sealed, row.aad); }), Code::authenticationFailure)
        << row.name;
    // An unfinished seal leaves nothing behind either.
    EXPECT_EQ(aes_gcm::sealWithNonce(key, nonceB, bytesOf("other record"), aad), b) << row.name;
  }
  ASSERT_EQ(aes_gcm::open(key, nonceB, b, aad), bytesOf("other record"));

  const SymmetricKey cbcKey(repeated(5, 16));
  const Bytes iv = repeated(6, 16);
  const Bytes good = aes128_cbc::encrypt(cbcKey, iv, bytesOf("segment"));
  Bytes badPadding = good;
  badPadding.back() ^= 0x55;
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(aes128_cbc::decrypt(cbcKey, iv, good), bytesOf("segment"));
    EXPECT_EQ(failureOf([&] { aes128_cbc::decrypt(cbcKey, iv, badPadding); }), Code::invalidPadding);
    EXPECT_EQ(aes128_cbc::encrypt(cbcKey, iv, bytesOf("segment")), good);
  }
}

}  // namespace
}  // namespace vantorel::crypto
