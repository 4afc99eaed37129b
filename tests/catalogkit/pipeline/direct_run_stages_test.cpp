/*
 * Checks what the pipeline does once clips are described: formatting raw text into scenes, placing
 * clips in folders, filling in missing vectors, and the lines it writes on the way. Most tests
 * store some clips beforehand and add new ones, since the stages treat served clips and fresh
 * clips differently. The results are read from the catalog file, while the observer and the log
 * show which stages ran, were skipped or failed. Two tests build a pipeline of their own on the
 * bench's parts because they need another describer or logger.
 */
#include <gtest/gtest.h>

#include <regex>

#include "catalogkit/data/file_url.h"
#include "direct_run_bench.h"

namespace vantorel::catalogkit {
namespace {

using namespace testing;

// Stage steps arrive as lines such as "clip 3/4 Formatting ok", where the numbers depend on the
// run, so only the end is compared. Callers begin the ending with a space so that it matches a
// whole name. The cast is there because count_if returns a signed number.
std::size_t countEnding(const std::vector<std::string>& lines, const std::string& end) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.ends_with(end); }));
}

// --- Formatting

TEST(DirectRunStagesTest, FormattingIsSkippedWithTheReason) {
  struct Row {
    const char* name;
    bool onDevice;
    bool served;
    std::string stage;
  };
  // Both rows skip formatting, for different reasons. In the first no clip lacks anything; in the
  // second the describer is not the on-device one, so there is no formatter to use.
  const Row rows[] = {
      {"every clip served and complete", true, true, "stage Using cached descriptions\u2026"},
      {"described elsewhere", false, false, "stage Formatting skipped"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bench bench(row.onDevice);
    const fs::path a = bench.clip("a.mp4"), b = bench.clip("b.mp4");
    // Storing has to come before the run. With raw text and scenes present the clips are served
    // from the catalog and need no model.
    if (row.served) {
      bench.store(a, "raw", true);
      bench.store(b, "raw", true);
    }
    bench.run({a, b}, bench.options());
    const std::vector<std::string> lines = bench.observer->lines();
    EXPECT_EQ(bench.observer->starting(row.stage).size(), 1u);
    EXPECT_TRUE(bench.observer->starting("stage Scene extraction").empty());
    // The step is counted even when the stage is skipped; otherwise the progress count would end
    // one short.
    EXPECT_EQ(countEnding(lines, " Formatting ok"), 1u);
  }
}

// Uses three kinds of clip in one run: one served that lacks scenes, one served complete, and one
// not in the catalog at all. The first and the last need formatting.
TEST(DirectRunStagesTest, RawDescriptionsAreFormattedIntoScenesAndStored) {
  Bench bench(/*onDevice=*/true);
  const fs::path served = bench.clip("served.mp4"), fresh = bench.clip("fresh.mp4"), done = bench.clip("done.mp4");
  bench.store(served, "a raw text", false);  // served, but without scenes
  bench.store(done, "raw", true);
  const std::vector<VideoAsset> clips = bench.run({served, done, fresh}, bench.options());
  ASSERT_EQ(clips.size(), 3u);
  const std::optional<VideoAsset> s = bench.stored(served), f = bench.stored(fresh), d = bench.stored(done);
  EXPECT_EQ(s->insights.summary, "Formatted a raw text");
  // Formatting reads the raw text but leaves it as it was, so the clip could be formatted from it
  // again.
  EXPECT_EQ(s->insights.rawDescription, "a raw text");
  ASSERT_EQ(s->insights.scenes.size(), 1u);
  EXPECT_EQ(s->insights.tags, (std::vector<std::string>{"formatted"}));
  // Traces a new clip through both steps: the vision pass yields "vision text of fresh.mp4", and
  // the formatter puts "Formatted " in front of it.
  EXPECT_EQ(f->insights.summary, "Formatted vision text of fresh.mp4");
  EXPECT_EQ(f->insights.rawDescription, "vision text of fresh.mp4");
  EXPECT_EQ(d->insights.summary, "stored done.mp4");  // complete: no model work
  // The count is of clips that went through the vision pass, so the served clip that is only
  // formatted is not part of it.
  EXPECT_TRUE(bench.log->contains("[Stage] Vision pass complete for 1 pending clip(s); starting formatter stage"));
  // The ellipsis separates the line that opens the stage from those for single clips, which go on
  // with "for" and a name.
  EXPECT_EQ(bench.observer->starting("stage Scene extraction\u2026").size(), 1u);
  EXPECT_EQ(bench.observer->starting("stage Scene extraction for served.mp4").size(), 1u);
  EXPECT_EQ(bench.observer->starting("stage Scene extraction for done.mp4").size(), 0u);
  // The returned clips are the formatted ones.
  for (const VideoAsset& c : clips) EXPECT_FALSE(c.insights.scenes.empty()) << c.url;

  // Nothing to process, but a served clip without scenes: the stage still runs.
  Bench again(/*onDevice=*/true);
  // A second bench has its own catalog and observer, so nothing from the run above can count here.
  const fs::path only = again.clip("only.mp4");
  again.store(only, "raw words", false);
  again.run({only}, again.options());
  EXPECT_EQ(again.stored(only)->insights.summary, "Formatted raw words");
}

// The shared container cannot be had for the first clip; the second one fails its description.
class FlakyFormatter final : public QuietOnDeviceDescriber {
 public:
  // Has an input for any clip and skips none, so a clip can be lost only in the vision pass.
  std::optional<PreparedVisionInput> prepareVisionInput(const fs::path& url, const VideoAsset::MediaMetadata& metadata,
                                                        bool, const std::optional<ChunkContext>&,
                                                        const std::optional<std::string>&,
                                                        const std::optional<std::vector<fs::path>>&,
                                                        std::stop_token) const override {
    PreparedVisionInput input;
    input.url = url;
    input.metadata = metadata;
    return input;
  }
  VisionPassOutput runVisionPass(const PreparedVisionInput& input, std::stop_token) override {
    if (input.url.filename().string().starts_with("passfail")) throw std::runtime_error("generation failed");
    VisionPassOutput output;
    output.rawOutput = "text of " + input.url.filename().string();
    output.sourceURL = input.url;
    return output;
  }
  std::shared_ptr<lm::ModelContainer> formatterContainer(std::stop_token) override {
    // The increment returns the old value, so the first call sees 0 and throws but is still
    // counted. Later calls return an empty container, which is enough here because no real model
    // is used.
    if (containers++ == 0) throw std::runtime_error("out of memory");
    return nullptr;
  }
  std::atomic<int> containers{0};
};

TEST(DirectRunStagesTest, AContainerFailureCountsTheStepAndAFailedClipIsCountedAtTheEnd) {
  Bench bench;
  auto describer = std::make_shared<FlakyFormatter>();
  VideoProcessingPipeline::Services services;
  services.scanner = std::make_shared<VideoScanner>();
  services.metadataExtractor = std::make_shared<MetadataExtractor>();
  services.insightService = describer;
  services.folderPlanner = bench.planner;
  services.classifier = std::make_shared<VideoClassifier>();
  services.frameSampler = bench.sampler;
  services.logger = bench.log;
  services.mainExecutor = &bench.main;
  // Replaces the pipeline that the bench made for itself. The new one shares the bench's planner,
  // sampler, log and main executor, so the bench's helpers work on it unchanged.
  bench.pipeline = std::make_unique<VideoProcessingPipeline>(std::move(services));
  std::vector<fs::path> files;
  for (const std::string name : {"a.mp4", "b.mp4", "passfail.mp4", "c.mp4", "d.mp4"}) files.push_back(bench.clip(name));
  Options o = bench.options();
  o.maxConcurrentSmallVideos = 1;
  const std::vector<VideoAsset> clips = bench.run(files, o);
  // Five files go in and the one whose vision pass fails is left out of the result. A clip that
  // loses only its formatting stays in.
  ASSERT_EQ(clips.size(), 4u);
  std::size_t formatted = 0;
  for (const VideoAsset& c : clips) formatted += c.insights.summary.starts_with("Formatted ") ? 1 : 0;
  // Of the four described clips one met the container failure and keeps its unformatted summary,
  // which leaves three.
  EXPECT_EQ(formatted, 3u);
  // One request for each described clip, the failed one included. The stage asks again after a
  // failure instead of giving up on the rest, and passfail.mp4 never gets this far.
  EXPECT_EQ(describer->containers, 4);
  std::vector<std::string> warnings = bench.logged(Logger::Level::warning);
  ASSERT_EQ(std::count_if(warnings.begin(), warnings.end(),
                          [](const std::string& w) { return w.starts_with("Formatter container failed for "); }),
            1);
  // The text of the exception must reach the warning, as it is the only hint at the cause.
  EXPECT_NE(std::find_if(warnings.begin(), warnings.end(),
                         [](const std::string& w) { return w.ends_with(": out of memory"); }),
            warnings.end());
  // The clip without a result is the one "Formatting" step at the end.
  EXPECT_EQ(countEnding(bench.observer->lines(), " Formatting ok"), 1u);
  EXPECT_EQ(bench.observer->lines().back(), "status Complete");
}

// --- Organisation

TEST(DirectRunStagesTest, OrganisationPlacesEveryClipAndReportsOnce) {
  struct Row {
    const char* name;
    bool planner_fails;
    bool empty;
  };
  // The last row runs with no files at all and still expects the stage, its status and its step to
  // be reported once.
  for (const Row row : {Row{"warm-up succeeds", false, false}, Row{"warm-up fails", true, false},
                        Row{"no clips", false, true}}) {
    SCOPED_TRACE(row.name);
    Bench bench;
    bench.planner->fail = row.planner_fails;
    std::vector<fs::path> files;
    if (!row.empty) {
      const fs::path served = bench.clip("served.mp4");
      // Stored as complete, so this clip is served while fresh.mp4 is described. The checks below
      // rely on that difference.
      bench.store(served, "raw", true);
      files = {served, bench.clip("fresh.mp4")};
    }
    const std::vector<VideoAsset> clips = bench.run(files, bench.options());
    EXPECT_EQ(bench.planner->prepared, 1);  // the run's warm-up, or the planning call without one
    EXPECT_EQ(bench.observer->starting("stage Organizing library\u2026").size(), 1u);
    EXPECT_EQ(bench.observer->starting("status Organizing library\u2026").size(), 1u);
    EXPECT_EQ(countEnding(bench.observer->lines(), " Folder planning ok"), 1u);
    // A failed preparation is logged in two places, at the warm-up and at the planning stage.
    // Since prepare was called only once, the second line must repeat the first call's error and
    // not come from a new attempt.
    EXPECT_EQ(bench.log->contains("[Folder] planner preload failed: no planner model"), row.planner_fails);
    EXPECT_EQ(bench.log->contains("[Content tree] folder planner preparation failed: no planner model"),
              row.planner_fails);
    // Without files there is no fresh.mp4 in the catalog, and the checks below would look into an
    // empty optional.
    if (row.empty) continue;
    // Only the new clip is indexed; both are placed.
    EXPECT_TRUE(bench.log->contains("Indexed fresh.mp4 as "));
    EXPECT_FALSE(bench.log->contains("Indexed served.mp4"));
    // The fake planner has no plan for any clip, so a path here shows that the fallback on the
    // category works, also when the warm-up failed.
    for (const VideoAsset& c : clips) EXPECT_TRUE(c.catalogRelativePath) << c.url;
    EXPECT_TRUE(bench.stored(bench.footage / "fresh.mp4")->catalogRelativePath);
  }
}

// --- Embeddings

TEST(DirectRunStagesTest, EmbeddingsFillWhatIsMissingOnly) {
  // One on-device embedder and three clips: one with a single gap, one new, and one whose summary
  // is only white space.
  Bench bench(false, Embedding::onDevice);
  const fs::path served = bench.clip("served.mp4"), fresh = bench.clip("fresh.mp4"), blank = bench.clip("blank.mp4");
  // Stored with a clip vector and one scene ("Close up — A gull") without an on-device one.
  bench.store(served, "raw", true);
  bench.run({served, fresh, blank}, bench.options());
  // The exact list also proves what was not asked for: the served clip's own vector, its first
  // scene, and anything for blank.mp4. A scene is embedded as its title and description joined by
  // a dash.
  EXPECT_EQ(bench.embedder->asked(), (std::vector<std::string>{"Close up \u2014 A gull", "Described fresh.mp4"}));
  EXPECT_EQ(bench.stored(fresh)->insights.embedding, (std::vector<float>{1}));
  EXPECT_EQ(bench.stored(served)->insights.scenes[1].embedding, (std::vector<float>{1}));
  EXPECT_TRUE(bench.log->contains("Skipping embedding generation for blank.mp4 (empty summary)."));
  EXPECT_TRUE(bench.log->contains("Generated embeddings for 1 clip(s)."));
  EXPECT_TRUE(bench.log->contains("Generated embeddings for 1 scene(s)."));
  EXPECT_EQ(bench.observer->starting("stage Indexing\u2026").size(), 1u);
  EXPECT_EQ(bench.observer->starting("stage Indexing fresh.mp4").size(), 1u);
  EXPECT_EQ(bench.observer->starting("status Finalizing\u2026").size(), 1u);
  // Everything filled: a second run over the same clips asks for nothing.
  const std::size_t asked = bench.embedder->asked().size();
  Bench* b = &bench;
  // blank.mp4 is left out because it still has no vector after the first run, so not everything
  // would be filled.
  b->run({served, fresh}, b->options());
  EXPECT_EQ(bench.embedder->asked().size(), asked);
  // The observer holds the lines of both runs. A count of one means that the first run did real
  // work and only the second used the cached vectors.
  EXPECT_EQ(bench.observer->starting("stage Using cached embeddings\u2026").size(), 1u);
  EXPECT_EQ(bench.observer->lines().back(), "status Complete");
  const std::vector<std::string> lines = bench.observer->lines();
  // Searched from the end because both runs leave such a line; the newest one belongs to the
  // second run.
  const auto lastComplete = std::find_if(lines.rbegin(), lines.rend(),
                                         [](const std::string& l) { return l.starts_with("stage Complete"); });
  ASSERT_NE(lastComplete, lines.rend());
  EXPECT_EQ(*lastComplete, "stage Complete @100.0");
}

TEST(DirectRunStagesTest, ACloudPrimaryFillsTheCloudFieldsAndTheSecondaryTheOthers) {
  // The primary returns {1} and calls itself cloud, the secondary returns {2}, so each number
  // below tells which service filled the field.
  Bench bench(false, Embedding::cloudWithSecondary);
  const fs::path served = bench.clip("served.mp4"), fresh = bench.clip("fresh.mp4"), noembed = bench.clip("noembed.mp4");
  bench.store(served, "raw", true);
  bench.run({served, fresh, noembed}, bench.options());
  const std::optional<VideoAsset> f = bench.stored(fresh), s = bench.stored(served);
  EXPECT_EQ(f->insights.cloudEmbedding, (std::vector<float>{1}));
  EXPECT_EQ(f->insights.embedding, (std::vector<float>{2}));
  // The served clip gets its cloud vectors too; its on-device ones stay.
  EXPECT_EQ(s->insights.cloudEmbedding, (std::vector<float>{1}));
  // This vector came with the stored clip. Neither embedder returns such values, so finding it
  // again shows that it was not overwritten.
  EXPECT_EQ(s->insights.embedding, (std::vector<float>{0.25f, -1.0f, 3.5f}));
  EXPECT_EQ(s->insights.scenes[0].cloudEmbedding, (std::vector<float>{1}));
  // The second scene was stored with the cloud vector {3} already, and neither embedder could have
  // made it. Its on-device vector was missing and is filled with the secondary's {2}.
  EXPECT_EQ(s->insights.scenes[1].cloudEmbedding, (std::vector<float>{3}));
  EXPECT_EQ(s->insights.scenes[1].embedding, (std::vector<float>{2}));
  // The summary "Described noembed.mp4" holds the word that makes the embedder return an empty
  // vector, which is logged and must not stop the other clips.
  EXPECT_TRUE(bench.log->contains("Embedding generation returned empty vector for noembed.mp4."));
}

TEST(DirectRunStagesTest, WithoutAnEmbeddingServiceTheStageIsLeftOut) {
  Bench bench;
  bench.run({bench.clip("a.mp4")}, bench.options());
  // Neither a working, a skipped nor a cached embedding stage may be announced, since without a
  // service the stage is not part of the run.
  for (const std::string prefix : {"stage Indexing", "stage Embedding skipped", "stage Using cached embeddings"}) {
    EXPECT_TRUE(bench.observer->starting(prefix).empty()) << prefix;
  }
  // The step must be missing from the count as well, and yet the run has to reach 100 percent, as
  // the next check shows.
  EXPECT_EQ(countEnding(bench.observer->lines(), " Embeddings ok"), 0u);
  EXPECT_EQ(bench.observer->starting("stage Complete").front(), "stage Complete @100.0");
}

// --- The run's lines

// The whole transcript of one run over fakes: texts, levels and order.
TEST(DirectRunStagesTest, LogLinesOfARun) {
  Bench bench(false, Embedding::onDevice);
  const fs::path served = bench.clip("served.mp4"), fresh = bench.clip("fresh.mp4");
  bench.store(served, "raw", true);
  Options o = bench.options();
  o.maxConcurrentSmallVideos = 1;
  // Storing the clip may write to the same log, so the comparison starts at the first line after
  // it.
  const std::size_t before = bench.log->lines().size();
  bench.run({served, fresh}, o);
  const std::string root = bench.folder.path().string();
  std::vector<std::string> got;
  const auto all = bench.log->lines();
  for (auto it = all.begin() + static_cast<std::ptrdiff_t>(before); it != all.end(); ++it) {
    const auto& line = *it;
    const char* level = line.level == Logger::Level::info ? "I " : line.level == Logger::Level::warning ? "W " : "E ";
    std::string text = line.text;
    // Replaces the temporary folder, which differs from run to run, so that paths can be compared.
    // The search starts over after each replacement and ends because "<root>" does not contain the
    // folder's path.
    for (std::size_t at; (at = text.find(root)) != std::string::npos;) text.replace(at, root.size(), "<root>");
    got.push_back(level + text);
  }
  ASSERT_FALSE(got.empty());
  // The elapsed time and the rate of the last line vary.
  EXPECT_TRUE(std::regex_match(got.back(), std::regex(R"(I \[Performance\] Processed 2/2 clip\(s\) \(new 1, cached 1\) in \d\ds — [0-9.]+ clip\(s\)/min\.)")))
      << got.back();
  // Already checked by pattern above; it is removed so that the rest can be compared word for
  // word.
  got.pop_back();
  // The order follows the path of the run: warm-up, split between served and new clips,
  // description, placement, indexing, embeddings. Both clips are placed but only the new one is
  // indexed. "Stored 2/2" counts both scenes of the served clip although only one vector was new.
  const std::vector<std::string> golden = {
      "I Priming vision model before processing queue\u2026",
      "I Vision model ready; starting clip pipeline.",
      "I [Cache] Skipping served.mp4: already analysed, serving from DB",
      "I [Pipeline] Cache partition: 1 from DB, 1 to process, 2 total",
      "I [Batch][small] 1 file(s) queued before LLM:\n- fresh.mp4 (<root>/Footage/fresh.mp4) \u2022 dur 00:01 \u2022 "
      "320x240 \u2022 25.00 fps",
      // The planner is ready but has no answer: the category stands in.
      "I [Content tree] planner unavailable; fallback B-Roll for served.mp4",
      "I [Content tree] catalog path B-Roll for served.mp4",
      "I [Content tree] planner unavailable; fallback Miscellaneous for fresh.mp4",
      "I [Content tree] catalog path Miscellaneous for fresh.mp4",
      "I Indexed fresh.mp4 as Miscellaneous",
      "I [DB] Stored 2/2 section embeddings for served.mp4",
      "I Generated embeddings for 1 clip(s).",
      "I Generated embeddings for 1 scene(s).",
  };
  // A full comparison, so a line that is added, dropped, moved or logged at another level makes
  // the test fail, and the list above has to change with it.
  EXPECT_EQ(got, golden);
  ASSERT_TRUE(bench.pipeline->performanceSummaryText());
  EXPECT_TRUE(bench.pipeline->performanceSummaryText()->starts_with("[Performance] Processed 2/2 clip(s) (new 1, cached 1) in "));
}

// The summary comes from a finished run, so a new pipeline answers with none instead of a text
// full of zeros.
TEST(DirectRunStagesTest, PerformanceSummaryIsNoneBeforeARun) {
  Bench bench;
  EXPECT_FALSE(bench.pipeline->performanceSummaryText());
}

// Run with the minimum level at warning: info lines are never delivered, warnings still are.
TEST(DirectRunStagesTest, AtMinimumLevelWarningNoInfoLineIsBuilt) {
  Bench bench;
  // The real logger takes the place of the bench's capturing one, because the minimum level under
  // test belongs to Logger.
  auto facade = std::make_shared<Logger>();
  std::mutex mutex;
  std::vector<std::pair<Logger::Level, std::string>> delivered;
  // The handler belongs to the whole process and refers to local variables here, so it must be
  // taken away before they go. The text arrives as a view and is copied, since it may not outlive
  // the call.
  Logger::setHandler([&](Logger::Level level, std::string_view text) {
    std::lock_guard lock(mutex);
    delivered.emplace_back(level, std::string(text));
  });
  // The level is shared by all tests in the process, so the old one is kept and put back after the
  // run.
  const Logger::Level before = Logger::minimumLevel();
  Logger::setMinimumLevel(Logger::Level::warning);
  VideoProcessingPipeline::Services services;
  services.scanner = std::make_shared<VideoScanner>();
  services.metadataExtractor = std::make_shared<MetadataExtractor>();
  services.insightService = bench.insights;
  services.folderPlanner = bench.planner;
  services.classifier = std::make_shared<VideoClassifier>();
  services.frameSampler = bench.sampler;
  services.logger = facade;
  services.mainExecutor = &bench.main;
  bench.pipeline = std::make_unique<VideoProcessingPipeline>(std::move(services));
  // Makes sure that at least one warning is due; without it, an empty list could not be told from
  // a logger that delivers nothing. The pipeline shares the planner, so setting the switch after
  // building it still works.
  bench.planner->fail = true;
  bench.run({bench.clip("a.mp4")}, bench.options());
  // Both settings are put back before the first ASSERT, which would leave the test at once on
  // failure and carry them into the tests after it.
  Logger::setMinimumLevel(before);
  Logger::setHandler({});
  std::lock_guard lock(mutex);
  ASSERT_FALSE(delivered.empty());
  for (const auto& [level, text] : delivered) EXPECT_NE(level, Logger::Level::info) << text;
  EXPECT_NE(std::find_if(delivered.begin(), delivered.end(),
                         [](const auto& d) { return d.second == "[Folder] planner preload failed: no planner model"; }),
            delivered.end());
}

}  // namespace
}  // namespace vantorel::catalogkit
