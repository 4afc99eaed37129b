#include "platform/media/image_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <turbojpeg.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "platform/media/media_error.h"

namespace vantorel::media {

RgbaImage RgbaImage::filled(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                            std::uint8_t a) {
  RgbaImage image;
  image.width = std::max(width, 0);
  image.height = std::max(height, 0);
  image.pixels.resize(image.stride() * image.height);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i] = r;
    image.pixels[i + 1] = g;
    image.pixels[i + 2] = b;
    image.pixels[i + 3] = a;
  }
  return image;
}

RgbaImage scaleRgba(const RgbaImage& image, int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (image.empty()) throw MediaError(MediaError::Code::encodeFailed, "Cannot scale an empty image.");
  if (width == image.width && height == image.height) return image;
  std::unique_ptr<SwsContext, decltype(&sws_freeContext)> sws(
      sws_getContext(image.width, image.height, AV_PIX_FMT_RGBA, width, height, AV_PIX_FMT_RGBA,
                     SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr),
      &sws_freeContext);
  if (!sws) throw MediaError(MediaError::Code::encodeFailed, "The image could not be scaled.");
  RgbaImage out;
  out.width = width;
  out.height = height;
  out.pixels.resize(out.stride() * height);
  const std::uint8_t* src[1] = {image.pixels.data()};
  const int srcStride[1] = {static_cast<int>(image.stride())};
  std::uint8_t* dst[1] = {out.pixels.data()};
  const int dstStride[1] = {static_cast<int>(out.stride())};
  sws_scale(sws.get(), src, srcStride, 0, image.height, dst, dstStride);
  return out;
}

RgbaImage applyTransform(const RgbaImage& image, const AffineTransform& t) {
  auto unit = [](double v) { return v == 0 || v == 1 || v == -1; };
  const bool axisAligned = unit(t.a) && unit(t.b) && unit(t.c) && unit(t.d) &&
                           std::abs(t.a * t.d - t.b * t.c) == 1 &&
                           ((t.a != 0 && t.b == 0 && t.c == 0 && t.d != 0) ||
                            (t.a == 0 && t.b != 0 && t.c != 0 && t.d == 0));
  if (!axisAligned || t.isIdentity() || image.empty()) return image;
  const int a = static_cast<int>(t.a), b = static_cast<int>(t.b);
  const int c = static_cast<int>(t.c), d = static_cast<int>(t.d);
  const int w = image.width, h = image.height;
  RgbaImage out;
  out.width = std::abs(a * w + c * h);
  out.height = std::abs(b * w + d * h);
  out.pixels.resize(out.stride() * out.height);
  // Offsets that bring the mapped pixel centres back to non-negative coordinates.
  const int offX = (a < 0 ? (w - 1) * -a : 0) + (c < 0 ? (h - 1) * -c : 0);
  const int offY = (b < 0 ? (w - 1) * -b : 0) + (d < 0 ? (h - 1) * -d : 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int X = a * x + c * y + offX;
      const int Y = b * x + d * y + offY;
      std::memcpy(out.at(X, Y), image.at(x, y), 4);
    }
  }
  return out;
}

namespace {
struct TjDeleter {
  void operator()(void* h) const { tjDestroy(h); }
};
using TjHandle = std::unique_ptr<void, TjDeleter>;
}  // namespace

std::vector<std::uint8_t> encodeJpeg(const RgbaImage& image, double quality) {
  if (image.empty() || image.pixels.size() < image.stride() * image.height)
    throw MediaError(MediaError::Code::encodeFailed, "Cannot encode an empty image as JPEG.");
  TjHandle tj(tjInitCompress());
  if (!tj) throw MediaError(MediaError::Code::encodeFailed, "The JPEG encoder could not be created.");
  const int q = std::clamp(static_cast<int>(std::lround((std::isfinite(quality) ? quality : 0.85) * 100)), 1, 100);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(tj.get(), image.pixels.data(), image.width, static_cast<int>(image.stride()),
                             image.height, TJPF_RGBA, &buffer, &size, TJSAMP_420, q, TJFLAG_ACCURATEDCT);
  std::unique_ptr<unsigned char, decltype(&tjFree)> owned(buffer, &tjFree);
  if (rc != 0)
    throw MediaError(MediaError::Code::encodeFailed,
                     std::string("The image could not be encoded as JPEG: ") + tjGetErrorStr2(tj.get()));
  return {buffer, buffer + size};
}

RgbaImage decodeJpeg(std::span<const std::uint8_t> jpeg) {
  TjHandle tj(tjInitDecompress());
  if (!tj) throw MediaError(MediaError::Code::decodeFailed, "The JPEG decoder could not be created.");
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  if (jpeg.empty() || tjDecompressHeader3(tj.get(), jpeg.data(), jpeg.size(), &w, &h, &subsamp, &colorspace) != 0)
    throw MediaError(MediaError::Code::decodeFailed, "The data is not a readable JPEG image.");
  RgbaImage out;
  out.width = w;
  out.height = h;
  out.pixels.resize(out.stride() * h);
  if (tjDecompress2(tj.get(), jpeg.data(), jpeg.size(), out.pixels.data(), w, static_cast<int>(out.stride()), h,
                    TJPF_RGBA, TJFLAG_ACCURATEDCT) != 0)
    throw MediaError(MediaError::Code::decodeFailed,
                     std::string("The JPEG image could not be decoded: ") + tjGetErrorStr2(tj.get()));
  return out;
}

LaneStatistics laneStatistics(std::span<const std::uint8_t> bytes) {
  LaneStatistics s;
  if (bytes.empty() || bytes.size() % 4 != 0) return s;
  std::uint64_t sum[4] = {0, 0, 0, 0}, sumSq[4] = {0, 0, 0, 0};
  int lo[4] = {255, 255, 255, 255}, hi[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    for (int lane = 0; lane < 4; ++lane) {
      const int v = bytes[i + lane];
      sum[lane] += v;
      sumSq[lane] += static_cast<std::uint64_t>(v * v);
      lo[lane] = std::min(lo[lane], v);
      hi[lane] = std::max(hi[lane], v);
    }
  }
  s.count = bytes.size() / 4;
  const double n = static_cast<double>(s.count);
  for (int lane = 0; lane < 4; ++lane) {
    s.mean[lane] = static_cast<double>(sum[lane]) / n;
    s.variance[lane] = static_cast<double>(sumSq[lane]) / n - s.mean[lane] * s.mean[lane];
    s.range[lane] = hi[lane] - lo[lane];
  }
  return s;
}

bool isSolidColor(std::span<const std::uint8_t> bytes, std::uint8_t rangeThreshold, double varianceThreshold) {
  const LaneStatistics s = laneStatistics(bytes);
  if (s.count == 0) return false;
  bool uniform = true, flat = true;
  for (int lane = 0; lane < 4; ++lane) {
    uniform = uniform && s.range[lane] <= rangeThreshold;
    flat = flat && s.variance[lane] <= varianceThreshold;
  }
  uniform = uniform || flat;
  const double luma = 0.2126 * s.mean[0] + 0.7152 * s.mean[1] + 0.0722 * s.mean[2];
  return uniform && (luma <= 18 || luma >= 240);
}

int meanChannelValue8x8(const RgbaImage& image) {
  if (image.empty()) return 0;
  // Each of the 8 × 8 cells averages the source area it covers, with fractional edge weights, as
  // a high-quality redraw into an 8 × 8 bitmap does.
  const double cw = image.width / 8.0, ch = image.height / 8.0;
  long total = 0;
  for (int cy = 0; cy < 8; ++cy) {
    const double y0 = cy * ch, y1 = y0 + ch;
    for (int cx = 0; cx < 8; ++cx) {
      const double x0 = cx * cw, x1 = x0 + cw;
      double acc[3] = {0, 0, 0}, weight = 0;
      for (int y = static_cast<int>(y0); y < std::min(image.height, static_cast<int>(std::ceil(y1))); ++y) {
        const double wy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
        if (wy <= 0) continue;
        for (int x = static_cast<int>(x0); x < std::min(image.width, static_cast<int>(std::ceil(x1))); ++x) {
          const double wx = std::min<double>(x + 1, x1) - std::max<double>(x, x0);
          if (wx <= 0) continue;
          const std::uint8_t* p = image.at(x, y);
          const double wgt = wx * wy;
          for (int k = 0; k < 3; ++k) acc[k] += p[k] * wgt;
          weight += wgt;
        }
      }
      for (int k = 0; k < 3; ++k) total += weight > 0 ? std::lround(acc[k] / weight) : 0;
    }
  }
  return static_cast<int>(total / 192);
}

void writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::string hidden = path.filename().string();
  hidden.insert(hidden.begin(), '.');
  hidden.append(".XXXXXX");
  std::string tmpl = (dir / hidden).string();
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) throw MediaError::fromErrno(errno, path, /*writing=*/true);
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(tmpl.c_str());
    throw MediaError::fromErrno(err, path, /*writing=*/true);
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) fail(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmpl.c_str());
    throw MediaError::fromErrno(err, path, /*writing=*/true);
  }
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmpl.c_str());
    throw MediaError::fromErrno(err, path, /*writing=*/true);
  }
}

}  // namespace vantorel::media
