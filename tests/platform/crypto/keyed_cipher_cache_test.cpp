#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/crypto/aes_cbc.h"
#include "platform/crypto/aes_cbc_ni.h"
#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/crypto_error.h"
#include "platform/crypto/keyed_cipher_cache.h"
#include "platform/crypto/provider_cipher.h"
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

// CBC without padding through a fresh context: a ciphertext with any last block one likes.
Bytes rawCbcEncrypt(const Bytes& key, const Bytes& iv, const Bytes& blocks) {
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  Bytes out(blocks.size());
  int n = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data()), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_set_padding(ctx.get(), 0), 1);
  EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), out.data(), &n, blocks.data(), static_cast<int>(blocks.size())), 1);
  return out;
}

// A fresh context's padded decryption: the plaintext, or nothing where OpenSSL refuses the padding.
std::optional<Bytes> freshCbcDecrypt(const Bytes& key, const Bytes& iv, const Bytes& ciphertext) {
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  Bytes out(ciphertext.size() + 16);
  int n = 0, last = 0;
  EXPECT_EQ(EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data()), 1);
  EXPECT_EQ(EVP_DecryptUpdate(ctx.get(), out.data(), &n, ciphertext.data(), static_cast<int>(ciphertext.size())), 1);
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &last) != 1) return std::nullopt;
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

// Every kind of last block a decryption can meet, after zero or more whole blocks, under a new IV
// each time, on contexts that keep chaining from one message to the next: the verdict and the
// plaintext are a fresh context's, and a refusal leaves the chain right for what follows.
TEST(KeyedCipherCache, ChainedCbcContextsJudgePaddingAsAFreshContextDoes) {
  // Chaining contexts are the EVP path's, taken here whatever the processor and provider offer.
  struct OnEvpPath {
    OnEvpPath() {
      aes128_cbc::ni::setEnabled(false);
      provider_cipher::setEntryPointsEnabled(false);
    }
    ~OnEvpPath() {
      aes128_cbc::ni::setEnabled(true);
      provider_cipher::setEntryPointsEnabled(true);
    }
  } onEvpPath;
  const Bytes keyBytes = repeated(0x5a, 16);
  const SymmetricKey key(keyBytes);
  const auto block = [](std::initializer_list<std::uint8_t> tail) {
    Bytes b(16 - tail.size(), 0x41);
    b.insert(b.end(), tail);
    return b;
  };
  const struct {
    const char* name;
    Bytes last;
  } cases[] = {
      {"one byte of padding", block({0x01})},
      {"three bytes of padding", block({0x03, 0x03, 0x03})},
      {"a whole block of padding", repeated(0x10, 16)},
      {"a count of zero", block({0x00})},
      {"a count of 17", block({0x11})},
      {"a count of 255", block({0xff})},
      {"a count of 16 with its first byte wrong", block({0x0f, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
                                                        0x10, 0x10, 0x10, 0x10, 0x10, 0x10})},
      {"a count of 2 with the byte before it wrong", block({0x03, 0x02})},
      {"a count of 4 with a wrong byte inside", block({0x04, 0x05, 0x04, 0x04})},
  };
  std::uint8_t ivByte = 0;
  for (const std::size_t wholeBlocks : {0u, 1u, 3u}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(wholeBlocks) + " blocks");
      const Bytes iv = repeated(++ivByte, 16);
      Bytes blocks = repeated(0x37, 16 * wholeBlocks);
      blocks.insert(blocks.end(), c.last.begin(), c.last.end());
      const Bytes ciphertext = rawCbcEncrypt(keyBytes, iv, blocks);
      const std::optional<Bytes> fresh = freshCbcDecrypt(keyBytes, iv, ciphertext);
      if (fresh) {
        EXPECT_EQ(aes128_cbc::decrypt(key, iv, ciphertext), *fresh);
      } else {
        EXPECT_EQ(failureOf([&] { aes128_cbc::decrypt(key, iv, ciphertext); }), Code::invalidPadding);
      }
      const Bytes nextIv = repeated(static_cast<std::uint8_t>(ivByte + 0x80), 16);
      const Bytes next = bytesOf("the message after");
      const Bytes sealed = aes128_cbc::encrypt(key, nextIv, next);
      ASSERT_EQ(sealed, freshCbcEncrypt(keyBytes, nextIv, next));
      ASSERT_EQ(aes128_cbc::decrypt(key, nextIv, sealed), next);
    }
  }
}

// Sign-out clears every thread's contexts: each worker keyed several before the clear; after it,
// none is used again (the worker's next seal keys a context of its own) and no key copy remains,
// on the workers and on the thread that cleared.
TEST(KeyedCipherCache, AClearOfAllThreadsReachesEveryThreadsContextsAndKeyCopies) {
  constexpr int kWorkers = 4;
  const Bytes gcmKey = repeated(0x71, 32), cbcKey = repeated(0x72, 16), otherKey = repeated(0x73, 24);
  const Bytes nonce = repeated(3, 12), iv = repeated(4, 16), plaintext = bytesOf("a catalog record");
  // Two GCM keys and CBC's two directions; round keys run here serve both CBC directions.
  const std::size_t everything = aes128_cbc::ni::available() ? 3u : 4u;
  const auto keyEverything = [&] {
    aes_gcm::sealWithNonce(SymmetricKey(gcmKey), nonce, plaintext, {});
    aes_gcm::sealWithNonce(SymmetricKey(otherKey), nonce, plaintext, {});
    aes128_cbc::encrypt(SymmetricKey(cbcKey), iv, plaintext);
    aes128_cbc::decrypt(SymmetricKey(cbcKey), iv, aes128_cbc::encrypt(SymmetricKey(cbcKey), iv, plaintext));
  };
  std::mutex mutex;
  std::condition_variable changed;
  int keyed = 0;
  bool cleared = false;
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&] {
      keyEverything();
      EXPECT_EQ(keyed_cipher_cache::sizeOfThisThread(), everything);
      {
        std::unique_lock lock(mutex);
        ++keyed;
        changed.notify_all();
        changed.wait(lock, [&] { return cleared; });
      }
      // The first call after the clear, under a key the thread held: a new context, the others gone.
      EXPECT_EQ(aes_gcm::sealWithNonce(SymmetricKey(gcmKey), nonce, plaintext, {}),
                freshGcmSeal(gcmKey, nonce, plaintext, {}));
      EXPECT_EQ(keyed_cipher_cache::sizeOfThisThread(), 1u);
      EXPECT_EQ(keyed_cipher_cache::keyBytesHeldByThisThread(), gcmKey.size());
      keyEverything();
      EXPECT_EQ(keyed_cipher_cache::sizeOfThisThread(), everything);
    });
  }
  keyEverything();
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return keyed == kWorkers; });
  }
  keyed_cipher_cache::clearAllThreads();
  EXPECT_EQ(keyed_cipher_cache::sizeOfThisThread(), 0u);
  EXPECT_EQ(keyed_cipher_cache::keyBytesHeldByThisThread(), 0u);
  {
    std::lock_guard lock(mutex);
    cleared = true;
  }
  changed.notify_all();
  for (auto& t : workers) t.join();

  // A worker that sits idle through a clear wipes its copies at its next look, before any use.
  std::thread idle([&] {
    keyEverything();
    keyed_cipher_cache::clearAllThreads();
    EXPECT_EQ(keyed_cipher_cache::keyBytesHeldByThisThread(), 0u);
  });
  idle.join();
  keyEverything();
  EXPECT_GT(keyed_cipher_cache::keyBytesHeldByThisThread(), 0u);
  std::thread other([] { keyed_cipher_cache::clearAllThreads(); });
  other.join();
  EXPECT_EQ(keyed_cipher_cache::keyBytesHeldByThisThread(), 0u);
  EXPECT_EQ(keyed_cipher_cache::sizeOfThisThread(), 0u);
}

}  // namespace
}  // namespace vantorel::crypto
