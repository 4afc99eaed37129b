#pragma once

#include "platform/lm/kernels/kernel_pool.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vantorel::lm::kernels {

namespace detail {
struct Isa;
}

// The element type of a packed weight's scales and biases.
enum class ScaleType { float32, bfloat16, float16, e8m0 };

// A weight of `rows` x `columns` in MLX's packed layout, read in place: each row's codes are
// `bits` wide, little-endian in uint32 words; each group of `groupSize` columns has a scale
// (and, in the affine mode, a bias): w = scale * q + bias, or scale * fp4/fp8(q) for mxfp4 and
// mxfp8, whose scales are e8m0 exponents.
struct PackedMatrix {
  const std::uint32_t* weight = nullptr;
  const void* scales = nullptr;
  const void* biases = nullptr;  // affine only
  ScaleType scaleType = ScaleType::float32;
  int rows = 0;
  int columns = 0;
  int groupSize = 64;
  int bits = 4;
  std::string mode = "affine";  // "affine", "mxfp4" or "mxfp8"
  // What keeps the packed bytes alive. Where set, a decoding product's tiles that a descheduled
  // thread holds up are run again by the caller; the held run may then read the weights after
  // the product has returned, so it holds them through this.
  std::shared_ptr<const void> owner;
};

// Whether the kernels read this layout: affine 4 and 8 bits with groups of 32, 64 or 128,
// mxfp4 and mxfp8 (groups of 32).
bool supportsLayout(const std::string& mode, int bits, int groupSize);

// y[M][rows] = x[M][columns] W^T, float32, row-major. Few rows of x (decoding) split the weight's
// rows over the pool's threads; many (a prompt) go through cache-sized panels of dequantized
// weights, each reused across the rows of x (or, where the processor has AMX tiles, through
// those, the weights split once per call; or, for affine weights where the variant has an
// integer path, through int16 codes of x against panels of the weights' codes). Each output
// value is computed by one thread in a fixed order, so results do not depend on the number of
// threads.
void quantizedMatmul(const PackedMatrix& w, const float* x, int M, float* y, KernelPool& pool);
// The same with one instruction-set variant (tests hold every variant against the reference).
void quantizedMatmul(const PackedMatrix& w, const float* x, int M, float* y, KernelPool& pool,
                     const detail::Isa& isa);

// Several products of one x (the projections a layer takes of the same input), y[i] =
// x ws[i]^T, each M x ws[i].rows: in one job of the pool where x has few rows (or takes the
// integer prompt path, x quantized once for all) and the weights share its columns and layout,
// otherwise one product after another. Each output equals what quantizedMatmul gives it alone.
void quantizedMatmuls(std::span<const PackedMatrix> ws, const float* x, int M, std::span<float* const> ys,
                      KernelPool& pool);
void quantizedMatmuls(std::span<const PackedMatrix> ws, const float* x, int M, std::span<float* const> ys,
                      KernelPool& pool, const detail::Isa& isa);

// The fastest variant this processor runs, chosen once; and every variant it can run.
const detail::Isa& bestIsa();
std::vector<const detail::Isa*> availableIsas();
const char* isaName(const detail::Isa& isa);

// Rows of x from which the panel path is taken.
inline constexpr int kPanelFromRows = 16;

}  // namespace vantorel::lm::kernels
