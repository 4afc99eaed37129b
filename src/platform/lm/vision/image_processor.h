#pragma once

#include "platform/media/rgba_image.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::lm {

// One picture made ready for the vision tower: channels first, resized so that its sides are
// whole multiples of (pooling kernel x patch size) within the soft-token budget, rescaled
// (and normalised when the processor says so).
struct ProcessedImage {
  int width = 0;
  int height = 0;
  std::vector<float> pixels;  // [3, height, width]
  int softTokens = 0;         // (height / patch) * (width / patch) / kernel^2

  int patchesHigh(int patchSize) const { return height / patchSize; }
  int patchesWide(int patchSize) const { return width / patchSize; }
};

// The Gemma 4 image processor as a checkpoint's processor_config.json (its "image_processor"
// or "video_processor" entry) or preprocessor_config.json describes it: aspect-preserving
// bicubic resize to a patch budget (max soft tokens x kernel^2 patches), rescale, optional
// normalisation. The resize reproduces the reference tooling's 8-bit two-pass bicubic filter, so
// that the same picture gives the same pixel values.
class Gemma4ImageProcessor {
 public:
  struct Settings {
    int patchSize = 16;
    int maxSoftTokens = 280;
    int poolingKernelSize = 3;
    bool doResize = true;
    bool doRescale = true;
    double rescaleFactor = 1.0 / 255.0;
    bool doNormalize = false;
    std::vector<double> imageMean{0.0, 0.0, 0.0};
    std::vector<double> imageStd{1.0, 1.0, 1.0};
    // Video only: the most frames one video contributes.
    int numFrames = 32;
  };

  // Pictures with more pixels than this are refused before decoding (the limit the reference
  // tooling applies to untrusted images).
  static constexpr long long kMaxInputPixels = 89'478'485;

  explicit Gemma4ImageProcessor(Settings settings) : settings_(std::move(settings)) {}

  // The image and video processors of a model folder: processor_config.json's
  // "image_processor" / "video_processor" entries, else preprocessor_config.json (and
  // video_preprocessor_config.json); the family's defaults where a file or key is absent
  // (70 soft tokens per video frame).
  static Gemma4ImageProcessor imageProcessor(const std::filesystem::path& directory);
  static Gemma4ImageProcessor videoProcessor(const std::filesystem::path& directory);

  const Settings& settings() const { return settings_; }

  // The size a picture of `height` x `width` is resized to; throws LmError for a picture too
  // thin to give one patch row.
  std::pair<int, int> targetSize(int height, int width) const;

  ProcessedImage process(const media::RgbaImage& image) const;

 private:
  Settings settings_;
};

// Resizes 8-bit RGBA to `width` x `height` with the bicubic filter (a = -0.5) in two separable
// passes, horizontal first, each rounding to 8 bits; downscaling widens the filter support
// (antialiasing).
media::RgbaImage resizeBicubic(const media::RgbaImage& image, int width, int height);

// Decodes a still picture from a file: JPEG through libjpeg-turbo, any other format FFmpeg
// reads. Fails with an LmError naming the file when it cannot be read or decoded, or when it
// has more than `Gemma4ImageProcessor::kMaxInputPixels` pixels.
media::RgbaImage loadImage(const std::filesystem::path& file);

}  // namespace vantorel::lm
