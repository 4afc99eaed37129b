#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantorel::media {

// A picture as tightly packed 8-bit RGBA rows (stride = 4 × width), top row first. Decoded video
// is opaque, so alpha is 255 and premultiplied and straight alpha coincide.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;

  static RgbaImage filled(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                          std::uint8_t a = 255);

  bool empty() const { return width <= 0 || height <= 0; }
  std::size_t stride() const { return static_cast<std::size_t>(width) * 4; }
  std::uint8_t* at(int x, int y) { return pixels.data() + y * stride() + static_cast<std::size_t>(x) * 4; }
  const std::uint8_t* at(int x, int y) const {
    return pixels.data() + y * stride() + static_cast<std::size_t>(x) * 4;
  }
};

}  // namespace vantorel::media
