#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/uuid.h"
#include "platform/log/logger.h"

namespace vantorel::catalogkit {

// The clips waiting for model work, small and large apart; every change writes that class's
// list to the log. Thread-safe; the line is built under the lock and logged after it.
class BatchLogger {
 public:
  enum class SizeClass { small, large };

  struct Item {
    std::string absolutePath;
    std::string relativePath;
    std::optional<double> duration;   // seconds
    std::optional<double> frameRate;  // frames per second
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
  };

  explicit BatchLogger(std::shared_ptr<const Logging> logger) : logger_(std::move(logger)) {}

  // Files the item under a new token, writes its class's list and returns the token.
  Uuid add(Item item, SizeClass sizeClass);
  // Takes the item out (a token no longer filed changes nothing) and writes the list again.
  void remove(SizeClass sizeClass, const Uuid& token);
  // Does nothing unless all three are present.
  static void remove(BatchLogger* logger, std::optional<SizeClass> sizeClass, const std::optional<Uuid>& token);
  void flush(SizeClass sizeClass);

  // "- rel (abs)", then " • dur 01:02:05", " • 1920x1080", " • 29.97 fps" as far as present.
  static std::string itemLine(const Item& item);
  // Seconds rounded half away from zero: "%02d:%02d" below an hour, else "%02d:%02d:%02d".
  static std::string timecode(double seconds);

  std::size_t count(SizeClass sizeClass) const;

 private:
  std::optional<std::string> listTextLocked(SizeClass sizeClass) const;

  const std::shared_ptr<const Logging> logger_;
  mutable std::mutex mutex_;
  // --- guarded by mutex_
  std::map<Uuid, Item> smallItems_;
  std::map<Uuid, Item> largeItems_;
};

}  // namespace vantorel::catalogkit
