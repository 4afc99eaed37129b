// Prompts through the AMX tile registers (AMX-BF16, with AVX-512 BF16 for the conversions);
// decoding stays with the AVX-512 variant. The tiles multiply bfloat16, so each float operand
// is split into a bfloat16 and the bfloat16 of what that leaves (hi + lo carries 16 of float's
// 24 significand bits), and x * w is summed as xhi * whi + xhi * wlo + xlo * whi in float (an
// mx weight has no wlo): the dropped xlo * wlo and the splits' remainders are near 2^-16 of
// each product, within the float tolerance the other variants keep. Weights are dequantized by
// the AVX-512 variant, then split into the tiles' pair layout once per call and reused across
// every row of x.
#include "platform/lm/kernels/qmm_isa.h"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace vantorel::lm::kernels::detail {
namespace {

constexpr int kTileRows = 16;
constexpr int kChunk = 32;  // k of one tile product
constexpr int kPanelDepth = 256;

// The tile configuration: eight tiles of 16 rows of 64 bytes.
struct alignas(64) TileConfig {
  std::uint8_t palette = 1;
  std::uint8_t startRow = 0;
  std::uint8_t reserved[14] = {};
  std::uint16_t bytesPerRow[16] = {};
  std::uint8_t rows[16] = {};
};

// The bfloat16 of v and of what it leaves (zero where v is not finite, so that an infinite
// operand stays infinite rather than becoming NaN).
inline void split(__m512 v, __m256bh& hi, __m256bh& lo) {
  hi = _mm512_cvtneps_pbh(v);
  const __m512 back = _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32((__m256i)hi), 16));
  const __mmask16 finite = _mm512_cmp_ps_mask(_mm512_abs_ps(back), _mm512_set1_ps(3.4028235e38f), _CMP_LE_OQ);
  lo = _mm512_cvtneps_pbh(_mm512_maskz_sub_ps(finite, v, back));
}

// Rows of x go through the tiles two blocks of 16 at a time.
std::ptrdiff_t paddedRows(int M) { return (M + 2 * kTileRows - 1) / (2 * kTileRows) * (2 * kTileRows); }

std::size_t promptBytes(int M, int columns) {
  return static_cast<std::size_t>(2 * paddedRows(M)) * columns * sizeof(std::uint16_t);
}

// x as two bfloat16 matrices, hi then lo, each in the tiles' own order: block of 16 rows,
// then chunk of 32 columns, then the 16 rows of 64 bytes (a tile is 1 KiB in one piece).
// Rows past M are zero.
void packPrompt(const float* x, int M, int columns, int m0, int count, void* out) {
  auto* hi = static_cast<std::uint16_t*>(out);
  auto* lo = hi + paddedRows(M) * columns;
  const int chunks = columns / kChunk;
  for (int m = m0; m < m0 + count; ++m) {
    const std::ptrdiff_t base = (static_cast<std::ptrdiff_t>(m / kTileRows) * chunks * kTileRows + m % kTileRows) * kChunk;
    const float* row = x + static_cast<std::ptrdiff_t>(m) * columns;
    for (int c = 0; c < chunks; ++c) {
      std::uint16_t* h = hi + base + static_cast<std::ptrdiff_t>(c) * kTileRows * kChunk;
      std::uint16_t* l = lo + base + static_cast<std::ptrdiff_t>(c) * kTileRows * kChunk;
      if (m >= M) {
        std::memset(h, 0, kChunk * sizeof *h);
        std::memset(l, 0, kChunk * sizeof *l);
        continue;
      }
      for (int k = 0; k < kChunk; k += 16) {
        __m256bh a, b;
        split(_mm512_loadu_ps(row + c * kChunk + k), a, b);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(h + k), (__m256i)a);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(l + k), (__m256i)b);
      }
    }
  }
}

// Per-thread buffers: a float panel of the weights, their split tiles, and the sums of one
// call's outputs across its blocks of k.
struct Scratch {
  std::vector<float> panel;
  std::vector<std::uint16_t> hi, lo;  // [block of 32 rows][chunk][half][16 pairs of k][16 columns][2]
  std::vector<float> sums;            // [padded M][kPromptRows]
};
thread_local Scratch scratch;

// Tiles of the panel's 32 columns for k in [k0, k0 + kc): in tile (chunk, half), row p holds
// for each of the half's 16 columns n the pair w[n][k + 2p], w[n][k + 2p + 1].
void splitPanel(const float* panel, int k0, int kc, std::uint16_t* hi, std::uint16_t* lo) {
  alignas(64) static const std::uint16_t interleave[32] = {0, 16, 1, 17, 2,  18, 3,  19, 4,  20, 5,
                                                           21, 6, 22, 7, 23, 8, 24, 9, 25, 10, 26,
                                                           11, 27, 12, 28, 13, 29, 14, 30, 15, 31};
  const __m512i order = _mm512_load_si512(interleave);
  for (int k = 0; k < kc; k += 2) {
    const int chunk = (k0 + k) / kChunk, pair = (k0 + k) % kChunk / 2;  // within the block of k
    for (int half = 0; half < 2; ++half) {
      __m256bh h0, l0, h1, l1;
      split(_mm512_loadu_ps(panel + k * kPanelColumns + half * 16), h0, l0);
      split(_mm512_loadu_ps(panel + (k + 1) * kPanelColumns + half * 16), h1, l1);
      const std::ptrdiff_t at = ((static_cast<std::ptrdiff_t>(chunk) * 2 + half) * 16 + pair) * 32;
      const __m512i h = _mm512_inserti64x4(_mm512_castsi256_si512((__m256i)h0), (__m256i)h1, 1);
      const __m512i l = _mm512_inserti64x4(_mm512_castsi256_si512((__m256i)l0), (__m256i)l1, 1);
      _mm512_storeu_si512(hi + at, _mm512_permutexvar_epi16(order, h));
      _mm512_storeu_si512(lo + at, _mm512_permutexvar_epi16(order, l));
    }
  }
}

// x tiles 4 and 5: 16 rows from `x` and 16 from `second` words on.
inline void loadX(const std::uint16_t* x, std::ptrdiff_t second) {
  _tile_loadd(4, x, 64);
  _tile_loadd(5, x + second, 64);
}

// Weight tiles 6 and 7 (a row block's two halves) from `w`, and the four sums of them with
// the x tiles.
inline void productsWith(const std::uint16_t* w) {
  _tile_loadd(6, w, 64);
  _tile_loadd(7, w + 512, 64);
  _tile_dpbf16ps(0, 4, 6);
  _tile_dpbf16ps(1, 4, 7);
  _tile_dpbf16ps(2, 5, 6);
  _tile_dpbf16ps(3, 5, 7);
}

// The 32 rows of `rows` from row r0 (fewer at its end).
Rows rowBlock(const Rows& rows, int r0) {
  Rows b = rows;
  const std::ptrdiff_t groups = rows.groups();
  b.weight += r0 * rows.rowBytes;
  b.scales += r0 * groups;
  if (b.biases) b.biases += r0 * groups;
  b.rows = rows.rows - r0 < kPanelColumns ? rows.rows - r0 : kPanelColumns;
  return b;
}

// Weights are split for blocks of k that stay in the L2 cache beside the x rows in use; each
// 32 rows of x are then read once for all of the call's weight rows.
constexpr int kDepthBlock = 2048;

void promptRows(const Rows& rows, const void* packed, int M, float* y, std::ptrdiff_t ldy) {
  static_assert(kPromptRows % kPanelColumns == 0 && kDepthBlock % kPanelDepth == 0);
  const int K = rows.columns;
  const int blocks = (rows.rows + kPanelColumns - 1) / kPanelColumns;
  Scratch& s = scratch;
  const int depth = K < kDepthBlock ? K : kDepthBlock;
  const std::ptrdiff_t blockTiles = depth / kChunk * 2 * 512;  // words of one row block's tiles
  s.panel.resize(static_cast<std::size_t>(kPanelDepth) * kPanelColumns);
  s.hi.resize(static_cast<std::size_t>(blocks) * blockTiles);
  s.lo.resize(s.hi.size());
  s.sums.resize(static_cast<std::size_t>(paddedRows(M)) * kPromptRows);
  const Isa& wide = avx512Isa();
  // An mx weight is a power of two times an fp4 or fp8 value: its bfloat16 is exact, and the
  // products with its remainder (zero) are left out.
  const bool exactInPairs = rows.format != Format::affine;

  TileConfig config;
  for (int t = 0; t < 8; ++t) {
    config.bytesPerRow[t] = 64;
    config.rows[t] = kTileRows;
  }
  _tile_loadconfig(&config);
  const auto* xhi = static_cast<const std::uint16_t*>(packed);
  const auto* xlo = xhi + paddedRows(M) * K;
  const std::size_t sumStride = kPromptRows * sizeof(float);
  for (int d0 = 0; d0 < K; d0 += kDepthBlock) {
    const int dc = K - d0 < kDepthBlock ? K - d0 : kDepthBlock;
    for (int b = 0; b < blocks; ++b) {
      const Rows block = rowBlock(rows, b * kPanelColumns);
      for (int k0 = 0; k0 < dc; k0 += kPanelDepth) {
        const int kc = dc - k0 < kPanelDepth ? dc - k0 : kPanelDepth;
        wide.dequantizePanel(block, d0 + k0, kc, s.panel.data());
        splitPanel(s.panel.data(), k0, kc, s.hi.data() + b * blockTiles, s.lo.data() + b * blockTiles);
      }
    }
    // Tiles 0-3 sum two blocks of 16 rows of x against the block's two halves of 16 columns,
    // 4-5 hold x, 6-7 the weights. Each product is xhi * whi, then xhi * wlo, then xlo * whi.
    for (int m0 = 0; m0 < M; m0 += 2 * kTileRows) {
      for (int b = 0; b < blocks; ++b) {
        float* sum = s.sums.data() + static_cast<std::ptrdiff_t>(m0) * kPromptRows + b * kPanelColumns;
        float* sum2 = sum + kTileRows * kPromptRows;
        if (d0 == 0) {
          _tile_zero(0);
          _tile_zero(1);
          _tile_zero(2);
          _tile_zero(3);
        } else {
          _tile_loadd(0, sum, sumStride);
          _tile_loadd(1, sum + 16, sumStride);
          _tile_loadd(2, sum2, sumStride);
          _tile_loadd(3, sum2 + 16, sumStride);
        }
        const std::uint16_t* bh = s.hi.data() + b * blockTiles;
        const std::uint16_t* bl = s.lo.data() + b * blockTiles;
        const std::ptrdiff_t second = static_cast<std::ptrdiff_t>(kTileRows) * K;  // the next block of rows
        for (int c = 0; c < dc / kChunk; ++c) {
          const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(m0) * K + (d0 / kChunk + c) * kTileRows * kChunk;
          loadX(xhi + at, second);
          productsWith(bh + c * 1024);
          if (!exactInPairs) productsWith(bl + c * 1024);
          loadX(xlo + at, second);
          productsWith(bh + c * 1024);
        }
        _tile_stored(0, sum, sumStride);
        _tile_stored(1, sum + 16, sumStride);
        _tile_stored(2, sum2, sumStride);
        _tile_stored(3, sum2 + 16, sumStride);
      }
    }
  }
  _tile_release();

  for (int m = 0; m < M; ++m) {
    const float* from = s.sums.data() + static_cast<std::ptrdiff_t>(m) * kPromptRows;
    float* out = y + static_cast<std::ptrdiff_t>(m) * ldy;
    for (int r = 0; r < rows.rows; r += 16) {
      const int n = rows.rows - r < 16 ? rows.rows - r : 16;
      _mm512_mask_storeu_ps(out + r, static_cast<__mmask16>((1u << n) - 1), _mm512_loadu_ps(from + r));
    }
  }
}

// CPUID leaf 7: AMX-BF16 and AMX-TILE (EDX bits 22 and 24), AVX512-BF16 (sub-leaf 1, EAX bit 5).
bool processorHasTiles() {
  unsigned a, b, c, d;
  __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(7), "c"(0));
  const bool tiles = (d >> 22 & 1) && (d >> 24 & 1);
  __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(7), "c"(1));
  return tiles && (a >> 5 & 1);
}

// Linux hands the tile registers to a process that asks (their state is large).
bool systemGrantsTiles() {
  constexpr int kRequestPermission = 0x1023;  // ARCH_REQ_XCOMP_PERM
  constexpr int kTileData = 18;               // XFEATURE_XTILEDATA
  return syscall(SYS_arch_prctl, kRequestPermission, kTileData) == 0;
}

}  // namespace

const Isa* amxIsa() {
  static const Isa* isa = []() -> const Isa* {
    if (!processorHasTiles() || !systemGrantsTiles()) return nullptr;
    static Isa amx = avx512Isa();
    amx.name = "amx";
    amx.promptBytes = &promptBytes;
    amx.packPrompt = &packPrompt;
    amx.promptRows = &promptRows;
    return &amx;
  }();
  return isa;
}

}  // namespace vantorel::lm::kernels::detail
