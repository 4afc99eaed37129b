#pragma once

#include <QColor>
#include <QImage>

#include <optional>
#include <vector>

namespace vantorel::app {

// The colours of the theatre's glow and beam: the dominant colours of the projected frame, or a
// fixed rotation of the theme's warm colours.
class PaletteSampler {
 public:
  // One colour cell of the sampler: each component divided by 64.
  struct Bucket {
    int r = 0, g = 0, b = 0;
    friend bool operator==(const Bucket&, const Bucket&) = default;
  };
  struct BucketStats {
    long count = 0, rTotal = 0, gTotal = 0, bTotal = 0;
  };

  static constexpr int kSampleSide = 32;

  // The image drawn into a zero-filled 32 x 32 premultiplied RGBA buffer; pixels with alpha
  // below 20 or luminance below 12 are passed over, the rest counted by bucket; the n fullest
  // buckets (ties in first-filled order) as their average colours. None for a null image or
  // when no pixel counted.
  static std::optional<std::vector<QColor>> dominantColors(const QImage& image, int n);

  // By the remainder of i divided by 4, with the sign of i.
  static std::vector<QColor> fallbackPalette(int i);
  // Amber, orange and red: what the glow and the beam use when given fewer than three colours.
  static std::vector<QColor> defaultLightColors();
};

}  // namespace vantorel::app
