/*
 * Drives the film strip's model through its setters and a test clock, and checks what a view would
 * read from it: veils, bracket, thumbnails, slide phase, info line and the projected preview
 * image. The fixture builds a strip that is set up but not yet on screen; its timers start once
 * appear() or a visible view tells it so. Time moves only when a test advances the clock, so steps
 * of 300 ms, 2.4 s cycles and 1 s ticks fall at exact moments. Images are compared by cache key,
 * that is by identity and not by pixels, and a count of live timers shows that hiding or
 * destroying things leaves none behind.
 */
#include "app/progress/film_strip_model.h"

#include <gtest/gtest.h>

#include <QQuickItem>

#include <memory>
#include <vector>

#include "progress/progress_clock.h"

namespace vantorel::app {
namespace {

using std::chrono::milliseconds;
using testing::ProgressClock;
using testing::TestClock;

QImage solidImage(QColor color, QSize size = QSize(32, 18)) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(color);
  return image;
}

std::vector<QImage> frames(int count) {
  std::vector<QImage> images;
  // The hue moves by 40 degrees per image, so the first nine have different colours and the tenth
  // is back at the first. Every image still has a cache key of its own.
  for (int i = 0; i < count; ++i) images.push_back(solidImage(QColor::fromHsv(i * 40 % 360, 200, 220)));
  return images;
}

class FilmStripModelTest : public ::testing::Test {
 protected:
  TestClock clock;
  // Built on the clock, so it must be declared after it. The preview binding is a member too and
  // therefore outlives the strips, which are locals of the tests and write to it.
  ProgressClock time{clock};
  ImageBinding preview;

  // Sets everything before the strip appears, so no timer runs yet and the preview stays empty.
  // The active frame is 4 in each test, which the expected veils, bracket and preview image rely
  // on.
  std::unique_ptr<FilmStripModel> makeStrip(double progress, std::vector<QImage> images,
                                            ProcessingStage stage = ProcessingStage::descriptionProcessing) {
    auto strip = std::make_unique<FilmStripModel>(time.services());
    strip->setProjectedPreview(&preview);
    strip->setProcessingStage(stage);
    strip->setThumbnailImages(std::move(images));
    strip->setProgress(progress);
    strip->setActiveFrameIndex(4);
    return strip;
  }
};

TEST_F(FilmStripModelTest, VeilsAndBracketFollowTheProgress) {
  struct Row {
    double progress;
    ProcessingStage stage;
    const char* veiled;  // slot 0 to 8
    int bracketSlot;     // -1 for none
  };
  // The veil depends on the stage: during description processing slots 5 to 8, those after the
  // active one, are covered at 0, 50 and 100 alike. The bracket depends on the progress: it sits
  // on slot 4 in whatever stage and is gone at 100.
  const Row rows[] = {
      {0, ProcessingStage::descriptionProcessing, ".....xxxx" /* the active slot stays clear */, 4},
      {50, ProcessingStage::descriptionProcessing, ".....xxxx", 4},
      {100, ProcessingStage::descriptionProcessing, ".....xxxx", -1},
      {50, ProcessingStage::idle, ".........", 4},
      {50, ProcessingStage::previewGeneration, ".........", 4},
      {100, ProcessingStage::other, ".........", -1},
  };
  for (const Row& row : rows) {
    auto strip = makeStrip(row.progress, frames(3), row.stage);
    std::string veiled;
    int bracket = -1;
    // The bound is included, as there is one slot more than there are frames: 8 frames, slots 0 to
    // 8.
    for (int slot = 0; slot <= strip->frameCount(); ++slot) {
      veiled += strip->isSlotVeiled(slot) ? 'x' : '.';
      if (strip->hasBracket(slot)) bracket = slot;
    }
    EXPECT_EQ(veiled, row.veiled) << row.progress << " " << toRaw(row.stage);
    EXPECT_EQ(bracket, row.bracketSlot) << row.progress << " " << toRaw(row.stage);
  }
}

TEST_F(FilmStripModelTest, CurrentFrameAndVisibleThumbnails) {
  auto strip = makeStrip(0, frames(3));
  // Eight frames share 100 percent, 12.5 each, and the result is rounded down: 12.4 is still frame
  // 0, 12.5 is frame 1, 99.9 is frame 7. Values outside the range are held at the ends, so 140
  // gives 7 and -3 gives 0.
  const std::pair<double, int> rows[] = {{0, 0}, {12.4, 0}, {12.5, 1}, {50, 4}, {99.9, 7}, {100, 7}, {140, 7}, {-3, 0}};
  for (auto [progress, frame] : rows) {
    strip->setProgress(progress);
    EXPECT_EQ(strip->currentFrame(), frame) << progress;
  }
  EXPECT_EQ(strip->visibleThumbnailCount(), 3);
  // The three images are still set; the stage alone hides them, and a cell then answers with a
  // null image.
  strip->setProcessingStage(ProcessingStage::previewGeneration);
  EXPECT_EQ(strip->visibleThumbnailCount(), 0);
  EXPECT_TRUE(strip->thumbnailForCell(4).isNull());
}

TEST_F(FilmStripModelTest, GeometryOfTheWindow) {
  const FilmStripGeometry g = FilmStripGeometry::forWidth(400);
  // Eight frames with seven gaps of 1 fill the width: (400 - 7) / 8 = 49.125, and a pitch is a
  // frame plus its gap. The thumbnail row has ten cells, 10 * 49.125 + 9 = 500.25, and its offset
  // is half a pitch.
  EXPECT_DOUBLE_EQ(g.frameWidth, 49.125);
  EXPECT_DOUBLE_EQ(g.pitch, 50.125);
  EXPECT_DOUBLE_EQ(g.thumbnailRowWidth, 500.25);
  EXPECT_DOUBLE_EQ(g.rowOffset, 25.0625);
  EXPECT_DOUBLE_EQ(FilmStripGeometry::bracketArm(40, 64), 10);
  // A quarter of 40 is 10, as in the line above, but a quarter of 20 would be 5; the 6 expected
  // here is the shortest arm.
  EXPECT_DOUBLE_EQ(FilmStripGeometry::bracketArm(20, 64), 6);
}

TEST_F(FilmStripModelTest, InfoLineRows) {
  struct Row {
    QString file;
    QString stage;
    double progress;
    const char* line;
  };
  // Null and empty texts are both left out together with their separator. A path is cut to its
  // last part, even with a slash at its end. The percentage has one decimal: 99.96 becomes 100.0,
  // and 5.05, held in binary as slightly less, becomes 5.0.
  const Row rows[] = {
      {"/Volumes/Footage/day1/clip01.mov", QString(), 12.34, "clip01.mov \u00B7 12.3%"},
      {"", "", 12.34, "12.3%"},
      {"clip02.mp4", "Describing", 99.96, "clip02.mp4 \u00B7 Describing \u00B7 100.0%"},
      {QString(), "Indexing", 0, "Indexing \u00B7 0.0%"},
      {"/footage/reel/", QString(), 5.05, "reel \u00B7 5.0%"},
  };
  for (const Row& row : rows) {
    auto strip = makeStrip(row.progress, {});
    strip->setCurrentFile(row.file);
    strip->setStageLabel(row.stage);
    EXPECT_EQ(strip->infoLine().toStdString(), row.line);
  }
}

TEST_F(FilmStripModelTest, InfoLineShowsOnlyAPositiveFiniteEstimate) {
  auto strip = makeStrip(20, {});
  strip->setTotalItems(10);
  strip->setProcessedItems(2);  // the warm-up clips are measured
  strip->appear();
  time.advance(milliseconds(1000));
  // The progress goes from 20 to 30 in one second, a rate of 10 per second; the remaining 70 then
  // take the 7 s expected below.
  strip->setProgress(30);
  ASSERT_GT(strip->remainingSeconds(), 0);
  EXPECT_TRUE(strip->infoLine().endsWith(QStringLiteral(" \u00B7 ETA 7s"))) << strip->infoLine().toStdString();

  // A rate that rounds to nothing leaves an infinite estimate: not shown.
  auto& estimator = const_cast<RemainingTimeEstimator&>(strip->estimator());
  // This is the smallest positive double. Dividing the remaining progress by it goes past the
  // largest double and gives infinity, although the rate is still above zero.
  estimator.emaProgressRate = 5e-324;
  ASSERT_TRUE(std::isinf(strip->remainingSeconds()));
  EXPECT_FALSE(strip->infoLine().contains(QStringLiteral("ETA")));

  // All clips done: no estimate.
  estimator.emaProgressRate = 1;
  strip->setProcessedItems(10);
  EXPECT_EQ(strip->remainingSeconds(), 0);
  EXPECT_FALSE(strip->infoLine().contains(QStringLiteral("ETA")));
}

TEST_F(FilmStripModelTest, TwoThumbnailsAdvanceOneImagePerSlideCycle) {
  const std::vector<QImage> images = frames(2);
  auto strip = makeStrip(50, images);
  strip->appear();
  ASSERT_TRUE(strip->hasSlideTimer());
  EXPECT_EQ(preview.image().cacheKey(), images[1].cacheKey());  // cell 4 + 0 + 1
  // A cycle of 2.4 s has eight steps of 300 ms, each an eighth of a pitch. The loop stops after
  // the seventh, while the phase is 0.875 and the image index has not changed.
  for (int step = 1; step <= 7; ++step) {
    time.advance(milliseconds(300));
    EXPECT_DOUBLE_EQ(strip->effectiveSlidePhase(), step * 0.125) << step;
    EXPECT_TRUE(strip->slideAnimated());
    EXPECT_EQ(strip->slideIndex(), 0);
  }
  time.advance(milliseconds(300));  // 2.4 s: back by a pitch, on by an image
  EXPECT_EQ(strip->effectiveSlidePhase(), 0);
  // The jump back to phase 0 must not be animated, or the strip would be seen running backwards.
  // The index moves on at the same moment, so the picture goes on from where it was.
  EXPECT_FALSE(strip->slideAnimated());
  EXPECT_EQ(strip->slideIndex(), 1);
  EXPECT_EQ(strip->thumbnailForCell(0).cacheKey(), images[0].cacheKey());
  // The preview follows the same count: 4 + 1 + 1 = 6, which is image 0 of two.
  EXPECT_EQ(preview.image().cacheKey(), images[0].cacheKey());
  time.advance(milliseconds(2400));
  // After the second cycle the index would be 2, which wraps round to 0 with two images.
  EXPECT_EQ(strip->slideIndex(), 0);
  EXPECT_EQ(preview.image().cacheKey(), images[1].cacheKey());
}

TEST_F(FilmStripModelTest, NothingSlidesWithOneThumbnailOrOutsideTheRun) {
  struct Row {
    double progress;
    int count;
    ProcessingStage stage;
  };
  // Each row breaks one condition for sliding: a single image, progress 0, progress 100, and a
  // stage without thumbnails.
  const Row rows[] = {{50, 1, ProcessingStage::sceneExtraction},
                      {0, 3, ProcessingStage::sceneExtraction},
                      {100, 3, ProcessingStage::sceneExtraction},
                      {50, 3, ProcessingStage::previewGeneration}};
  for (const Row& row : rows) {
    auto strip = makeStrip(row.progress, frames(row.count), row.stage);
    // Without this no strip would have a timer, and the checks below would pass for the wrong
    // reason.
    strip->appear();
    EXPECT_FALSE(strip->hasSlideTimer()) << row.progress << " " << row.count;
    time.advance(milliseconds(600));
    EXPECT_EQ(strip->effectiveSlidePhase(), 0);
  }
  // One thumbnail fills every cell.
  const std::vector<QImage> one = frames(1);
  auto strip = makeStrip(50, one);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(strip->thumbnailForCell(k).cacheKey(), one[0].cacheKey());
}

TEST_F(FilmStripModelTest, PauseSnapsToPhaseZeroKeepsTheIndexAndResumeRestarts) {
  auto strip = makeStrip(40, frames(3));
  strip->appear();
  // One whole cycle brings the index to 1, and three more steps of 0.125 bring the phase to 0.375.
  time.advance(milliseconds(2400 + 900));
  ASSERT_EQ(strip->slideIndex(), 1);
  ASSERT_DOUBLE_EQ(strip->slidePhase(), 0.375);
  strip->setIsPaused(true);
  EXPECT_FALSE(strip->hasSlideTimer());
  EXPECT_TRUE(strip->hasTimeTicker());  // pauses do not stop the ticker
  EXPECT_EQ(strip->slidePhase(), 0);
  EXPECT_FALSE(strip->slideAnimated());
  EXPECT_EQ(strip->slideIndex(), 1);
  // Longer than a full cycle, so a slide timer left running would have changed the index.
  time.advance(milliseconds(3000));
  EXPECT_EQ(strip->slideIndex(), 1);
  EXPECT_EQ(strip->slidePhase(), 0);

  strip->setIsPaused(false);
  EXPECT_TRUE(strip->hasSlideTimer());
  time.advance(milliseconds(300));
  EXPECT_DOUBLE_EQ(strip->slidePhase(), 0.125);
  // Resuming goes on with the image that was showing, and the first step comes a full 300 ms after
  // the pause ends.
  EXPECT_EQ(strip->slideIndex(), 1);

  // Any other stop starts from the first image.
  strip->setProgress(100);
  EXPECT_FALSE(strip->hasSlideTimer());
  EXPECT_EQ(strip->slideIndex(), 0);
}

TEST_F(FilmStripModelTest, NewThumbnailsFadeOutAndRestartFromTheFirstImage) {
  auto strip = makeStrip(40, frames(3));
  strip->appear();
  time.advance(milliseconds(2400 + 600));
  ASSERT_EQ(strip->slideIndex(), 1);
  const std::vector<QImage> fresh = frames(4);
  strip->setThumbnailImages(fresh);
  EXPECT_EQ(strip->rerollOpacity(), 0);
  // The swap comes between 270 and 280 ms after the new images are set. Until then the strip is
  // transparent and the old index stays, so the change of images is not seen.
  time.advance(milliseconds(270));
  EXPECT_EQ(strip->rerollOpacity(), 0);
  EXPECT_NE(strip->slideIndex(), 0);
  time.advance(milliseconds(10));
  EXPECT_EQ(strip->rerollOpacity(), 1);
  EXPECT_EQ(strip->slideIndex(), 0);
  EXPECT_EQ(strip->slidePhase(), 0);
  EXPECT_TRUE(strip->hasSlideTimer());
  // Counted from index 0 again: 4 + 0 + 1 = 5, which is image 1 of the four new ones.
  EXPECT_EQ(preview.image().cacheKey(), fresh[1].cacheKey());
  time.advance(milliseconds(300));
  // The slide timer starts anew with the swap. Had it kept its old beat, 300 ms after the swap
  // would not be the first step.
  EXPECT_DOUBLE_EQ(strip->slidePhase(), 0.125);

  // The same images in a new list are no replacement; the same images reordered are.
  std::vector<QImage> copies = fresh;
  // Copying a QImage shares its data and its cache key, so this list is equal to the one shown and
  // no fade starts.
  strip->setThumbnailImages(copies);
  EXPECT_EQ(strip->rerollOpacity(), 1);
  std::swap(copies[0], copies[1]);
  strip->setThumbnailImages(copies);
  EXPECT_EQ(strip->rerollOpacity(), 0);
}

TEST_F(FilmStripModelTest, ProgressAtZeroClearsThePreviewAndStartsNoTimer) {
  auto strip = makeStrip(30, frames(3));
  strip->appear();
  ASSERT_TRUE(preview.hasImage());
  strip->setProgress(0);
  EXPECT_FALSE(preview.hasImage());
  EXPECT_FALSE(strip->hasSlideTimer());
  EXPECT_FALSE(strip->hasTimeTicker());  // not warmed up: the ticker stops too
  EXPECT_EQ(strip->effectiveSlidePhase(), 0);
}

TEST_F(FilmStripModelTest, HandlersWaitForTheViewAndNeverRunForTheInitialValue) {
  // The count is shared by the whole process, so the tests compare it with its value at the start
  // and not with zero.
  const int before = ProgressClock::liveTimers();
  auto strip = makeStrip(50, frames(3));
  strip->setIsPaused(true);
  strip->setIsPaused(false);
  EXPECT_FALSE(strip->hasSlideTimer());
  EXPECT_FALSE(strip->hasTimeTicker());
  EXPECT_EQ(strip->rerollOpacity(), 1);
  EXPECT_FALSE(preview.hasImage());
  EXPECT_EQ(ProgressClock::liveTimers(), before);
  strip->appear();
  // The two are the slide timer and the ticker that moves now() on.
  EXPECT_EQ(ProgressClock::liveTimers(), before + 2);
}

TEST_F(FilmStripModelTest, TickerAdvancesNowOnceASecond) {
  // With no images there is no slide timer, so the changes seen here come from the ticker alone.
  auto strip = makeStrip(10, {});
  const auto created = strip->now();
  strip->appear();
  time.advance(milliseconds(990));
  EXPECT_EQ(strip->now(), created);
  time.advance(milliseconds(10));
  EXPECT_EQ(strip->now(), created + std::chrono::seconds(1));
  const int revision = strip->revision();
  time.advance(milliseconds(1000));
  EXPECT_GT(strip->revision(), revision);
}

TEST_F(FilmStripModelTest, HidingOrDestroyingTheItemStopsEveryTimerAndClearsThePreview) {
  const int before = ProgressClock::liveTimers();
  auto item = std::make_unique<QQuickItem>();
  auto strip = makeStrip(40, frames(3));
  // Takes the place of appear(): from here the item's visibility decides whether the strip counts
  // as on screen.
  strip->setView(item.get());
  ASSERT_TRUE(strip->isOnScreen());
  EXPECT_EQ(ProgressClock::liveTimers(), before + 2);
  ASSERT_TRUE(preview.hasImage());

  item->setVisible(false);
  EXPECT_FALSE(strip->isOnScreen());
  EXPECT_EQ(ProgressClock::liveTimers(), before);
  EXPECT_FALSE(preview.hasImage());

  item->setVisible(true);
  EXPECT_EQ(ProgressClock::liveTimers(), before + 2);
  // Mid-replacement too: the pending step goes and the film body is back at full opacity.
  strip->setThumbnailImages(frames(2));
  // The third timer is the pending swap of the images, on top of the slide timer and the ticker.
  EXPECT_EQ(ProgressClock::liveTimers(), before + 3);
  // The item goes before the model, which must notice this and not keep using the view it was
  // given.
  item.reset();
  EXPECT_EQ(ProgressClock::liveTimers(), before);
  EXPECT_FALSE(preview.hasImage());
  EXPECT_EQ(strip->rerollOpacity(), 1);
  // Well past the 280 ms of a swap and a full tick, so a callback that had survived would have
  // filled the preview again.
  time.advance(milliseconds(1000));
  EXPECT_FALSE(preview.hasImage());
  EXPECT_FALSE(strip->hasTimeTicker());
}

TEST_F(FilmStripModelTest, DestroyingTheModelReleasesItsTimers) {
  const int before = ProgressClock::liveTimers();
  {
    auto strip = makeStrip(40, frames(3));
    strip->appear();
    // Leaves a swap pending, so the model is destroyed with all three of its timers live.
    strip->setThumbnailImages(frames(2));
    EXPECT_EQ(ProgressClock::liveTimers(), before + 3);
  }
  EXPECT_EQ(ProgressClock::liveTimers(), before);
  // The binding belongs to the fixture and outlives the model, so the model has to take its image
  // out when it is destroyed.
  EXPECT_FALSE(preview.hasImage());
  time.advance(milliseconds(1000));  // nothing posted reaches the gone model
}

}  // namespace
}  // namespace vantorel::app
