/*
 * Checks the reply AnalyzeClipTool gives for a clip reference, down to its exact text and UI
 * payload. A clip with a summary is answered from the index; one whose summary is blank goes to a
 * generator, which runs while a governor lease protects its model, and the result is returned but
 * not stored. The tests build a catalog file with ToolCatalog and hand its services to the tool. A
 * fake generator covers the on-demand path and its failure, and the last test takes that path with
 * the real description service on a tiny model.
 */
#include "catalogkit/agenttools/analyze_clip_tool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../describe/capped_drafters.h"
#include "../describe/scripted_generator.h"
#include "../describe/vision_test_support.h"
#include "catalogkit/agenttools/agenttools_fixture.h"
#include "catalogkit/agenttools/clip_ref_format.h"
#include "platform/foundation/text.h"

namespace vantorel::catalogkit {
namespace {

using testing::Scene;
using testing::ToolCatalog;
using testing::ToolClip;

const std::string kDash = "\xE2\x80\x94";
// This and kFresh end the header line and tell stored answers from fresh ones, so a match also
// shows which path the tool took.
const std::string kIndex = " " + kDash + " from the index:";
const std::string kFresh = " " + kDash + " analyzed just now (not yet saved to the index):";

// Gives a preset answer or throws, and notes how the tool drives it. The governor is borrowed and
// has to outlive the run.
struct FakeGenerator final : OnDemandInsightGenerating {
  VideoAsset::AIInsights answer = VideoAsset::AIInsights::empty();
  bool throws = false;
  MLXResourceGovernor* governor = nullptr;
  std::set<std::string> protectedDuringRun;
  int warmUps = 0;
  std::filesystem::path describedPath;
  void warmUp() override { ++warmUps; }
  VideoAsset::AIInsights generateInsights(const std::filesystem::path& url, const VideoAsset::MediaMetadata&,
                                          std::stop_token) override {
    describedPath = url;
    // Read inside the call, because the lease is over soon after the tool returns.
    if (governor) protectedDuringRun = governor->protectedModels();
    if (throws) throw std::runtime_error("vision pass failed");
    return answer;
  }
};

// Both callbacks do nothing and the grace is one millisecond, so leaseEnds has little to wait for.
// The returned temporary is built directly in the caller's variable, so no copy or move is
// involved.
MLXResourceGovernor quietGovernor() {
  return MLXResourceGovernor({.releaseGraceSeconds = 0.001}, [](std::int64_t) {}, [] {});
}

// The governor publishes no protected model once the lease and its short grace are over.
bool leaseEnds(MLXResourceGovernor& governor) {
  // Polls because the grace may still be running when the tool returns; 200 rounds of 5 ms allow
  // about a second.
  for (int i = 0; i < 200 && (governor.leasedOrGrace() || !governor.protectedModels().empty()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Asked again after the loop, so running out of rounds gives false and fails the test.
  return !governor.leasedOrGrace() && governor.protectedModels().empty();
}

std::vector<Scene> scenes(int count) {
  std::vector<Scene> out;
  // Stored out of order: the reply sorts by start.
  for (int i = count - 1; i >= 0; --i) {
    // Scene i + 1 lasts ten seconds from i * 10: with a count of 13 the first one pushed is S13,
    // from 120 to 130. The line break in the description must come out as a space.
    out.push_back({i * 10.0, i * 10.0 + 10, "S" + std::to_string(i + 1), "desc\n" + std::to_string(i + 1), {}, {}});
  }
  return out;
}

agent::ToolResponse analyze(const AnalyzeClipTool& tool, const std::string& ref,
                            std::optional<std::string> question = std::nullopt) {
  return tool.run(AnalyzeClipTool::Params{ref, std::move(question)}, {}, {});
}

TEST(AnalyzeClipToolTest, StoredReplies) {
  // Holds eleven tags, one more than a reply shows; nothing else of this record is used.
  VideoAsset::AIInsights many = VideoAsset::AIInsights::empty();
  many.summary = "A";
  for (int i = 1; i <= 11; ++i) many.tags.push_back("t" + std::to_string(i));
  struct Row {
    std::string name;
    std::string summary;
    int sceneCount;
    std::vector<std::string> tags;
    std::string expectedTail;  // after the header line
  };
  // The expected list for both the twelve and the thirteen scene rows. Its first line has the
  // range GX1:00:00-00:10, which is the clip's label followed by the times, then S1 and its
  // description on one line.
  const std::string twelve = [] {
    std::string s = "\nScenes:";
    for (int i = 1; i <= 12; ++i) {
      s += "\n" + std::to_string(i) + ". GX1:" + ClipRefFormat::timecode((i - 1) * 10.0) + "-" +
           ClipRefFormat::timecode(i * 10.0) + " " + "\xE2\x80\x94 S" + std::to_string(i) + ": desc " + std::to_string(i);
    }
    return s;
  }();
  // Scenes and summary are tried at their limit and one past it: 12 and 13 scenes, 400 and 401
  // characters. A cut summary ends in an ellipsis and a cut scene list in a count, but cut tags
  // leave no note. A part with no content has no heading either.
  const std::vector<Row> rows = {
      {"twelve scenes, no more line", "Sum", 12, {}, "\nSummary: Sum" + twelve},
      {"thirteen scenes", "Sum", 13, {}, "\nSummary: Sum" + twelve + "\n+1 more scenes " + kDash + " get_scenes lists them all."},
      {"eleven tags show ten", "Sum", 0, many.tags, "\nSummary: Sum\nTags: t1, t2, t3, t4, t5, t6, t7, t8, t9, t10"},
      {"400 characters whole", std::string(400, 'x'), 0, {}, "\nSummary: " + std::string(400, 'x')},
      {"401 characters cut", std::string(401, 'x'), 0, {}, "\nSummary: " + std::string(400, 'x') + "\xE2\x80\xA6"},
      {"header and summary only", " line\none ", 0, {}, "\nSummary: line one"},
  };
  for (const Row& row : rows) {
    ToolClip spec{"/f/GX1.MP4", row.summary, VideoAsset::Category::bRoll, 125.0};
    spec.scenes = scenes(row.sceneCount);
    ToolCatalog catalog({spec});
    // ToolClip has no tags, so they are added by reading the stored clip and writing it back.
    // services() copies the clips when it is called, which is why it comes after the upsert.
    VideoAsset stored = *catalog.store->asset(catalog.clips[0].id());
    stored.insights.tags = row.tags;
    catalog.store->upsert(stored);
    const AnalyzeClipTool tool{catalog.services()};
    // The blank and the line break around the reference are ignored.
    const auto response = analyze(tool, " GX1\n");
    // The 125 seconds of the clip show as 2m5s.
    EXPECT_EQ(response.modelText, "GX1 [2m5s] (B-Roll)" + kIndex + row.expectedTail) << row.name;
    ASSERT_TRUE(response.uiPayload) << row.name;
    EXPECT_EQ(response.uiPayload->kind, "clip_list");
    EXPECT_EQ(response.uiPayload->decode<ClipListPayload>(),
              (ClipListPayload{{{catalog.clips[0].id().toString(), "GX1", 1.0}}, 0}))
        << row.name;
    EXPECT_FALSE(response.stopTurn);
    // The question never changes the reply.
    EXPECT_EQ(analyze(tool, "GX1", "what is the mood?"), response) << row.name;
  }
}

TEST(AnalyzeClipToolTest, DuplicatedStemsAndMissingClips) {
  ToolCatalog catalog;
  const AnalyzeClipTool tool{catalog.services()};
  // Two clips have this stem, and the bare stem gives the first of them. The reply adds eight
  // digits of the id to the label, so a reference copied from it names one clip.
  const auto response = analyze(tool, " C0001 ");
  // Ride was stored first, but scenes are listed by start time, so Paddle at 00:00 leads.
  EXPECT_EQ(response.modelText,
            "C0001#9f1c22ab [45s] (A-Roll)" + kIndex + "\nSummary: Surfer riding a big wave at sunset\nScenes:\n"
            "1. C0001#9f1c22ab:00:00-00:12 " + kDash + " Paddle: Paddling out through foam\n"
            "2. C0001#9f1c22ab:00:12-00:31 " + kDash + " Ride: The surfer drops in");
  // The id suffix belongs to the text; the payload keeps the plain stem.
  EXPECT_EQ(response.uiPayload->decode<ClipListPayload>().clips[0].stem, "C0001");
  // Four digits of the id, in either case, are enough to pick the second clip. The 30 characters
  // compared cover the label, the length and the start of the category.
  EXPECT_EQ(analyze(tool, "C0001#3B7E").modelText.substr(0, 30), "C0001#3b7e0c11 [2m5s] (Establi");

  const auto missing = analyze(tool, "C9999");
  EXPECT_EQ(missing.modelText, ClipRefFormat::notFoundMessage("C9999"));
  // An unknown reference gives an ordinary reply without a card, not an exception.
  EXPECT_FALSE(missing.uiPayload);
}

TEST(AnalyzeClipToolTest, TheFullRecordIsPreferredUnlessItsSummaryIsEmpty) {
  ToolCatalog catalog({{"/f/A.MP4", "", VideoAsset::Category::aRoll, 10.0, {}, {}, {}, {{0, 5, "Stored", "in store", std::nullopt, std::nullopt}}}});
  // The provider has a summary and scenes of its own; the stored record has an empty summary.
  VideoAsset provided = catalog.clips[0];
  provided.insights.summary = "Provider summary";
  provided.insights.scenes = {{0, 4, "Provided", "from provider", std::nullopt, std::nullopt}};
  // The provider keeps returning this fixed copy, so what the store holds can change below while
  // the provider's clip stays the same.
  auto services = std::make_shared<CatalogToolServices>(catalog.store, [provided] { return std::vector{provided}; },
                                                        nullptr, 0.15, 0.65, catalog.logger);
  // The empty stored summary rules out the stored record as a whole: its scene "Stored" is not
  // mixed in with the provider's summary.
  EXPECT_EQ(analyze(AnalyzeClipTool{services}, "A").modelText,
            "A [10s] (A-Roll)" + kIndex + "\nSummary: Provider summary\nScenes:\n1. A:00:00-00:04 " + kDash +
                " Provided: from provider");

  VideoAsset stored = catalog.clips[0];
  stored.insights.summary = "Stored summary";
  catalog.store->upsert(stored);
  // The services are the same as before. The tool reads the stored record at the time of the call,
  // so the new summary takes effect, and the scenes switch along with it.
  EXPECT_EQ(analyze(AnalyzeClipTool{services}, "A").modelText,
            "A [10s] (A-Roll)" + kIndex + "\nSummary: Stored summary\nScenes:\n1. A:00:00-00:05 " + kDash +
                " Stored: in store");
}

TEST(AnalyzeClipToolTest, UndescribedClipsAreAnalyzedOnDemandUnderALease) {
  // A summary of white space counts as none.
  ToolCatalog catalog({{"/f/Blank.MP4", " \n ", VideoAsset::Category::misc, std::nullopt}});
  const auto services = catalog.services();
  // Without a generator factory the tool explains the situation in its reply and returns no
  // payload instead of throwing.
  EXPECT_EQ(analyze(AnalyzeClipTool{services}, "Blank"),
            (agent::ToolResponse{"Blank hasn't been analyzed yet and on-demand analysis isn't available right now. "
                                 "Suggest the user let indexing finish, or work from the clip's name and metadata.",
                                 std::nullopt, false, false}));

  // Declared before the generator and the tool, which hold its address, so it is destroyed after
  // them.
  MLXResourceGovernor governor = quietGovernor();
  auto generator = std::make_shared<FakeGenerator>();
  generator->governor = &governor;
  generator->answer.summary = "Fresh look";
  generator->answer.tags = {"sun"};
  int factoryCalls = 0;
  const AnalyzeClipTool tool{services,
                             [&]() -> std::shared_ptr<OnDemandInsightGenerating> {
                               ++factoryCalls;
                               return generator;
                             },
                             {"mlx-community/gemma-4-e4b-it-8bit"},
                             &governor};
  const auto response = analyze(tool, "Blank");
  // A clip without a duration shows a question mark in place of its length.
  EXPECT_EQ(response.modelText, "Blank [?] (Miscellaneous)" + kFresh + "\nSummary: Fresh look\nTags: sun");
  EXPECT_TRUE(response.uiPayload);
  EXPECT_EQ(factoryCalls, 1);
  EXPECT_EQ(generator->warmUps, 1);
  EXPECT_EQ(generator->describedPath, std::filesystem::path("/f/Blank.MP4"));
  EXPECT_EQ(generator->protectedDuringRun, (std::set<std::string>{"mlx-community/gemma-4-e4b-it-8bit"}));
  EXPECT_TRUE(leaseEnds(governor));
  // Fresh insights are never written.
  EXPECT_EQ(catalog.store->asset(catalog.clips[0].id())->insights.summary, " \n ");

  // The stored summary is still blank, so this call reaches the generator again. Its exception
  // passes through the tool to the caller.
  generator->throws = true;
  EXPECT_THROW(analyze(tool, "Blank"), std::runtime_error);
  EXPECT_TRUE(leaseEnds(governor)) << "the lease ends with the failed description";
}

// Adds nothing to the base fixture, which supplies f_ and vlm_; it gives the test a suite name of
// its own.
class AnalyzeClipOnDeviceTest : public testing::TinyVlmTest {};

// An undescribed clip of real footage described on demand by the description service on the
// tiny checkpoint and its drafter: the fresh reply, the lease over the service's model for the run only, nothing
// written back.
TEST_F(AnalyzeClipOnDeviceTest, AnUndescribedClipIsDescribedByTheOnDeviceServiceAndNotStored) {
  // A real file, since the service has to read its frames. Its name without the extension is the
  // reference used below.
  const std::filesystem::path clip = testing::threeColourClip(f_.cacheHome.root() / "Harbour.mp4");
  ToolCatalog catalog({{clip.string(), "", VideoAsset::Category::misc, 20.0}});

  auto c = testing::pipelineSettings();
  // At 0.25 frames a second, 20 seconds would give 5 frames, more than the batch limit of 3. Three
  // frames are 0.15 a second, still above the minimum of 0.05, and a single vision pass is
  // expected at the end.
  c.videoFPS = 0.25;
  c.minVideoFPS = 0.05;
  c.maxFramesPerBatch = 3;
  c.drafterModelIdentifier = testing::TinyDrafterHost::kIdentifier;
  // Short prompts: the byte-level tokenizer makes the application's prompts thousands of tokens.
  c.systemPrompt = "Describe what happens in the footage, in order.";
  c.formatterPrompt = "Rewrite the description as JSON: a summary and timed segments, none past {{SAFE_END_TIMECODE}}.";
  testing::TinyDrafterHost drafter(f_.cacheHome.root() / "drafter");
  // Kept in a variable of its own as well as in the environment, because passes() is read after
  // the run.
  const auto drafters = std::make_shared<testing::CappedDrafters>(drafter.loader(), 8);
  auto e = vlm_->environment();
  e.generator = std::make_shared<testing::CappedGenerator>(8);
  e.drafters = drafters;
  const std::shared_ptr<MLXDescriptionService> service = f_.make(c, e);

  MLXResourceGovernor governor = quietGovernor();
  // Filled in by the factory, which shows that the lease is already held when the generator is
  // created, not only while it runs.
  std::set<std::string> protectedAtCreation;
  const AnalyzeClipTool tool{catalog.services(),
                             [&]() -> std::shared_ptr<OnDemandInsightGenerating> {
                               protectedAtCreation = governor.protectedModels();
                               return onDemandDescriber(service);
                             },
                             {service->vlmModelId()},
                             &governor};

  const auto response = analyze(tool, "Harbour");
  SCOPED_TRACE(response.modelText);
  const std::string header = "Harbour [20s] (Miscellaneous)" + kFresh + "\nSummary: ";
  // A starts-with test. It ends the test on failure, because the next line cuts the summary out of
  // the text after the header.
  ASSERT_EQ(response.modelText.rfind(header, 0), 0u);
  // The summary runs to the next line break. If there is none, find gives npos, the length stays
  // huge and substr stops at the end of the text.
  const std::string summary = response.modelText.substr(header.size(), response.modelText.find('\n', header.size()) - header.size());
  EXPECT_FALSE(text::trimWhitespaceAndNewlines(summary).empty());
  // The duration tag of the heuristic tags is always among the fresh insights' tags.
  EXPECT_NE(response.modelText.find("short-form"), std::string::npos);
  // Scenes of the formatted answer, if any, lie on the clip.
  for (std::size_t at = response.modelText.find(". Harbour:"); at != std::string::npos;
       at = response.modelText.find(". Harbour:", at + 1)) {
    // The searched text is 10 characters long, so the span starts right after it. Its last five
    // characters are the end time, and as both sides have the same fixed width, comparing them as
    // text gives the order in time.
    const std::string span = response.modelText.substr(at + 10, 11);  // "00:00-00:20"
    EXPECT_LE(span.substr(6, 5), "00:20") << span;
  }
  ASSERT_TRUE(response.uiPayload);
  EXPECT_EQ(response.uiPayload->decode<ClipListPayload>().clips.at(0).id, catalog.clips[0].id().toString());
  EXPECT_EQ(protectedAtCreation, (std::set<std::string>{service->vlmModelId()}));
  EXPECT_TRUE(leaseEnds(governor));
  // The vision pass ran on the model, and its formatting at most once. The random checkpoint's
  // answer decides whether the formatter gets as far as its counters: an answer holding a
  // special token's text ("fxn<|image|>" on one processor) gives a formatter pass that fails
  // before it counts, and the answer stays one scene.
  EXPECT_EQ(drafters->passes(), 1);
  EXPECT_LE(service->formatterPlainSuccess() + service->formatterConstrainedFallback(), 1);
  // Summary, scenes and tags are checked one by one: the reply had at least a summary and a tag,
  // and a write would have left them here.
  const auto stored = catalog.store->asset(catalog.clips[0].id());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->insights.summary, "");
  EXPECT_TRUE(stored->insights.scenes.empty());
  EXPECT_TRUE(stored->insights.tags.empty());
}

}  // namespace
}  // namespace vantorel::catalogkit
