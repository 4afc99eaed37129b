#pragma once

// The instruction-set-specific halves of the quantized products. Each variant lives in its own
// translation unit compiled for its instruction set, so these declarations stay free of the
// standard library: an inline template instantiated under wider flags could otherwise be
// merged into code that runs on a processor without them.
#include <cstddef>
#include <cstdint>

namespace vantorel::lm::kernels::detail {

enum class Format : int { affine, mxfp4, mxfp8 };

// Consecutive rows of a packed weight, with their scales (and affine biases) already widened
// to float32. Row r's element k sits at bit (k * bits) of the row's little-endian bytes.
struct Rows {
  const std::uint8_t* weight = nullptr;
  std::ptrdiff_t rowBytes = 0;
  const float* scales = nullptr;  // [rows][groups]
  const float* biases = nullptr;  // [rows][groups], affine only
  // bfloat16 scales and biases in place of the floats, for a `matvecInt` whose variant reads
  // them (`matvecIntBf16`): only where the weight's own are bfloat16, else null.
  const std::uint16_t* scales16 = nullptr;
  const std::uint16_t* biases16 = nullptr;
  int rows = 0;
  int columns = 0;
  int groupSize = 0;
  int bits = 0;
  Format format = Format::affine;
  int groups() const { return columns / groupSize; }
};

// Columns of one dequantized weight panel: the panel holds them k-major, [k][kPanelColumns].
inline constexpr int kPanelColumns = 32;

struct Isa {
  const char* name;
  // Reorders a row of activations into the order `matvec` walks the weights of `bits`.
  void (*prepareX)(int bits, const float* x, int columns, float* out);
  // y[m * ldy + r] = sum_k x[m][k] w[r][k] for r < rows.rows, m < M. `x` holds M prepared rows
  // of `columns` values; `groupSums` the sums of each group of each row of the original x.
  void (*matvec)(const Rows& rows, const float* x, const float* groupSums, int M, float* y,
                 std::ptrdiff_t ldy);
  // panel[k * kPanelColumns + r] = w[r][k0 + k] for k < kc; rows past rows.rows are zero.
  void (*dequantizePanel)(const Rows& rows, int k0, int kc, float* panel);
  // y[m * ldy + n] (+)= sum_k x(m, k) panel[k][n] for m < M, n < columns, with x packed in
  // groups of `packedRows` rows, k-major: x(m, k) = x[(m / packedRows) * ldx + k * packedRows +
  // m % packedRows], so that the rows one kernel call takes are one stream in memory.
  int packedRows;
  void (*gemmPanel)(const float* x, std::ptrdiff_t ldx, int M, const float* panel, int kc, float* y,
                    std::ptrdiff_t ldy, int columns, bool accumulate);
  // A prompt path of its own in place of the panels, where these are set. `packPrompt` lays out
  // rows [m0, m0 + count) of x (M rows of `columns`) in a buffer of `promptBytes(M, columns)`;
  // `promptRows` then computes y[m * ldy + r] for every m < M and r < rows.rows (at most
  // kPromptRows) from it.
  std::size_t (*promptBytes)(int M, int columns) = nullptr;
  void (*packPrompt)(const float* x, int M, int columns, int m0, int count, void* out) = nullptr;
  void (*promptRows)(const Rows& rows, const void* packed, int M, float* y, std::ptrdiff_t ldy) = nullptr;
  // An integer decoding path for affine weights, where these are set. `quantizeX` turns a row
  // of x into int16 codes, in the order `matvecInt` walks the weights of `bits`, with 2 x groups
  // floats a row in `scales`: each group's scale (max |x| / 32767), then each group's rounding
  // correction (the middle code, 8 or 128, times the group's sum of x - scale * code, which
  // centres the codes' rounding error on the middle code). It returns false where the row holds
  // a non-finite value, which the codes cannot carry (the float path is taken then).
  // `matvecInt` is `matvec` on M rows of `columns` codes and M rows of those 2 x groups floats.
  bool (*quantizeX)(int bits, int groupSize, const float* x, int columns, std::int16_t* codes,
                    float* scales) = nullptr;
  void (*matvecInt)(const Rows& rows, const std::int16_t* codes, const float* xScales,
                    const float* groupSums, int M, float* y, std::ptrdiff_t ldy) = nullptr;
  // An integer prompt path for affine weights, where these are set, with the same int16 codes
  // of x in their natural order. `quantizePromptX` writes a row's codes and 3 x groups floats
  // to `meta`: each group's scale, rounding correction (as `quantizeX`'s) and sum of x; false
  // where the row is not finite. `promptRowsInt` computes y[m * ldy + r] for every m < M
  // (at most kIntPromptRowsOfX) and r < rows.rows (at most kIntPromptRows) from M rows of codes
  // (`columns` apart) and of meta (3 x groups apart), in `work` of intPromptWork(M, rows.rows)
  // floats. Each output takes the same operations whatever M and rows.rows are.
  bool (*quantizePromptX)(int bits, int groupSize, const float* x, int columns, std::int16_t* codes,
                          float* meta) = nullptr;
  void (*promptRowsInt)(const Rows& rows, const std::int16_t* codes, const float* meta, int M, float* y,
                        std::ptrdiff_t ldy, float* work) = nullptr;
  // Whether `matvecInt` reads bfloat16 scales and biases in place (Rows::scales16), giving what
  // it gives on their float32 values: a decoding token then reads no widened copy.
  bool matvecIntBf16 = false;
};

// The weight rows and rows of x one call of `promptRowsInt` takes at most, and the floats of
// work it needs: its outputs across the whole depth, then one panel of codes, scales and biases.
inline constexpr int kIntPromptRows = 64;
inline constexpr int kIntPromptRowsOfX = 256;
inline constexpr int kIntPromptDepth = 256;
inline constexpr std::size_t intPromptWork(int M, int rows) {
  return static_cast<std::size_t>(M) * ((rows + 15) / 16 * 16) + kIntPromptDepth / 2 * 16 + 2 * 16 * kIntPromptDepth / 32 + 8;
}

// Weight rows one call of `promptRows` takes at most, and the rows of x one call of
// `packPrompt` lays out (the caller covers M rounded up to a whole block).
inline constexpr int kPromptRows = 128;
inline constexpr int kPromptRowBlock = 32;

const Isa& portableIsa();
#if defined(__x86_64__)
const Isa& avx2Isa();
const Isa& avx512Isa();
// Null where the processor or the system does not give this process the tile registers.
const Isa* amxIsa();
#endif

// The float value of an fp8 e4m3 code, exactly (NaN for 0x7f and 0xff), without denormal
// arithmetic.
inline float e4m3ToFloat(std::uint8_t code) {
  const std::uint32_t magnitude = code & 0x7fu;
  std::uint32_t bits;
  if (magnitude == 0x7fu) {
    bits = 0x7fc00000u;
  } else if (magnitude < 8u) {
    // Subnormal e4m3: magnitude * 2^-9 (exact in float32).
    float v = static_cast<float>(magnitude) * 0.001953125f;
    __builtin_memcpy(&bits, &v, sizeof bits);
  } else {
    bits = (magnitude << 20) + (120u << 23);
  }
  bits |= static_cast<std::uint32_t>(code & 0x80u) << 24;
  float out;
  __builtin_memcpy(&out, &bits, sizeof out);
  return out;
}

inline constexpr float kFp4Values[16] = {0.0f,  0.5f,  1.0f,  1.5f,  2.0f,  3.0f,  4.0f,  6.0f,
                                         -0.0f, -0.5f, -1.0f, -1.5f, -2.0f, -3.0f, -4.0f, -6.0f};

}  // namespace vantorel::lm::kernels::detail
