#include <gtest/gtest.h>

#include <fstream>
#include <iostream>

#include "catalogkit/data/file_url.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/foundation/text.h"
#include "scripted_generator.h"
#include "vision_test_support.h"

namespace vantorel::catalogkit {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedGenerator;
using Answer = ScriptedGenerator::Answer;

class TwoPassDescriptionTest : public testing::TinyVlmTest {
 protected:
  static MLXDescriptionService::Configuration settings() {
    auto c = testing::pipelineSettings();
    c.videoFPS = 0.25;
    c.minVideoFPS = 0.05;
    c.maxFramesPerBatch = 5;
    c.maxGeneratedTokens = 24;
    c.minimumSceneDuration = 0;
    return c;
  }
  // Vision passes answered by `vision_`, formatter generations by `generator_`.
  std::unique_ptr<MLXDescriptionService> scripted(std::shared_ptr<media::MediaAsset> asset,
                                                  MLXDescriptionService::Configuration c = settings()) {
    c.drafterModelIdentifier = testing::ScriptedVision::kIdentifier;
    auto e = vlm_->environment(std::move(asset));
    e.generator = generator_;
    e.drafters = vision_;
    return f_.make(c, e);
  }
  std::shared_ptr<ScriptedGenerator> generator_ = std::make_shared<ScriptedGenerator>();
  std::shared_ptr<testing::ScriptedVision> vision_ =
      std::make_shared<testing::ScriptedVision>(std::vector<std::string>{"Boats leave the harbour at dawn."});
};

VideoAsset::MediaMetadata lasting(std::optional<double> seconds) {
  VideoAsset::MediaMetadata m;
  m.duration = seconds;
  return m;
}

TEST_F(TwoPassDescriptionTest, VisionOnlyModeGivesTheRawText) {
  const auto s = scripted(testing::scriptedClip(20));
  s->setVisionOnlyMode(true);
  const VideoAsset::AIInsights insights = s->generateInsights("/clips/clip.mov", lasting(20));
  EXPECT_EQ(insights.rawDescription, "Boats leave the harbour at dawn.");
  EXPECT_EQ(insights.summary, "Boats leave the harbour at dawn.");
  EXPECT_TRUE(insights.scenes.empty());
  EXPECT_TRUE(insights.tags.empty());
  EXPECT_FALSE(insights.category);
  EXPECT_FALSE(insights.sceneParseFallback);
  EXPECT_TRUE(generator_->calls().empty());  // no formatter
}

TEST_F(TwoPassDescriptionTest, SolidFramesGiveTheCouldNotBeDescribedInsights) {
  const auto s = scripted(testing::scriptedClip(20, [](int) { return true; }));
  generator_->plain = {Answer{"nothing"}};
  generator_->constrainedAnswers = {ScriptedGenerator::failure(), ScriptedGenerator::failure(),
                                    ScriptedGenerator::failure(), Answer{R"({"category": "Miscellaneous"})"}};
  const VideoAsset::AIInsights insights = s->generateInsights("/clips/clip.mov", lasting(20));
  EXPECT_EQ(insights.summary, "Video file clip.mov could not be described automatically. Duration approximately 00:20.");
  EXPECT_TRUE(insights.scenes.empty());
  EXPECT_FALSE(insights.sceneParseFallback);
  EXPECT_EQ(insights.tags, (std::vector<std::string>{"approximately", "could", "file", "mov", "short-form"}));
  EXPECT_EQ(vision_->passes(), 0u);
}

TEST_F(TwoPassDescriptionTest, AClipDescribedWholeGoesThroughTheFormatter) {
  const auto s = scripted(testing::scriptedClip(20));
  generator_->plain = {Answer{R"({"description": "Boats leave the harbour.", "category": "B-Roll",
      "segments": [{"start": "00:00", "end": "00:12", "title": "Boats", "description": "Boats leave."},
                   {"start": "00:12", "end": "00:30", "title": "Gulls", "description": "Gulls."}]})"}};
  const VideoAsset::AIInsights insights = s->generateInsights("/clips/clip.mov", lasting(20));
  EXPECT_EQ(generator_->calls().at(0).messages[1]["content"],
            "[Formatter]Source text:\n[Formatter]Boats leave the harbour at dawn.");
  EXPECT_EQ(insights.summary, "Boats leave the harbour.");
  ASSERT_EQ(insights.scenes.size(), 2u);
  EXPECT_EQ(insights.scenes[1].end, 20);  // clipped to the clip
  EXPECT_EQ(insights.category, VideoAsset::Category::bRoll);
  EXPECT_FALSE(insights.rawDescription);
}

TEST_F(TwoPassDescriptionTest, ALongClipsChunksAreFormattedAndMerged) {
  auto c = settings();
  c.chunkDuration = 60;
  c.chunkOverlap = 0;
  c.frameBatchDuration = 60;
  vision_ = std::make_shared<testing::ScriptedVision>(std::vector<std::string>{"first chunk", "second chunk"});
  const auto s = scripted(testing::scriptedClip(120), c);
  // The first chunk parses; the second does not and falls back to one flagged scene on its own
  // stretch of the clip (at 0-60 it would swallow the first chunk's scene).
  generator_->plain = {Answer{R"({"description": "Boats leave.", "segments": [{"start": "00:05", "end": "00:50", "title": "Boats", "description": "Boats leave."}]})"},
                       Answer{"gulls"}};
  generator_->constrainedAnswers = {Answer{R"({"category": "B-Roll"})"}, ScriptedGenerator::failure(),
                                    ScriptedGenerator::failure(), ScriptedGenerator::failure(),
                                    Answer{R"({"category": "Interview"})"}};
  const VideoAsset::AIInsights insights = s->generateInsights("/clips/clip.mov", lasting(120));
  EXPECT_EQ(vision_->passes(), 2u);
  EXPECT_EQ(insights.summary, "Boats leave.\n\nsecond chunk");
  std::vector<std::pair<double, double>> spans;
  for (const auto& scene : insights.scenes) spans.emplace_back(scene.start, scene.end);
  EXPECT_EQ(spans, (std::vector<std::pair<double, double>>{{5, 60}, {60, 120}}));
  EXPECT_EQ(insights.sceneParseFallback, true);
  EXPECT_EQ(insights.category, VideoAsset::Category::bRoll);  // a tie goes to the first seen
}

TEST_F(TwoPassDescriptionTest, LongClipsAreDescribedByChunkOnlyWhenChunkingAndLonger) {
  struct Case {
    bool chunking;
    std::optional<double> duration;
    bool chunked;
  } cases[] = {{true, 120, false}, {false, 7200, false}, {true, std::nullopt, false}, {true, 150, true}};
  for (const auto& c : cases) {
    auto config = settings();
    config.enableChunking = c.chunking;
    config.chunkDuration = 120;
    const auto s = scripted(testing::scriptedClip(c.duration.value_or(150)), config);
    s->setVisionOnlyMode(true);
    const std::size_t before = f_.logger->texts(Logger::Level::info).size();
    const auto insights = s->generateInsights("/clips/clip.mov", lasting(c.duration));
    auto info = f_.logger->texts(Logger::Level::info);
    info.erase(info.begin(), info.begin() + static_cast<std::ptrdiff_t>(before));
    const bool chunked = std::any_of(info.begin(), info.end(), [](const std::string& l) { return l.rfind("[Chunk] Chunking", 0) == 0; });
    EXPECT_EQ(chunked, c.chunked) << c.duration.value_or(-1);
    // Merged chunks lose their raw description; a clip described whole keeps it.
    EXPECT_EQ(insights.rawDescription.has_value(), !c.chunked);
  }
}

TEST_F(TwoPassDescriptionTest, ALongClipWhosePlanHasOneRangeIsDescribedWhole) {
  struct Case {
    std::string name;
    double clipSeconds;  // as the opened clip has it
    double metadataSeconds;
    std::function<void(MLXDescriptionService::Configuration&)> edit;
  };
  const std::vector<Case> cases = {
      // The plan is made from the opened clip, which may be shorter than the stored duration.
      {"the clip is shorter than its metadata", 25, 150, [](auto&) {}},
      // One chunk allowed, and its overlap covers the rest: no last window is added.
      {"a plan capped at one chunk", 70, 70,
       [](auto& c) {
         c.chunkDuration = 60;
         c.frameBatchDuration = 60;
         c.chunkOverlap = 30;
         c.maxChunkCount = 1;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    f_.logger = std::make_shared<testing::RecordingLogger>();
    vision_ = std::make_shared<testing::ScriptedVision>(std::vector<std::string>{"The whole clip."});
    auto config = settings();
    c.edit(config);
    ASSERT_GT(c.metadataSeconds, config.chunkDuration);
    const auto s = scripted(testing::scriptedClip(c.clipSeconds), config);
    ASSERT_EQ(s->planChunkRanges(media::MediaTime::fromSeconds(c.clipSeconds, 600)).size(), 1u);
    s->setVisionOnlyMode(true);
    const VideoAsset::AIInsights insights = s->generateInsights("/clips/clip.mov", lasting(c.metadataSeconds));
    // Not merged: the single description keeps its raw text.
    EXPECT_EQ(insights.rawDescription, "The whole clip.");
    EXPECT_EQ(insights.summary, "The whole clip.");
    EXPECT_EQ(vision_->passes(), 1u);
    for (const auto& line : f_.logger->texts(Logger::Level::info)) EXPECT_NE(line.rfind("[Chunk] ", 0), 0u) << line;
  }
}

// Three one-minute chunks; the middle one's frames are solid, so it has nothing to describe.
TEST_F(TwoPassDescriptionTest, VisionOnlyLongClipsJoinTheChunksRawTexts) {
  auto c = settings();
  c.chunkDuration = 60;
  c.chunkOverlap = 0;
  c.frameBatchDuration = 60;
  vision_ = std::make_shared<testing::ScriptedVision>(std::vector<std::string>{"first chunk", "third chunk"});
  const auto s = scripted(testing::scriptedClip(180, [](int n) { return n >= 60 && n < 120; }), c);
  s->setVisionOnlyMode(true);
  const VideoAsset::AIInsights insights = s->generateInsights("/clips/clip.mov", lasting(180));
  EXPECT_EQ(vision_->passes(), 2u);
  EXPECT_EQ(insights.summary, "first chunk\n\nthird chunk");  // the empty chunk leaves no blank paragraph
  EXPECT_FALSE(insights.rawDescription);
  EXPECT_TRUE(insights.scenes.empty());
  EXPECT_TRUE(insights.tags.empty());
  EXPECT_FALSE(insights.category);
  EXPECT_FALSE(insights.sceneParseFallback);
  EXPECT_TRUE(generator_->calls().empty());
}

TEST_F(TwoPassDescriptionTest, ASolidChunkIsMergedAsCouldNotBeDescribed) {
  auto c = settings();
  c.chunkDuration = 60;
  c.chunkOverlap = 0;
  c.frameBatchDuration = 60;
  vision_ = std::make_shared<testing::ScriptedVision>(std::vector<std::string>{"first chunk"});
  const auto s = scripted(testing::scriptedClip(120, [](int n) { return n >= 60; }), c);
  // The second chunk's formatter pass gets no text and fails; its category is asked for.
  generator_->plain = {Answer{R"({"description": "Boats leave.", "segments": [{"start": "00:05", "end": "00:50", "title": "Boats", "description": "Boats leave."}]})"},
                       Answer{"nothing"}};
  generator_->constrainedAnswers = {Answer{R"({"category": "B-Roll"})"}, ScriptedGenerator::failure(),
                                    ScriptedGenerator::failure(), ScriptedGenerator::failure(),
                                    Answer{R"({"category": "Miscellaneous"})"}};
  const VideoAsset::AIInsights insights = s->generateInsights("/clips/clip.mov", lasting(120));
  EXPECT_EQ(vision_->passes(), 1u);
  EXPECT_EQ(insights.summary,
            "Boats leave.\n\nVideo file clip.mov could not be described automatically. Duration approximately 01:00.");
  for (const std::string tag : {"approximately", "could", "file", "mov"}) {
    EXPECT_NE(std::find(insights.tags.begin(), insights.tags.end(), tag), insights.tags.end()) << tag;
  }
  std::vector<std::pair<double, double>> spans;
  for (const auto& scene : insights.scenes) spans.emplace_back(scene.start, scene.end);
  EXPECT_EQ(spans, (std::vector<std::pair<double, double>>{{5, 50}}));  // the fallback adds no scene
  EXPECT_FALSE(insights.sceneParseFallback.value_or(false));
  EXPECT_EQ(insights.category, VideoAsset::Category::bRoll);
}

TEST_F(TwoPassDescriptionTest, AFailedChunkExportIsLoggedWithThePlanAndItsFigures) {
  // A file the exporter cannot read, opened as a readable 90 s clip: four 30 s windows 20 s apart.
  const fs::path clip = f_.cacheHome.root() / "clip.mov";
  std::ofstream(clip) << "not a movie";
  struct Case {
    int processors, exports;
    std::vector<std::string> concurrencyLines;
  };
  const std::vector<Case> cases = {
      {2, 3, {"[Chunk] Processing chunks with concurrency=2", "[Chunk] Exporting chunks with concurrency=3"}},
      {1, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.processors);
    f_.logger = std::make_shared<testing::RecordingLogger>();
    auto config = settings();
    config.chunkDuration = 60;
    config.chunkExportStrategy = MLXDescriptionService::ChunkExportStrategy::exportClips;
    config.maxConcurrentChunkProcessors = c.processors;
    config.maxConcurrentChunkExports = c.exports;
    auto e = vlm_->environment(testing::scriptedClip(90));
    e.drafters = vision_;
    e.memorySampler = [threshold = config.minSystemFreeMemoryForParallelProcessing] {
      SystemMemorySnapshot m;
      m.systemFreeBytes = threshold;
      return std::optional<SystemMemorySnapshot>(m);
    };
    const auto s = f_.make(config, e);
    std::string what;
    try {
      s->generateInsights(clip, lasting(90));
      ADD_FAILURE() << "no error";
    } catch (const std::exception& error) {
      what = error.what();
    }
    EXPECT_EQ(vision_->passes(), 0u);

    std::vector<std::string> lines;
    for (const auto& line : f_.logger->texts(Logger::Level::info)) {
      if (line.rfind("[Chunk] ", 0) == 0) lines.push_back(line);
    }
    std::vector<std::string> expected = {"[Chunk] Chunking clip.mov into 4 segment(s)"};
    expected.insert(expected.end(), c.concurrencyLines.begin(), c.concurrencyLines.end());
    EXPECT_EQ(lines, expected);
    const auto errors = f_.logger->texts(Logger::Level::error);
    EXPECT_NE(std::find(errors.begin(), errors.end(),
                        "[Chunk] Chunk export failed for " + clip.string() + ": " + what +
                            "\n[Chunk] chunks=4 ranges=[00:00-00:30], [00:20-00:50], [00:40-01:10], [01:00-01:30] "
                            "concurrency=" + std::to_string(c.processors) + " exportConcurrency=" + std::to_string(c.exports)),
              errors.end())
        << ::testing::PrintToString(errors);
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(s->intermediateRoot() / "Chunks", ec) || ec);
  }
}

VideoAsset clipRow(const Uuid& id, const fs::path& file, const VideoAsset::MediaMetadata& metadata,
                   VideoAsset::AIInsights insights) {
  const VideoAsset::Category category = insights.category.value_or(VideoAsset::Category::misc);
  return VideoAsset(id, fileUrlFromPath(file), file.filename().string(), std::nullopt, metadata, std::move(insights),
                    category, dates::fromMillis(1714564800000));
}

// The tiny checkpoint through the real runtime and constrained decoder, then the catalog file,
// as a processing run does it: the vision-only description first, then its text formatted.
TEST_F(TwoPassDescriptionTest, ThreeSceneClipEndToEndIntoTheCatalog) {
  auto c = settings();
  auto e = vlm_->environment();
  e.generator = std::make_shared<testing::CappedGenerator>(40);
  const auto s = f_.make(c, e);
  const fs::path clip = testing::threeColourClip(f_.cacheHome.root() / "scenes.mp4");
  VideoAsset::MediaMetadata metadata;
  metadata.duration = 20;
  metadata.resolution = Size{320, 240};
  metadata.frameRate = 10;

  s->setVisionOnlyMode(true);
  const VideoAsset::AIInsights raw = s->generateInsights(clip, metadata);
  ASSERT_TRUE(raw.rawDescription);
  const VideoAsset::AIInsights formatted = s->assembleInsights(*raw.rawDescription, raw.previewImagePaths, metadata,
                                                               std::nullopt, "", s->visionContainer(), clip);
  const bool fallback = formatted.sceneParseFallback.value_or(false);
  std::cout << "[ tiny VLM ] " << (fallback ? "flagged single-scene fallback" : "formatted answer") << ", "
            << formatted.scenes.size() << " scene(s), category "
            << (formatted.category ? std::string(toRaw(*formatted.category)) : "none") << "\n";
  EXPECT_FALSE(text::trimWhitespaceAndNewlines(formatted.summary).empty());
  EXPECT_NE(std::find(formatted.tags.begin(), formatted.tags.end(), "short-form"), formatted.tags.end());
  for (const auto& scene : formatted.scenes) {
    EXPECT_GE(scene.start, 0);
    EXPECT_LE(scene.end, 20);
    EXPECT_LT(scene.start, scene.end);
  }
  // A formatted answer of the random checkpoint may name no category (seen with no scenes on a
  // fresh checkout), so only what every answer must hold is checked here.
  if (fallback) {
    EXPECT_EQ(formatted.scenes.size(), 1u);
  }
  // At most one formatter pass: one that fails before it counts (the random checkpoint's answer
  // may hold a special token's text) leaves the flagged single scene.
  EXPECT_LE(s->formatterPlainSuccess() + s->formatterConstrainedFallback(), 1);

  // The run's two writes: the vision-only result, then the formatted one under the same id.
  const fs::path catalogFile = f_.cacheHome.root() / "catalog.sqlite3";
  CatalogStore store(catalogFile, f_.logger);
  const Uuid id = Uuid::random();
  VideoAsset::AIInsights rawRow = raw;
  if (text::trimWhitespaceAndNewlines(rawRow.summary).empty()) rawRow.summary = "raw vision text";
  store.upsert(clipRow(id, clip, metadata, rawRow));
  ASSERT_TRUE(store.asset(id));
  EXPECT_TRUE(store.sectionsForVideoID(id).empty());

  VideoAsset::AIInsights written = rawRow;
  written.rawDescription = rawRow.summary;
  written.summary = formatted.summary;
  written.tags = formatted.tags;
  written.scenes = formatted.scenes;
  store.upsert(clipRow(id, clip, metadata, written));
  const auto row = store.asset(id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->insights.summary, formatted.summary);
  EXPECT_EQ(row->insights.tags, formatted.tags);
  EXPECT_EQ(row->insights.scenes.size(), formatted.scenes.size());
  EXPECT_EQ(row->insights.rawDescription, rawRow.summary);
  EXPECT_EQ(store.sectionsForVideoID(id).size(), formatted.scenes.size());

  // An undescribed clip at the same path does not overwrite the described row ...
  store.upsert(clipRow(Uuid::random(), clip, metadata, VideoAsset::AIInsights::empty()));
  EXPECT_EQ(store.assetForFilePath(clip.string())->insights.summary, formatted.summary);

  // ... while a placeholder row gives way to a later description.
  const fs::path other = f_.cacheHome.root() / "other.mp4";
  const Uuid placeholder = Uuid::random();
  store.upsert(clipRow(placeholder, other, metadata, VideoAsset::AIInsights::empty()));
  store.upsert(clipRow(Uuid::random(), other, metadata, written));
  EXPECT_EQ(store.assetForFilePath(other.string())->insights.summary, formatted.summary);
}

}  // namespace
}  // namespace vantorel::catalogkit
