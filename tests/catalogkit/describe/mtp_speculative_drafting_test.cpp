// The drafter route of the description service over the real pieces: the tiny drafter served by a
// loopback hub, fetched and loaded by a shared drafter loader, paired with the tiny
// vision-language model and generating through speculative decoding.
#include "catalogkit/describe/mtp_speculative_drafting.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "../models/served_models.h"
#include "catalogkit/describe/prepared_vision_input.h"
#include "mtp_drafter/gemma4_assistant_registration.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/lm/generate.h"
#include "platform/lm/tokenizer/tokenizer.h"
#include "platform/lm/vision/user_input.h"
#include "platform/media/image_ops.h"
#include "tiny_drafter.h"
#include "vision_test_support.h"

namespace vantorel::catalogkit {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

constexpr const char* kDrafter = "org/tiny-drafter";
constexpr const char* kNarrowDrafter = "org/narrow-drafter";  // drafts for a 48-wide main model

// Keeps what each generation of the drafters it hands out gave back.
class RecordingDrafters final : public SpeculativeDrafterSource {
 public:
  // Keeps only a reference through the inner source, so the loader has to outlive this object; the
  // fixture's loader_ does, being a member of the running test.
  explicit RecordingDrafters(SharedMTPDrafterLoader& loader) : inner_(loader) {}

  // Asks the real source first and wraps what it returns. If that source throws, as for an unfit
  // drafter, the exception passes through and no wrapper exists, so generations_ stays as it was.
  std::shared_ptr<SpeculativeDrafter> drafter(const std::string& identifier, const lm::ModelContainer& main,
                                              std::stop_token stop) override {
    return std::make_shared<Recording>(inner_.drafter(identifier, main, std::move(stop)), *this);
  }
  // Returns a copy taken under the lock, so a test can inspect it without holding the mutex while
  // another generation is being added.
  std::vector<SpeculativeGeneration> generations() const {
    std::lock_guard lock(mutex_);
    return generations_;
  }

 private:
  // Passes each call on to the real drafter and reports to its owner. The owner is held by plain
  // reference, so a Recording must not outlive the RecordingDrafters that made it.
  class Recording final : public SpeculativeDrafter {
   public:
    Recording(std::shared_ptr<SpeculativeDrafter> inner, RecordingDrafters& owner)
        : inner_(std::move(inner)), owner_(owner) {}
    SpeculativeGeneration generate(lm::ModelContext& main, const std::vector<int>& tokens,
                                   const lm::GenerateParameters& parameters, int blockSize,
                                   std::stop_token stop) override {
      // The generation runs before the lock is taken, so a long one does not block generations().
      // If it throws, for example on cancellation, nothing is recorded.
      auto result = inner_->generate(main, tokens, parameters, blockSize, std::move(stop));
      std::lock_guard lock(owner_.mutex_);
      owner_.generations_.push_back(result);
      return result;
    }

   private:
    std::shared_ptr<SpeculativeDrafter> inner_;
    RecordingDrafters& owner_;
  };

  SharedSpeculativeDrafters inner_;
  mutable std::mutex mutex_;
  std::vector<SpeculativeGeneration> generations_;
};

class SpeculativeDraftingTest : public testing::TinyVlmTest {
 protected:
  // The two checkpoints are written once for the whole suite and reused by each test. The narrow
  // one differs only in backboneSize, 48 against the 64-wide main model, which is enough to make
  // the pairing fail.
  static void SetUpTestSuite() {
    TinyVlmTest::SetUpTestSuite();
    drafterFolders_ = new media::testing::TempDir();
    mtp_drafter::testing::writeTinyDrafter(drafterFolders_->path() / "tiny");
    mtp_drafter::testing::TinyDrafterOptions narrow;
    narrow.backboneSize = 48;
    mtp_drafter::testing::writeTinyDrafter(drafterFolders_->path() / "narrow", narrow);
  }
  static void TearDownTestSuite() {
    delete drafterFolders_;
    drafterFolders_ = nullptr;
    TinyVlmTest::TearDownTestSuite();
  }

  // The hub belongs to a single test, so both folders are registered again for each one. Their
  // paths come from the suite's static folder, which must already have been written.
  SpeculativeDraftingTest() {
    served_.serve(kDrafter, drafterFolders_->path() / "tiny");
    served_.serve(kNarrowDrafter, drafterFolders_->path() / "narrow");
  }

  // Builds a service on the suite's tiny model. The drafter argument replaces whatever identifier
  // the configuration carried, and nullopt clears it, so a caller must pass the drafter here and
  // not inside `c`.
  std::unique_ptr<MLXDescriptionService> service(std::optional<std::string> drafter,
                                                 std::shared_ptr<SpeculativeDrafterSource> drafters,
                                                 MLXDescriptionService::Configuration c = testing::pipelineSettings()) {
    c.drafterModelIdentifier = std::move(drafter);
    auto e = vlm_->environment();
    e.drafters = std::move(drafters);
    e.clearGPUCache = [] {};
    return f_.make(c, e);
  }

  // A user turn with one picture.
  lm::UserInput pictureInput() {
    const auto bytes = media::encodeJpeg(testing::patterned(3), 0.9);
    const fs::path file = f_.cacheHome.root() / "frame.jpg";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, and the
    // file is complete before the message below refers to it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return lm::UserInput::fromMessages(json::array(
        {json{{"role", "user"},
              {"content", json::array({json{{"type", "image"}, {"image_url", "file://" + file.string()}},
                                       json{{"type", "text"}, {"text", "Describe the frame."}}})}}}));
  }

  static inline media::testing::TempDir* drafterFolders_ = nullptr;
  testing::ServedModels served_;
  // Both services come from served_'s downloader, so served_ must stay declared above this member:
  // members are initialised in declaration order.
  SharedMTPDrafterLoader loader_{SharedMTPDrafterLoader::hubServices(served_.downloader()),
                                 [] { mtp_drafter::Gemma4AssistantRegistration::registerType(); },
                                 SharedMTPDrafterLoader::hubLoad(served_.downloader())};
};

// The description service's speculative call on a picture at temperature 0, in blocks of 4:
// plain greedy generation's text, with the drafts counted.
TEST_F(SpeculativeDraftingTest, APictureInputGivesPlainGreedyTextWithDraftsCounted) {
  // This service has no drafter configured. It supplies only the model container, and the test
  // calls the drafter itself.
  const auto s = service(std::nullopt, nullptr);
  const auto container = s->visionContainer();
  SharedSpeculativeDrafters drafters(loader_);
  const auto drafter = drafters.drafter(kDrafter, *container, {});
  const lm::UserInput input = pictureInput();
  lm::GenerateParameters parameters;
  parameters.temperature = 0;
  parameters.maxTokens = 12;

  // All runs share one perform call and therefore one model context. A generation is handed only
  // the prompt's tokens, so whatever else it needs of the picture has to come from that context;
  // the input is prepared anew before each run.
  const auto [plain, drafted] = container->perform([&](lm::ModelContext& context) {
    std::vector<std::int32_t> ids;
    const auto prompt = lm::prepareVisionInput(context, input);
    // Image tokens in the prompt prove that the picture reached it; without them the comparison
    // would cover text alone.
    EXPECT_GT(std::count(prompt.tokens.begin(), prompt.tokens.end(), lm::testing::TinyVlmTokens::image), 0);
    lm::generate(
        *context.model, prompt.tokens, parameters,
        [&](int t) {
          ids.push_back(t);
          return lm::TokenDisposition::more;
        },
        {}, context.stopTokens());
    const auto again = lm::prepareVisionInput(context, input);
    std::stop_source stopped;
    // The stop is requested before the call, so the drafter must throw instead of returning a
    // short result. The full run that follows also shows that a cancelled call leaves the drafter
    // and the context usable.
    stopped.request_stop();
    EXPECT_THROW(drafter->generate(context, again.tokens, parameters, 4, stopped.get_token()), CancellationError);
    const auto prepared = lm::prepareVisionInput(context, input);
    return std::pair(std::pair(context.tokenizer->decode(ids), ids.size()),
                     drafter->generate(context, prepared.tokens, parameters, 4, {}));
  });
  // At temperature 0 the plain run is the reference: a wrong draft may cost time but must not
  // change the text. The token count must agree too, so a run that reaches the limit of 12 may not
  // overshoot it through its blocks of 4.
  EXPECT_EQ(drafted.text, plain.first);
  EXPECT_EQ(drafted.generatedTokens, static_cast<int>(plain.second));
  ASSERT_TRUE(drafted.proposedDrafts);
  ASSERT_TRUE(drafted.acceptedDrafts);
  EXPECT_GT(*drafted.proposedDrafts, 0);
  // Accepted drafts have no lower bound, because the tiny drafter may guess wrong every time and
  // still be correct here.
  EXPECT_LE(*drafted.acceptedDrafts, *drafted.proposedDrafts);
}

TEST_F(SpeculativeDraftingTest, AnUnfitDrafterIsRefusedByItsReasonAndAMissingOneByItsLoadError) {
  const auto s = service(std::nullopt, nullptr);
  const auto container = s->visionContainer();
  SharedSpeculativeDrafters drafters(loader_);
  // The control case: the same container accepts the fitting drafter, so the refusal below is due
  // to the narrow one's width.
  EXPECT_TRUE(drafters.drafter(kDrafter, *container, {}));
  try {
    (void)drafters.drafter(kNarrowDrafter, *container, {});
    FAIL() << "a 48-wide drafter was paired with a 64-wide model";
  } catch (const DrafterUnfitError& e) {
    EXPECT_NE(std::string(e.what()).find("backbone_hidden_size 48"), std::string::npos) << e.what();
  }
  try {
    (void)drafters.drafter("org/not-served", *container, {});
    FAIL() << "a drafter the hub does not have";
  } catch (const DrafterUnfitError&) {
    // The specific handler stands before the general one so that an unfit report fails the test.
    // Any other std::exception counts as the load error, whatever its text.
    FAIL() << "a load failure reported as unfit";
  } catch (const std::exception&) {
  }
}

// The vision pass on a real clip with the tiny drafter configured: the speculative route runs,
// counts its drafts and stops at the pass's token limit even when the parameters allow more.
// An unfit drafter leaves the plain route with one warning.
TEST_F(SpeculativeDraftingTest, TheVisionPassTakesTheDrafterRouteWithinItsTokenLimit) {
  // One recorder serves both services below, so its count covers the two passes together.
  const auto drafters = std::make_shared<RecordingDrafters>(loader_);
  auto c = testing::pipelineSettings();
  // At 0.25 frames a second, the 20 seconds set in the metadata give 0.25 * 20 = 5 frames, which
  // just fill one batch of 5.
  c.videoFPS = 0.25;
  c.minVideoFPS = 0.05;
  c.maxFramesPerBatch = 5;
  const auto s = service(kDrafter, drafters, c);
  const fs::path clip = testing::threeColourClip(f_.cacheHome.root() / "scenes.mp4");
  VideoAsset::MediaMetadata metadata;
  metadata.duration = 20;
  auto prepared = s->prepareVisionInput(clip, metadata, MLXDescriptionService::MemoryMode::normal, std::nullopt);
  ASSERT_TRUE(prepared);
  ASSERT_EQ(prepared->baseInput.images.size(), 5u);
  // The two limits differ on purpose: a result of at most 6 tokens shows that the pass's limit,
  // not the 40 in the parameters, governed the drafter.
  prepared->effectiveMaxTokens = 6;
  prepared->generationParameters.maxTokens = 40;
  (void)s->runVisionPass(*prepared);
  const auto generations = drafters->generations();
  ASSERT_EQ(generations.size(), 1u);
  EXPECT_GE(generations[0].generatedTokens, 1);
  EXPECT_LE(generations[0].generatedTokens, 6);
  ASSERT_TRUE(generations[0].proposedDrafts);
  EXPECT_GT(*generations[0].proposedDrafts, 0);
  EXPECT_EQ(f_.tracker->samples().size(), 1u);
  EXPECT_TRUE(fs::is_empty(s->intermediateDirectory("Frames")));
  // Loaded machines add media warnings (a slow track check's second attempt); only the drafter's count.
  const auto aboutDrafter = [&] {
    std::vector<std::string> found;
    for (const auto& w : f_.logger->texts(Logger::Level::warning)) {
      if (w.find("Drafter") != std::string::npos) found.push_back(w);
    }
    return found;
  };
  // The logger keeps the whole test's warnings, so this baseline of none ties the single warning
  // counted at the end to the second service.
  EXPECT_TRUE(aboutDrafter().empty());

  const auto unfit = service(kNarrowDrafter, drafters, c);
  auto again = unfit->prepareVisionInput(clip, metadata, MLXDescriptionService::MemoryMode::normal, std::nullopt);
  ASSERT_TRUE(again);
  again->effectiveMaxTokens = 3;
  (void)unfit->runVisionPass(*again);
  // Still the one generation of the first pass: the narrow drafter was refused before it could
  // generate, and the pass returned without throwing.
  EXPECT_EQ(drafters->generations().size(), 1u);
  const auto warnings = aboutDrafter();
  ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(f_.logger->texts(Logger::Level::warning));
  // Searching backwards from position 0 can match only at the start, so this compares the
  // beginning and leaves the reason after it open.
  EXPECT_EQ(warnings[0].rfind("[Description] Drafter org/narrow-drafter does not fit the model", 0), 0u) << warnings[0];
}

}  // namespace
}  // namespace vantorel::catalogkit
