/*
 * Turns a clip into its date and file-size texts, going to the file on disk where the clip's own
 * data is not enough. Sizes pass through one shared cache keyed by path, so a text stored by
 * warmFileSize is what formattedFileSizeText can later return without a disk read. Disk errors
 * come back as empty optionals instead of exceptions, and the callers then fall back or skip the
 * step.
 */
#include "app/library/clip_file_info.h"

#include <QDateTime>

#include <chrono>
#include <system_error>

#include "app/library/library_value_types.h"
#include "app/shell/card_image_cache.h"
#include "catalogkit/data/file_url.h"

namespace vantorel::app {

namespace fs = std::filesystem;

std::optional<fs::path> clipFilePath(const catalogkit::VideoAsset& clip) {
  return catalogkit::pathFromFileUrl(clip.url);
}

namespace {

std::optional<std::int64_t> modificationMillis(const catalogkit::VideoAsset& clip) {
  const auto path = clipFilePath(clip);
  if (!path) return std::nullopt;
  std::error_code ec;
  const fs::file_time_type written = fs::last_write_time(*path, ec);
  if (ec) return std::nullopt;
  // The file clock's epoch is up to the standard library, so the time is first moved to the system
  // clock, which counts from 1970 as QDateTime does.
  const auto system = std::chrono::file_clock::to_sys(written);
  return std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
}

std::optional<std::int64_t> fileBytes(const fs::path& path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return static_cast<std::int64_t>(size);
}

}  // namespace

std::string displayDateText(const catalogkit::VideoAsset& clip) {
  std::optional<std::int64_t> millis;
  if (clip.metadata.creationDate) millis = dates::toMillis(*clip.metadata.creationDate);
  if (!millis) millis = modificationMillis(clip);
  // lastIndexed is a plain value, not an optional, so millis is set by now and can be dereferenced
  // below.
  if (!millis) millis = dates::toMillis(clip.lastIndexed);
  return QDateTime::fromMSecsSinceEpoch(*millis).toString(QStringLiteral("yyyy-MM-dd")).toStdString();
}

std::string formattedFileSizeText(const catalogkit::VideoAsset& clip) {
  const auto path = clipFilePath(clip);
  if (!path) return std::string(kNoValueText);
  if (std::optional<std::string> cached = FileSizeCache::shared().lookup(*path)) return *cached;
  const std::optional<std::int64_t> bytes = fileBytes(*path);
  if (!bytes) return std::string(kNoValueText);
  std::string text = formatByteCount(*bytes);
  FileSizeCache::shared().store(*path, text);
  return text;
}

void warmFileSize(const catalogkit::VideoAsset& clip) {
  const auto path = clipFilePath(clip);
  if (!path || FileSizeCache::shared().lookup(*path)) return;
  if (const std::optional<std::int64_t> bytes = fileBytes(*path)) {
    FileSizeCache::shared().store(*path, formatByteCount(*bytes));
  }
}

}  // namespace vantorel::app
