#include "platform/lm/kernels/quantized_matmul.h"

#include "platform/lm/kernels/qmm_isa.h"

#include <mlx/types/half_types.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>

namespace vantorel::lm::kernels {
namespace {

using detail::Format;
using detail::Isa;
using detail::Rows;

// Rows of the weight a decoding task takes at least, and a panel's rows and depth. The depth is a
// multiple of every group size; a panel (kPanelDepth x 32 floats) stays in the L1 cache
// while the rows of x stream past it, kPanelRowsOfX rows at a time (their block in L2).
constexpr int kDecodeRows = 32;
constexpr int kDecodeTasksPerThread = 8;
constexpr int kDecodeTailRows = 16;
constexpr int kPanelDepth = 256;
constexpr int kPanelRowsOfX = 512;

Format formatOf(const std::string& mode) {
  if (mode == "mxfp4") return Format::mxfp4;
  if (mode == "mxfp8") return Format::mxfp8;
  return Format::affine;
}

float widened(ScaleType type, const void* data, std::ptrdiff_t i) {
  switch (type) {
    case ScaleType::float32: return static_cast<const float*>(data)[i];
    case ScaleType::bfloat16: {
      std::uint32_t bits = static_cast<std::uint32_t>(static_cast<const std::uint16_t*>(data)[i]) << 16;
      float f;
      std::memcpy(&f, &bits, sizeof f);
      return f;
    }
    case ScaleType::float16:
      return static_cast<float>(static_cast<const mlx::core::float16_t*>(data)[i]);
    case ScaleType::e8m0: {
      const std::uint8_t e = static_cast<const std::uint8_t*>(data)[i];
      if (e == 0xff) return std::numeric_limits<float>::quiet_NaN();
      if (e == 0) return 0x1p-127f;
      const std::uint32_t bits = static_cast<std::uint32_t>(e) << 23;
      float f;
      std::memcpy(&f, &bits, sizeof f);
      return f;
    }
  }
  return 0;
}

// Per-thread buffers: a task's widened scales and biases, and its weight panel.
struct Scratch {
  std::vector<float> scales, biases;
  std::vector<float> panel;
};
thread_local Scratch scratch;

// Widens n values from `first`; bfloat16 in a loop of its own the compiler vectorizes.
void widen(ScaleType type, const void* data, std::ptrdiff_t first, std::ptrdiff_t n, std::vector<float>& out) {
  out.resize(static_cast<std::size_t>(n));
  if (type == ScaleType::bfloat16) {
    const std::uint16_t* in = static_cast<const std::uint16_t*>(data) + first;
    for (std::ptrdiff_t i = 0; i < n; ++i) out[i] = std::bit_cast<float>(static_cast<std::uint32_t>(in[i]) << 16);
    return;
  }
  for (std::ptrdiff_t i = 0; i < n; ++i) out[i] = widened(type, data, first + i);
}

// `bf16InPlace`: the variant's matvecInt reads bfloat16 scales and biases as they are.
Rows rowsOf(const PackedMatrix& w, Format format, int r0, int count, Scratch& s, bool bf16InPlace = false) {
  Rows r;
  r.rowBytes = static_cast<std::ptrdiff_t>(w.columns) * w.bits / 8;
  r.weight = reinterpret_cast<const std::uint8_t*>(w.weight) + r0 * r.rowBytes;
  r.rows = count;
  r.columns = w.columns;
  r.groupSize = w.groupSize;
  r.bits = w.bits;
  r.format = format;
  const std::ptrdiff_t groups = r.groups();
  const std::ptrdiff_t first = r0 * groups, n = count * groups;
  if (w.scaleType == ScaleType::float32) {
    r.scales = static_cast<const float*>(w.scales) + first;
    if (format == Format::affine) r.biases = static_cast<const float*>(w.biases) + first;
    return r;
  }
  if (bf16InPlace && w.scaleType == ScaleType::bfloat16 && format == Format::affine) {
    r.scales16 = static_cast<const std::uint16_t*>(w.scales) + first;
    r.biases16 = static_cast<const std::uint16_t*>(w.biases) + first;
    return r;
  }
  widen(w.scaleType, w.scales, first, n, s.scales);
  r.scales = s.scales.data();
  if (format == Format::affine) {
    widen(w.scaleType, w.biases, first, n, s.biases);
    r.biases = s.biases.data();
  }
  return r;
}

void check(const PackedMatrix& w, int M) {
  if (!supportsLayout(w.mode, w.bits, w.groupSize)) {
    throw std::invalid_argument("quantized matmul: unsupported layout " + w.mode + " " +
                                std::to_string(w.bits) + " bits, group " + std::to_string(w.groupSize));
  }
  if (w.rows <= 0 || w.columns <= 0 || w.columns % w.groupSize != 0 || M < 0) {
    throw std::invalid_argument("quantized matmul: " + std::to_string(w.columns) +
                                " columns do not split into groups of " + std::to_string(w.groupSize));
  }
  const bool affine = w.mode == "affine";
  if (affine == (w.scaleType == ScaleType::e8m0) || (affine && !w.biases)) {
    throw std::invalid_argument("quantized matmul: scales do not match the " + w.mode + " mode");
  }
}

// The sum of n (a multiple of 8) values in eight running sums: one chain of additions made the
// sums of a token's activations a serial wait of a few cycles a value.
float groupSum(const float* x, int n) {
  float lanes[8] = {};
  for (int k = 0; k < n; k += 8) {
    for (int j = 0; j < 8; ++j) lanes[j] += x[k + j];
  }
  return ((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) + ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7]));
}

// A decoding product's x, as the variant's matvec takes it: floats in its order, or int16 codes
// with a scale a group where the variant has an integer path and x is finite throughout; the
// sums of each group of x for the affine biases either way.
struct DecodeX {
  std::vector<float> x, sums;
  std::vector<std::int16_t> codes;
  std::vector<float> xScales;

  DecodeX(const PackedMatrix& w, Format format, const float* in, int M, const Isa& isa, KernelPool& pool) {
    const int K = w.columns, groups = w.columns / w.groupSize;
    if (format == Format::affine && M == 1 && isa.matvecInt && K >= kSplitColumns && pool.threads() > 1 &&
        quantizedInParts(w, in, isa, pool)) {
      return;
    }
    if (format == Format::affine) {
      sums.resize(static_cast<std::size_t>(M) * groups);
      for (int m = 0; m < M; ++m) {
        const float* xm = in + static_cast<std::ptrdiff_t>(m) * K;
        for (int g = 0; g < groups; ++g) sums[static_cast<std::size_t>(m) * groups + g] = groupSum(xm + g * w.groupSize, w.groupSize);
      }
      if (isa.matvecInt && quantized(w, in, M, isa)) return;
    }
    x.resize(static_cast<std::size_t>(M) * K);
    for (int m = 0; m < M; ++m) {
      isa.prepareX(w.bits, in + static_cast<std::ptrdiff_t>(m) * K, K, x.data() + static_cast<std::ptrdiff_t>(m) * K);
    }
  }

  // Whether the rows' bfloat16 scales and biases may stay as they are.
  bool bf16InPlace(const Isa& isa) const { return !codes.empty() && isa.matvecIntBf16; }

  void matvec(const Isa& isa, const Rows& rows, int M, float* y, std::ptrdiff_t ldy) const {
    if (codes.empty()) {
      isa.matvec(rows, x.data(), sums.data(), M, y, ldy);
    } else {
      isa.matvecInt(rows, codes.data(), xScales.data(), sums.data(), M, y, ldy);
    }
  }

 private:
  // A token's wide rows (the input of a down projection: ten thousand values and more) are
  // quantized in parts of whole blocks over the pool: alone they kept its threads idle for
  // twenty microseconds a product. Each group's codes, scale, correction and sum are the ones
  // the whole row gives (a part's blocks are placed as the row's are).
  static constexpr int kSplitColumns = 4096, kPartAlignment = 128;
  bool quantizedInParts(const PackedMatrix& w, const float* in, const Isa& isa, KernelPool& pool) {
    const int K = w.columns, groups = K / w.groupSize;
    if (kPartAlignment % w.groupSize != 0) return false;
    const int part = (K / pool.threads() + kPartAlignment - 1) / kPartAlignment * kPartAlignment;
    const int parts = (K + part - 1) / part;
    sums.resize(static_cast<std::size_t>(groups));
    codes.resize(static_cast<std::size_t>(K));
    xScales.resize(static_cast<std::size_t>(2 * groups));
    std::atomic<bool> finite{true};
    pool.run(parts, [&](int p) {
      const int k0 = p * part, k1 = std::min(K, k0 + part);
      const int g0 = k0 / w.groupSize, n = (k1 - k0) / w.groupSize;
      for (int g = g0; g < g0 + n; ++g) sums[static_cast<std::size_t>(g)] = groupSum(in + g * w.groupSize, w.groupSize);
      std::vector<float> scales(static_cast<std::size_t>(2 * n));
      if (!isa.quantizeX(w.bits, w.groupSize, in + k0, k1 - k0, codes.data() + k0, scales.data())) {
        finite.store(false, std::memory_order_relaxed);
        return;
      }
      std::copy_n(scales.begin(), n, xScales.begin() + g0);
      std::copy_n(scales.begin() + n, n, xScales.begin() + groups + g0);
    });
    if (finite.load()) return true;
    sums.clear();
    codes.clear();
    xScales.clear();
    return false;
  }

  bool quantized(const PackedMatrix& w, const float* in, int M, const Isa& isa) {
    const int K = w.columns, groups = w.columns / w.groupSize;
    codes.resize(static_cast<std::size_t>(M) * K);
    xScales.resize(static_cast<std::size_t>(M) * 2 * groups);
    for (int m = 0; m < M; ++m) {
      if (!isa.quantizeX(w.bits, w.groupSize, in + static_cast<std::ptrdiff_t>(m) * K, K,
                         codes.data() + static_cast<std::ptrdiff_t>(m) * K,
                         xScales.data() + static_cast<std::ptrdiff_t>(m) * 2 * groups)) {
        codes.clear();
        xScales.clear();
        return false;
      }
    }
    return true;
  }
};

// The tiles of one or more decoding products over the same x, numbered through all of them:
// one job for all, so the projections of one input share a hand-off to the pool. About
// kDecodeTasksPerThread tiles a thread, enough that a descheduled thread holds up only a small
// share, few enough that each tile's rows stream long past the prefetchers' start; threads
// claim them in order, and the last ones shrink with the rows left (about those rows over twice
// the threads, down to kDecodeTailRows), so a thread that finishes early waits for at most a
// short tile on another, not a whole one. (The tiling does not change any output's sums.)
struct Tiling {
  struct Tile {
    int product, r0, rows;
  };
  std::vector<Tile> tiles;

  Tiling(std::span<const PackedMatrix> ws, int threads) {
    long long left = 0;
    for (const auto& w : ws) left += w.rows;
    const long long most = std::max<long long>(kDecodeRows, (left / (threads * kDecodeTasksPerThread) + 3) / 4 * 4);
    for (int i = 0; i < static_cast<int>(ws.size()); ++i) {
      for (int r0 = 0; r0 < ws[i].rows;) {
        const long long share = (left / (2LL * threads) + 3) / 4 * 4;
        const long long rows = std::min<long long>(std::clamp<long long>(share, kDecodeTailRows, most), ws[i].rows - r0);
        tiles.push_back({i, r0, static_cast<int>(rows)});
        r0 += static_cast<int>(rows);
        left -= rows;
      }
    }
  }
  int tasks() const { return static_cast<int>(tiles.size()); }
};

// Decoding tiles where the weights have an owner: each tile is computed into the thread's own
// rows and copied out by the first run to finish. The job owns the prepared activations and
// the weights' descriptions, since a run that lost may still read them after the product has
// returned.
thread_local std::vector<float> tileOut;

class DecodeTiles final : public Replicable {
 public:
  DecodeTiles(std::span<const PackedMatrix> ws, std::span<float* const> ys, Format format, int M, const Isa& isa,
              Tiling tiling, DecodeX x)
      : ws_(ws.begin(), ws.end()), ys_(ys.begin(), ys.end()), format_(format), M_(M), isa_(isa),
        tiling_(std::move(tiling)), x_(std::move(x)) {}

  void compute(int t) override {
    const auto tile = tiling_.tiles[static_cast<std::size_t>(t)];
    tileOut.resize(static_cast<std::size_t>(M_) * tile.rows);
    const Rows rows = rowsOf(ws_[tile.product], format_, tile.r0, tile.rows, scratch, x_.bf16InPlace(isa_));
    x_.matvec(isa_, rows, M_, tileOut.data(), tile.rows);
  }

  void commit(int t) override {
    const auto tile = tiling_.tiles[static_cast<std::size_t>(t)];
    const int ld = ws_[tile.product].rows;
    for (int m = 0; m < M_; ++m) {
      const std::ptrdiff_t row = m;
      std::memcpy(ys_[tile.product] + row * ld + tile.r0, tileOut.data() + row * tile.rows, sizeof(float) * tile.rows);
    }
  }

 private:
  const std::vector<PackedMatrix> ws_;
  const std::vector<float*> ys_;
  const Format format_;
  const int M_;
  const Isa& isa_;
  const Tiling tiling_;
  const DecodeX x_;
};

// Every w has x's columns, group size, bits and format: the prepared x serves them all.
void decode(std::span<const PackedMatrix> ws, Format format, const float* x, int M, std::span<float* const> ys,
            KernelPool& pool, const Isa& isa) {
  DecodeX prepared(ws[0], format, x, M, isa, pool);
  Tiling tiling(ws, pool.threads());
  const int tasks = tiling.tasks();
  const bool owned = std::all_of(ws.begin(), ws.end(), [](const PackedMatrix& w) { return w.owner != nullptr; });
  if (owned) {
    pool.runReplicable(tasks, std::make_shared<DecodeTiles>(ws, ys, format, M, isa, std::move(tiling), std::move(prepared)));
    return;
  }
  pool.run(tasks, [&](int t) {
    const auto tile = tiling.tiles[static_cast<std::size_t>(t)];
    const Rows rows = rowsOf(ws[tile.product], format, tile.r0, tile.rows, scratch, prepared.bf16InPlace(isa));
    prepared.matvec(isa, rows, M, ys[tile.product] + tile.r0, ws[tile.product].rows);
  });
}

void panels(const PackedMatrix& w, Format format, const float* x, int M, float* y, KernelPool& pool,
            const Isa& isa) {
  const std::ptrdiff_t K = w.columns;
  const int R = isa.packedRows;
  const int groupsOfRows = (M + R - 1) / R;
  // x packed once for every weight panel (rows past M are zero).
  std::vector<float> packed(static_cast<std::size_t>(groupsOfRows) * R * K);
  pool.run(groupsOfRows, [&](int j) {
    float* out = packed.data() + j * R * K;
    for (int i = 0; i < R; ++i) {
      const int m = j * R + i;
      const float* row = x + m * K;
      for (std::ptrdiff_t k = 0; k < K; ++k) out[k * R + i] = m < M ? row[k] : 0.0f;
    }
  });
  // Blocks of rows of x of even size, a whole number of packed groups each.
  const int blocks = (M + kPanelRowsOfX - 1) / kPanelRowsOfX;
  const int blockRows = ((M + blocks - 1) / blocks + R - 1) / R * R;
  const int tasks = (w.rows + detail::kPanelColumns - 1) / detail::kPanelColumns;
  pool.run(tasks, [&](int t) {
    const int r0 = t * detail::kPanelColumns;
    const int n = std::min(detail::kPanelColumns, w.rows - r0);
    Scratch& s = scratch;
    const Rows rows = rowsOf(w, format, r0, n, s);
    s.panel.resize(static_cast<std::size_t>(kPanelDepth) * detail::kPanelColumns);
    for (int m0 = 0; m0 < M; m0 += blockRows) {
      const int mc = std::min(blockRows, M - m0);
      for (int k0 = 0; k0 < K; k0 += kPanelDepth) {
        const int kc = static_cast<int>(std::min<std::ptrdiff_t>(kPanelDepth, K - k0));
        isa.dequantizePanel(rows, k0, kc, s.panel.data());
        isa.gemmPanel(packed.data() + m0 / R * R * K + k0 * R, R * K, mc, s.panel.data(), kc,
                      y + static_cast<std::ptrdiff_t>(m0) * w.rows + r0, w.rows, n, k0 > 0);
      }
    }
  });
}

// The prompt path of a variant that has its own (x laid out once, then weight rows in tasks).
void prompt(const PackedMatrix& w, Format format, const float* x, int M, float* y, KernelPool& pool,
            const Isa& isa) {
  const int K = w.columns;
  // Left uninitialised: packPrompt writes every word, on the pool's threads.
  const std::unique_ptr<std::uint64_t[]> packed(new std::uint64_t[(isa.promptBytes(M, K) + 7) / 8]);
  const int blocks = (M + detail::kPromptRowBlock - 1) / detail::kPromptRowBlock;
  pool.run(blocks, [&](int b) {
    isa.packPrompt(x, M, K, b * detail::kPromptRowBlock, detail::kPromptRowBlock, packed.get());
  });
  // Whole calls where there are rows enough to keep every thread busy, else a panel's width
  // each (the grouping of rows does not change any output's sums).
  const int panelsOfRows = (w.rows + detail::kPanelColumns - 1) / detail::kPanelColumns;
  const int taskRows = panelsOfRows >= 8 * pool.threads() ? detail::kPromptRows : detail::kPanelColumns;
  const int tasks = (w.rows + taskRows - 1) / taskRows;
  pool.run(tasks, [&](int t) {
    const int r0 = t * taskRows;
    const Rows rows = rowsOf(w, format, r0, std::min(taskRows, w.rows - r0), scratch);
    isa.promptRows(rows, packed.get(), M, y + r0, w.rows);
  });
}

// The integer prompt path of affine weights: x quantized once for every product that shares
// it, then one job of tasks, each a block of one weight's rows against a block of rows of x.
// Left uninitialised: every code and meta value is written before it is read.
struct PromptX {
  std::unique_ptr<std::int16_t[]> codes;
  std::unique_ptr<float[]> meta;
  int groups = 0;

  // False where x is not finite throughout (the codes cannot carry it).
  bool quantize(const PackedMatrix& w, const float* x, int M, KernelPool& pool, const Isa& isa) {
    const int K = w.columns;
    groups = w.columns / w.groupSize;
    codes.reset(new std::int16_t[static_cast<std::size_t>(M) * K]);
    meta.reset(new float[static_cast<std::size_t>(M) * 3 * groups]);
    const int blocks = (M + detail::kPromptRowBlock - 1) / detail::kPromptRowBlock;
    std::vector<unsigned char> finite(blocks, 1);
    pool.run(blocks, [&](int b) {
      const int end = std::min(M, (b + 1) * detail::kPromptRowBlock);
      for (int m = b * detail::kPromptRowBlock; m < end; ++m) {
        if (!isa.quantizePromptX(w.bits, w.groupSize, x + static_cast<std::ptrdiff_t>(m) * K, K,
                                 codes.get() + static_cast<std::ptrdiff_t>(m) * K,
                                 meta.get() + static_cast<std::ptrdiff_t>(m) * 3 * groups)) {
          finite[b] = 0;
          return;
        }
      }
    });
    return std::find(finite.begin(), finite.end(), 0) == finite.end();
  }
};

thread_local std::vector<float> promptWork;

// Every w has x's columns, group size and bits.
void promptInt(std::span<const PackedMatrix> ws, const PromptX& px, int M, std::span<float* const> ys,
               KernelPool& pool, const Isa& isa) {
  const int K = ws[0].columns;
  // Blocks of rows of x of even size (the grouping does not change any output's sums).
  const int xTiles = (M + detail::kIntPromptRowsOfX - 1) / detail::kIntPromptRowsOfX;
  const int xTileRows = (M + xTiles - 1) / xTiles;
  std::vector<int> first{0};  // each product's first task, then the total
  for (const auto& w : ws) first.push_back(first.back() + (w.rows + detail::kIntPromptRows - 1) / detail::kIntPromptRows * xTiles);
  pool.run(first.back(), [&](int t) {
    const int i = static_cast<int>(std::upper_bound(first.begin(), first.end(), t) - first.begin()) - 1;
    const PackedMatrix& w = ws[i];
    const int rowTiles = (first[i + 1] - first[i]) / xTiles, local = t - first[i];
    const int r0 = local % rowTiles * detail::kIntPromptRows, m0 = local / rowTiles * xTileRows;
    const int n = std::min(detail::kIntPromptRows, w.rows - r0), mc = std::min(xTileRows, M - m0);
    const Rows rows = rowsOf(w, Format::affine, r0, n, scratch);
    promptWork.resize(detail::intPromptWork(mc, n));
    isa.promptRowsInt(rows, px.codes.get() + static_cast<std::ptrdiff_t>(m0) * K,
                      px.meta.get() + static_cast<std::ptrdiff_t>(m0) * 3 * px.groups, mc,
                      ys[i] + static_cast<std::ptrdiff_t>(m0) * w.rows + r0, w.rows, promptWork.data());
  });
}

// The integer prompt path where the variant has one and x is finite; false otherwise, with
// nothing written.
bool tryPromptInt(std::span<const PackedMatrix> ws, const float* x, int M, std::span<float* const> ys,
                  KernelPool& pool, const Isa& isa) {
  if (!isa.promptRowsInt || formatOf(ws[0].mode) != Format::affine) return false;
  PromptX px;
  if (!px.quantize(ws[0], x, M, pool, isa)) return false;
  promptInt(ws, px, M, ys, pool, isa);
  return true;
}

}  // namespace

bool supportsLayout(const std::string& mode, int bits, int groupSize) {
  if (mode == "affine") return (bits == 4 || bits == 8) && (groupSize == 32 || groupSize == 64 || groupSize == 128);
  if (mode == "mxfp4") return bits == 4 && groupSize == 32;
  if (mode == "mxfp8") return bits == 8 && groupSize == 32;
  return false;
}

void quantizedMatmul(const PackedMatrix& w, const float* x, int M, float* y, KernelPool& pool,
                     const Isa& isa) {
  check(w, M);
  if (M == 0) return;
  const Format format = formatOf(w.mode);
  if (M < kPanelFromRows) {
    decode(std::span(&w, 1), format, x, M, std::span(&y, 1), pool, isa);
  } else if (tryPromptInt(std::span(&w, 1), x, M, std::span(&y, 1), pool, isa)) {
    return;
  } else if (isa.promptRows) {
    prompt(w, format, x, M, y, pool, isa);
  } else {
    panels(w, format, x, M, y, pool, isa);
  }
}

void quantizedMatmul(const PackedMatrix& w, const float* x, int M, float* y, KernelPool& pool) {
  quantizedMatmul(w, x, M, y, pool, bestIsa());
}

void quantizedMatmuls(std::span<const PackedMatrix> ws, const float* x, int M, std::span<float* const> ys,
                      KernelPool& pool, const Isa& isa) {
  if (ws.size() != ys.size()) throw std::invalid_argument("quantized matmuls: one output a weight");
  for (const auto& w : ws) check(w, M);
  if (M == 0 || ws.empty()) return;
  const auto sharesX = [&](const PackedMatrix& w) {
    return w.columns == ws[0].columns && w.groupSize == ws[0].groupSize && w.bits == ws[0].bits &&
           w.mode == ws[0].mode;
  };
  if (std::all_of(ws.begin(), ws.end(), sharesX)) {
    if (M < kPanelFromRows) {
      decode(ws, formatOf(ws[0].mode), x, M, ys, pool, isa);
      return;
    }
    if (tryPromptInt(ws, x, M, ys, pool, isa)) return;
  }
  for (std::size_t i = 0; i < ws.size(); ++i) quantizedMatmul(ws[i], x, M, ys[i], pool, isa);
}

void quantizedMatmuls(std::span<const PackedMatrix> ws, const float* x, int M, std::span<float* const> ys,
                      KernelPool& pool) {
  quantizedMatmuls(ws, x, M, ys, pool, bestIsa());
}

const Isa& bestIsa() {
  static const Isa& chosen = [&]() -> const Isa& {
    const auto isas = availableIsas();
    return *isas.back();
  }();
  return chosen;
}

std::vector<const Isa*> availableIsas() {
  std::vector<const Isa*> isas{&detail::portableIsa()};
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
    isas.push_back(&detail::avx2Isa());
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl")) {
      isas.push_back(&detail::avx512Isa());
      if (const Isa* amx = detail::amxIsa()) isas.push_back(amx);
    }
  }
#endif
  return isas;
}

const char* isaName(const Isa& isa) { return isa.name; }

}  // namespace vantorel::lm::kernels
