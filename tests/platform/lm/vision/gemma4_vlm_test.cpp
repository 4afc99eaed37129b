// The Gemma 4 vision-language model against the Python mlx-vlm package on the same tiny
// checkpoint and pictures, and incremental prefill against one full pass.
#include "platform/lm/vision/gemma4_vlm.h"

#include "platform/lm/lm_error.h"
#include "platform/media/image_ops.h"

#include "../oracle.h"
#include "../tiny_model.h"
#include "tiny_vlm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mlx/ops.h>
#include <mlx/transforms.h>

namespace fs = std::filesystem;
namespace mx = mlx::core;
using namespace vantorel;
using namespace vantorel::lm;
using namespace vantorel::lm::testing;

namespace {

// Draws a repeatable pattern, so both implementations can be given the same pictures; another seed
// gives another picture. Red and green wrap at 256, and blue is a checkerboard of 9 by 7 pixel
// cells. With seed 1 the first cell has blue 220 and its right neighbour 0.
media::RgbaImage picture(int width, int height, int seed) {
  auto image = media::RgbaImage::filled(width, height, 0, 0, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      auto* p = image.at(x, y);
      p[0] = static_cast<std::uint8_t>((x * 7 + seed * 31) % 256);
      p[1] = static_cast<std::uint8_t>((y * 5 + x * y + seed) % 256);
      p[2] = static_cast<std::uint8_t>(((x / 9 + y / 7 + seed) % 2) * 220);
    }
  }
  return image;
}

// JPEG loses detail, so the file and not the drawn image is what both the model and the reference
// script start from.
fs::path writePicture(const fs::path& dir, const std::string& name, int width, int height, int seed) {
  const auto bytes = media::encodeJpeg(picture(width, height, seed), 0.92);
  writeFile(dir / name, std::string(bytes.begin(), bytes.end()));
  return dir / name;
}

// <bos> text <|image> placeholders <image|> text <|image> placeholders <image|> text
std::vector<std::int32_t> promptFor(const std::vector<int>& softTokens) {
  std::vector<std::int32_t> ids{TinyVlmTokens::bos, 105, 40, 41};
  int text = 60;
  for (int n : softTokens) {
    ids.push_back(TinyVlmTokens::beginImage);
    // One placeholder per soft token, because attachPrompt refuses a prompt whose placeholders do
    // not match the features.
    ids.insert(ids.end(), n, TinyVlmTokens::image);
    ids.push_back(TinyVlmTokens::endImage);
    ids.push_back(text++);
    ids.push_back(text++);
  }
  ids.insert(ids.end(), {TinyVlmTokens::endOfTurn, 105, 70, 71});
  return ids;
}

// Leaves each test with a loaded model that already has the two-picture prompt attached. The steps
// depend on each other: the processor gives the soft token counts, and these give the prompt its
// length.
class Gemma4VlmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeTinyVlm(dir_.path());
    model_ = Gemma4VisionLanguageModel::load(dir_.path());
    images_ = {writePicture(dir_.path(), "wide.jpg", 100, 60, 1), writePicture(dir_.path(), "square.jpg", 64, 64, 2)};
    for (const auto& f : images_) processed_.push_back(model_->imageProcessor().process(loadImage(f)));
    for (const auto& p : processed_) soft_.push_back(p.softTokens);
    prompt_ = promptFor(soft_);
    std::vector<const ProcessedImage*> pointers;
    // The addresses are taken only after processed_ is full, since a later push_back could move
    // its elements.
    for (const auto& p : processed_) pointers.push_back(&p);
    model_->attachPrompt(prompt_, model_->encodeImages(pointers));
  }

  // Runs the whole prompt in one pass on a new cache, so repeated calls do not build on each
  // other. The picture features come from the attached prompt, as forward receives only ids and
  // the cache.
  mx::array fullLogits() {
    auto cache = model_->newCache();
    auto logits = model_->forward(mx::array(prompt_.data(), {1, static_cast<int>(prompt_.size())}, mx::int32), cache).logits;
    logits = mx::astype(logits, mx::float32);
    // MLX computes lazily, and the values have to exist before a caller reads them through data().
    mx::eval(logits);
    return logits;
  }

  TempFolder dir_;
  std::unique_ptr<Gemma4VisionLanguageModel> model_;
  std::vector<fs::path> images_;
  std::vector<ProcessedImage> processed_;
  std::vector<int> soft_;
  std::vector<std::int32_t> prompt_;
};

TEST_F(Gemma4VlmTest, SameLogitsAsMlxVlmForAPromptWithTwoPictures) {
  std::string ids;
  for (int t : prompt_) ids += (ids.empty() ? "" : ",") + std::to_string(t);
  const auto reference = runOracle("gemma4_vlm_reference.py",
                                   {dir_.path().string(), ids, "16", images_[0].string(), images_[1].string()});
  // Compared first, because a different count would point to the picture processing rather than to
  // the model.
  EXPECT_EQ(reference["soft_tokens"], nlohmann::json(soft_));
  const auto logits = fullLogits();
  const auto& want = reference["logits"];
  ASSERT_EQ(want.size(), prompt_.size());
  const float* got = logits.data<float>();
  const int vocab = logits.shape(2);
  float worst = 0;
  for (size_t p = 0; p < prompt_.size(); ++p) {
    // The batch holds one prompt, so the row of position p starts at p * vocab in the flat buffer.
    for (int v = 0; v < vocab; ++v) worst = std::max(worst, std::abs(got[p * vocab + v] - want[p][v].get<float>()));
  }
  EXPECT_LT(worst, 2e-3f);
  // The pictures matter: without them the placeholders decode as plain tokens.
  model_->detachPrompt();
  const auto plain = fullLogits();
  // The tolerance is looser than the 2e-3 allowed above, so removing the pictures has to change
  // the logits by more than rounding could.
  EXPECT_FALSE(mx::allclose(plain, logits, 1e-2, 1e-2).item<bool>());
}

// Two pictures of one size with a larger budget: a batch of 1,152 patches, enough for the
// tower's pooled products and its attention through the BLAS, against the same reference.
TEST(Gemma4VlmLargerPictures, SameLogitsAsMlxVlmThroughTheTowersPooledKernels) {
  TempFolder dir;
  TinyVlmOptions options;
  // Has to be set before the checkpoint is written, and the "64" passed to the reference script
  // below must stay equal to it.
  options.imageSoftTokens = 64;
  writeTinyVlm(dir.path(), options);
  auto model = Gemma4VisionLanguageModel::load(dir.path());
  const std::vector<fs::path> images{writePicture(dir.path(), "a.jpg", 400, 400, 3),
                                     writePicture(dir.path(), "b.jpg", 400, 400, 4)};
  std::vector<ProcessedImage> processed;
  std::vector<int> soft;
  for (const auto& f : images) processed.push_back(model->imageProcessor().process(loadImage(f)));
  for (const auto& p : processed) soft.push_back(p.softTokens);
  ASSERT_EQ(processed[0].width, processed[1].width);
  // Counts patches of 16 by 16 pixels over both pictures. At 384 by 384 that is 24 * 24 * 2 =
  // 1152, so a smaller resize would fail here instead of quietly missing the kernels under test.
  ASSERT_GE(processed[0].width / 16 * (processed[0].height / 16) * 2, 1024);
  const auto prompt = promptFor(soft);
  model->attachPrompt(prompt, model->encodeImages({&processed[0], &processed[1]}));
  auto cache = model->newCache();
  auto logits = mx::astype(
      model->forward(mx::array(prompt.data(), {1, static_cast<int>(prompt.size())}, mx::int32), cache).logits,
      mx::float32);
  mx::eval(logits);
  std::string ids;
  for (int t : prompt) ids += (ids.empty() ? "" : ",") + std::to_string(t);
  const auto reference =
      runOracle("gemma4_vlm_reference.py", {dir.path().string(), ids, "64", images[0].string(), images[1].string()});
  EXPECT_EQ(reference["soft_tokens"], nlohmann::json(soft));
  const auto& want = reference["logits"];
  ASSERT_EQ(want.size(), prompt.size());
  const float* got = logits.data<float>();
  const int vocab = logits.shape(2);
  float worst = 0;
  for (size_t p = 0; p < prompt.size(); ++p) {
    for (int v = 0; v < vocab; ++v) worst = std::max(worst, std::abs(got[p * vocab + v] - want[p][v].get<float>()));
  }
  EXPECT_LT(worst, 2e-3f);
}

TEST_F(Gemma4VlmTest, IncrementalPrefillAcrossPicturesEqualsOneFullPass) {
  const auto full = fullLogits();
  // These steps cut through the runs of placeholders, so a chunk can begin in the middle of a
  // picture and must still get the features that belong to its positions.
  for (int step : {1, 5, 13}) {
    SCOPED_TRACE("step " + std::to_string(step));
    auto cache = model_->newCache();
    std::vector<mx::array> pieces;
    for (size_t start = 0; start < prompt_.size(); start += step) {
      // The last chunk is shorter when the step does not divide the prompt length.
      const int n = std::min<int>(step, static_cast<int>(prompt_.size() - start));
      auto chunk = mx::array(prompt_.data() + start, {1, n}, mx::int32);
      pieces.push_back(mx::astype(model_->forward(chunk, cache).logits, mx::float32));
      // Evaluating every piece makes the model really work chunk by chunk, instead of leaving one
      // lazy graph to run at the end.
      mx::eval(pieces.back());
    }
    // Axis 1 is the token position, so the joined pieces have the shape of the full pass.
    auto incremental = mx::concatenate(pieces, 1);
    EXPECT_TRUE(mx::allclose(incremental, full, 1e-4, 1e-4).item<bool>())
        << "largest difference " << mx::max(mx::abs(incremental - full)).item<float>();
  }
}

TEST_F(Gemma4VlmTest, SoftTokenCountsMustMatchThePlaceholders) {
  // Features for one picture only, while prompt_ has placeholders for two.
  auto features = model_->encodeImages({&processed_[0]});
  try {
    model_->attachPrompt(prompt_, features);
    // Reached only if attachPrompt accepts the mismatch; without it the test would pass when
    // nothing is thrown.
    ADD_FAILURE() << "attached";
  } catch (const LmError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("media placeholders but"));
  }
}

}  // namespace
