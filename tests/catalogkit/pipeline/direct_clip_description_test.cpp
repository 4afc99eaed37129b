/*
 * Runs single clips through the pipeline's two direct paths, the insight service and the vision
 * pass alone, and then through the entry points that process a folder or a list. Table rows each
 * get a fresh Bench, so files, log lines and call counts do not carry over between them. A clip
 * that fails gives an empty result and a log line, while a cancellation is thrown to the caller.
 * After each direct run of the tables and after the cancellation, the batch log must hold no
 * queued clip.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "catalogkit/pipeline/batch_logger.h"
#include "catalogkit/pipeline/processing_control.h"
#include "catalogkit/pipeline/processing_errors.h"
#include "direct_run_bench.h"
#include "platform/concurrency/cancellation_error.h"

namespace vantorel::catalogkit {
namespace {

using namespace testing;
using Level = Logger::Level;

// Adds both size classes, so a leftover entry is found whichever class the clip was logged under.
std::size_t queued(const VideoProcessingPipeline& pipeline) {
  return pipeline.batchLogger().count(BatchLogger::SizeClass::small) +
         pipeline.batchLogger().count(BatchLogger::SizeClass::large);
}

TEST(DirectClipDescriptionTest, ThroughTheInsightService) {
  struct Row {
    const char* name;
    std::string clip;  // made with the ffmpeg program unless it ends in ".txt.mp4"
    // Both the number of frames asked for and, in rows marked "*", the exact number of preview
    // paths expected.
    std::int64_t previewFrames;
    bool previewsRoot;
    bool described;
    std::string category;         // raw value; "" the classifier's verdict
    std::string previews;         // "=" the service's own, "*" fresh ones in the category's folder
    std::string warning;          // a warning line that begins so, or ""
    std::string error;            // an error line that begins so, or ""
    std::string also;             // and holds this
  };
  // In the two failing rows the category and preview cells are not read, because the loop moves on
  // once the result is found empty. Expected lines stop at "duration=" since the measured value
  // depends on the generated clip; the text after it is matched separately.
  const Row rows[] = {
      {"service category wins", "interview.mp4", 2, true, true, "Interview", "*", "", "", ""},
      {"classifier when the service has none", "walk.mp4", 2, true, true, "", "*", "", "", ""},
      {"no previews with count 0", "count0.mp4", 0, true, true, "", "=", "", "", ""},
      {"no previews without a root", "noroot.mp4", 2, false, true, "", "=", "", "", ""},
      {"blank summary is a warning", "blank.mp4", 1, true, true, "", "*",
       "[Description] Empty summary for blank.mp4\n[Description] metadata: duration=", "",
       "s fps=25.0 res=320.0x240.0\n[Description] previewsUsed: [\"/"},
      {"metadata failure", "notes.txt.mp4", 2, true, false, "", "", "",
       "Failed to process notes.txt.mp4: Unable to load media asset for ", "[metadata=unavailable]"},
      {"insight failure", "fail.mp4", 2, true, false, "", "", "", "Failed to process fail.mp4: the model gave up [duration=",
       " fps=25.0 resolution=320.0x240.0]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bench bench;
    const fs::path clip = bench.footage / row.clip;
    // Plain text under an .mp4 name gives a file that exists but whose metadata cannot be loaded.
    if (row.clip.ends_with(".txt.mp4")) std::ofstream(clip) << "not a movie";
    else bench.clip(row.clip);
    const std::optional<fs::path> root = row.previewsRoot ? std::optional<fs::path>(bench.previews) : std::nullopt;
    const std::optional<ProcessingResult> result = bench.pipeline->processClip(
        clip, bench.footage, root, bench.options(row.previewFrames), &bench.pipeline->batchLogger(),
        BatchLogger::SizeClass::small);
    EXPECT_EQ(queued(*bench.pipeline), 0u);
    // The queue line is required even when the service fails later. Only the clip with unreadable
    // metadata is excused from it.
    EXPECT_TRUE(bench.log->contains("[Batch][small] 1 file(s) queued before LLM:") || row.clip == "notes.txt.mp4");
    // Matches the start of a message at one given level, so the right text logged at another level
    // does not count.
    const auto has = [&](Level level, const std::string& prefix) {
      for (const std::string& line : bench.logged(level)) {
        if (line.starts_with(prefix)) return true;
      }
      return false;
    };
    if (!row.warning.empty()) {
      EXPECT_TRUE(has(Level::warning, row.warning)) << ::testing::PrintToString(bench.log->texts());
    }
    if (!row.error.empty()) {
      EXPECT_TRUE(has(Level::error, row.error)) << ::testing::PrintToString(bench.log->texts());
    }
    if (row.error.empty()) {
      EXPECT_TRUE(bench.logged(Level::error).empty());
    }
    if (!row.also.empty()) {
      EXPECT_TRUE(bench.log->contains(row.also));
    }
    // Stops the whole test on a mismatch, since the checks below read the result.
    ASSERT_EQ(result.has_value(), row.described);
    if (!result) continue;
    const VideoAsset& asset = result->asset;
    EXPECT_TRUE(result->isNew);
    if (row.category.empty()) {
      // With no category from the service, the verdict is worked out again from the finished asset
      // and must agree with what the pipeline stored.
      EXPECT_EQ(asset.category, VideoClassifier().classify(asset));
    } else {
      EXPECT_EQ(toRaw(asset.category), row.category);
    }
    // The clip lies directly in the footage folder, so its relative path is just the file name.
    EXPECT_EQ(asset.relativePath, row.clip);
    EXPECT_FALSE(asset.catalogRelativePath);
    const std::vector<std::string>& previews = asset.insights.previewImagePaths;
    // The service's own path must come through unchanged, and the previews folder must not even be
    // created, including in the row that passes a root but asks for 0 frames.
    if (row.previews == "=") {
      EXPECT_EQ(previews, (std::vector<std::string>{"service/own.jpg"}));
      EXPECT_FALSE(fs::exists(bench.previews));
      continue;
    }
    ASSERT_EQ(previews.size(), static_cast<std::size_t>(row.previewFrames));
    const std::string folder = std::string(toRaw(asset.category)) + "/";
    for (const std::string& p : previews) {
      // In the category's folder, named by the clip's id in upper case.
      EXPECT_TRUE(p.starts_with(folder)) << p;
      EXPECT_NE(p.find(asset.id().toString() + "_frame"), std::string::npos) << p;
      // Stored paths are relative to the previews root, so they are joined to it before looking on
      // disk.
      EXPECT_TRUE(fs::exists(bench.previews / p));
    }
  }
}

// Paused while the service describes, cancelled before the clip is built: a cancellation, no
// failure line, no batch-log entry left.
TEST(DirectClipDescriptionTest, CancelAfterTheInsightsLeavesNothingBehind) {
  Bench bench;
  const fs::path clip = bench.clip("paused.mp4");
  auto control = std::make_shared<ProcessingControl>();
  Options o = bench.options(2);
  o.control = control;
  std::thread canceller;
  // Runs inside the service call. The pause is set first, so the run stops at its next gate; a
  // second thread is needed to cancel because the run's own thread is blocked there. Waiting for a
  // held count above 0 makes sure the cancellation meets a paused run and not one still
  // describing.
  bench.insights->during = [&](const std::string&) {
    control->pause();
    canceller = std::thread([&] {
      while (control->heldCount() == 0) std::this_thread::sleep_for(1ms);
      control->cancel();
    });
  };
  EXPECT_THROW(bench.pipeline->processClip(clip, bench.footage, bench.previews, o, &bench.pipeline->batchLogger(),
                                           BatchLogger::SizeClass::large),
               CancellationError);
  canceller.join();
  EXPECT_EQ(queued(*bench.pipeline), 0u);
  EXPECT_FALSE(bench.log->contains("Failed to process"));
  // Two preview frames were asked for, so 0 sampler calls show that the cancellation took effect
  // before the preview step.
  EXPECT_EQ(bench.sampler->calls, 0);
}

// A file the process may not read: the failure line is a warning. Root reads everything, so the
// clip is tried in a child that has given up root.
TEST(DirectClipDescriptionTest, UnreadableFileFailsAtWarningLevel) {
  Bench bench;
  const fs::path clip = bench.clip("locked.mp4");
  // The folders must stay open to other users, because the child may run under another user id.
  // The failure then comes from the clip's own mode and not from the path to it.
  for (const fs::path& dir : {bench.folder.path(), bench.footage}) ::chmod(dir.c_str(), 0755);
  ::chmod(clip.c_str(), 0);
  // The child has its own copy of the log and of the test state, so it sends what it logged back
  // through a pipe and the parent does the checking.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    // The group is changed first, since a process that has given up root may no longer change it.
    // Without root the step is skipped, as the file mode alone blocks the read. Each failing step
    // has its own exit code, and _exit keeps the child from running destructors and exit handlers
    // copied from the parent.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(5);
    std::string report;
    try {
      const auto result = bench.pipeline->processClip(clip, bench.footage, std::nullopt, bench.options(), nullptr,
                                                      std::nullopt);
      // A clip that was described after all puts this word at the front, so the parent's check for
      // a leading "W " fails.
      report = result ? "described" : "";
      // Warnings come before errors, each message marked with its level.
      for (const std::string& w : bench.logged(Level::warning)) report += "W " + w + "\n";
      for (const std::string& e : bench.logged(Level::error)) report += "E " + e + "\n";
    } catch (...) {
      _exit(2);
    }
    if (write(fds[1], report.data(), report.size()) != static_cast<ssize_t>(report.size())) _exit(3);
    _exit(0);
  }
  // The parent must close its copy of the write end, or read would never report the end of the
  // data.
  close(fds[1]);
  std::string report;
  char buffer[512];
  // Reads to the end before waiting for the child. The other way round, a report larger than the
  // pipe's buffer would leave both processes waiting for each other.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(report.starts_with("W Failed to process locked.mp4: ")) << report;
  EXPECT_NE(report.find("[metadata=unavailable]"), std::string::npos) << report;
  // An error after a warning would show as a line starting with "E ". One without any warning
  // before it would already fail the check for the leading "W ".
  EXPECT_EQ(report.find("\nE "), std::string::npos) << report;
}

TEST(DirectClipDescriptionTest, PermissionWordsAndCodeMakeAWarning) {
  // The words are matched regardless of case: "PERMISSION" and "Load Video" both count, while an
  // ordinary decoder message does not.
  EXPECT_TRUE(VideoProcessingPipeline::isPermissionFailure(std::runtime_error("No PERMISSION to read")));
  EXPECT_TRUE(VideoProcessingPipeline::isPermissionFailure(std::runtime_error("Unable to Load Video x")));
  EXPECT_FALSE(VideoProcessingPipeline::isPermissionFailure(std::runtime_error("decoder error")));
  // Only the duration is set, which shows how gaps are printed: the frame rate as 0.0 and the
  // resolution as nil.
  VideoAsset::MediaMetadata noResolution;
  noResolution.duration = 2.5;
  EXPECT_EQ(VideoProcessingPipeline::clipFailureLine("boom", "/a/b.mov", noResolution),
            "Failed to process b.mov: boom [duration=2.5 fps=0.0 resolution=nil]");
  // The summary text has its own format, with "2.5s" and "res=" where the failure line has "2.5"
  // and "resolution=". Empty lists print as [] and entries are quoted.
  EXPECT_EQ(VideoProcessingPipeline::emptySummaryText("/a/b.mov", noResolution, {}, {"x", "y"}),
            "[Description] Empty summary for b.mov\n[Description] metadata: duration=2.5s fps=0.0 res=nil\n"
            "[Description] previewsUsed: []\n[Description] tags: [\"x\", \"y\"]");
}

TEST(DirectClipDescriptionTest, ByTheVisionPassAlone) {
  struct Row {
    const char* name;
    std::string clip;
    // The first flag adds a cache entry for the clip, the third tells the pipeline that previews
    // were made beforehand, and the last makes the sampler fail.
    bool cached, previewsRoot, preGenerated, samplerFails;
    bool described;
    std::string raw;                       // expected raw description
    // A path starting with "<root>" stands for an absolute one under the bench's previews folder
    // and is filled in before the comparison.
    std::vector<std::string> previews;     // "*" : fresh frames in the category folder
    std::string warning, error;
  };
  // The rows fix the order of preview sources: a cache entry first, then the frames of the vision
  // pass, then fresh frames from the sampler. The fallback is skipped when previews were
  // pre-generated, so "plain.mp4" ends with none. An empty description still counts as described,
  // and a failing sampler costs only the previews, whereas a failing pass loses the clip.
  const Row rows[] = {
      {"solid frames", "solid.mp4", false, true, true, false, true, "", {}, "", ""},
      {"no usable media", "nomedia.mp4", false, true, true, false, true, "", {}, "", ""},
      {"cache wins", "framed-cached.mp4", true, true, false, false, true, "vision text of framed-cached.mp4",
       {"B-Roll/cached.jpg"}, "", ""},
      {"pass previews made relative", "framed.mp4", false, true, false, false, true, "vision text of framed.mp4",
       {"B-Roll/f1.jpg", "B-Roll/f2.jpg"}, "", ""},
      {"pass previews kept without a root", "framed-noroot.mp4", false, false, false, false, true,
       "vision text of framed-noroot.mp4", {"<root>/B-Roll/f1.jpg", "<root>/B-Roll/f2.jpg"}, "", ""},
      {"pre-generated and nothing cached", "plain.mp4", false, true, true, false, true, "vision text of plain.mp4", {},
       "", ""},
      {"fallback previews", "fresh.mp4", false, true, false, false, true, "vision text of fresh.mp4", {"*"}, "", ""},
      {"fallback failure is tolerated", "sampler.mp4", false, true, false, true, true, "vision text of sampler.mp4", {},
       "Fallback preview generation failed for sampler.mp4: disk full \u2014 VLM result preserved without preview images",
       ""},
      {"vision pass fails", "passfail.mp4", false, true, false, false, false, "", {}, "",
       "Failed to process passfail.mp4: generation failed [duration="},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bench bench(/*onDevice=*/true);
    const fs::path clip = bench.clip(row.clip);
    // An entry for another clip is present in every row, so a lookup that ignored the clip's path
    // would show up as "x.jpg".
    VideoProcessingPipeline::PreviewCache cache{{"/elsewhere.mp4", {"x.jpg"}}};
    if (row.cached) cache[clip.string()] = {"B-Roll/cached.jpg"};
    bench.sampler->fail = row.samplerFails;
    Options o = bench.options(2);
    o.previewsPreGenerated = row.preGenerated;
    const auto root = row.previewsRoot ? std::optional<fs::path>(bench.previews) : std::nullopt;
    const std::optional<ProcessingResult> result =
        bench.pipeline->processClipVisionOnly(clip, bench.footage, root, o, &bench.pipeline->batchLogger(),
                                              BatchLogger::SizeClass::large, *bench.vision, cache);
    EXPECT_EQ(queued(*bench.pipeline), 0u);
    const auto logs = [&](Level level, const std::string& prefix) {
      for (const std::string& line : bench.logged(level)) {
        if (line.starts_with(prefix)) return true;
      }
      return false;
    };
    if (!row.warning.empty()) {
      EXPECT_TRUE(logs(Level::warning, row.warning)) << ::testing::PrintToString(bench.log->texts());
    }
    if (!row.error.empty()) {
      EXPECT_TRUE(logs(Level::error, row.error)) << ::testing::PrintToString(bench.log->texts());
    }
    // Searches all levels, so the tolerated sampler failure may log its own warning but no line
    // saying that the clip failed.
    if (row.error.empty()) {
      EXPECT_FALSE(bench.log->contains("Failed to process"));
    }
    ASSERT_EQ(result.has_value(), row.described);
    if (!result) continue;
    const VideoAsset::AIInsights& insights = result->asset.insights;
    EXPECT_EQ(insights.rawDescription, row.raw);
    // The vision text serves as both raw description and summary. This path yields no tags and no
    // category, so the asset's category has to come from the classifier.
    EXPECT_EQ(insights.summary, row.raw);
    EXPECT_TRUE(insights.tags.empty());
    EXPECT_FALSE(insights.category);
    EXPECT_EQ(result->asset.category, VideoClassifier().classify(result->asset));
    // Names of fresh frames are not fixed in the table, so only their number, 2 as set in the
    // options, and their folder are checked.
    if (row.previews == std::vector<std::string>{"*"}) {
      const std::string folder = std::string(toRaw(result->asset.category)) + "/";
      ASSERT_EQ(insights.previewImagePaths.size(), 2u);
      for (const std::string& p : insights.previewImagePaths) EXPECT_TRUE(p.starts_with(folder)) << p;
      continue;
    }
    std::vector<std::string> expected = row.previews;
    for (std::string& p : expected) {
      // "<root>" is 6 characters long, so "<root>/B-Roll/f1.jpg" becomes the previews folder
      // followed by "/B-Roll/f1.jpg".
      if (p.starts_with("<root>")) p = bench.previews.string() + p.substr(6);
    }
    EXPECT_EQ(insights.previewImagePaths, expected);
    // The sampler must stay idle whenever the previews came from elsewhere or were not wanted. The
    // row with the failing sampler is exempt because the fallback is tried there; the "*" row has
    // already left the loop body.
    if (!row.samplerFails) {
      EXPECT_EQ(bench.sampler->calls, 0);
    }
  }
}

// --- Entry points

TEST(DirectEntryPointTest, PreviewFolderAndBatchesByTheOptions) {
  struct Row {
    const char* name;
    std::int64_t previewFrames;
    bool preGenerated;
    bool folderMade;
    bool batchesLoaded;
  };
  // With 0 frames nothing is prepared. With pre-generated previews the folder is made but no
  // batches are loaded, and only the last row does both.
  const Row rows[] = {
      {"no previews", 0, false, false, false},
      {"pre-generated", 2, true, true, false},
      {"prepared here", 2, false, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bench bench;
    bench.clip("one.mp4");
    Options o = bench.options(row.previewFrames);
    o.previewsPreGenerated = row.preGenerated;
    // Kept to show that processInput leaves the caller's flag as it was, even when it prepares the
    // previews itself.
    const Options before = o;
    const std::vector<VideoAsset> clips =
        bench.onWorker([&] { return bench.pipeline->processInput(bench.footage, bench.catalog, o, bench.observer); });
    EXPECT_EQ(names(clips), std::vector<std::string>{"one.mp4"});
    EXPECT_EQ(fs::exists(bench.previews), row.folderMade);
    EXPECT_EQ(bench.log->contains("pre-generated preview batch(es) into cache"), row.batchesLoaded);
    EXPECT_EQ(o.previewsPreGenerated, before.previewsPreGenerated);
    // The run got the prepared copy: no preview step of its own.
    EXPECT_TRUE(bench.observer->starting("clip 0/1 Previews").empty());
  }

  // The list entry point runs with the options as given: its preview step runs.
  Bench bench;
  const fs::path one = bench.clip("one.mp4");
  bench.onWorker(
      [&] { return bench.pipeline->processVideos({one}, bench.footage, bench.catalog, bench.options(2), {}, bench.observer); });
  EXPECT_TRUE(fs::exists(bench.previews));
  // Exactly one successful preview step for the one clip, in contrast to processInput above, where
  // the step must not appear.
  EXPECT_EQ(bench.observer->starting("clip 0/1 Previews ok").size(), 1u);

  // A missing input path is reported by an exception to the caller, unlike a single failing clip,
  // which gives an empty result.
  Bench missing;
  EXPECT_THROW(missing.pipeline->processInput(missing.footage / "gone", missing.catalog, missing.options(), {}),
               VideoProcessingError);
}

}  // namespace
}  // namespace vantorel::catalogkit
