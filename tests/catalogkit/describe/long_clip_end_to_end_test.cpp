// A long clip described on this machine from end to end: a generated 150 s clip cut into three
// overlapping chunks, each described by the tiny vision-language checkpoint through its tiny drafter and
// formatted through the constrained decoder, merged, embedded and stored in a catalog file
// where the nearest-clip search finds it; the same clip with exported chunk files, and the
// combined route over the frames stored for its windows.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>
#include <mutex>
#include <nlohmann/json.hpp>

#include "capped_drafters.h"
#include "catalogkit/data/file_url.h"
#include "catalogkit/describe/frame_sampler.h"
#include "catalogkit/store/catalog_store.h"
#include "embedding/tiny_embedding.h"
#include "platform/foundation/text.h"
#include "scripted_generator.h"
#include "vision_test_support.h"

namespace vantorel::catalogkit {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Scene = VideoAsset::AIInsights::SceneSegment;
using testing::CappedDrafters;

constexpr const char* kEmbedder = "org/tiny-embedding";
constexpr double kSeconds = 150;
// Every generation of the tiny checkpoint stops here: a few tokens are enough to show the
// route, and the sanitizers make each one slow.
constexpr int kTokenCap = 6;

// Five visibly different 30 s scenes under a white grid, 160x120 at 2 fps.
fs::path fiveSceneClip(const fs::path& file) {
  std::vector<std::string> args;
  for (const char* colour : {"red", "green", "blue", "yellow", "purple"}) {
    args.insert(args.end(), {"-f", "lavfi", "-i", std::string("color=c=") + colour + ":s=160x120:r=2:d=30"});
  }
  args.insert(args.end(), {"-filter_complex",
                           "[0:v][1:v][2:v][3:v][4:v]concat=n=5:v=1:a=0,drawgrid=w=20:h=20:t=2:c=white", "-c:v",
                           "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", file.string()});
  media::testing::ffmpeg(args);
  return file;
}

// Three visibly different scenes of 14, 13 and 13 s under a white grid, 160x120 at 2 fps.
fs::path threeSceneClip(const fs::path& file) {
  std::vector<std::string> args;
  for (const auto& [colour, seconds] : {std::pair{"orange", 14}, {"teal", 13}, {"navy", 13}}) {
    args.insert(args.end(), {"-f", "lavfi", "-i", std::string("color=c=") + colour + ":s=160x120:r=2:d=" + std::to_string(seconds)});
  }
  args.insert(args.end(), {"-filter_complex", "[0:v][1:v][2:v]concat=n=3:v=1:a=0,drawgrid=w=20:h=20:t=2:c=white",
                           "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", file.string()});
  media::testing::ffmpeg(args);
  return file;
}

// The types of a file's top-level ISO boxes, in file order.
std::vector<std::string> topLevelBoxes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> types;
  const auto size = static_cast<std::uint64_t>(fs::file_size(file));
  std::uint64_t at = 0;
  while (at + 8 <= size) {
    unsigned char header[16];
    in.seekg(static_cast<std::streamoff>(at));
    if (!in.read(reinterpret_cast<char*>(header), 8)) break;
    std::uint64_t length = (std::uint64_t(header[0]) << 24) | (std::uint64_t(header[1]) << 16) |
                           (std::uint64_t(header[2]) << 8) | header[3];
    if (length == 1) {
      if (!in.read(reinterpret_cast<char*>(header + 8), 8)) break;
      length = 0;
      for (int i = 8; i < 16; ++i) length = (length << 8) | header[i];
    } else if (length == 0) {
      length = size - at;
    }
    types.emplace_back(reinterpret_cast<const char*>(header + 4), 4);
    if (length < 8) break;
    at += length;
  }
  return types;
}

std::ptrdiff_t indexOf(const std::vector<std::string>& list, const std::string& item) {
  const auto it = std::find(list.begin(), list.end(), item);
  return it == list.end() ? -1 : it - list.begin();
}

class LongClipEndToEndTest : public testing::TinyVlmTest {
 protected:
  static void SetUpTestSuite() {
    TinyVlmTest::SetUpTestSuite();
    clip_ = fiveSceneClip(folder_->path() / "long.mp4");
    lm::testing::writeTinyEmbeddingModel(folder_->path() / "embedder");
  }

  LongClipEndToEndTest() {
    drafter_.served().serve(kEmbedder, folder_->path() / "embedder");
    metadata_.duration = kSeconds;
    metadata_.resolution = Size{160, 120};
    metadata_.frameRate = 2;
  }

  std::unique_ptr<MLXDescriptionService> service(MLXDescriptionService::ChunkExportStrategy strategy,
                                                 std::function<void()> duringPass = {},
                                                 std::string model = testing::pipelineSettings().modelIdentifier) {
    auto c = testing::pipelineSettings();
    c.modelIdentifier = std::move(model);
    // Short prompts: the byte-level tokenizer makes the application's prompts thousands of
    // tokens, prefilled again for every generation.
    c.systemPrompt = "Describe what happens in the footage, in order.";
    c.formatterPrompt = "Rewrite the description as JSON: a summary and timed segments, none past {{SAFE_END_TIMECODE}}.";
    c.enableChunking = true;
    c.chunkDuration = 55;
    c.chunkOverlap = 5;
    c.frameBatchDuration = 55;
    c.videoFPS = 0.1;
    c.minVideoFPS = 0.05;
    c.maxFramesPerBatch = 2;
    c.minimumSceneDuration = 0;
    c.chunkExportStrategy = strategy;
    c.drafterModelIdentifier = testing::TinyDrafterHost::kIdentifier;
    c.embeddingModelIdentifier = kEmbedder;
    c.embeddingDocumentPrefix = "";
    c.embeddingNormalize = true;
    c.embeddingApplyLayerNorm = false;
    drafters_ = std::make_shared<CappedDrafters>(drafter_.loader(), kTokenCap, std::move(duringPass));
    auto e = vlm_->environment();
    e.generator = std::make_shared<testing::CappedGenerator>(kTokenCap);
    e.drafters = drafters_;
    e.makeDownloader = [this] { return drafter_.served().downloader(); };
    return f_.make(c, e);
  }

  bool logged(const std::string& line) const {
    const auto info = f_.logger->texts(Logger::Level::info);
    return std::find(info.begin(), info.end(), line) != info.end();
  }

  // The random checkpoint can end every chunk's answer at its first token on some processors (as
  // in the 40 s case), which leaves the merge no scenes; the merge's own rules are pinned on
  // scripted answers in the two-pass tests. What it keeps must lie ordered on the clip.
  static void expectScenesOrderedOnTheClip(const std::vector<Scene>& scenes) {
    for (std::size_t i = 0; i < scenes.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_GE(scenes[i].start, 0);
      EXPECT_LE(scenes[i].end, kSeconds);
      EXPECT_LT(scenes[i].start, scenes[i].end);
      if (i > 0) {
        EXPECT_LE(scenes[i - 1].start, scenes[i].start);
      }
    }
  }

  static inline fs::path clip_;
  testing::TinyDrafterHost drafter_{f_.cacheHome.root() / "drafter"};
  std::shared_ptr<CappedDrafters> drafters_;
  VideoAsset::MediaMetadata metadata_;
};

VideoAsset clipRow(const fs::path& file, const VideoAsset::MediaMetadata& metadata, VideoAsset::AIInsights insights) {
  const VideoAsset::Category category = insights.category.value_or(VideoAsset::Category::misc);
  return VideoAsset(Uuid::random(), fileUrlFromPath(file), file.filename().string(), std::nullopt, metadata,
                    std::move(insights), category, dates::fromMillis(1714564800000));
}

// A 40 s clip is one piece: thumbnails from the frame sampler, the vision-only description
// through the drafter written first, then its formatted insights under the same id, with the
// document embedding the nearest-clip search finds it by.
TEST_F(LongClipEndToEndTest, AFortySecondClipIsDescribedWholeStoredFormattedAndFound) {
  const fs::path clip = threeSceneClip(folder_->path() / "three.mp4");
  VideoAsset::MediaMetadata metadata = metadata_;
  metadata.duration = 40;
  const auto s = service(MLXDescriptionService::ChunkExportStrategy::framesOnly);
  ASSERT_EQ(s->planChunkRanges(media::MediaTime::fromSeconds(40, 600)).size(), 1u);

  const fs::path previews = f_.cacheHome.root() / "Previews";
  const auto thumbnails = FrameSampler(f_.logger).sampleFrames(clip, "three", 3, previews, 160);
  ASSERT_EQ(thumbnails.size(), 3u);
  std::vector<std::string> previewPaths;
  for (const auto& t : thumbnails) {
    EXPECT_GT(fs::file_size(t), 0u) << t;
    previewPaths.push_back(t.string());
  }

  s->setVisionOnlyMode(true);
  VideoAsset::AIInsights raw = s->generateInsights(clip, metadata);
  EXPECT_EQ(drafters_->passes(), 1);
  ASSERT_TRUE(raw.rawDescription);
  if (text::trimWhitespaceAndNewlines(raw.summary).empty()) raw.summary = "raw vision text";
  raw.previewImagePaths = previewPaths;
  CatalogStore store(f_.cacheHome.root() / "catalog.sqlite3", f_.logger);
  VideoAsset row = clipRow(clip, metadata, raw);
  store.upsert(row);
  EXPECT_TRUE(store.sectionsForVideoID(row.id()).empty());

  VideoAsset::AIInsights formatted = s->assembleInsights(*raw.rawDescription, previewPaths, metadata, std::nullopt, "",
                                                         s->visionContainer(), clip);
  EXPECT_LE(s->formatterPlainSuccess() + s->formatterConstrainedFallback(), 1);
  EXPECT_FALSE(formatted.tags.empty());
  // What the random checkpoint writes differs between processors: its answer can end at the
  // first token, and the formatter's can hold no usable segment or an empty summary. The scenes
  // it keeps must still lie on the clip, and the rest of the route must carry them.
  if (text::trimWhitespaceAndNewlines(formatted.summary).empty()) formatted.summary = "formatted text";
  for (const auto& scene : formatted.scenes) {
    EXPECT_GE(scene.start, 0);
    EXPECT_LE(scene.end, 40);
    EXPECT_LT(scene.start, scene.end);
  }
  formatted.embedding = s->generateDocumentEmbedding(formatted.summary);
  ASSERT_EQ(formatted.embedding.size(), 64u);
  VideoAsset described = row;
  described.insights = formatted;
  described.category = formatted.category.value_or(VideoAsset::Category::misc);
  store.upsert(described);
  VideoAsset::AIInsights other = VideoAsset::AIInsights::empty();
  other.summary = "An empty office at night, one desk lamp on.";
  other.embedding = s->generateDocumentEmbedding(other.summary);
  store.upsert(clipRow(folder_->path() / "office.mp4", metadata, other));

  const auto back = store.asset(row.id());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->insights.summary, formatted.summary);
  EXPECT_EQ(back->insights.tags, formatted.tags);
  EXPECT_EQ(back->insights.category, formatted.category);
  EXPECT_EQ(back->insights.previewImagePaths, previewPaths);
  EXPECT_EQ(back->insights.scenes.size(), formatted.scenes.size());
  EXPECT_EQ(store.sectionsForVideoID(row.id()).size(), formatted.scenes.size());
  const auto nearest = store.nearestAssets(formatted.embedding, 1);
  ASSERT_EQ(nearest.size(), 1u);
  EXPECT_EQ(nearest[0].id(), row.id());
}

// Three chunks sampled from the clip's own file, each described and formatted, merged into one
// description that is stored with its document embedding and found by the nearest-clip search.
TEST_F(LongClipEndToEndTest, FramesOnlyChunksMergeIntoOneStoredDescription) {
  const auto s = service(MLXDescriptionService::ChunkExportStrategy::framesOnly);
  ASSERT_EQ(s->planChunkRanges(media::MediaTime::fromSeconds(kSeconds, 600)).size(), 3u);

  const VideoAsset::AIInsights merged = s->generateInsights(clip_, metadata_);
  EXPECT_TRUE(logged("[Chunk] Chunking long.mp4 into 3 segment(s)"));
  EXPECT_TRUE(logged("[Chunk] Using frames-only chunking (no export)"));
  EXPECT_EQ(drafters_->passes(), 3);
  EXPECT_EQ(s->formatterPlainSuccess() + s->formatterConstrainedFallback(), 3);
  EXPECT_FALSE(text::trimWhitespaceAndNewlines(merged.summary).empty());
  EXPECT_FALSE(merged.rawDescription);
  EXPECT_FALSE(merged.tags.empty());
  expectScenesOrderedOnTheClip(merged.scenes);

  VideoAsset::AIInsights stored = merged;
  stored.embedding = s->generateDocumentEmbedding(merged.summary);
  ASSERT_EQ(stored.embedding.size(), 64u);
  CatalogStore store(f_.cacheHome.root() / "catalog.sqlite3", f_.logger);
  const VideoAsset row = clipRow(clip_, metadata_, stored);
  store.upsert(row);
  VideoAsset::AIInsights other = VideoAsset::AIInsights::empty();
  other.summary = "An empty office at night, one desk lamp on.";
  other.embedding = s->generateDocumentEmbedding(other.summary);
  store.upsert(clipRow(folder_->path() / "office.mp4", metadata_, other));

  const auto back = store.asset(row.id());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->insights.summary, merged.summary);
  EXPECT_EQ(back->insights.tags, merged.tags);
  EXPECT_EQ(back->insights.category, merged.category);
  ASSERT_EQ(back->insights.scenes.size(), merged.scenes.size());
  for (std::size_t i = 0; i < merged.scenes.size(); ++i) {
    EXPECT_NEAR(back->insights.scenes[i].start, merged.scenes[i].start, 1e-6);
    EXPECT_NEAR(back->insights.scenes[i].end, merged.scenes[i].end, 1e-6);
  }
  EXPECT_EQ(back->insights.previewImagePaths, merged.previewImagePaths);
  EXPECT_EQ(store.sectionsForVideoID(row.id()).size(), merged.scenes.size());
  const auto nearest = store.nearestAssets(stored.embedding, 1);
  ASSERT_EQ(nearest.size(), 1u);
  EXPECT_EQ(nearest[0].id(), row.id());
}

// Every chunk exported as a file of its own: each one an MP4 with one H.264 stream, no audio,
// as long as its stretch and with its movie header before the media data while it is described; none left afterwards.
TEST_F(LongClipEndToEndTest, ExportedChunkFilesAreSoundWhileDescribedAndGoneAfterwards) {
  std::map<fs::path, json> probed;
  std::map<fs::path, std::vector<std::string>> boxes;
  fs::path chunks;
  // A checkpoint that always writes: the random one's greedy answer to a chunk is blank in some
  // runs, and a blank description would say nothing of the files.
  const std::string writing = "org/tiny-vlm-writing";
  (void)vlm_->loader().container(writing, {}, [](std::stop_token) {
    constexpr int kLetterX = 6 + ('x' - '!');  // the tiny vocabulary's byte tokens from '!' start at 6
    lm::testing::TinyVlmOptions options;
    options.favouredTokens = {kLetterX};
    lm::testing::writeTinyVlm(folder_->path() / "writing", options);
    return lm::loadVisionLanguageContainer(folder_->path() / "writing");
  });
  const auto s = service(MLXDescriptionService::ChunkExportStrategy::exportClips, [&] {
    std::error_code ec;
    // The next chunk may still be exporting beside the one described now; each file is read
    // while its own pass runs, and one that is unreadable then never counts as probed.
    for (const auto& entry : fs::directory_iterator(chunks, ec)) {
      if (probed.count(entry.path())) continue;
      try {
        json probe = json::parse(media::testing::ffprobeJson(entry.path()));
        boxes[entry.path()] = topLevelBoxes(entry.path());
        probed[entry.path()] = std::move(probe);
      } catch (const std::exception&) {
      }
    }
  }, writing);
  chunks = s->intermediateRoot() / "Chunks";
  s->setVisionOnlyMode(true);

  const VideoAsset::AIInsights merged = s->generateInsights(clip_, metadata_);
  EXPECT_TRUE(logged("[Chunk] Chunking long.mp4 into 3 segment(s)"));
  EXPECT_EQ(drafters_->passes(), 3);
  EXPECT_EQ(s->formatterPlainSuccess() + s->formatterConstrainedFallback(), 0);  // raw texts only
  EXPECT_FALSE(text::trimWhitespaceAndNewlines(merged.summary).empty());

  EXPECT_EQ(probed.size(), 3u);
  std::multiset<long> lengths;
  for (const auto& [file, p] : probed) {
    SCOPED_TRACE(file.filename().string());
    EXPECT_EQ(file.filename().string().rfind("chunk-", 0), 0u);
    EXPECT_NE(p["format"]["format_name"].get<std::string>().find("mp4"), std::string::npos);
    ASSERT_EQ(p["streams"].size(), 1u);
    EXPECT_EQ(p["streams"][0]["codec_type"], "video");
    EXPECT_EQ(p["streams"][0]["codec_name"], "h264");
    lengths.insert(std::lround(std::stod(p["format"]["duration"].get<std::string>()) * 10));
    const auto& types = boxes.at(file);
    ASSERT_GE(indexOf(types, "moov"), 0);
    ASSERT_GE(indexOf(types, "mdat"), 0);
    EXPECT_LT(indexOf(types, "moov"), indexOf(types, "mdat"));
  }
  EXPECT_EQ(lengths, (std::multiset<long>{500, 550, 550}));  // 0-55, 50-105, 100-150
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(chunks, ec)) << ec.message();
}

// The combined route over the frames a pre-pass stored for each window: one structured
// description per window, merged on the clip's timeline.
TEST_F(LongClipEndToEndTest, TheCombinedRouteDescribesEveryWindowFromItsStoredFrames) {
  // The fast tier: one generation per window under the structured prompt, no constrained retries.
  const std::string fast = "org/tiny-e2b-vlm";
  (void)vlm_->loader().container(fast, {}, [](std::stop_token) {
    return lm::loadVisionLanguageContainer(folder_->path() / "model");
  });
  const auto s = service(MLXDescriptionService::ChunkExportStrategy::framesOnly, {}, fast);
  ASSERT_TRUE(s->isFastTier());
  const fs::path destination = f_.cacheHome.root() / "ChunkFrames";
  fs::create_directories(destination);
  const auto stored = s->extractFrames(clip_, metadata_, destination);
  ASSERT_EQ(stored.size(), 3u);
  std::map<std::string, std::vector<fs::path>> frames;
  for (const auto& [chunk, files] : stored) {
    EXPECT_FALSE(files.empty()) << chunk;
    for (const auto& f : files) frames[chunk].push_back(f);
  }

  const VideoAsset::AIInsights merged =
      s->describeClip(clip_, metadata_, MLXDescriptionService::MemoryMode::normal, frames);
  EXPECT_TRUE(logged("[CombinedChunk] long.mp4: 3 chunks"));
  EXPECT_TRUE(f_.logger->texts(Logger::Level::error).empty());
  EXPECT_EQ(s->formatterPlainSuccess() + s->formatterConstrainedFallback(), 3);
  EXPECT_FALSE(text::trimWhitespaceAndNewlines(merged.summary).empty());
  expectScenesOrderedOnTheClip(merged.scenes);
}

}  // namespace
}  // namespace vantorel::catalogkit
