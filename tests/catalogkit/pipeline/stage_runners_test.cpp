/*
 * Runs the folder, scene and embedding stages of the pipeline against scripted services, then
 * checks the texts that summarise a run. Each bench builds a pipeline around its own fakes, and a
 * helper calls a stage on a worker thread while the test thread runs the main executor that the
 * stage reports through. The fakes choose their answer from the clip's file name or from a fixed
 * vector value, so the result shows which path was taken. Tests then compare the returned clips,
 * the store, the log and the observer's lines. Each stage maps its work onto a slice of the run's
 * percentage: 33 to 50 for scenes, 50 to 66 for folders and 66 to 100 for embeddings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>

#include "catalogkit/describe/mlx_description_service.h"
#include "platform/concurrency/cancellation_error.h"
#include "queue_test_bench.h"

namespace vantorel::catalogkit {
namespace {

using testing::QueueBench;
using Options = VideoProcessingPipeline::Options;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Scene = VideoAsset::AIInsights::SceneSegment;

VideoAsset clipNamed(const std::string& name, const std::string& summary,
                     VideoAsset::Category category = VideoAsset::Category::bRoll) {
  // Starts from empty insights, so a test sets only the fields that decide its case. The path
  // under /footage is just a key for the store, and the random id keeps two clips apart even when
  // their names match.
  VideoAsset::AIInsights insights = VideoAsset::AIInsights::empty();
  insights.summary = summary;
  return VideoAsset(Uuid::random(), fileUrlFromPath("/footage/" + name), name, std::nullopt, {}, insights, category,
                    TimePoint{});
}

// Runs a runner on a worker while this thread plays the main thread.
template <typename F>
auto onWorker(QueueBench& bench, F work) {
  // The optional allows a result type without a default constructor. The work must not throw,
  // since an exception leaving a std::thread ends the process.
  std::optional<decltype(work())> result;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    result.emplace(work());
    done = true;
    // Gives runUntil a last task, so that it sees the flag even when the stage posted nothing.
    bench.main.post([] {});
  });
  bench.main.runUntil([&] { return done.load(); }, 20s);
  // Joining comes before result is read, so the worker's write is complete and visible here.
  // Reports still queued on main are then delivered, and callers can compare the observer's lines
  // at once.
  worker.join();
  bench.main.runPending();
  return std::move(*result);
}

// --- Folder plans

class ScriptedPlanner final : public FolderPlanning {
 public:
  // Counts the call before failing, so a test can tell a preparation that failed from one that was
  // never tried.
  void prepare(const Progress&, std::stop_token) override {
    ++prepared;
    if (prepFails) throw std::runtime_error("model missing");
  }
  std::optional<FolderPlan> plan(const std::string&, const VideoAsset::MediaMetadata&, const std::string& name,
                                 std::stop_token) override {
    // The name is recorded before any failure, so planned lists the clips that were asked about,
    // not those that got a plan.
    planned.push_back(name);
    if (onPlan) onPlan();
    if (name.starts_with("throws")) throw std::runtime_error("planner failed");
    // Only "Boats" is usable as a folder name: the others climb up, are empty or contain a
    // separator. The "nothing" answer has no usable part at all and sends the stage to the clip's
    // category.
    if (name.starts_with("odd")) return FolderPlan{{"..", "", "a/b", "Boats"}, std::nullopt};
    if (name.starts_with("nothing")) return FolderPlan{{"", "."}, std::nullopt};
    return FolderPlan{{"Travel", "Harbour"}, "boats everywhere"};
  }
  int prepared = 0;
  bool prepFails = false;
  std::function<void()> onPlan;
  std::vector<std::string> planned;
};

struct PlannerBench : QueueBench {
  std::shared_ptr<ScriptedPlanner> planner = std::make_shared<ScriptedPlanner>();
  PlannerBench() {
    VideoProcessingPipeline::Services services;
    services.insightService = describer;
    services.folderPlanner = planner;
    services.classifier = std::make_shared<VideoClassifier>();
    services.logger = log;
    services.mainExecutor = &main;
    pipeline = std::make_shared<VideoProcessingPipeline>(std::move(services));
  }
  // A total of 0 makes the stage count against the number of clips given, as in "(2/5)" for five
  // clips.
  std::vector<VideoAsset> plan(const std::vector<VideoAsset>& clips, std::int64_t total = 0) {
    return onWorker(*this, [&] {
      return pipeline->runFolderPlanStage(clips, *store, ProgressObserverAdapter(observer, &main), total, 0, 50, 66,
                                          {});
    });
  }
};

// One clip for each way a folder is chosen: already placed, planner failure, the user's own path,
// partly usable names and no usable name. When the planner gives nothing usable, the clip's
// category supplies the folder.
TEST(FolderPlanStageTest, ComponentsFallbacksAndCatalogPaths) {
  PlannerBench bench;
  VideoAsset placed = clipNamed("placed.mov", "x");
  // An empty list is not the same as no list: the clip counts as placed, so the planner is not
  // asked and the list stays empty.
  placed.insights.suggestedFolderComponents = std::vector<std::string>{};
  VideoAsset kept = clipNamed("kept.mov", "x");
  kept.catalogRelativePath = "My/Own";
  const std::vector<VideoAsset> out =
      bench.plan({placed, clipNamed("throws.mov", "x", VideoAsset::Category::interview), kept,
                  clipNamed("odd.mov", "x"), clipNamed("nothing.mov", "x", VideoAsset::Category::misc)});
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0].insights.suggestedFolderComponents, std::vector<std::string>{});  // untouched
  EXPECT_EQ(out[1].insights.suggestedFolderComponents, std::vector<std::string>{"Interview"});
  EXPECT_EQ(out[1].catalogRelativePath, "Interview");
  EXPECT_EQ(out[2].insights.suggestedFolderComponents, (std::vector<std::string>{"Travel", "Harbour"}));
  EXPECT_EQ(out[2].insights.folderRationale, "boats everywhere");
  // The plan is stored as a suggestion, but a catalog path that is already set is not replaced.
  EXPECT_EQ(out[2].catalogRelativePath, "My/Own");
  // Names that could leave the tree or split a level never enter the catalog path.
  EXPECT_EQ(out[3].insights.suggestedFolderComponents, std::vector<std::string>{"Boats"});
  EXPECT_EQ(out[3].catalogRelativePath, "Boats");
  EXPECT_EQ(out[4].insights.suggestedFolderComponents, std::vector<std::string>{"Miscellaneous"});
  EXPECT_EQ(bench.planner->planned, (std::vector<std::string>{"throws.mov", "kept.mov", "odd.mov", "nothing.mov"}));
  EXPECT_EQ(bench.store->assetForFilePath("/footage/kept.mov")->catalogRelativePath, "My/Own");
  // The placed clip makes no report of its own but still takes position 1. The second of five
  // stands at 50 + 16 * 2 / 5 = 56.4, and the fifth reaches 66.
  EXPECT_EQ(bench.observer->lines(),
            (std::vector<std::string>{"Organizing (2/5) [throws.mov] @56.4", "Organizing (3/5) [kept.mov] @59.6",
                                      "Organizing (4/5) [odd.mov] @62.8", "Organizing (5/5) [nothing.mov] @66.0"}));
}

TEST(FolderPlanStageTest, PreparationAndReports) {
  PlannerBench bench;
  VideoAsset a = clipNamed("a.mov", "x"), b = clipNamed("b.mov", "x"), d = clipNamed("d.mov", "x");
  // The loop goes over pointers so that it changes a, b and d themselves rather than copies.
  for (VideoAsset* c : {&a, &b, &d}) c->insights.suggestedFolderComponents = std::vector<std::string>{"Done"};
  bench.plan({a, b, clipNamed("c.mov", "x"), d});
  // Only c needs a plan, yet it is reported by its place in the list: 50 + 16 * 3 / 4 = 62.
  EXPECT_EQ(bench.observer->lines(), (std::vector<std::string>{"Organizing (3/4) [c.mov] @62.0"}));

  // With all clips placed, the planner is still prepared once, but there is no plan, no report and
  // no write to the store.
  PlannerBench all;
  all.plan({a, b});
  EXPECT_EQ(all.planner->prepared, 1);
  EXPECT_TRUE(all.planner->planned.empty());
  EXPECT_TRUE(all.observer->lines().empty());
  EXPECT_TRUE(all.store->allAssets().empty());

  // A failed preparation does not stop the stage. The planner is not asked about any clip, the
  // category gives the folder, and the reason goes to the log.
  PlannerBench failing;
  failing.planner->prepFails = true;
  const auto out = failing.plan({clipNamed("e.mov", "x", VideoAsset::Category::establishing)});
  EXPECT_EQ(out[0].insights.suggestedFolderComponents, std::vector<std::string>{"Establishing"});
  EXPECT_TRUE(failing.planner->planned.empty());
  EXPECT_TRUE(failing.log->contains("[Queue/folder] planner prep failed: model missing"));
}

TEST(FolderPlanStageTest, AStoppedRunPlacesNoFurtherClipAndLeavesTheirRowsPending) {
  PlannerBench bench;
  for (const char* name : {"a.mov", "b.mov"}) {
    VideoAsset clip = testing::makeClip(bench.path(name), "Boats at dawn");
    bench.store->upsert(clip);
  }
  QueueStageRunners runners = bench.runners();
  // The embedding step hands its clips back unchanged, so the outcome depends on the folder step
  // alone.
  runners.embeddingBatch = [](QueueRun&, const std::vector<VideoAsset>& clips, std::int64_t, std::int64_t, double, double) {
    return clips;
  };
  auto queue = ProcessingTaskQueue::create(runners);
  queue->enqueue(bench.files({"a.mov", "b.mov"}), bench.catalog);
  // The cancel arrives in the middle of the first plan. The planner ignores its token and still
  // answers, so a.mov is completed, while b.mov is never asked about and its row stays pending for
  // a later run.
  bench.planner->onPlan = [&] { queue->cancel(); };
  EXPECT_THROW(bench.run(*queue, bench.options()), CancellationError);
  EXPECT_EQ(bench.planner->planned, std::vector<std::string>{"a.mov"});
  EXPECT_EQ(bench.status("a.mov", "folder_plan"), "completed");
  EXPECT_EQ(bench.status("b.mov", "folder_plan"), "pending");
  EXPECT_FALSE(bench.store->assetForFilePath(bench.path("b.mov"))->insights.suggestedFolderComponents.has_value());
}

// --- Scenes

class FormattingDescriber final : public testing::QuietOnDeviceDescriber {
 public:
  std::shared_ptr<lm::ModelContainer> formatterContainer(std::stop_token) override {
    if (noContainer) throw std::runtime_error("no model");
    // A null container is a valid answer here; only the exception stands for a missing model.
    return nullptr;
  }
  std::optional<FormattedInsights> runFormatterPass(const std::string& source, const std::filesystem::path& url,
                                                    const std::shared_ptr<lm::ModelContainer>&, double duration,
                                                    std::stop_token) override {
    {
      // The lock covers the list alone and is released before the sleep, so a slow pass does not
      // hold back passes on other threads.
      std::lock_guard lock(mutex);
      passes.push_back(url.filename().string());
    }
    const std::string name = url.filename().string();
    if (name.starts_with("slow")) std::this_thread::sleep_for(50ms);
    if (name.starts_with("fails")) throw std::runtime_error("formatter failed");
    // A summary of spaces with no scenes is an answer that holds nothing, which the stage has to
    // treat like a failure.
    if (name.starts_with("blank")) return FormattedInsights{"   ", {}, std::nullopt};
    return FormattedInsights{"Formatted: " + source, {Scene{0, duration, "Scene", "From the formatter", {}, {}}},
                             std::nullopt};
  }
  bool noContainer = false;
  std::mutex mutex;
  std::vector<std::string> passes;
};

struct SceneBench : QueueBench {
  std::shared_ptr<FormattingDescriber> formatter = std::make_shared<FormattingDescriber>();
  SceneBench() {
    VideoProcessingPipeline::Services services;
    services.insightService = formatter;
    services.classifier = std::make_shared<VideoClassifier>();
    services.logger = log;
    services.mainExecutor = &main;
    pipeline = std::make_shared<VideoProcessingPipeline>(std::move(services));
  }
  std::vector<VideoAsset> scenes(const std::vector<VideoAsset>& clips, const Options& o, std::int64_t total = 0) {
    return onWorker(*this, [&] {
      return pipeline->runSceneStage(clips, *store, o, ProgressObserverAdapter(observer, &main), total, 0, 33, 50, {});
    });
  }
};

// Of ten clips, numbers 0, 1, 5 and 6 are eligible. The others already have scenes, carry the text
// of a failed description or have a blank summary, and they must come back unchanged. The first
// clip is slow, so results collected in order of completion could put it in the wrong place.
TEST(SceneStageTest, EligibleClipsGetScenesInInputOrder) {
  SceneBench bench;
  std::vector<VideoAsset> clips;
  for (int i = 0; i < 10; ++i) {
    VideoAsset c = clipNamed((i == 0 ? "slow" : "c") + std::to_string(i) + ".mov", "");
    switch (i % 5) {
      case 0: c.insights.rawDescription = "Boats leave"; break;  // eligible
      case 1: c.insights.summary = "A summary only"; break;      // eligible: no raw description
      case 2: c.insights.scenes = {Scene{0, 5, "Had", "one", {}, {}}}; c.insights.summary = "x"; break;
      case 3: c.insights.summary = "Video file x could not be described automatically."; break;
      case 4: c.insights.summary = " \n "; break;
    }
    c.insights.tags = {"old-tag"};
    c.insights.embedding = {0.5f};
    clips.push_back(c);
  }
  const std::vector<VideoAsset> out = bench.scenes(clips, bench.options());
  ASSERT_EQ(out.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out[i].id(), clips[i].id());
    const bool eligible = i % 5 == 0 || i % 5 == 1;
    EXPECT_EQ(out[i].insights.summary.starts_with("Formatted: "), eligible);
    if (eligible) {
      // Tags are worked out again from the new summary, so "old-tag" does not survive, unlike the
      // embedding.
      EXPECT_EQ(out[i].insights.tags, MLXDescriptionService::heuristicTags(out[i].metadata, out[i].insights.summary));
      EXPECT_EQ(out[i].insights.embedding, std::vector<float>{0.5f});  // other fields kept
    } else {
      EXPECT_EQ(out[i].insights, clips[i].insights);
    }
  }
  EXPECT_EQ(bench.formatter->passes.size(), 4u);
  const auto lines = bench.observer->lines();
  std::vector<std::string> stages;
  for (const std::string& l : lines) {
    if (l.starts_with("Scene extraction")) stages.push_back(l);
  }
  // Only eligible clips count in the total here. Each adds 17 / 4 = 4.25 to 33: the first stands
  // at 37.25 and the third at 45.75, exact ties that are printed with the even digit, 37.2 and
  // 45.8.
  EXPECT_EQ(stages, (std::vector<std::string>{"Scene extraction (1/4) @37.2", "Scene extraction (2/4) @41.5",
                                              "Scene extraction (3/4) @45.8", "Scene extraction (4/4) @50.0"}));
  // Clips that were passed through are not written to the store.
  EXPECT_EQ(bench.store->allAssets().size(), 4u);
}

// When the formatter fails, the raw description is tried as JSON, even inside a code fence, and
// gives the summary and the scenes. Plain prose becomes the summary and a single scene. A blank
// formatter answer is logged with the raw text.
TEST(SceneStageTest, TheChainWhenTheFormatterGivesNothing) {
  SceneBench bench;
  VideoAsset fenced = clipNamed("fails-fenced.mov", "");
  fenced.insights.rawDescription =
      "```json\n{\"summary\": \"Gulls over the quay\", \"segments\": [{\"start_seconds\": 0, \"end_seconds\": 3, "
      "\"title\": \"Gulls\", \"description\": \"Birds\"}]}\n```";
  VideoAsset plain = clipNamed("fails-plain.mov", "");
  plain.insights.rawDescription = "Just some prose about a harbour";
  VideoAsset blank = clipNamed("blank.mov", "");
  // 600 characters exceed what the log keeps: the expected entry has the first 500 followed by an
  // ellipsis.
  blank.insights.rawDescription = std::string(600, 'w');
  const std::vector<VideoAsset> out = bench.scenes({fenced, plain, blank}, bench.options());
  EXPECT_EQ(out[0].insights.summary, "Gulls over the quay");
  ASSERT_EQ(out[0].insights.scenes.size(), 1u);
  EXPECT_EQ(out[0].insights.scenes[0].title, "Gulls");
  EXPECT_EQ(out[1].insights.summary, "Just some prose about a harbour");
  // The clip's metadata was left at its defaults, and the expected scene is built with a length of
  // 5.0.
  EXPECT_EQ(out[1].insights.scenes, MLXDescriptionService::singleSceneFallback("Just some prose about a harbour", 5.0));
  EXPECT_TRUE(bench.log->contains("[Description] Empty summary for chunk/clip\n[Description] Raw model output:\n"
                                  "[Description] " + std::string(500, 'w') + "\u2026"));
}

TEST(SceneStageTest, NothingStartsOnceTheRunIsCancelledOrWithoutTheModel) {
  SceneBench bench;
  auto control = std::make_shared<ProcessingControl>();
  // The control is cancelled before the stage starts. The stage does not throw in that case: it
  // returns the clips as they came, without a report or a formatter pass.
  control->cancel();
  Options options = bench.options();
  options.control = control;
  VideoAsset clip = clipNamed("a.mov", "A summary");
  EXPECT_EQ(bench.scenes({clip}, options)[0].insights, clip.insights);
  EXPECT_TRUE(bench.observer->lines().empty());
  EXPECT_TRUE(bench.formatter->passes.empty());

  SceneBench noModel;
  noModel.formatter->noContainer = true;
  EXPECT_EQ(noModel.scenes({clip}, noModel.options())[0].insights, clip.insights);
  // Unlike a cancelled run, a run without the model still reports the clip, so the bar reaches the
  // end of the stage's slice.
  EXPECT_EQ(noModel.observer->lines(), (std::vector<std::string>{"Scene extraction (1/1) @50.0"}));
}

// --- Embeddings

class Embedder : public InsightGenerating, public EmbeddingGenerating, public DocumentEmbedding {
 public:
  // The value marks the vectors this service makes, which lets a test read from a stored vector
  // who produced it. The cloud flag is what the pipeline sees through isCloudEmbedding.
  explicit Embedder(bool cloud, float value) : cloud_(cloud), value_(value) {}
  void warmUp() override {}
  VideoAsset::AIInsights generateInsights(const std::filesystem::path&, const VideoAsset::MediaMetadata&,
                                          std::stop_token) override {
    return {};
  }
  std::vector<float> embedDocument(const std::string& text, std::stop_token) override {
    std::lock_guard lock(mutex);
    texts.push_back(text);
    return {value_};
  }
  bool isCloudEmbedding() const override { return cloud_; }
  std::vector<float> generateDocumentEmbedding(const std::string& text, std::stop_token stop) override {
    // Both request methods go through embedDocument, so texts holds each request whichever
    // interface it came through.
    return embedDocument(text, stop);
  }
  std::vector<float> generateEmbedding(const std::string& text, std::stop_token stop) override {
    return embedDocument(text, stop);
  }
  std::mutex mutex;
  std::vector<std::string> texts;

 private:
  bool cloud_;
  float value_;
};

class SwappingDescriber final : public testing::QuietOnDeviceDescriber {
 public:
  void unloadVisionModel() override { calls.push_back("unloadVision"); }
  void warmUpEmbedder() override { calls.push_back("warmUpEmbedder"); }
  void unloadEmbedder() override { calls.push_back("unloadEmbedder"); }
  // Kept in call order, because the order of unloading one model and loading the other is what the
  // test checks.
  std::vector<std::string> calls;
};

struct EmbeddingBench : QueueBench {
  std::shared_ptr<Embedder> primary;
  std::shared_ptr<Embedder> secondary = std::make_shared<Embedder>(false, 2.0f);
  std::shared_ptr<SwappingDescriber> swapper = std::make_shared<SwappingDescriber>();
  EmbeddingBench(bool cloudPrimary, bool onDevice) : primary(std::make_shared<Embedder>(cloudPrimary, 1.0f)) {
    VideoProcessingPipeline::Services services;
    // The cast gives both branches one type; shared pointers to two unrelated classes have no
    // common type of their own.
    services.insightService = onDevice ? std::shared_ptr<InsightGenerating>(swapper) : primary;
    services.embeddingService = primary;
    services.secondaryEmbeddingService = secondary;
    services.classifier = std::make_shared<VideoClassifier>();
    services.logger = log;
    services.mainExecutor = &main;
    pipeline = std::make_shared<VideoProcessingPipeline>(std::move(services));
  }
  std::vector<VideoAsset> embed(const std::vector<VideoAsset>& clips) {
    return onWorker(*this, [&] {
      return pipeline->runEmbeddingStage(clips, *store, options(), ProgressObserverAdapter(observer, &main), 0, 0, 66, 100,
                                         {});
    });
  }
};

// A cloud service as primary fills the cloud fields with its 1.0, and the secondary adds 2.0 as
// the clip's other vector; scenes get only the primary's. A primary that is not a cloud service
// fills the plain fields, and the secondary is not asked. With the on-device describer, the vision
// model is unloaded before the embedder is warmed up, and the embedder is unloaded at the end.
TEST(EmbeddingStageTest, TargetsByServiceKind) {
  struct Row {
    bool cloudPrimary, onDevice;
    std::vector<float> clipEmbedding, clipCloud, sceneEmbedding, sceneCloud;
    std::vector<std::string> swaps;
  };
  const Row rows[] = {
      {true, false, {2.0f}, {1.0f}, {}, {1.0f}, {}},
      {false, true, {1.0f}, {}, {1.0f}, {}, {"unloadVision", "warmUpEmbedder", "unloadEmbedder"}},
  };
  for (const Row& row : rows) {
    EmbeddingBench bench(row.cloudPrimary, row.onDevice);
    VideoAsset clip = clipNamed("a.mov", "  Boats at dawn \n");
    clip.insights.scenes = {Scene{0, 5, "Wide", "Boats leave", std::nullopt, std::nullopt},
                            Scene{5, 9, "", "", std::nullopt, std::nullopt}};
    const auto out = bench.embed({clip});
    EXPECT_EQ(out[0].insights.embedding, row.clipEmbedding);
    EXPECT_EQ(out[0].insights.cloudEmbedding, row.clipCloud);
    // value_or turns a missing vector into an empty one, so {} in a row means that none was made.
    EXPECT_EQ(out[0].insights.scenes[0].embedding.value_or(std::vector<float>{}), row.sceneEmbedding);
    EXPECT_EQ(out[0].insights.scenes[0].cloudEmbedding.value_or(std::vector<float>{}), row.sceneCloud);
    // The second scene has neither title nor description, so there is no text to embed and both
    // fields stay unset.
    EXPECT_FALSE(out[0].insights.scenes[1].embedding || out[0].insights.scenes[1].cloudEmbedding);
    // The summary is trimmed before it is sent, and a scene is sent as its title and description
    // joined by a dash.
    EXPECT_EQ(bench.primary->texts, (std::vector<std::string>{"Boats at dawn", "Wide \u2014 Boats leave"}));
    EXPECT_EQ(bench.secondary->texts, row.cloudPrimary ? std::vector<std::string>{"Boats at dawn"}
                                                       : std::vector<std::string>{});
    EXPECT_EQ(bench.swapper->calls, row.swaps);
    EXPECT_EQ(bench.store->assetForFilePath("/footage/a.mov")->insights.embedding, row.clipEmbedding);
  }
}

// The clip and its scene already have the vectors this service would make. Each clip is reported
// all the same, at 66 + 34 / 2 = 83 and then 100, so the bar advances without any work; the folder
// stage, by contrast, stays silent about clips it skips.
TEST(EmbeddingStageTest, NothingMissingMeansNoRequestAndNoWrite) {
  EmbeddingBench bench(false, false);
  VideoAsset clip = clipNamed("a.mov", "Boats");
  clip.insights.embedding = {0.1f};
  clip.insights.scenes = {Scene{0, 5, "Wide", "Boats", std::vector<float>{0.2f}, std::nullopt}};
  VideoAsset second = clip;
  second.url = fileUrlFromPath("/footage/b.mov");
  bench.embed({clip, second});
  EXPECT_TRUE(bench.primary->texts.empty());
  EXPECT_TRUE(bench.store->allAssets().empty());
  EXPECT_EQ(bench.observer->lines(), (std::vector<std::string>{"Indexing (1/2) [a.mov] @83.0",
                                                               "Indexing (2/2) [b.mov] @100.0"}));
}

// Stored preview paths may come from another device: the scene and embedding runners show only
// files inside the previews folder, as every other join of a stored path does.
TEST(StageRunnerFramesTest, OnlyPreviewsInsideThePreviewsFolderAreShown) {
  // Works on the base bench and takes the stage as a function, so both stages face the same seven
  // stored paths. The bench must be fresh, since its folder is filled here and its observer's
  // lines are read afterwards.
  auto framesShown = [](QueueBench& bench, const std::function<void(const VideoAsset&)>& runStage) {
    const fs::path previews = bench.folder.path() / "Previews";
    fs::create_directories(previews / "B-Roll");
    std::ofstream(previews / "B-Roll" / "a-0.jpg") << "jpeg";
    std::ofstream(bench.folder.path() / "outside.jpg") << "jpeg";
    fs::create_symlink(bench.folder.path() / "outside.jpg", previews / "B-Roll" / "link.jpg");
    // Out of the folder and back in: what it reaches depends on the folders outside.
    fs::create_directory_symlink(bench.folder.path(), previews / "up");
    VideoAsset clip = clipNamed("a.mov", "Boats at dawn");
    // The raw description makes the clip eligible for the scene stage, while its summary gives the
    // embedding stage something to embed.
    clip.insights.rawDescription = "Boats at dawn";
    // Only the first path counts. The rest climb out, are absolute, follow a link to a file
    // outside, name a missing file, reach the right file by way of a link that leaves the folder,
    // or name a folder instead of a file.
    clip.insights.previewImagePaths = {"B-Roll/a-0.jpg", "../outside.jpg", (bench.folder.path() / "outside.jpg").string(),
                                       "B-Roll/link.jpg", "B-Roll/missing.jpg", "up/Previews/B-Roll/a-0.jpg",
                                       "B-Roll"};
    runStage(clip);
    std::vector<std::string> frames;
    for (const std::string& line : bench.observer->lines()) {
      if (line.starts_with("frames ")) frames.push_back(line);
    }
    return frames;
  };
  // One line with a count of 1 also shows that the refused paths do not keep the good one from
  // being shown.
  const std::vector<std::string> one = {"frames a.mov 1"};
  SceneBench scenes;
  EXPECT_EQ(framesShown(scenes, [&](const VideoAsset& clip) { scenes.scenes({clip}, scenes.options()); }), one);
  EmbeddingBench embeddings(false, false);
  EXPECT_EQ(framesShown(embeddings, [&](const VideoAsset& clip) { embeddings.embed({clip}); }), one);
}

// A whole queue run over the real embedding runner, in both modes: the bar only moves forward.
TEST(EmbeddingStageTest, ARunsPercentageNeverGoesBack) {
  for (const bool combined : {true, false}) {
    SCOPED_TRACE(combined ? "combined" : "separate");
    EmbeddingBench bench(false, true);
    bench.answer = [](VideoAsset clip) {
      clip.insights.summary = "Boats at dawn";
      clip.insights.rawDescription = "raw";
      // The scene has no vector yet, so the embedding stage has two texts for each clip.
      clip.insights.scenes = {Scene{0, 5, "Wide", "Boats", std::nullopt, std::nullopt}};
      return clip;
    };
    QueueStageRunners runners = bench.runners();
    auto unchanged = [](QueueRun&, const std::vector<VideoAsset>& clips, std::int64_t, std::int64_t, double,
                        double) { return clips; };
    // The scene and folder steps pass their clips through, while the embedding step keeps the
    // bench's own runner.
    runners.sceneBatch = unchanged;
    runners.folderPlanBatch = unchanged;
    auto queue = ProcessingTaskQueue::create(runners);
    queue->enqueue(bench.files({"a.mov", "b.mov", "c.mov"}), bench.catalog);
    bench.run(*queue, bench.options(combined));
    std::vector<std::pair<double, std::string>> reports;
    for (const std::string& line : bench.observer->lines()) {
      // The last " @" is searched for, so the same characters earlier in a line could not be taken
      // for the percentage. Lines without one carry no percentage and are left out.
      const auto at = line.rfind(" @");
      if (at != std::string::npos) reports.emplace_back(std::stod(line.substr(at + 2)), line);
    }
    ASSERT_FALSE(reports.empty());
    for (std::size_t i = 1; i < reports.size(); ++i) {
      // Equal neighbours are allowed: the bar may stand still between two reports, but not fall.
      EXPECT_GE(reports[i].first, reports[i - 1].first) << reports[i - 1].second << " then " << reports[i].second;
    }
    EXPECT_TRUE(bench.observer->contains("Indexing (3/3) [c.mov] @100.0"));
    EXPECT_EQ(bench.primary->texts.size(), 6u) << "three summaries and three scenes were embedded";
  }
}

// --- Run records

TEST(PerformanceSummaryTest, DurationsAndLines) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<double, const char*> durations[] = {
      {59.4, "59s"}, {59.5, "01m 00s"}, {3599.5, "01h 00m 00s"}, {5, "05s"}, {360000, "100h 00m 00s"},
      {inf, "--"},   {std::nan(""), "--"}};
  for (const auto& [seconds, text] : durations) EXPECT_EQ(PerformanceSummary::durationText(seconds), text) << seconds;

  // In the first row five clips in 60 s give 5.00 per minute, and the cached count, 5 - 7, is held
  // at 0. With no clip processed, the line speaks of a finished scan instead. A time of 0 or
  // infinity gives a rate of 0.00 rather than a division by zero or a meaningless number.
  const std::pair<PerformanceSummary, const char*> lines[] = {
      {{8, 5, 7, 60}, "[Performance] Processed 5/8 clip(s) (new 7, cached 0) in 01m 00s \u2014 5.00 clip(s)/min."},
      {{12, 0, 0, 5}, "[Performance] Finished scan (discovered 12 clip(s)) in 05s."},
      {{3, 3, 1, 0}, "[Performance] Processed 3/3 clip(s) (new 1, cached 2) in 00s \u2014 0.00 clip(s)/min."},
      {{3, 3, 1, inf}, "[Performance] Processed 3/3 clip(s) (new 1, cached 2) in -- \u2014 0.00 clip(s)/min."},
  };
  for (const auto& [summary, text] : lines) EXPECT_EQ(summary.logLine(), text);
}

// Trimmed tags are joined with ", " for as long as the line stays within 80 characters. 50 + 2 +
// 40 = 92 is too long, and the line ends there: "short" is not tried, although it would fit. A
// first tag that is too long by itself is cut to 80, and blank tags count as none. The accented
// row holds 39 + 2 + 39 = 80 characters, so a limit counted in bytes would wrongly shorten it.
TEST(PerformanceSummaryTest, TagLines) {
  const std::string fifty(50, 'a'), forty(40, 'b'), eighty(80, 'c'), hundred(100, 'd');
  const std::pair<std::vector<std::string>, std::optional<std::string>> rows[] = {
      {{fifty, forty, "short"}, fifty},
      {{hundred}, std::string(80, 'd')},
      {{" ", "\n"}, std::nullopt},
      {{}, std::nullopt},
      {{eighty, "x"}, eighty},
      {{" boats ", "", "gulls"}, "boats, gulls"},
      {{std::string(39, 'e'), "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
                              "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
                              "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"},
       std::string(39, 'e') + ", " +
           "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
           "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
           "\u00e9\u00e9\u00e9\u00e9\u00e9"},  // 80 characters, more bytes
  };
  for (const auto& [tags, line] : rows) {
    VideoAsset clip = clipNamed("a.mov", "x");
    clip.insights.tags = tags;
    EXPECT_EQ(VideoProcessingPipeline::tagLine(clip), line);
  }
}

TEST(PerformanceSummaryTest, ProcessedAssetReports) {
  VideoAsset clip = clipNamed("a b.mov", "Boats");
  clip.insights.tags = {"harbour", " dawn "};
  clip.metadata.duration = 12.5;
  const std::optional<std::string> text = VideoProcessingPipeline::processedAssetReport(clip);
  ASSERT_TRUE(text.has_value());
  const nlohmann::json report = nlohmann::json::parse(*text);
  std::vector<std::string> keys;
  for (const auto& item : report.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"category", "insights", "metadata", "tagLine", "url"}));
  // The parsed object sorts its keys by itself, so the check above says nothing about the written
  // order; this one looks at the text.
  EXPECT_LT(text->find("\"category\""), text->find("\"url\""));  // sorted in the text too
  // The URL is written as a plain path, with the space left unescaped.
  EXPECT_EQ(report["url"], "/footage/a b.mov");
  EXPECT_EQ(report["category"], "B-Roll");
  EXPECT_EQ(report["tagLine"], "harbour, dawn");

  clip.insights.tags.clear();
  // With no tags the key is left out altogether, not written as null or an empty string.
  EXPECT_FALSE(nlohmann::json::parse(*VideoProcessingPipeline::processedAssetReport(clip)).contains("tagLine"));
  // JSON has no form for infinity or NaN, so one such number means no report at all. The same
  // holds for a single bad entry deep inside an embedding, as the last case shows.
  for (const double bad : {std::numeric_limits<double>::infinity(), std::nan("")}) {
    VideoAsset broken = clip;
    broken.metadata.duration = bad;
    EXPECT_FALSE(VideoProcessingPipeline::processedAssetReport(broken).has_value());
  }
  VideoAsset badVector = clip;
  badVector.insights.embedding = {1.0f, std::numeric_limits<float>::quiet_NaN()};
  EXPECT_FALSE(VideoProcessingPipeline::processedAssetReport(badVector).has_value());
}

}  // namespace
}  // namespace vantorel::catalogkit
