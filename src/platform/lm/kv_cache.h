#pragma once

#include <mlx/array.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::lm {

// The mask of one attention call: none, MLX's causal mode, or an explicit boolean array
// (true = attend) of [queries, keys].
struct AttentionMask {
  std::string mode;
  std::optional<mlx::core::array> array;
};

// The keys and values one attention layer has seen, [batch, kv heads, positions, head dim].
class KVCache {
 public:
  virtual ~KVCache();

  // Number of positions processed so far (the rotary offset of the next token).
  virtual int offset() const = 0;
  // The mask for the next update of `queryLength` positions, over the keys that update will
  // return. Computed before the update; every layer sharing this cache's state may reuse it.
  virtual AttentionMask maskForUpdate(int queryLength) const = 0;
  // Appends the new positions and returns the keys and values to attend over.
  virtual std::pair<mlx::core::array, mlx::core::array> update(const mlx::core::array& keys,
                                                                const mlx::core::array& values) = 0;
  // The cached keys and values in position order, oldest first (nothing before the first
  // update).
  virtual std::optional<std::pair<mlx::core::array, mlx::core::array>> orderedState() const = 0;
  virtual bool isTrimmable() const = 0;
  // Forgets the newest `count` positions; returns how many were forgotten.
  virtual int trim(int count) = 0;
  // The arrays to evaluate so that the cache holds concrete values.
  virtual std::vector<mlx::core::array> stateArrays() const = 0;
};

using KVCacheList = std::vector<std::unique_ptr<KVCache>>;

// True when every cache of the list can be trimmed.
bool canTrimPromptCache(const KVCacheList& caches);
// Trims every cache by `count` when all are trimmable; returns the count trimmed from the
// first cache (0 when any cannot be trimmed or the list is empty).
int trimPromptCache(KVCacheList& caches, int count);

// A cache that keeps every position, growing its buffers in steps.
class StandardKVCache final : public KVCache {
 public:
  int offset() const override { return offset_; }
  AttentionMask maskForUpdate(int queryLength) const override;
  std::pair<mlx::core::array, mlx::core::array> update(const mlx::core::array& keys,
                                                        const mlx::core::array& values) override;
  std::optional<std::pair<mlx::core::array, mlx::core::array>> orderedState() const override;
  bool isTrimmable() const override { return true; }
  int trim(int count) override;
  std::vector<mlx::core::array> stateArrays() const override;

 private:
  static constexpr int kStep = 256;
  std::optional<mlx::core::array> keys_, values_;
  int offset_ = 0;
  // Slots of the current buffers that arrays handed out may still show: a write at or past it
  // goes into the buffers themselves, one below it (after a trim) into new ones, so what an
  // earlier view holds never changes.
  mutable int exposed_ = 0;
};

// A cache for a sliding-window layer: a ring of `window + slack` slots, each remembering the
// position it holds, so attention masks by position rather than by slot order. The slack
// keeps positions beyond the window, so that trimming up to `slack` positions (speculative
// decoding rejects a few drafted tokens at a time) still leaves a whole window behind.
class RotatingKVCache final : public KVCache {
 public:
  explicit RotatingKVCache(int window, int slack = 32);

  int offset() const override { return offset_; }
  int window() const { return window_; }
  // Positions beyond the window kept for trimming: the most one trim may cut.
  int slack() const { return capacity_ - window_; }
  AttentionMask maskForUpdate(int queryLength) const override;
  std::pair<mlx::core::array, mlx::core::array> update(const mlx::core::array& keys,
                                                        const mlx::core::array& values) override;
  std::optional<std::pair<mlx::core::array, mlx::core::array>> orderedState() const override;
  bool isTrimmable() const override { return true; }
  int trim(int count) override;
  std::vector<mlx::core::array> stateArrays() const override;

 private:
  // Key positions, in the order `update` returns keys, for `queryLength` new positions.
  std::vector<int> columnPositions(int queryLength) const;
  void write(const mlx::core::array& keys, const mlx::core::array& values, int first);

  int window_;
  int capacity_;
  std::optional<mlx::core::array> keys_, values_;
  std::vector<int> slotPositions_;  // -1: empty
  int offset_ = 0;
};

}  // namespace vantorel::lm
