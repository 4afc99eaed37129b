/*
 * Picks a small set of colours from an image by histogram. dominantColors() scales the image to a
 * fixed grid, sums the pixels that are neither faint nor dark into coarse colour buckets, and
 * averages the fullest ones; it returns nullopt when there is nothing to count, which leaves the
 * choice of a fallback to the caller. The other two methods build fixed lists from theme colours.
 */
#include "app/progress/palette_sampler.h"

#include <QPainter>

#include <algorithm>
#include <cstring>

#include "app/shell/app_theme.h"

namespace vantorel::app {

std::optional<std::vector<QColor>> PaletteSampler::dominantColors(const QImage& image, int n) {
  if (image.isNull() || n <= 0) return std::nullopt;
  QImage buffer(kSampleSide, kSampleSide, QImage::Format_RGBA8888_Premultiplied);
  buffer.fill(Qt::transparent);
  {
    // The inner scope ends the painter before the buffer is read. The image is stretched to the
    // square, whatever its proportions.
    QPainter painter(&buffer);
    // Low quality: nearest samples, as a thumbnail of a palette needs no smoothing.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRect(0, 0, kSampleSide, kSampleSide), image);
  }

  // Buckets in the order they were first filled, so that equal counts keep a fixed order.
  std::vector<std::pair<Bucket, BucketStats>> buckets;
  for (int y = 0; y < kSampleSide; ++y) {
    const uchar* row = buffer.constScanLine(y);
    for (int x = 0; x < kSampleSide; ++x) {
      const int r = row[x * 4], g = row[x * 4 + 1], b = row[x * 4 + 2], a = row[x * 4 + 3];
      if (a < 20) continue;
      const double luminance = 0.2126 * r + 0.7152 * g + 0.0722 * b;
      if (luminance < 12) continue;
      // Integer division gives 0 to 3 per component, so 64 buckets at most: (200, 130, 40) falls
      // into {3, 2, 0}.
      const Bucket key{r / 64, g / 64, b / 64};
      auto it = std::find_if(buckets.begin(), buckets.end(), [&](const auto& e) { return e.first == key; });
      // insert() may move the elements, so the iterator it returns replaces the old one.
      if (it == buckets.end()) it = buckets.insert(buckets.end(), {key, BucketStats{}});
      ++it->second.count;
      it->second.rTotal += r;
      it->second.gTotal += g;
      it->second.bTotal += b;
    }
  }
  if (buckets.empty()) return std::nullopt;
  std::stable_sort(buckets.begin(), buckets.end(),
                   [](const auto& a, const auto& b) { return a.second.count > b.second.count; });
  std::vector<QColor> colors;
  for (const auto& [key, stats] : buckets) {
    // Fewer than n colours come back when fewer buckets were filled.
    if (static_cast<int>(colors.size()) == n) break;
    const double count = static_cast<double>(std::max(stats.count, 1L));
    colors.push_back(QColor::fromRgbF(static_cast<float>(stats.rTotal / count / 255.0),
                                      static_cast<float>(stats.gTotal / count / 255.0),
                                      static_cast<float>(stats.bTotal / count / 255.0), 1.0f));
  }
  return colors;
}

std::vector<QColor> PaletteSampler::fallbackPalette(int i) {
  const QColor amber = AppTheme::color("amber"), orange = AppTheme::color("orange"), red = AppTheme::color("red"),
               coral = AppTheme::color("coral");
  // 5 leaves remainder 1; -1 leaves -1, which takes the default; -4 leaves 0.
  switch (i % 4) {
    case 0:
      return {amber, orange, red};
    case 1:
      return {coral, amber, orange};
    case 2:
      return {red, coral, amber};
    default:  // 3 and every negative remainder
      return {orange, red, coral};
  }
}

std::vector<QColor> PaletteSampler::defaultLightColors() {
  return {AppTheme::color("amber"), AppTheme::color("orange"), AppTheme::color("red")};
}

}  // namespace vantorel::app
