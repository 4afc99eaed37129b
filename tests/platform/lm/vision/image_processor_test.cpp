// The Gemma 4 image processor against the Python mlx-vlm package: the same picture file must
// give the same pixel values and soft-token count.
#include "platform/lm/vision/image_processor.h"

#include "platform/lm/lm_error.h"
#include "platform/media/image_ops.h"

#include "../oracle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;
using namespace vantorel;
using namespace vantorel::lm;
using namespace vantorel::lm::testing;

namespace {

// A picture with gradients, edges and noise, so that resampling errors show.
media::RgbaImage pattern(int width, int height, bool gray = false) {
  media::RgbaImage image = media::RgbaImage::filled(width, height, 0, 0, 0);
  unsigned seed = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      seed = seed * 1103515245u + 12345u;
      auto* p = image.at(x, y);
      const int noise = static_cast<int>((seed >> 16) % 40);
      p[0] = static_cast<std::uint8_t>((x * 255 / std::max(1, width - 1) + noise) % 256);
      p[1] = static_cast<std::uint8_t>(((x / 7 + y / 5) % 2) * 200 + noise / 2);
      p[2] = static_cast<std::uint8_t>((y * 255 / std::max(1, height - 1)) ^ (x & 0x3F));
      if (gray) p[1] = p[2] = p[0];
    }
  }
  return image;
}

void writeJpeg(const fs::path& file, const media::RgbaImage& image) {
  const auto bytes = media::encodeJpeg(image, 0.9);
  writeFile(file, std::string(bytes.begin(), bytes.end()));
}

std::vector<float> readFloats(const fs::path& file) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  const auto size = static_cast<size_t>(in.tellg());
  std::vector<float> v(size / sizeof(float));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(size));
  return v;
}

struct PixelCase {
  std::string name;
  std::function<void(const fs::path&)> write;
  std::string file;
  int maxSoftTokens;
};

TEST(Gemma4ImageProcessorOracle, SamePixelValuesAsMlxVlm) {
  const std::vector<PixelCase> cases{
      {"upscaled JPEG", [](const fs::path& f) { writeJpeg(f, pattern(300, 200)); }, "up.jpg", 280},
      {"downscaled JPEG", [](const fs::path& f) { writeJpeg(f, pattern(1000, 700)); }, "down.jpg", 70},
      {"exact-size JPEG", [](const fs::path& f) { writeJpeg(f, pattern(480, 336)); }, "exact.jpg", 70},
      {"grayscale JPEG", [](const fs::path& f) { writeJpeg(f, pattern(640, 360, true)); }, "gray.jpg", 140},
      {"thin JPEG", [](const fs::path& f) { writeJpeg(f, pattern(1200, 20)); }, "thin.jpg", 280},
      {"PNG", [](const fs::path& f) {
         const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240 -frames:v 1 '" +
                                 f.string() + "'";
         ASSERT_EQ(std::system(cmd.c_str()), 0);
       }, "frame.png", 280},
  };
  TempDir dir;
  std::vector<std::string> args;
  std::vector<ProcessedImage> ours;
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const fs::path file = dir.path() / c.file;
    c.write(file);
    Gemma4ImageProcessor::Settings settings;
    settings.maxSoftTokens = c.maxSoftTokens;
    ours.push_back(Gemma4ImageProcessor(settings).process(loadImage(file)));
    for (const auto& a : {file.string(), std::to_string(c.maxSoftTokens),
                          (dir.path() / (std::to_string(i) + ".f32")).string()}) {
      args.push_back(a);
    }
  }
  const auto reference = runOracle("gemma4_pixels_reference.py", args);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto& r = reference[i];
    ASSERT_EQ(r["shape"], nlohmann::json({3, ours[i].height, ours[i].width}));
    EXPECT_EQ(r["soft_tokens"].get<int>(), ours[i].softTokens);
    const auto want = readFloats(dir.path() / (std::to_string(i) + ".f32"));
    ASSERT_EQ(want.size(), ours[i].pixels.size());
    float worst = 0;
    for (size_t k = 0; k < want.size(); ++k) worst = std::max(worst, std::abs(want[k] - ours[i].pixels[k]));
    EXPECT_EQ(worst, 0.f);
  }
}

TEST(Gemma4ImageProcessor, TargetSizesKeepTheBudgetAndTheKernelGrid) {
  const Gemma4ImageProcessor processor{Gemma4ImageProcessor::Settings{}};
  struct Case { int h, w, wantH, wantW; };
  for (const auto& c : std::vector<Case>{{448, 448, 768, 768}, {1080, 1920, 576, 1056},
                                         {20, 1200, 96, 6192}, {1200, 20, 6192, 96}}) {
    const auto [h, w] = processor.targetSize(c.h, c.w);
    EXPECT_EQ(h, c.wantH) << c.h << "x" << c.w;
    EXPECT_EQ(w, c.wantW) << c.h << "x" << c.w;
    EXPECT_EQ(h % 48, 0);
    EXPECT_LE((h / 16) * (w / 16) / 9, 280);
  }
}

TEST(Gemma4ImageProcessor, UnusablePicturesFailWithTheirReason) {
  TempDir dir;
  const char broken[] = "\xFF\xD8\xFF\xE0 not really a jpeg";
  writeFile(dir.path() / "broken.jpg", std::string(broken, sizeof broken - 1));
  writeFile(dir.path() / "notes.txt", "plain text, not a picture");
  // A JPEG header that declares 20000 x 20000 pixels: refused before any decoding.
  std::string huge = "\xFF\xD8\xFF\xC0";
  huge += std::string("\x00\x11\x08\x4E\x20\x4E\x20\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 17);
  huge += std::string(64, '\0');
  writeFile(dir.path() / "huge.jpg", huge);
  struct Case { std::string file, message; };
  for (const auto& c : std::vector<Case>{
           {"missing.jpg", "cannot be read: no such file"},
           {"broken.jpg", "cannot be decoded"},
           {"notes.txt", "cannot be decoded"},
           {"huge.jpg", "20000 x 20000 pixels, more than the 89478485 the vision model accepts"},
       }) {
    try {
      loadImage(dir.path() / c.file);
      ADD_FAILURE() << c.file << " loaded";
    } catch (const LmError& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr(c.message)) << c.file;
      EXPECT_THAT(e.what(), ::testing::HasSubstr(c.file));
    }
  }
}

TEST(Gemma4ImageProcessor, SettingsComeFromTheCheckpointsProcessorConfig) {
  const auto image = Gemma4ImageProcessor::imageProcessor(dataDir() / "gemma4_e2b");
  const auto video = Gemma4ImageProcessor::videoProcessor(dataDir() / "gemma4_e2b");
  EXPECT_EQ(image.settings().maxSoftTokens, 280);
  EXPECT_EQ(image.settings().patchSize, 16);
  EXPECT_EQ(image.settings().poolingKernelSize, 3);
  EXPECT_FALSE(image.settings().doNormalize);
  EXPECT_NEAR(image.settings().rescaleFactor, 1.0 / 255, 1e-12);
  EXPECT_EQ(video.settings().maxSoftTokens, 70);
  EXPECT_EQ(video.settings().numFrames, 32);
  TempDir empty;
  EXPECT_EQ(Gemma4ImageProcessor::videoProcessor(empty.path()).settings().maxSoftTokens, 70);
}

}  // namespace
