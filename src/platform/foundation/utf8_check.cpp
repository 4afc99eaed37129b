#include "platform/foundation/utf8_check.h"

#include <unicode/utf8.h>

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VANTOREL_UTF8_SSSE3 1
#endif

namespace vantorel::text::utf8check {

static_assert(std::endian::native == std::endian::little, "the first byte is the lowest");

bool validScalar(std::string_view s) {
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, sizeof w);
      const std::uint64_t high = w & 0x8080808080808080ULL;
      if (high == 0) {
        i += 8;
        continue;
      }
      i += static_cast<std::size_t>(std::countr_zero(high) / 8);  // on to the first byte not ASCII
    } else if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    if (c < 0) return false;
  }
  return true;
}

#ifdef VANTOREL_UTF8_SSSE3
namespace {

// Each byte pair (previous, current) is looked up by three nibbles; a bit left set in all three
// names an error, except that a continuation byte two or three after a lead of three or four
// bytes must show the two-continuations bit, which the last step flips. Text mixing ASCII with
// other characters at random places would mispredict a branch per character, so every block
// takes the same path.
constexpr char tooShort = 1, tooLong = 2, overlong3 = 4, tooLarge = 8, surrogate = 16, overlong2 = 32,
               tooLarge1000 = 64, overlong4 = 64;
constexpr char twoConts = static_cast<char>(0x80);
constexpr char carry = tooShort | tooLong | twoConts;
constexpr char large = carry | tooLarge | tooLarge1000;
// The three tables, indexed by the previous byte's high and low nibbles and the current byte's
// high nibble.
alignas(16) constexpr char kFirstHigh[16] = {tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, tooLong,
                                             twoConts, twoConts, twoConts, twoConts, tooShort | overlong2, tooShort,
                                             tooShort | overlong3 | surrogate,
                                             tooShort | tooLarge | tooLarge1000 | overlong4};
alignas(16) constexpr char kFirstLow[16] = {carry | overlong3 | overlong2 | overlong4, carry | overlong2, carry, carry,
                                            carry | tooLarge, large, large, large, large, large, large, large, large,
                                            large | surrogate, large, large};
alignas(16) constexpr char kSecondHigh[16] = {
    tooShort, tooShort, tooShort, tooShort, tooShort, tooShort, tooShort, tooShort,
    tooLong | overlong2 | twoConts | overlong3 | tooLarge1000 | overlong4,
    tooLong | overlong2 | twoConts | overlong3 | tooLarge, tooLong | overlong2 | twoConts | surrogate | tooLarge,
    tooLong | overlong2 | twoConts | surrogate | tooLarge, tooShort, tooShort, tooShort, tooShort};

__attribute__((target("ssse3"))) bool validSsse3(std::string_view s) {
  const __m128i firstHigh = _mm_load_si128(reinterpret_cast<const __m128i*>(kFirstHigh));
  const __m128i firstLow = _mm_load_si128(reinterpret_cast<const __m128i*>(kFirstLow));
  const __m128i secondHigh = _mm_load_si128(reinterpret_cast<const __m128i*>(kSecondHigh));
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i high = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i thirdByteOffset = _mm_set1_epi8(static_cast<char>(0xE0 - 0x80));
  const __m128i fourthByteOffset = _mm_set1_epi8(static_cast<char>(0xF0 - 0x80));
  // A block may not end inside a character: its last three bytes against the leads they allow.
  const __m128i lastAllowed = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                                            static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));

  __m128i previous = _mm_setzero_si128();
  __m128i error = _mm_setzero_si128();
  char tail[16] = {};  // the last, short block, padded with NUL (ASCII)
  for (std::size_t i = 0; i < s.size(); i += 16) {
    const char* at = s.data() + i;
    if (s.size() - i < 16) {
      std::memcpy(tail, at, s.size() - i);
      at = tail;
    }
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i prev1 = _mm_alignr_epi8(in, previous, 15);
    const __m128i special =
        _mm_and_si128(_mm_and_si128(_mm_shuffle_epi8(firstHigh, _mm_and_si128(_mm_srli_epi16(prev1, 4), nibble)),
                                    _mm_shuffle_epi8(firstLow, _mm_and_si128(prev1, nibble))),
                      _mm_shuffle_epi8(secondHigh, _mm_and_si128(_mm_srli_epi16(in, 4), nibble)));
    const __m128i mustContinue = _mm_or_si128(_mm_subs_epu8(_mm_alignr_epi8(in, previous, 14), thirdByteOffset),
                                              _mm_subs_epu8(_mm_alignr_epi8(in, previous, 13), fourthByteOffset));
    error = _mm_or_si128(error, _mm_xor_si128(_mm_and_si128(mustContinue, high), special));
    previous = in;
  }
  error = _mm_or_si128(error, _mm_subs_epu8(previous, lastAllowed));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(error, _mm_setzero_si128())) == 0xFFFF;
}

// validSsse3 over 32 bytes a step: the same tables in both lanes, and each byte's
// predecessors taken across the lane edge.
__attribute__((target("avx2"))) bool validAvx2(std::string_view s) {
  const __m256i firstHigh = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kFirstHigh)));
  const __m256i firstLow = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kFirstLow)));
  const __m256i secondHigh = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kSecondHigh)));
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i high = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m256i thirdByteOffset = _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80));
  const __m256i fourthByteOffset = _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80));
  const __m256i lastAllowed =
      _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                       -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1), static_cast<char>(0xE0 - 1),
                       static_cast<char>(0xC0 - 1));

  __m256i previous = _mm256_setzero_si256();
  __m256i error = _mm256_setzero_si256();
  char tail[32] = {};  // the last, short block, padded with NUL (ASCII)
  for (std::size_t i = 0; i < s.size(); i += 32) {
    const char* at = s.data() + i;
    if (s.size() - i < 32) {
      std::memcpy(tail, at, s.size() - i);
      at = tail;
    }
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    // The previous block's high lane before this block's low lane, so that alignr reaches back.
    const __m256i before = _mm256_permute2x128_si256(previous, in, 0x21);
    const __m256i prev1 = _mm256_alignr_epi8(in, before, 15);
    const __m256i special = _mm256_and_si256(
        _mm256_and_si256(_mm256_shuffle_epi8(firstHigh, _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble)),
                         _mm256_shuffle_epi8(firstLow, _mm256_and_si256(prev1, nibble))),
        _mm256_shuffle_epi8(secondHigh, _mm256_and_si256(_mm256_srli_epi16(in, 4), nibble)));
    const __m256i mustContinue = _mm256_or_si256(_mm256_subs_epu8(_mm256_alignr_epi8(in, before, 14), thirdByteOffset),
                                                 _mm256_subs_epu8(_mm256_alignr_epi8(in, before, 13), fourthByteOffset));
    error = _mm256_or_si256(error, _mm256_xor_si256(_mm256_and_si256(mustContinue, high), special));
    previous = in;
  }
  error = _mm256_or_si256(error, _mm256_subs_epu8(previous, lastAllowed));
  return _mm256_testz_si256(error, error) != 0;
}

}  // namespace
#endif

bool validBlocks(std::string_view s, Blocks blocks) {
#ifdef VANTOREL_UTF8_SSSE3
  if (blocks == Blocks::avx2 && __builtin_cpu_supports("avx2")) return validAvx2(s);
  if (blocks != Blocks::none && __builtin_cpu_supports("ssse3")) return validSsse3(s);
#endif
  (void)blocks;
  return validScalar(s);
}

bool valid(std::string_view s) {
#ifdef VANTOREL_UTF8_SSSE3
  static const bool avx2 = __builtin_cpu_supports("avx2");
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (avx2) return validAvx2(s);
  if (ssse3) return validSsse3(s);
#endif
  return validScalar(s);
}

}  // namespace vantorel::text::utf8check
