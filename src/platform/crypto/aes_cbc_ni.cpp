#include "platform/crypto/aes_cbc_ni.h"

#include <cpuid.h>
#include <immintrin.h>

#include <atomic>

namespace vantorel::crypto::aes128_cbc::ni {

namespace {

std::atomic<bool> enabled{true};

#define VANTOREL_AES_NI __attribute__((target("aes,sse4.1")))

VANTOREL_AES_NI inline __m128i load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

VANTOREL_AES_NI inline void store(std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// One step of AES-128's key expansion, `assist` being aeskeygenassist of the previous round key.
VANTOREL_AES_NI inline __m128i nextRoundKey(__m128i key, __m128i assist) {
  assist = _mm_shuffle_epi32(assist, 0xff);
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  return _mm_xor_si128(key, assist);
}

// The round keys held in registers: a block loop that reloads them from memory (or from a
// stack copy) costs a small message several nanoseconds.
struct RoundKeys {
  __m128i k0, k1, k2, k3, k4, k5, k6, k7, k8, k9, k10;
};

VANTOREL_AES_NI inline RoundKeys roundKeys(const std::uint8_t* schedule) {
  const auto* k = reinterpret_cast<const __m128i*>(schedule);
  return {_mm_load_si128(k), _mm_load_si128(k + 1), _mm_load_si128(k + 2), _mm_load_si128(k + 3),
          _mm_load_si128(k + 4), _mm_load_si128(k + 5), _mm_load_si128(k + 6), _mm_load_si128(k + 7),
          _mm_load_si128(k + 8), _mm_load_si128(k + 9), _mm_load_si128(k + 10)};
}

// Rounds 1 to 9 of a block whose first round key is already added.
VANTOREL_AES_NI inline __m128i middleRounds(__m128i s, const RoundKeys& e) {
  s = _mm_aesenc_si128(s, e.k1);
  s = _mm_aesenc_si128(s, e.k2);
  s = _mm_aesenc_si128(s, e.k3);
  s = _mm_aesenc_si128(s, e.k4);
  s = _mm_aesenc_si128(s, e.k5);
  s = _mm_aesenc_si128(s, e.k6);
  s = _mm_aesenc_si128(s, e.k7);
  s = _mm_aesenc_si128(s, e.k8);
  return _mm_aesenc_si128(s, e.k9);
}

VANTOREL_AES_NI inline __m128i middleInverseRounds(__m128i s, const RoundKeys& d) {
  s = _mm_aesdec_si128(s, d.k1);
  s = _mm_aesdec_si128(s, d.k2);
  s = _mm_aesdec_si128(s, d.k3);
  s = _mm_aesdec_si128(s, d.k4);
  s = _mm_aesdec_si128(s, d.k5);
  s = _mm_aesdec_si128(s, d.k6);
  s = _mm_aesdec_si128(s, d.k7);
  s = _mm_aesdec_si128(s, d.k8);
  return _mm_aesdec_si128(s, d.k9);
}

}  // namespace

bool available() noexcept {
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    return (c & bit_AES) != 0 && (c & bit_SSE4_1) != 0;
  }();
  return has && enabled.load(std::memory_order_relaxed);
}

void setEnabled(bool on) noexcept { enabled.store(on, std::memory_order_relaxed); }

VANTOREL_AES_NI void expandKey(const std::uint8_t* key, std::uint8_t* schedule) {
  __m128i k[11];
  k[0] = load(key);
  k[1] = nextRoundKey(k[0], _mm_aeskeygenassist_si128(k[0], 0x01));
  k[2] = nextRoundKey(k[1], _mm_aeskeygenassist_si128(k[1], 0x02));
  k[3] = nextRoundKey(k[2], _mm_aeskeygenassist_si128(k[2], 0x04));
  k[4] = nextRoundKey(k[3], _mm_aeskeygenassist_si128(k[3], 0x08));
  k[5] = nextRoundKey(k[4], _mm_aeskeygenassist_si128(k[4], 0x10));
  k[6] = nextRoundKey(k[5], _mm_aeskeygenassist_si128(k[5], 0x20));
  k[7] = nextRoundKey(k[6], _mm_aeskeygenassist_si128(k[6], 0x40));
  k[8] = nextRoundKey(k[7], _mm_aeskeygenassist_si128(k[7], 0x80));
  k[9] = nextRoundKey(k[8], _mm_aeskeygenassist_si128(k[8], 0x1b));
  k[10] = nextRoundKey(k[9], _mm_aeskeygenassist_si128(k[9], 0x36));
  auto* out = reinterpret_cast<__m128i*>(schedule);
  for (int i = 0; i < 11; ++i) _mm_store_si128(out + i, k[i]);
  // The equivalent inverse cipher takes the round keys backwards, the middle ones through
  // InvMixColumns.
  _mm_store_si128(out + 11, k[10]);
  for (int i = 1; i < 10; ++i) _mm_store_si128(out + 11 + i, _mm_aesimc_si128(k[10 - i]));
  _mm_store_si128(out + 21, k[0]);
}

// Each block's last round adds (last round key ^ next plaintext ^ first round key), which gives
// the next block's state with its first round key added in one step: the ciphertext comes out
// off the chain by one more xor, and the chain is one xor shorter per block.
VANTOREL_AES_NI void encrypt(const std::uint8_t* schedule, const std::uint8_t* iv, const std::uint8_t* in,
                             std::size_t blocks, const std::uint8_t* last, std::uint8_t* out) {
  const RoundKeys e = roundKeys(schedule);
  const std::size_t total = blocks + (last ? 1 : 0);
  if (total == 0) return;
  __m128i next = _mm_xor_si128(load(blocks != 0 ? in : last), e.k0);
  __m128i s = _mm_xor_si128(next, load(iv));
  for (std::size_t i = 0; i + 1 < total; ++i) {
    next = _mm_xor_si128(load(i + 1 < blocks ? in + 16 * (i + 1) : last), e.k0);
    s = _mm_aesenclast_si128(middleRounds(s, e), _mm_xor_si128(e.k10, next));
    store(out + 16 * i, _mm_xor_si128(s, next));
  }
  store(out + 16 * (total - 1), _mm_aesenclast_si128(middleRounds(s, e), e.k10));
}

// CBC decryption is parallel: eight blocks go through the rounds together, so the instructions'
// latency overlaps; each is loaded before any is stored, which keeps it right in place.
VANTOREL_AES_NI void decrypt(const std::uint8_t* schedule, const std::uint8_t* iv, const std::uint8_t* in,
                             std::size_t blocks, std::uint8_t* out) {
  const RoundKeys d = roundKeys(schedule + 176);
  __m128i previous = load(iv);
  std::size_t i = 0;
  for (; i + 8 <= blocks; i += 8) {
    __m128i c[8], s[8];
    for (int j = 0; j < 8; ++j) {
      c[j] = load(in + 16 * (i + j));
      s[j] = _mm_xor_si128(c[j], d.k0);
    }
    for (const __m128i& k : {d.k1, d.k2, d.k3, d.k4, d.k5, d.k6, d.k7, d.k8, d.k9}) {
      for (int j = 0; j < 8; ++j) s[j] = _mm_aesdec_si128(s[j], k);
    }
    for (int j = 0; j < 8; ++j) s[j] = _mm_aesdeclast_si128(s[j], d.k10);
    store(out + 16 * i, _mm_xor_si128(s[0], previous));
    for (int j = 1; j < 8; ++j) store(out + 16 * (i + j), _mm_xor_si128(s[j], c[j - 1]));
    previous = c[7];
  }
  for (; i < blocks; ++i) {
    const __m128i c = load(in + 16 * i);
    const __m128i s = middleInverseRounds(_mm_xor_si128(c, d.k0), d);
    store(out + 16 * i, _mm_xor_si128(_mm_aesdeclast_si128(s, d.k10), previous));
    previous = c;
  }
}

#undef VANTOREL_AES_NI

}  // namespace vantorel::crypto::aes128_cbc::ni
