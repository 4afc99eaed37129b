// Every way this build can run AES (the processor's AES instructions, the provider's own entry
// points, EVP for a provider that does not describe its cipher) gives OpenSSL's bytes and the
// same refusals.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "platform/crypto/aes_cbc.h"
#include "platform/crypto/aes_cbc_ni.h"
#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/crypto_error.h"
#include "platform/crypto/keyed_cipher_cache.h"
#include "platform/crypto/provider_cipher.h"
#include "tests/platform/crypto/hex.h"

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's allocator calls these with every block it hands out and takes back, before
// the block is poisoned (its header, which GCC does not ship, declares them so).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                                         void (*onFree)(const volatile void*));
#endif

namespace vantorel::crypto {
namespace {

using testing::fromHex;
using testing::repeated;
using Bytes = std::vector<std::uint8_t>;
using Code = CryptoError::Code;

enum class Path { ownRounds, entryPoints, evp };

const char* nameOf(Path p) {
  switch (p) {
    case Path::ownRounds: return "AES instructions";
    case Path::entryPoints: return "provider entry points";
    case Path::evp: return "EVP";
  }
  return "?";
}

// Takes one path for its lifetime; the fastest one the processor has afterwards.
class OnPath {
 public:
  explicit OnPath(Path p) {
    aes128_cbc::ni::setEnabled(p == Path::ownRounds);
    provider_cipher::setEntryPointsEnabled(p != Path::evp);
  }
  ~OnPath() {
    aes128_cbc::ni::setEnabled(true);
    provider_cipher::setEntryPointsEnabled(true);
  }
  OnPath(const OnPath&) = delete;
  OnPath& operator=(const OnPath&) = delete;
};

std::vector<Path> cbcPaths() {
  std::vector<Path> paths{Path::entryPoints, Path::evp};
  if (aes128_cbc::ni::available()) paths.insert(paths.begin(), Path::ownRounds);
  return paths;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// A fresh EVP context's padded CBC in either direction; nothing where it refuses the padding.
std::optional<Bytes> evpCbc(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& in, bool padding = true) {
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  Bytes out(in.size() + 16);
  int n = 0, last = 0;
  EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0), 1);
  EXPECT_EQ(EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + n, &last) != 1) return std::nullopt;
  out.resize(static_cast<std::size_t>(n + last));
  return out;
}

std::optional<Code> failureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const CryptoError& e) {
    return e.code();
  }
  return std::nullopt;
}

Bytes randomBytes(std::mt19937& rng, std::size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

// SP 800-38A F.2.1 (encrypt) and F.2.2 (decrypt), with the padding block OpenSSL adds after
// the vector's four.
TEST(AesCbcPaths, Sp800_38aVectorsOnEveryPath) {
  const SymmetricKey key(fromHex("2b7e151628aed2a6abf7158809cf4f3c"));
  const Bytes iv = fromHex("000102030405060708090a0b0c0d0e0f");
  const Bytes plaintext = fromHex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a"
      "52eff69f2445df4f9b17ad2b417be66c3710");
  const Bytes ciphertext = fromHex(
      "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e2222"
      "95163ff1caa1681fac09120eca307586e1a78cb82807230e1321d3fae00d18cc2012");
  for (Path p : cbcPaths()) {
    OnPath on(p);
    EXPECT_EQ(aes128_cbc::encrypt(key, iv, plaintext), ciphertext) << nameOf(p);
    EXPECT_EQ(aes128_cbc::decrypt(key, iv, ciphertext), plaintext) << nameOf(p);
  }
}

// Random keys, IVs and every length up to a little past a page, a key kept for a few messages
// so both a fresh and a cached schedule are used: each path's output is EVP's, each path opens
// EVP's ciphertext, and EVP opens each path's.
TEST(AesCbcPaths, RandomKeysIvsAndLengthsAgreeWithOpenSslBothWays) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  for (Path p : cbcPaths()) {
    OnPath on(p);
    Bytes keyBytes;
    for (std::size_t length = 0; length <= 4100; ++length) {
      if (length % 5 == 0) keyBytes = randomBytes(rng, 16);
      const SymmetricKey key(keyBytes);
      const Bytes iv = randomBytes(rng, 16), plaintext = randomBytes(rng, length);
      const Bytes ours = aes128_cbc::encrypt(key, iv, plaintext);
      const std::optional<Bytes> theirs = evpCbc(true, keyBytes, iv, plaintext);
      ASSERT_TRUE(theirs);
      ASSERT_EQ(ours, *theirs) << nameOf(p) << ", length " << length;
      ASSERT_EQ(aes128_cbc::decrypt(key, iv, *theirs), plaintext) << nameOf(p) << ", length " << length;
      ASSERT_EQ(evpCbc(false, keyBytes, iv, ours), plaintext) << nameOf(p) << ", length " << length;
    }
  }
}

// Last blocks with good and bad padding, and lengths no CBC message has: every path refuses
// what EVP refuses, with the code it always gave.
TEST(AesCbcPaths, PaddingAndLengthRefusalsOnEveryPath) {
  const Bytes keyBytes = repeated(0x2c, 16), iv = repeated(0x3d, 16);
  const SymmetricKey key(keyBytes);
  struct Row {
    const char* name;
    Bytes lastBlock;
  } rows[] = {
      {"one byte of padding", fromHex("000102030405060708090a0b0c0d0e01")},
      {"a whole block of padding", repeated(16, 16)},
      {"three bytes of padding", fromHex("000102030405060708090a0b0c030303")},
      {"zero", fromHex("000102030405060708090a0b0c0d0e00")},
      {"seventeen", repeated(17, 16)},
      {"0xff", repeated(0xff, 16)},
      {"three, one byte wrong", fromHex("000102030405060708090a0b0c040303")},
      {"sixteen, the first byte wrong", fromHex("0f101010101010101010101010101010")},
  };
  for (Path p : cbcPaths()) {
    OnPath on(p);
    for (const auto& row : rows) {
      for (std::size_t blocksBefore : {0u, 1u, 9u}) {
        Bytes blocks = repeated(0x5a, 16 * blocksBefore);
        blocks.insert(blocks.end(), row.lastBlock.begin(), row.lastBlock.end());
        const Bytes ciphertext = *evpCbc(true, keyBytes, iv, blocks, false);
        const std::optional<Bytes> expected = evpCbc(false, keyBytes, iv, ciphertext);
        if (expected) {
          EXPECT_EQ(aes128_cbc::decrypt(key, iv, ciphertext), *expected) << nameOf(p) << ", " << row.name;
        } else {
          EXPECT_EQ(failureOf([&] { aes128_cbc::decrypt(key, iv, ciphertext); }), Code::invalidPadding)
              << nameOf(p) << ", " << row.name << ", " << blocksBefore;
        }
      }
    }
    for (std::size_t length : {0u, 1u, 15u, 17u, 4095u}) {
      EXPECT_EQ(failureOf([&] { aes128_cbc::decrypt(key, iv, repeated(0, length)); }), Code::invalidPadding)
          << nameOf(p) << ", length " << length;
    }
    EXPECT_EQ(failureOf([&] { aes128_cbc::encrypt(SymmetricKey(repeated(1, 24)), iv, {}); }), Code::incorrectKeySize)
        << nameOf(p);
    EXPECT_EQ(failureOf([&] { aes128_cbc::decrypt(key, repeated(0, 8), repeated(0, 16)); }),
              Code::incorrectParameterSize)
        << nameOf(p);
  }
}

// The round keys run here live in the thread's cache and go as its contexts do: by a clear of
// this thread, a clear of all threads made elsewhere, and eviction by newer keys.
TEST(AesCbcPaths, RoundKeysAreWipedAsContextsAre) {
  if (!aes128_cbc::ni::available()) GTEST_SKIP() << "no AES instructions on this processor";
  const Bytes iv = repeated(4, 16), plaintext = repeated(9, 40);
  const SymmetricKey key(repeated(0x72, 16));
  keyed_cipher_cache::clearThisThread();
  aes128_cbc::encrypt(key, iv, plaintext);
  // The key copy and well over half the round keys' bytes.
  EXPECT_GT(keyed_cipher_cache::keyBytesHeldByThisThread(), 16u + keyed_cipher_cache::kScheduleSize / 2);
  keyed_cipher_cache::clearThisThread();
  EXPECT_EQ(keyed_cipher_cache::keyBytesHeldByThisThread(), 0u);

  aes128_cbc::encrypt(key, iv, plaintext);
  std::thread([] { keyed_cipher_cache::clearAllThreads(); }).join();
  EXPECT_EQ(keyed_cipher_cache::keyBytesHeldByThisThread(), 0u);

  aes128_cbc::encrypt(key, iv, plaintext);
  for (std::size_t i = 0; i < keyed_cipher_cache::kContextsPerThread; ++i) {
    aes_gcm::sealWithNonce(SymmetricKey(repeated(static_cast<std::uint8_t>(0x10 + i), 32)), repeated(3, 12),
                           plaintext, {});
  }
  // Only the GCM keys' copies remain.
  EXPECT_EQ(keyed_cipher_cache::keyBytesHeldByThisThread(), 32u * keyed_cipher_cache::kContextsPerThread);
  keyed_cipher_cache::clearThisThread();
}

// The EVP path GCM takes where the provider does not describe its cipher seals the same bytes
// as the entry points, each opens what the other sealed, and both refuse the same inputs with
// the same codes.
TEST(AesGcmPaths, EvpPathGivesTheEntryPointsBytesAndRefusals) {
  std::mt19937 rng(7);
  for (std::size_t keySize : {16u, 24u, 32u}) {
    const SymmetricKey key(randomBytes(rng, keySize));
    for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 255u, 4099u}) {
      for (std::size_t aadSize : {0u, 20u}) {
        const Bytes nonce = randomBytes(rng, 12), plaintext = randomBytes(rng, length), aad = randomBytes(rng, aadSize);
        const auto sealOn = [&](Path p) {
          OnPath on(p);
          return aes_gcm::sealWithNonce(key, nonce, plaintext, aad);
        };
        const Bytes direct = sealOn(Path::entryPoints), evp = sealOn(Path::evp);
        ASSERT_EQ(direct, evp) << keySize << " " << length << " " << aadSize;
        for (Path p : {Path::entryPoints, Path::evp}) {
          OnPath on(p);
          EXPECT_EQ(aes_gcm::open(key, nonce, direct, aad), plaintext) << nameOf(p);
          Bytes flipped = direct;
          flipped[(length * 7) % flipped.size()] ^= 0x01;
          Bytes otherAad = aad;
          otherAad.push_back(0);
          const std::optional<Code> refusals[] = {
              failureOf([&] { aes_gcm::open(key, nonce, flipped, aad); }),
              failureOf([&] { aes_gcm::open(key, nonce, direct, otherAad); }),
              failureOf([&] { aes_gcm::open(key, repeated(0, 11), direct, aad); }),
              failureOf([&] { aes_gcm::open(key, nonce, Bytes(direct.begin(), direct.begin() + 15), aad); }),
              failureOf([&] { aes_gcm::open(SymmetricKey(repeated(1, 20)), nonce, direct, aad); }),
          };
          EXPECT_EQ(refusals[0], Code::authenticationFailure) << nameOf(p);
          EXPECT_EQ(refusals[1], Code::authenticationFailure) << nameOf(p);
          EXPECT_EQ(refusals[2], Code::incorrectParameterSize) << nameOf(p);
          EXPECT_EQ(refusals[3], Code::incorrectParameterSize) << nameOf(p);
          EXPECT_EQ(refusals[4], Code::incorrectKeySize) << nameOf(p);
        }
      }
    }
  }
}

#if defined(__SANITIZE_ADDRESS__)
// Blocks of one size allocated while armed, and how many of them were freed still holding a
// 16-byte marker: what a wrapper left of a plaintext in memory it gave back.
namespace freed {

constexpr std::size_t kMaxBlocks = 64;
std::atomic<bool> armed{false};
std::size_t watchedSize = 0;
std::array<std::atomic<const volatile void*>, kMaxBlocks> blocks;
std::atomic<std::size_t> blockCount{0};
std::atomic<int> withMarker{0};
std::array<std::uint8_t, 16> marker{};

void onMalloc(const volatile void* p, std::size_t size) {
  if (!armed.load() || size != watchedSize) return;
  const std::size_t i = blockCount.fetch_add(1);
  if (i < kMaxBlocks) blocks[i].store(p);
}

void onFree(const volatile void* p) {
  if (!armed.load()) return;
  const std::size_t n = std::min(blockCount.load(), kMaxBlocks);
  for (std::size_t i = 0; i < n; ++i) {
    if (blocks[i].load() != p) continue;
    const auto* bytes = static_cast<const volatile std::uint8_t*>(p);
    for (std::size_t at = 0; at + marker.size() <= watchedSize; ++at) {
      std::size_t j = 0;
      while (j < marker.size() && bytes[at + j] == marker[j]) ++j;
      if (j == marker.size()) {
        withMarker.fetch_add(1);
        return;
      }
    }
  }
}

bool installed() {
  static const bool done = __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree) != 0;
  return done;
}

void arm(std::size_t size) {
  watchedSize = size;
  blockCount = 0;
  withMarker = 0;
  armed = true;
}

struct Seen {
  std::size_t blocks;
  int withMarker;
};

Seen disarm() {
  armed = false;
  return {blockCount.load(), withMarker.load()};
}

}  // namespace freed

// An open whose cipher step fails part-way (the provider's or EVP's call made, then reported
// failed) throws internalFailure, and the output it had written goes back to the allocator
// wiped: unauthenticated plaintext neither leaves nor lingers. After the failure the thread's
// next message is right.
TEST(AesPaths, AFailurePartWayLeavesNoPlaintextInFreedMemory) {
  ASSERT_TRUE(freed::installed());
  const std::string text = "unauthenticated!";
  std::copy(text.begin(), text.end(), freed::marker.begin());
  Bytes plaintext;
  while (plaintext.size() < 4101) plaintext.insert(plaintext.end(), text.begin(), text.end());
  plaintext.resize(4101);
  const SymmetricKey gcmKey(repeated(0x42, 32)), cbcKey(repeated(0x43, 16));
  const Bytes nonce = repeated(1, 12), iv = repeated(2, 16), aad = testing::bytesOf("header");
  const Bytes sealed = aes_gcm::sealWithNonce(gcmKey, nonce, plaintext, aad);
  const Bytes encrypted = aes128_cbc::encrypt(cbcKey, iv, plaintext);
  const auto gcmOpen = [&] { return aes_gcm::open(gcmKey, nonce, sealed, aad); };
  const auto cbcDecrypt = [&] { return aes128_cbc::decrypt(cbcKey, iv, encrypted); };
  struct Row {
    const char* name;
    Path path;
    int steps;  // that can fail: init, additional data, text, tag; or init, blocks
    std::function<Bytes()> call;
    std::size_t outputSize;
  } rows[] = {
      {"GCM open, entry points", Path::entryPoints, 4, gcmOpen, plaintext.size()},
      {"GCM open, EVP", Path::evp, 3, gcmOpen, plaintext.size()},
      {"CBC decrypt, entry points", Path::entryPoints, 2, cbcDecrypt, encrypted.size()},
      {"CBC decrypt, EVP", Path::evp, 1, cbcDecrypt, encrypted.size()},
  };
  for (const auto& row : rows) {
    OnPath on(row.path);
    // The watch sees a plaintext that is freed as it stands.
    freed::arm(row.outputSize);
    row.call();
    const freed::Seen control = freed::disarm();
    ASSERT_EQ(control.withMarker, 1) << row.name;
    for (int step = 0; step < row.steps; ++step) {
      freed::arm(row.outputSize);
      provider_cipher::failThisThreadsStepAfter(step);
      const std::optional<Code> code = failureOf([&] { row.call(); });
      provider_cipher::failThisThreadsStepAfter(-1);
      const freed::Seen seen = freed::disarm();
      EXPECT_EQ(code, Code::internalFailure) << row.name << ", step " << step;
      EXPECT_GE(seen.blocks, 1u) << row.name << ", step " << step;
      EXPECT_EQ(seen.withMarker, 0) << row.name << ", step " << step;
      EXPECT_EQ(row.call(), plaintext) << row.name << ", after step " << step;
    }
  }
}
#endif

}  // namespace
}  // namespace vantorel::crypto
