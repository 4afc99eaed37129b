#pragma once

// The tiny vision-language checkpoint behind a shared loader of the test's own, and scripted
// clips whose frames the test decides.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "catalogkit/models/shared_vlm_loader.h"
#include "description_test_support.h"
#include "platform/lm/model_container.h"
#include "platform/lm/vision/user_input.h"
#include "vision/tiny_vlm.h"

namespace vantorel::catalogkit::testing {

// A picture that is not one colour, different for every `seed`.
inline media::RgbaImage patterned(int seed) {
  media::RgbaImage image = media::RgbaImage::filled(64, 48, 0, 0, 0);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      auto* p = &image.pixels[static_cast<std::size_t>((y * image.width + x) * 4)];
      p[0] = static_cast<std::uint8_t>((x * 4 + seed * 37) % 256);
      p[1] = static_cast<std::uint8_t>((y * 5 + seed * 11) % 256);
      p[2] = static_cast<std::uint8_t>(((x + y) * 3) % 256);
    }
  }
  return image;
}

// A clip of `seconds` whose capture at second n is solid when `solid(n)`, else a picture of its
// own; captures at times where `missing` holds fail.
inline std::shared_ptr<FakeAsset> scriptedClip(double seconds, std::function<bool(int)> solid = [](int) { return false; },
                                               std::function<bool(double)> missing = [](double) { return false; }) {
  media::AssetInfo info;
  info.readable = true;
  info.duration = media::MediaTime::fromSeconds(seconds, 600);
  info.tracks = {videoTrack(64, 48, 25, 0, seconds)};
  return std::make_shared<FakeAsset>(
      "clip.mov", info, [solid = std::move(solid), missing = std::move(missing)](const CaptureCall& c) {
        const int n = static_cast<int>(c.requested + 0.01);
        if (missing(c.requested)) throw media::MediaError(media::MediaError::Code::readFailed, "no frame");
        media::RgbaImage image = solid(n) ? media::RgbaImage::filled(64, 48, 0, 0, 0) : patterned(n);
        return media::ImageGenerator::Capture{std::move(image), media::MediaTime::fromSeconds(c.requested, 600)};
      });
}

// A 20 s clip of three colour scenes (red, green, blue) under a white grid, at 320x240.
inline std::filesystem::path threeColourClip(const std::filesystem::path& file) {
  media::testing::ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=320x240:r=10:d=7", "-f", "lavfi", "-i",
                          "color=c=green:s=320x240:r=10:d=7", "-f", "lavfi", "-i", "color=c=blue:s=320x240:r=10:d=6",
                          "-filter_complex", "[0:v][1:v][2:v]concat=n=3:v=1:a=0,drawgrid=w=40:h=40:t=4:c=white",
                          "-c:v", "libx264", "-pix_fmt", "yuv420p", file.string()});
  return file;
}

// A shared loader that already holds the tiny checkpoint under the pipeline settings' model id.
class TinyVlmLoader {
 public:
  // `edit` changes the written files before the load.
  explicit TinyVlmLoader(const std::filesystem::path& folder, const lm::testing::TinyVlmOptions& options = {},
                         const std::function<void(const std::filesystem::path&)>& edit = {}) {
    lm::testing::writeTinyVlm(folder, options);
    if (edit) edit(folder);
    (void)loader_.container(pipelineSettings().modelIdentifier, {},
                            [folder](std::stop_token) { return lm::loadVisionLanguageContainer(folder); });
  }
  SharedVLMLoader& loader() { return loader_; }
  MLXDescriptionService::Environment environment(std::shared_ptr<media::MediaAsset> asset = nullptr) {
    MLXDescriptionService::Environment e = asset ? openingWith(std::move(asset)) : MLXDescriptionService::Environment{};
    e.visionLoader = &loader_;
    return e;
  }

 private:
  SharedVLMLoader loader_{SharedVLMLoader::Services{[](const std::string&) { return true; },
                                                    [](const std::string&, const auto&, std::stop_token) {},
                                                    [] { return std::set<std::string>(); }}};
};

// Tests over the tiny checkpoint, written once per suite.
class TinyVlmTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new media::testing::TempDir();
    vlm_ = new TinyVlmLoader(folder_->path() / "model");
  }
  static void TearDownTestSuite() {
    delete vlm_;
    vlm_ = nullptr;
    delete folder_;
    folder_ = nullptr;
  }

  static inline media::testing::TempDir* folder_ = nullptr;
  static inline TinyVlmLoader* vlm_ = nullptr;
  ServiceFixture f_;
};

}  // namespace vantorel::catalogkit::testing
