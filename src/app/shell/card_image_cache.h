#pragma once

#include <QImage>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace vantorel::app {

// The one key of every image and file-size cache user: the encoded absolute file URL
// ("file:///a%20b/0.jpg"), so that a warm-up, a card and the detail screen meet on one entry.
QString cardImageKey(const std::filesystem::path& file);

// A least-recently-used cache bounded by entry count and total cost; safe from any thread.
// An entry costing more than the whole budget is not kept.
template <typename Value>
class BoundedCache {
 public:
  BoundedCache(std::size_t countLimit, std::int64_t costLimit) : countLimit_(countLimit), costLimit_(costLimit) {}

  std::optional<Value> lookup(const QString& key) {
    std::lock_guard lock(mutex_);
    const auto found = index_.find(key);
    if (found == index_.end()) return std::nullopt;
    entries_.splice(entries_.begin(), entries_, found->second);
    return found->second->value;
  }

  void insert(const QString& key, Value value, std::int64_t cost) {
    std::lock_guard lock(mutex_);
    if (const auto found = index_.find(key); found != index_.end()) {
      totalCost_ -= found->second->cost;
      entries_.erase(found->second);
      index_.erase(found);
    }
    if (costLimit_ > 0 && cost > costLimit_) return;
    entries_.push_front(Entry{key, std::move(value), cost});
    index_.emplace(key, entries_.begin());
    totalCost_ += cost;
    while (entries_.size() > countLimit_ || (costLimit_ > 0 && totalCost_ > costLimit_)) {
      totalCost_ -= entries_.back().cost;
      index_.erase(entries_.back().key);
      entries_.pop_back();
    }
  }

  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }
  std::int64_t totalCost() const {
    std::lock_guard lock(mutex_);
    return totalCost_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    index_.clear();
    totalCost_ = 0;
  }

 private:
  struct Entry {
    QString key;
    Value value;
    std::int64_t cost;
  };
  const std::size_t countLimit_;
  const std::int64_t costLimit_;  // 0: no cost limit
  mutable std::mutex mutex_;
  // --- guarded by mutex_; entries_ most recently used first
  std::list<Entry> entries_;
  std::unordered_map<QString, typename std::list<Entry>::iterator> index_;
  std::int64_t totalCost_ = 0;
};

// Decoded card images: 1000 entries, 200 MiB; cost bytes per line times height, at least 1.
class CardImageCache {
 public:
  static constexpr std::size_t kCountLimit = 1000;
  static constexpr std::int64_t kCostLimitBytes = 209715200;

  static CardImageCache& shared();
  CardImageCache() : cache_(kCountLimit, kCostLimitBytes) {}

  std::optional<QImage> lookup(const std::filesystem::path& file) { return cache_.lookup(cardImageKey(file)); }
  void store(const QImage& image, const std::filesystem::path& file);
  static std::int64_t costOf(const QImage& image);

  std::size_t count() const { return cache_.count(); }
  std::int64_t totalCostBytes() const { return cache_.totalCost(); }
  void clear() { cache_.clear(); }

 private:
  BoundedCache<QImage> cache_;
};

// File-size texts of clips: 5000 entries, no cost limit.
class FileSizeCache {
 public:
  static constexpr std::size_t kCountLimit = 5000;
  static FileSizeCache& shared();
  FileSizeCache() : cache_(kCountLimit, 0) {}

  std::optional<std::string> lookup(const std::filesystem::path& file) { return cache_.lookup(cardImageKey(file)); }
  void store(const std::filesystem::path& file, std::string text) { cache_.insert(cardImageKey(file), std::move(text), 1); }
  std::size_t count() const { return cache_.count(); }
  void clear() { cache_.clear(); }

 private:
  BoundedCache<std::string> cache_;
};

// A thumbnail of an image file: EXIF orientation applied, long side at most maxPixelSize,
// decoded straight at that size where the format allows. None when the file is not a
// readable image (formats without a Qt reader, such as HEIC, included).
std::optional<QImage> loadThumbnail(const std::filesystem::path& file, int maxPixelSize = 400);

}  // namespace vantorel::app
