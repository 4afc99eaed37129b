// The theatre's state and rules without a view: sizes, the current frame, the palette sampler,
// the screen's fade and shape, the beam's placement, the seeds and the dust, and what the
// screen and beam drawings are given.
#include "app/progress/theater_model.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPainter>

#include <memory>
#include <vector>

#include "app/progress/dust_field.h"
#include "app/progress/palette_sampler.h"
#include "app/progress/theater_drawing.h"
#include "app/progress/theater_layout.h"
#include "app/shell/app_theme.h"
#include "progress/progress_clock.h"

namespace vantorel::app {
namespace {

using testing::ProgressClock;
using testing::TestClock;

// Draws that count up from 0 in steps of 1/1000 of the range, so each call is known.
struct CountingRandom {
  std::shared_ptr<std::vector<std::pair<double, double>>> calls = std::make_shared<std::vector<std::pair<double, double>>>();
  UniformSource source() {
    return [calls = calls](double lo, double hi) {
      calls->push_back({lo, hi});
      return lo + (hi - lo) * static_cast<double>(calls->size() % 1000) / 1000.0;
    };
  }
};

QImage filled(QSize size, std::vector<std::pair<QColor, int>> bands) {
  // Vertical bands of the given colours, each `width` pixels wide.
  QImage image(size, QImage::Format_ARGB32);
  image.fill(Qt::black);
  QPainter painter(&image);
  int x = 0;
  for (const auto& [color, width] : bands) {
    painter.fillRect(QRect(x, 0, width, size.height()), color);
    x += width;
  }
  return image;
}

class TheaterModelTest : public ::testing::Test {
 protected:
  TestClock clock;
  ProgressClock time{clock};
  CountingRandom random;

  std::unique_ptr<TheaterModel> onScreen(ProcessingStage stage = ProcessingStage::descriptionProcessing) {
    auto model = std::make_unique<TheaterModel>(time.services(), random.source());
    model->setProcessingStage(stage);
    model->appear();
    return model;
  }
};

TEST(TheaterLayout, SizesOfTwoSpaces) {
  struct Row {
    double w, h;
    double stageW, stageH, screenW, screenH, gap, inset, scale, strip, foot;
  } rows[] = {
      {1000, 800, 950, 760, 540.444444, 304, 34.2, 38, 1.3359375, 855, 103},
      {2000, 1400, 1900, 1330, 945.777777, 532, 59.85, 60, 1.45, 1100, 133.625},
  };
  for (const Row& r : rows) {
    const TheaterLayout l = TheaterLayout::forSpace(r.w, r.h, 16.0 / 9.0);
    EXPECT_NEAR(l.stageWidth, r.stageW, 1e-6) << r.w;
    EXPECT_NEAR(l.stageHeight, r.stageH, 1e-6) << r.w;
    EXPECT_NEAR(l.screenWidth, r.screenW, 1e-5) << r.w;
    EXPECT_NEAR(l.screenHeight, r.screenH, 1e-6) << r.w;
    EXPECT_NEAR(l.audienceGap, r.gap, 1e-9) << r.w;
    EXPECT_NEAR(l.bottomInset, r.inset, 1e-9) << r.w;
    EXPECT_DOUBLE_EQ(l.audienceScale, r.scale) << r.w;
    EXPECT_DOUBLE_EQ(l.stripWidth, r.strip) << r.w;
    EXPECT_DOUBLE_EQ(l.beamFootLimit, r.foot) << r.w;
  }
  // A tiny or empty space keeps every size finite and the clamps' floors.
  const TheaterLayout empty = TheaterLayout::forSpace(0, 0, 16.0 / 9.0);
  EXPECT_EQ(empty.screenWidth, 0);
  EXPECT_EQ(empty.audienceGap, 24);
  EXPECT_EQ(empty.bottomInset, 36);
  EXPECT_EQ(empty.audienceScale, 0.85);
  EXPECT_EQ(empty.beamFootLimit, 8);
}

TEST(TheaterLayout, CurrentFrameOfProgress) {
  const std::pair<double, int> rows[] = {{-5, 0}, {0, 0}, {12.5, 1}, {99.9, 7}, {100, 7}, {150, 7}, {std::nan(""), 0}};
  for (auto [progress, frame] : rows) EXPECT_EQ(theaterCurrentFrame(progress), frame) << progress;
}

TEST(TheaterLayout, BeamPlacement) {
  const QSizeF area(950, 760);
  const QRectF screen(204.8, 18, 540.4, 304);
  const QRectF lens(461, 560, 28, 19);
  // Both anchors: from 6 above the screen's bottom to 6 below the lens's middle.
  BeamPlacement both = BeamPlacement::place(true, screen, lens, area, 540.4, 103);
  ASSERT_TRUE(both.visible);
  EXPECT_NEAR(both.topWidth, 0.98 * 540.4, 1e-9);
  EXPECT_NEAR(both.bottomWidth, 25.2, 1e-9);  // 0.9 x 28 within 24…120, under the foot limit
  EXPECT_NEAR(both.frame.top(), 322 - 6, 1e-9);
  EXPECT_NEAR(both.frame.height(), 569.5 + 6 - 316, 1e-9);
  EXPECT_NEAR(both.frame.center().x(), lens.center().x(), 1e-9);
  EXPECT_NEAR(both.frame.width(), both.topWidth, 1e-9);
  // The lens not yet published: the fixed place, still shown.
  BeamPlacement noLens = BeamPlacement::place(true, screen, std::nullopt, QSizeF(950, 1000), 540.4, 103);
  ASSERT_TRUE(noLens.visible);
  EXPECT_NEAR(noLens.topWidth, 0.98 * 540.4, 1e-9);
  EXPECT_EQ(noLens.bottomWidth, 103);
  EXPECT_NEAR(noLens.frame.height(), 340, 1e-9);
  EXPECT_NEAR(noLens.frame.center().x(), 475, 1e-9);
  EXPECT_NEAR(noLens.frame.center().y(), 620, 1e-9);
  // The fixed height is clamped to 260…460.
  EXPECT_EQ(BeamPlacement::place(true, std::nullopt, lens, QSizeF(950, 400), 300, 103).frame.height(), 260);
  EXPECT_EQ(BeamPlacement::place(true, std::nullopt, std::nullopt, QSizeF(950, 2000), 300, 300).bottomWidth, 120);
  // A lens above the screen's bottom, or the beam off, shows nothing.
  EXPECT_FALSE(BeamPlacement::place(true, screen, QRectF(461, 300, 28, 19), area, 540.4, 103).visible);
  EXPECT_FALSE(BeamPlacement::place(false, screen, lens, area, 540.4, 103).visible);
  // A wide lens is held to the foot limit.
  EXPECT_EQ(BeamPlacement::place(true, screen, QRectF(400, 560, 200, 19), area, 540.4, 90).bottomWidth, 90);
}

TEST(PaletteSampler, DominantColors) {
  // All dark: nothing counts.
  EXPECT_FALSE(PaletteSampler::dominantColors(filled({64, 64}, {{QColor(8, 8, 8), 64}}), 3));
  EXPECT_FALSE(PaletteSampler::dominantColors(QImage(), 3));
  // Fully transparent pixels are passed over too.
  QImage clear(16, 16, QImage::Format_ARGB32);
  clear.fill(Qt::transparent);
  EXPECT_FALSE(PaletteSampler::dominantColors(clear, 3));
  // Three colours, ordered by the area they cover; the dark band is not counted.
  const auto three = PaletteSampler::dominantColors(
      filled({64, 32}, {{QColor(200, 30, 30), 8}, {QColor(30, 200, 30), 32}, {QColor(30, 30, 200), 16},
                        {QColor(2, 2, 2), 8}}),
      3);
  ASSERT_TRUE(three);
  ASSERT_EQ(three->size(), 3u);
  EXPECT_EQ((*three)[0].rgb(), QColor(30, 200, 30).rgb());
  EXPECT_EQ((*three)[1].rgb(), QColor(30, 30, 200).rgb());
  EXPECT_EQ((*three)[2].rgb(), QColor(200, 30, 30).rgb());
  // Two colours give two.
  const auto two = PaletteSampler::dominantColors(filled({64, 32}, {{Qt::white, 40}, {QColor(250, 120, 0), 24}}), 3);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 2u);
}

TEST(PaletteSampler, FallbackPaletteByRemainder) {
  const QColor amber = AppTheme::color("amber"), orange = AppTheme::color("orange"), red = AppTheme::color("red"),
               coral = AppTheme::color("coral");
  const std::pair<int, std::vector<QColor>> rows[] = {
      {0, {amber, orange, red}}, {1, {coral, amber, orange}}, {2, {red, coral, amber}}, {3, {orange, red, coral}},
      {6, {red, coral, amber}},  {-1, {orange, red, coral}},  {-4, {amber, orange, red}}, {-6, {orange, red, coral}}};
  for (const auto& [i, colors] : rows) EXPECT_EQ(PaletteSampler::fallbackPalette(i), colors) << i;
}

TEST_F(TheaterModelTest, PaletteFollowsTheProjectedImageOnlyInModelStages) {
  auto model = onScreen();
  EXPECT_EQ(model->paletteColors(), PaletteSampler::fallbackPalette(0));
  const QImage three =
      filled({64, 32}, {{QColor(200, 30, 30), 8}, {QColor(30, 200, 30), 32}, {QColor(30, 30, 200), 24}});
  model->projectedPreview()->setImage(three);
  ASSERT_EQ(model->paletteColors().size(), 3u);
  EXPECT_EQ(model->paletteColors()[0].rgb(), QColor(30, 200, 30).rgb());
  // Two colours only: the fallback of the current frame stays.
  model->setProgress(30);
  model->projectedPreview()->setImage(filled({64, 32}, {{Qt::white, 40}, {QColor(250, 120, 0), 24}}));
  EXPECT_EQ(model->paletteColors(), PaletteSampler::fallbackPalette(2));
  // Outside a model stage the image is not sampled.
  model->projectedPreview()->setImage(three);
  model->setProcessingStage(ProcessingStage::previewGeneration);
  EXPECT_EQ(model->paletteColors(), PaletteSampler::fallbackPalette(2));
  EXPECT_FALSE(model->beamOn());
  // With no image, every frame change moves the fallback on.
  model->setProcessingStage(ProcessingStage::descriptionProcessing);
  model->projectedPreview()->setImage({});
  model->setProgress(40);
  EXPECT_EQ(model->currentFrame(), 3);
  EXPECT_EQ(model->paletteColors(), PaletteSampler::fallbackPalette(3));
}

TEST_F(TheaterModelTest, ScreenFadesForANewFileAndComesBackWithTheImage) {
  struct Row {
    ProcessingStage stage;
    bool fades;
  } rows[] = {{ProcessingStage::descriptionProcessing, true}, {ProcessingStage::sceneExtraction, true},
              {ProcessingStage::organizingLibrary, false},    {ProcessingStage::indexingLibrary, false},
              {ProcessingStage::previewGeneration, false}};
  for (const Row& r : rows) {
    auto model = onScreen(r.stage);
    model->setCurrentFile("/footage/a.mov");
    EXPECT_EQ(model->screenAwaitingFirstFrame(), r.fades) << toRaw(r.stage);
    EXPECT_EQ(model->screenOpacity(), r.fades ? 0 : 1) << toRaw(r.stage);
    if (!r.fades) continue;
    EXPECT_EQ(model->screenFadeMs(), 250);
    EXPECT_FALSE(model->screenFadeEasesIn());
    model->projectedPreview()->setImage(filled({160, 90}, {{Qt::red, 160}}));
    EXPECT_FALSE(model->screenAwaitingFirstFrame());
    EXPECT_EQ(model->screenOpacity(), 1);
    EXPECT_EQ(model->screenFadeMs(), 350);
    EXPECT_TRUE(model->screenFadeEasesIn());
  }
  // With an image already projected, a new file does not fade; nor does clearing the file.
  auto model = onScreen();
  model->projectedPreview()->setImage(filled({160, 90}, {{Qt::red, 160}}));
  model->setCurrentFile("/footage/b.mov");
  EXPECT_EQ(model->screenOpacity(), 1);
  model->projectedPreview()->setImage({});
  model->setCurrentFile(QString());
  EXPECT_EQ(model->screenOpacity(), 1);
  // Off screen, no handler runs.
  TheaterModel hidden(time.services(), random.source());
  hidden.setProcessingStage(ProcessingStage::descriptionProcessing);
  hidden.setCurrentFile("/footage/c.mov");
  EXPECT_EQ(hidden.screenOpacity(), 1);
}

TEST_F(TheaterModelTest, ScreenShapeFollowsTheImageBeyondTheTolerance) {
  auto model = onScreen();
  const double initial = 16.0 / 9.0;
  // 1.79 is within 0.02 of 16:9.
  model->projectedPreview()->setImage(filled({179, 100}, {{Qt::red, 179}}));
  QCoreApplication::processEvents();
  EXPECT_DOUBLE_EQ(model->screenAspect(), initial);
  // A portrait frame: the aspect changes after the handler, not inside it.
  model->projectedPreview()->setImage(filled({90, 160}, {{Qt::blue, 90}}));
  EXPECT_DOUBLE_EQ(model->screenAspect(), initial);
  QCoreApplication::processEvents();
  EXPECT_DOUBLE_EQ(model->screenAspect(), 90.0 / 160.0);
  EXPECT_NEAR(model->screenHeight(), model->screenWidth() / (90.0 / 160.0), 1e-9);
}

TEST_F(TheaterModelTest, SeedsAndDustComeFromTheRandomSource) {
  auto model = onScreen();
  ASSERT_EQ(model->audienceSeeds().size(), 162u);
  ASSERT_EQ(model->dust()->particles().size(), 40u);
  const auto& calls = *random.calls;
  ASSERT_EQ(calls.size(), 162u + 40u * 3u);
  for (int i = 0; i < 162; ++i) EXPECT_EQ(calls[i], std::make_pair(0.0, 1.0)) << i;
  // Per particle: yOffset, xOffset, size.
  EXPECT_EQ(calls[162], std::make_pair(0.0, 1.0));
  EXPECT_EQ(calls[163], std::make_pair(-0.55, 0.55));
  EXPECT_EQ(calls[164], std::make_pair(1.5, 2.5));
  for (const DustParticle& p : model->dust()->particles()) {
    EXPECT_EQ(p.opacity, 0);
    EXPECT_GE(p.size, 1.5);
    EXPECT_LE(p.size, 2.5);
  }
  EXPECT_NE(model->dust()->particles()[0].id, model->dust()->particles()[1].id);
  // Appearing again after going draws everything anew.
  model->disappear();
  model->appear();
  EXPECT_EQ(random.calls->size(), 2u * (162u + 120u));
}

TEST(DustField, StepParticle) {
  std::vector<DustParticle> particles(3);
  particles[0].yOffset = 0.5;  // low in the beam: rises, stays unseen
  particles[1].yOffset = 0.2;  // near the screen: brightens
  particles[1].opacity = 0.99;
  particles[2].yOffset = 0.003;  // past the top after this step
  particles[2].opacity = 0.8;
  for (long n = 0; n < 3; ++n) DustField::stepParticle(particles, n);
  EXPECT_NEAR(particles[0].yOffset, 0.495, 1e-12);
  EXPECT_EQ(particles[0].opacity, 0);
  EXPECT_NEAR(particles[1].yOffset, 0.195, 1e-12);
  EXPECT_EQ(particles[1].opacity, 1);  // capped
  EXPECT_EQ(particles[2].yOffset, 1);  // restarted at the lens end, unseen
  EXPECT_EQ(particles[2].opacity, 0);
  // An index that is no longer valid changes nothing.
  const auto before = particles;
  DustField::stepParticle(particles, 3);
  DustField::stepParticle(particles, -1);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(particles[i].yOffset, before[i].yOffset);
  // A full rise takes 200 steps; the dust is at full brightness by the top.
  std::vector<DustParticle> one(1);
  one[0].yOffset = 1;
  for (int i = 0; i < 199; ++i) DustField::stepParticle(one, 0);
  EXPECT_NEAR(one[0].yOffset, 0.005, 1e-9);
  EXPECT_EQ(one[0].opacity, 1);
}

TEST_F(TheaterModelTest, DustStepsEachParticleAfterItsOwnDelayOnOneTimer) {
  DustField dust(time.services());
  // Every particle at the middle; delays 0 s for the first half, 3 s for the rest.
  dust.generate(random.source());
  std::vector<DustParticle> middle(dust.particles());
  for (auto& p : middle) p.yOffset = 0.5;
  dust.setParticles(middle);
  int draw = 0;
  const UniformSource delays = [&draw](double, double hi) { return draw++ < 20 ? 0.0 : hi; };
  const int before = ProgressClock::liveTimers();
  dust.start(delays);
  dust.start(delays);  // a second start keeps the one timer
  EXPECT_EQ(ProgressClock::liveTimers(), before + 1);
  time.advance(std::chrono::milliseconds(700));
  EXPECT_LT(dust.particles()[0].yOffset, 0.5);
  EXPECT_EQ(dust.particles()[39].yOffset, 0.5);
  time.advance(std::chrono::milliseconds(2500));
  EXPECT_LT(dust.particles()[39].yOffset, 0.5);
  dust.stop();
  EXPECT_EQ(ProgressClock::liveTimers(), before);
  // No particles, no timer.
  DustField empty(time.services());
  empty.start(delays);
  EXPECT_FALSE(empty.isRunning());
}

TEST(TheaterDrawing, ScreenContentRules) {
  using C = TheaterDrawing::ScreenContent;
  struct Row {
    bool image;
    double progress;
    bool modelStage;
    bool completed;
    C content;
  } rows[] = {
      {true, 0, true, true, C::waiting},     {true, 0, false, true, C::black},
      {true, 40, false, true, C::image},     {false, 40, false, true, C::black},
      {false, 0, true, true, C::waiting},    {false, 100, true, true, C::complete},
      {true, 100, true, true, C::image},     {false, 50, true, true, C::black},
      {false, 120, true, true, C::complete}, {false, 100, false, true, C::black},
      // 100 % reported but the run has not (yet) completed: never the completion state.
      {false, 100, true, false, C::black},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(TheaterDrawing::screenContent(r.image, r.progress, r.modelStage, r.completed), r.content)
        << r.image << " " << r.progress << " " << r.modelStage << " " << r.completed;
  }
}

TEST(TheaterDrawing, BeamAndGlowColours) {
  const QColor amber = AppTheme::color("amber"), orange = AppTheme::color("orange"), red = AppTheme::color("red");
  const QColor a(Qt::cyan), b(Qt::magenta), c(Qt::yellow), d(Qt::green), e(Qt::blue);
  // Fewer than three: the default light colours, rotated per layer.
  EXPECT_EQ(TheaterDrawing::lightColors({a, b}), (std::vector<QColor>{amber, orange, red}));
  EXPECT_EQ(TheaterDrawing::beamLayerColors({}, 0), (std::vector<QColor>{amber, orange, red}));
  EXPECT_EQ(TheaterDrawing::beamLayerColors({a}, 1), (std::vector<QColor>{orange, red, amber}));
  EXPECT_EQ(TheaterDrawing::beamLayerColors({a, b, c}, 2), (std::vector<QColor>{c, a, b}));
  // More than three: the whole list rotates, then the first three are used.
  EXPECT_EQ(TheaterDrawing::lightColors({a, b, c, d, e}), (std::vector<QColor>{a, b, c}));
  EXPECT_EQ(TheaterDrawing::beamLayerColors({a, b, c, d, e}, 1), (std::vector<QColor>{b, c, d}));
  EXPECT_EQ(TheaterDrawing::beamLayerColors({a, b, c, d, e}, 2), (std::vector<QColor>{c, d, e}));
  EXPECT_EQ(TheaterDrawing::beamLayerStyle(0).pulseMs, 1400);
  EXPECT_EQ(TheaterDrawing::beamLayerStyle(2).opacityOn, 0.46);
}

}  // namespace
}  // namespace vantorel::app
