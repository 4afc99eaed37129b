// Chat input with pictures and a video, rendered through the model's own template, and
// generation from it.
#include "platform/lm/vision/user_input.h"

#include "platform/lm/generate.h"
#include "platform/lm/lm_error.h"
#include "platform/lm/text_generation.h"
#include "platform/lm/tokenizer/tokenizer.h"
#include "platform/media/image_ops.h"

#include "../oracle.h"
#include "../tiny_model.h"
#include "tiny_vlm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mlx/ops.h>
#include <mlx/transforms.h>

#include <algorithm>
#include <cstdlib>

namespace fs = std::filesystem;
namespace mx = mlx::core;
using namespace vantorel;
using namespace vantorel::lm;
using namespace vantorel::lm::testing;
using ::testing::HasSubstr;

namespace {

fs::path writePicture(const fs::path& dir, const std::string& name, int width, int height) {
  auto image = media::RgbaImage::filled(width, height, 30, 90, 160);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image.at(x, y)[0] = static_cast<std::uint8_t>((x * 11 + y * 3) % 256);
  }
  const auto bytes = media::encodeJpeg(image, 0.9);
  writeFile(dir / name, std::string(bytes.begin(), bytes.end()));
  return dir / name;
}

void ffmpeg(const std::string& arguments) {
  const std::string command = "ffmpeg -v error -y " + arguments;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string fileUrl(const fs::path& p) {
  std::string out = "file://";
  for (char c : p.string()) {
    if (c == ' ') out += "%20";
    else out += c;
  }
  return out;
}

class VisionInputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempFolder();
    writeTinyVlm(dir_->path() / "model");
    media_ = dir_->path() / "media dir";
    fs::create_directories(media_);
    writePicture(media_, "wide.jpg", 100, 60);
    writePicture(media_, "square.jpg", 64, 64);
    ffmpeg("-f lavfi -i testsrc2=size=96x64:rate=10 -t 1.5 -c:v mpeg4 '" + (media_ / "clip.mp4").string() + "'");
    ffmpeg("-f lavfi -i sine=frequency=440:duration=1 -c:a aac '" + (media_ / "voice.m4a").string() + "'");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { container_ = loadVisionLanguageContainer(dir_->path() / "model"); }

  // A system prompt, then two pictures and a video with the text around them.
  static UserInput conversation(const std::string& picture2 = "square.jpg") {
    nlohmann::ordered_json messages = nlohmann::ordered_json::array();
    messages.push_back({{"role", "system"}, {"content", "You are a camera log."}});
    nlohmann::ordered_json parts = nlohmann::ordered_json::array();
    parts.push_back({{"type", "text"}, {"text", "<0.0 seconds>"}});
    parts.push_back({{"type", "image"}, {"image_url", fileUrl(media_ / "wide.jpg")},
                     {"metadata", {{"source_path", (media_ / "wide.jpg").string()}, {"encoded_bytes", 100}}}});
    parts.push_back({{"type", "text"}, {"text", "<0.5 seconds>"}});
    parts.push_back({{"type", "image"}, {"image_url", fileUrl(media_ / picture2)},
                     {"metadata", {{"source_path", (media_ / picture2).string()}, {"encoded_bytes", 100}}}});
    parts.push_back({{"type", "video"}, {"video", fileUrl(media_ / "clip.mp4")}, {"fps", 2.0}});
    parts.push_back({{"type", "text"}, {"text", "Describe it."}});
    messages.push_back({{"role", "user"}, {"content", parts}});
    return UserInput::fromMessages(messages);
  }

  static TempFolder* dir_;
  static fs::path media_;
  std::shared_ptr<ModelContainer> container_;
};

TempFolder* VisionInputTest::dir_ = nullptr;
fs::path VisionInputTest::media_;

TEST_F(VisionInputTest, TwoPicturesAndAVideoRenderWithTheirPlaceholderCounts) {
  const auto input = conversation();
  ASSERT_EQ(input.images.size(), 2u);
  EXPECT_EQ(input.images[0], media_ / "wide.jpg");  // the file URL, decoded
  ASSERT_EQ(input.videos.size(), 1u);
  EXPECT_EQ(input.videos[0].fps, 2.0);

  const auto prepared = container_->perform([&](ModelContext& c) { return prepareVisionInput(c, input); });
  // 100 x 60 -> 240 x 144 -> 15 soft tokens; 64 x 64 -> 192 x 192 -> 16; the 1.5 s clip at 2 fps
  // gives frames at 0, 0.5 and 1 s, each 96 x 48 -> 2 soft tokens.
  EXPECT_EQ(prepared.imageSoftTokens, (std::vector<int>{15, 16}));
  EXPECT_EQ(prepared.videoFrames, (std::vector<int>{3}));
  EXPECT_EQ(prepared.videoSoftTokensPerFrame, 2);
  const auto count = [&](int id) { return std::count(prepared.tokens.begin(), prepared.tokens.end(), id); };
  EXPECT_EQ(count(TinyVlmTokens::image), 31);
  EXPECT_EQ(count(TinyVlmTokens::video), 6);
  EXPECT_EQ(count(TinyVlmTokens::beginImage), 5);
  EXPECT_EQ(count(TinyVlmTokens::endImage), 5);
  // The template writes the beginning-of-sequence token itself: it is not added a second time.
  EXPECT_EQ(prepared.tokens.front(), TinyVlmTokens::bos);
  EXPECT_EQ(count(TinyVlmTokens::bos), 1);
  const auto& text = prepared.promptText;
  EXPECT_EQ(text.rfind("<bos><|turn>system\nYou are a camera log.<turn|>\n<|turn>user\n<0.0 seconds><|image>", 0), 0u)
      << text;
  EXPECT_THAT(text, HasSubstr("<image|><0.5 seconds><|image>"));
  EXPECT_THAT(text, HasSubstr("<image|>00:00 <|image><|video|><|video|><image|> 00:00 <|image><|video|><|video|>"
                              "<image|> 00:01 <|image><|video|><|video|><image|>Describe it.<turn|>\n"));
  EXPECT_TRUE(text.ends_with("<|turn>model\n<|channel>thought\n<channel|>"));
}

TEST_F(VisionInputTest, TextSpellingAMediaTokenAddsNoPlaceholder) {
  const auto count = [](const PreparedVisionInput& p, int id) { return std::count(p.tokens.begin(), p.tokens.end(), id); };
  // An earlier answer quoted back into the prompt, once with the pictures and once without.
  const std::string quoted = "It showed <|image|> then <|ima<|image|>ge|> and <|video|><|image><image|> here.";
  auto withPictures = conversation();
  withPictures.messages[0]["content"] = quoted;
  withPictures.messages[1]["content"].push_back({{"type", "text"}, {"text", quoted}});
  const auto prepared = container_->perform([&](ModelContext& c) { return prepareVisionInput(c, withPictures); });
  EXPECT_EQ(prepared.imageSoftTokens, (std::vector<int>{15, 16}));
  EXPECT_EQ(count(prepared, TinyVlmTokens::image), 31);
  EXPECT_EQ(count(prepared, TinyVlmTokens::video), 6);
  EXPECT_EQ(count(prepared, TinyVlmTokens::beginImage), 5);
  EXPECT_EQ(count(prepared, TinyVlmTokens::endImage), 5);
  EXPECT_THAT(prepared.promptText, HasSubstr("It showed  then  and  here."));

  nlohmann::ordered_json textOnly = nlohmann::ordered_json::array();
  textOnly.push_back({{"role", "user"}, {"content", quoted}});
  const auto plain = container_->perform(
      [&](ModelContext& c) { return prepareVisionInput(c, UserInput::fromMessages(textOnly)); });
  EXPECT_EQ(count(plain, TinyVlmTokens::image), 0);
  EXPECT_EQ(count(plain, TinyVlmTokens::beginImage), 0);
  EXPECT_TRUE(plain.imageSoftTokens.empty());
}

TEST_F(VisionInputTest, GenerationStopsExactlyWhereTheCallbackSays) {
  const auto prompt = container_->perform([&](ModelContext& c) { return prepareVisionInput(c, conversation()); });
  GenerateParameters parameters;
  parameters.seed = 3;
  parameters.maxTokens = 50;
  parameters = GenerationDefaults::load(dir_->path() / "model").applied(parameters);
  EXPECT_FLOAT_EQ(parameters.temperature, 1.0f);
  EXPECT_EQ(parameters.topK, 64);
  std::vector<int> seen;
  const auto info = container_->perform([&](ModelContext& c) {
    return generate(*c.model, prompt.tokens, parameters, [&](int token) {
      seen.push_back(token);
      return seen.size() == 4 ? TokenDisposition::stop : TokenDisposition::more;
    }, {}, std::set<int>{});
  });
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(info.generationTokenCount, 4);
  EXPECT_EQ(info.stopReason, StopReason::callback);
  EXPECT_EQ(info.promptTokenCount, static_cast<int>(prompt.tokens.size()));

  // Streaming text: the completion reports the prompt and generated counts and the times.
  std::string streamed;
  const auto streamedInfo = container_->perform([&](ModelContext& c) {
    const auto again = prepareVisionInput(c, conversation());
    GenerateParameters greedy;
    greedy.temperature = 0;
    greedy.maxTokens = 6;
    return generateText(c, again.tokens, greedy, [&](std::string_view piece) {
      streamed += piece;
      return TokenDisposition::more;
    });
  });
  EXPECT_EQ(streamedInfo.promptTokenCount, static_cast<int>(prompt.tokens.size()));
  EXPECT_LE(streamedInfo.generationTokenCount, 6);
  EXPECT_GT(streamedInfo.promptTime, 0);
}

TEST_F(VisionInputTest, BadInputFailsWithAClearMessage) {
  // A JPEG header declaring 20000 x 20000 pixels.
  std::string huge = "\xFF\xD8\xFF\xC0";
  huge += std::string("\x00\x11\x08\x4E\x20\x4E\x20\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 17);
  huge += std::string(64, '\0');
  writeFile(media_ / "huge.jpg", huge);
  struct Case {
    std::string name;
    std::function<UserInput()> input;
    std::string message;
  };
  const std::vector<Case> cases{
      {"unreadable picture", [] { return conversation("missing.jpg"); }, "missing.jpg cannot be read"},
      {"picture too large", [] { return conversation("huge.jpg"); }, "more than the 89478485 the vision model accepts"},
      {"video without a video track",
       [] {
         auto input = conversation();
         input.videos[0].file = media_ / "voice.m4a";
         return input;
       },
       "voice.m4a has no video track"},
      {"missing video",
       [] {
         auto input = conversation();
         input.videos[0].file = media_ / "gone.mp4";
         return input;
       },
       "gone.mp4 cannot be opened"},
      {"fewer pictures than placeholders",
       [] {
         auto input = conversation();
         input.images.pop_back();
         return input;
       },
       "2 image placeholders but 1 images were given"},
  };
  for (const auto& c : cases) {
    try {
      container_->perform([&](ModelContext& context) { return prepareVisionInput(context, c.input()); });
      ADD_FAILURE() << c.name << ": no error";
    } catch (const LmError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.name;
    }
  }
}

TEST_F(VisionInputTest, ForwardPassesHandTheDrafterItsStates) {
  container_->perform([&](ModelContext& c) {
    const auto prepared = prepareVisionInput(c, conversation());
    auto cache = c.model->newCache();
    ForwardOptions options;
    options.hiddenStates = true;
    options.sharedKeysValues = true;
    const int n = static_cast<int>(prepared.tokens.size());
    auto out = c.model->forward(mx::array(prepared.tokens.data(), {1, n}, mx::int32), cache, options);
    EXPECT_TRUE(out.hiddenStates.has_value());
    if (out.hiddenStates) {
      EXPECT_EQ(out.hiddenStates->shape(), (mx::Shape{1, n, 64}));
    }
    EXPECT_TRUE(out.sharedKeysValues.contains("full_attention"));
    EXPECT_TRUE(out.sharedKeysValues.contains("sliding_attention"));
    return 0;
  });
}

TEST(GenerationDefaults, ThePublishedGenerationConfigReplacesTheSamplingSettings) {
  GenerateParameters configured;
  configured.temperature = 0.2f;
  configured.topP = 0.5f;
  configured.repetitionPenalty = 1.1f;
  const auto applied = GenerationDefaults::load(dataDir() / "gemma4_e2b").applied(configured);
  EXPECT_FLOAT_EQ(applied.temperature, 1.0f);
  EXPECT_EQ(applied.topK, 64);
  EXPECT_FLOAT_EQ(applied.topP, 0.95f);
  EXPECT_EQ(applied.repetitionPenalty, 1.1f);
  TempDir none;
  EXPECT_FLOAT_EQ(GenerationDefaults::load(none.path()).applied(configured).temperature, 0.2f);
}

}  // namespace
