#include "platform/lm/kv_cache.h"

#include "platform/lm/kernels/cache_write.h"

#include <mlx/ops.h>

#include <algorithm>
#include <cassert>
#include <memory>
#include <numeric>

namespace mx = mlx::core;

namespace vantorel::lm {

KVCache::~KVCache() = default;

bool canTrimPromptCache(const KVCacheList& caches) {
  return std::all_of(caches.begin(), caches.end(), [](const auto& c) { return c->isTrimmable(); });
}

int trimPromptCache(KVCacheList& caches, int count) {
  if (caches.empty() || !canTrimPromptCache(caches)) return 0;
  int first = 0;
  for (size_t i = 0; i < caches.size(); ++i) {
    const int n = caches[i]->trim(count);
    if (i == 0) first = n;
  }
  return first;
}

// --- StandardKVCache

AttentionMask StandardKVCache::maskForUpdate(int queryLength) const {
  if (queryLength <= 1) return {};
  return {"causal", std::nullopt};
}

std::pair<mx::array, mx::array> StandardKVCache::update(const mx::array& keys,
                                                        const mx::array& values) {
  const int previous = offset_;
  const int length = keys.shape(2);
  if (!keys_ || previous + length > keys_->shape(2)) {
    const int steps = (kStep + length - 1) / kStep;
    auto kShape = keys.shape();
    auto vShape = values.shape();
    kShape[2] = vShape[2] = steps * kStep;
    auto newK = mx::zeros(kShape, keys.dtype());
    auto newV = mx::zeros(vShape, values.dtype());
    if (keys_) {
      if (previous % kStep != 0) {
        auto start = mx::Shape{0, 0, 0, 0};
        auto stopK = keys_->shape();
        auto stopV = values_->shape();
        stopK[2] = stopV[2] = previous;
        keys_ = mx::slice(*keys_, start, stopK);
        values_ = mx::slice(*values_, start, stopV);
      }
      keys_ = mx::concatenate({*keys_, newK}, 2);
      values_ = mx::concatenate({*values_, newV}, 2);
    } else {
      keys_ = newK;
      values_ = newV;
    }
    exposed_ = 0;  // nothing has seen the new buffers
  }
  offset_ += length;
  if (previous >= exposed_ && kernels::servesCacheWrite(*keys_, keys, previous) &&
      kernels::servesCacheWrite(*values_, values, previous)) {
    keys_ = kernels::writeIntoCache(*keys_, keys, previous);
    values_ = kernels::writeIntoCache(*values_, values, previous);
  } else {
    mx::Shape start{0, 0, previous, 0};
    auto stopK = keys_->shape();
    auto stopV = values_->shape();
    stopK[2] = stopV[2] = offset_;
    keys_ = mx::slice_update(*keys_, keys, start, stopK);
    values_ = mx::slice_update(*values_, values, start, stopV);
    exposed_ = 0;  // a copy, or the old buffers where nothing else held them
  }
  return *orderedState();
}

std::optional<std::pair<mx::array, mx::array>> StandardKVCache::orderedState() const {
  if (!keys_) return std::nullopt;
  exposed_ = std::max(exposed_, offset_);
  if (offset_ == keys_->shape(2)) return std::pair{*keys_, *values_};
  auto stopK = keys_->shape();
  auto stopV = values_->shape();
  stopK[2] = stopV[2] = offset_;
  return std::pair{mx::slice(*keys_, {0, 0, 0, 0}, stopK), mx::slice(*values_, {0, 0, 0, 0}, stopV)};
}

int StandardKVCache::trim(int count) {
  const int n = std::clamp(count, 0, offset_);
  offset_ -= n;
  return n;
}

std::vector<mx::array> StandardKVCache::stateArrays() const {
  if (!keys_) return {};
  exposed_ = keys_->shape(2);  // the whole buffers, slots past the offset too
  return {*keys_, *values_};
}

// --- RotatingKVCache

RotatingKVCache::RotatingKVCache(int window, int slack)
    : window_(window), capacity_(window + std::max(slack, 0)), slotPositions_(capacity_, -1) {
  assert(window > 0);
}

std::vector<int> RotatingKVCache::columnPositions(int queryLength) const {
  std::vector<int> columns;
  if (queryLength == 1) {
    if (!keys_) return {offset_};
    columns = slotPositions_;
    columns[offset_ % capacity_] = offset_;
    return columns;
  }
  if (keys_) columns = slotPositions_;
  for (int i = 0; i < queryLength; ++i) columns.push_back(offset_ + i);
  return columns;
}

AttentionMask RotatingKVCache::maskForUpdate(int queryLength) const {
  const auto columns = columnPositions(queryLength);
  bool plainCausal = !keys_ && queryLength <= window_;
  if (queryLength == 1 && !keys_) return {};
  if (plainCausal) return queryLength > 1 ? AttentionMask{"causal", std::nullopt} : AttentionMask{};
  const int width = static_cast<int>(columns.size());
  auto allowed = std::make_unique<bool[]>(static_cast<size_t>(queryLength) * width);
  bool all = true;
  for (int q = 0; q < queryLength; ++q) {
    const int qp = offset_ + q;
    for (int c = 0; c < width; ++c) {
      const int kp = columns[c];
      const bool ok = kp >= 0 && kp <= qp && qp - kp < window_;
      allowed[static_cast<size_t>(q) * width + c] = ok;
      all = all && ok;
    }
  }
  if (all) return {};
  mx::array mask(allowed.get(), {queryLength, width}, mx::bool_);
  return {"", mask};
}

void RotatingKVCache::write(const mx::array& keys, const mx::array& values, int first) {
  // Writes positions [first, first + n) of the new keys into their slots (position % capacity).
  const int n = keys.shape(2);
  int done = 0;
  while (done < n) {
    const int position = first + done;
    const int slot = position % capacity_;
    const int run = std::min(n - done, capacity_ - slot);
    auto k = mx::slice(keys, {0, 0, done, 0}, {keys.shape(0), keys.shape(1), done + run, keys.shape(3)});
    auto v = mx::slice(values, {0, 0, done, 0},
                       {values.shape(0), values.shape(1), done + run, values.shape(3)});
    auto stopK = keys_->shape();
    auto stopV = values_->shape();
    stopK[2] = stopV[2] = slot + run;
    // Every slot of the ring shows in the arrays handed out, so each write is to a copy.
    if (kernels::servesCacheWrite(*keys_, k, slot) && kernels::servesCacheWrite(*values_, v, slot)) {
      keys_ = kernels::copyWithUpdate(*keys_, k, slot);
      values_ = kernels::copyWithUpdate(*values_, v, slot);
    } else {
      keys_ = mx::slice_update(*keys_, k, {0, 0, slot, 0}, stopK);
      values_ = mx::slice_update(*values_, v, {0, 0, slot, 0}, stopV);
    }
    for (int i = 0; i < run; ++i) slotPositions_[slot + i] = position + i;
    done += run;
  }
}

std::pair<mx::array, mx::array> RotatingKVCache::update(const mx::array& keys,
                                                        const mx::array& values) {
  const int length = keys.shape(2);
  const bool hadState = keys_.has_value();
  std::optional<std::pair<mx::array, mx::array>> attended;
  if (length > 1) {
    attended = hadState ? std::pair{mx::concatenate({*keys_, keys}, 2),
                                    mx::concatenate({*values_, values}, 2)}
                        : std::pair{keys, values};
  }
  if (!hadState) {
    auto kShape = keys.shape();
    auto vShape = values.shape();
    kShape[2] = vShape[2] = capacity_;
    keys_ = mx::zeros(kShape, keys.dtype());
    values_ = mx::zeros(vShape, values.dtype());
  }
  // Only the newest `capacity_` positions can stay.
  const int keep = std::min(length, capacity_);
  auto newK = keys, newV = values;
  if (keep < length) {
    newK = mx::slice(keys, {0, 0, length - keep, 0},
                     {keys.shape(0), keys.shape(1), length, keys.shape(3)});
    newV = mx::slice(values, {0, 0, length - keep, 0},
                     {values.shape(0), values.shape(1), length, values.shape(3)});
  }
  write(newK, newV, offset_ + length - keep);
  offset_ += length;
  if (attended) return *attended;
  if (!hadState) return {keys, values};
  return {*keys_, *values_};
}

std::optional<std::pair<mx::array, mx::array>> RotatingKVCache::orderedState() const {
  if (!keys_) return std::nullopt;
  std::vector<int> slots(capacity_);
  std::iota(slots.begin(), slots.end(), 0);
  std::erase_if(slots, [&](int s) { return slotPositions_[s] < 0; });
  std::sort(slots.begin(), slots.end(),
            [&](int a, int b) { return slotPositions_[a] < slotPositions_[b]; });
  mx::array index(slots.data(), {static_cast<int>(slots.size())}, mx::int32);
  return std::pair{mx::take(*keys_, index, 2), mx::take(*values_, index, 2)};
}

int RotatingKVCache::trim(int count) {
  const int n = std::clamp(count, 0, offset_);
  offset_ -= n;
  for (auto& p : slotPositions_) {
    if (p >= offset_) p = -1;
  }
  return n;
}

std::vector<mx::array> RotatingKVCache::stateArrays() const {
  if (!keys_) return {};
  return {*keys_, *values_};
}

}  // namespace vantorel::lm
