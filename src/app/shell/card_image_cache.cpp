#include "app/shell/card_image_cache.h"

#include <QImageReader>
#include <QUrl>

#include <algorithm>

namespace vantorel::app {

QString cardImageKey(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(file, ec);
  if (ec) absolute = file;
  const QString path = QString::fromStdString(absolute.lexically_normal().string());
  return QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded());
}

CardImageCache& CardImageCache::shared() {
  static CardImageCache cache;
  return cache;
}

std::int64_t CardImageCache::costOf(const QImage& image) {
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(image.bytesPerLine()) * image.height());
}

void CardImageCache::store(const QImage& image, const std::filesystem::path& file) {
  cache_.insert(cardImageKey(file), image, costOf(image));
}

FileSizeCache& FileSizeCache::shared() {
  static FileSizeCache cache;
  return cache;
}

std::optional<QImage> loadThumbnail(const std::filesystem::path& file, int maxPixelSize) {
  QImageReader reader(QString::fromStdString(file.string()));
  reader.setAutoTransform(true);
  if (!reader.canRead()) return std::nullopt;
  // The stored size; the orientation swaps sides but leaves the long side as it is.
  const QSize stored = reader.size();
  if (stored.isValid() && std::max(stored.width(), stored.height()) > maxPixelSize) {
    reader.setScaledSize(stored.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio));
  }
  QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  if (std::max(image.width(), image.height()) > maxPixelSize) {
    image = image.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  return image;
}

}  // namespace vantorel::app
