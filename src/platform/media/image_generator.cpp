#include "platform/media/image_generator.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace vantorel::media {

ImageGenerator::~ImageGenerator() = default;

void ImageGenerator::generateImages(std::span<const MediaTime> times, const Handler& handler) {
  std::vector<std::size_t> order(times.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    const double a = times[x].seconds(), b = times[y].seconds();
    if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) && std::isnan(b);
    return a < b;
  });
  for (std::size_t i : order) {
    Capture capture;
    std::exception_ptr error;
    try {
      capture = copyImage(times[i]);
    } catch (...) {
      error = std::current_exception();
    }
    handler(times[i], error ? nullptr : &capture, error);
  }
}

std::pair<Size, Size> ImageGenerator::fitSizes(Size stored, const AffineTransform& transform, bool applyTransform,
                                               Size box) {
  Size shown = stored;
  bool swapped = false;
  if (applyTransform && !transform.isIdentity()) {
    const Size mapped = transform.apply(stored);
    shown = {std::abs(mapped.width), std::abs(mapped.height)};
    swapped = std::abs(transform.a) < std::abs(transform.b);
  }
  double scale = 1;
  if (box.width > 0 && shown.width > 0) scale = std::min(scale, box.width / shown.width);
  if (box.height > 0 && shown.height > 0) scale = std::min(scale, box.height / shown.height);
  auto fit = [&](double v, double limit) {
    double r = std::max(1.0, std::round(v * scale));
    if (limit > 0) r = std::min(r, std::max(1.0, std::floor(limit)));
    return r;
  };
  Size out{fit(shown.width, box.width), fit(shown.height, box.height)};
  if (scale >= 1) out = {std::round(shown.width), std::round(shown.height)};
  const Size storedTarget = swapped ? Size{out.height, out.width} : out;
  return {storedTarget, out};
}

}  // namespace vantorel::media
