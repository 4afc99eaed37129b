/*
 * Counts every write, but stores and announces an image only when its null state or cache key
 * differs.
 */
#include "app/progress/image_binding.h"

namespace vantorel::app {

void ImageBinding::setImage(const QImage& image) {
  ++writes_;
  if (image.isNull() && image_.isNull()) return;
  if (!image.isNull() && !image_.isNull() && image.cacheKey() == image_.cacheKey()) return;
  image_ = image;
  emit imageChanged();
}

}  // namespace vantorel::app
