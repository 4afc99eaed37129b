/*
 * Exercises the export settings card at two levels. The model tests drive ExportSettingsCardModel
 * directly and check the result through the page model's bindings or the stored defaults. The view
 * tests load a small QML host around SettingsView, click and type in it, then compare the shown
 * text with the same bindings. In both, one set of settings is the shared state, so a value
 * written on one side must be readable on the other. View tests let the page settle after a change
 * before they read items that may still be moving.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>

#include "../proxy/fake_folder_chooser.h"
#include "app/export/export_configuration.h"
#include "app/export/scene_export_service.h"
#include "app/settings/export_settings_card_model.h"
#include "app/settings/settings_section.h"
#include "player/wait_for.h"
#include "qml_screen.h"
#include "settings_model_fixture.h"

namespace vantorel::app {
namespace {

using testing::QmlScreen;
using testing::SettingsPage;

// A card model over a page model's bindings, AV1 listed or not as the test says.
struct Card {
  // The probe is a lambda with a fixed answer, so the codec list in the model tests does not
  // depend on which encoders the machine has. The body then hands over the page model's bindings
  // one by one; a card needs them before a test reads or changes a setting through it.
  explicit Card(bool av1 = true) : model([av1] { return av1; }) {
    SettingsViewModel& m = *page.model;
    model.setExportCodec(m.exportCodec());
    model.setExportBitrateKbps(m.exportBitrateKbps());
    model.setExportResolution(m.exportResolution());
    model.setExportCustomMaxDimension(m.exportCustomMaxDimension());
    model.setExportIncludeAudio(m.exportIncludeAudio());
    model.setSceneExportFolderBookmark(m.sceneExportFolderBookmark());
  }
  UserDefaults& defaults() { return *page.defaults; }
  // Asks whether the key is present, not what it holds. A binding still reads a default when
  // nothing is stored, so its value alone could not show that a write was refused.
  bool stored(const char* key) const { return page.defaults->contains(QString::fromLatin1(key)); }

  // Declared before the card model, so it is built first and destroyed last: the bindings the card
  // works on come from this page.
  SettingsPage page;
  ExportSettingsCardModel model;
};

// Keeps the order of the entries, so comparing with a list checks the menu order as well as its
// content.
QStringList raws(const QVariantList& entries) {
  QStringList out;
  for (const QVariant& e : entries) out << e.toMap().value("raw").toString();
  return out;
}

TEST(ExportSettingsCard, TheLongEdgeFieldKeepsNumeralsAndStoresOnlyAUsableInteger) {
  // An empty `stored` means the key must be absent from the defaults; a number means the binding
  // must read back exactly that.
  struct Row {
    const char* typed;
    const char* shown;
    std::optional<double> stored;
  };
  // The field text and the stored value part ways at the limits. "99999" stays in the field while
  // 16384 is stored, because a number that is too large is lowered to the maximum. "1" is below
  // the minimum of 2 and is refused, not raised. Twenty nines do not fit in 64 bits, so they store
  // nothing instead of being lowered like 99999.
  const Row rows[] = {
      {"3840px", "3840", 3840},
      {"99999", "99999", 16384},
      {"16384", "16384", 16384},
      {"2", "2", 2},
      {"1", "1", std::nullopt},
      {"0", "0", std::nullopt},
      {"", "", std::nullopt},
      {"px", "", std::nullopt},
      {"12 80", "1280", 1280},
      {"99999999999999999999", "99999999999999999999", std::nullopt},  // beyond 64 bits
      {"\u0663\u0668\u0664\u0660", "\u0663\u0668\u0664\u0660", std::nullopt},  // numerals, not ASCII digits
  };
  for (const Row& row : rows) {
    // A fresh card and page for each row, since a value stored by an earlier row would make the
    // check for an absent key fail.
    Card card;
    // The word has no numerals, so, like the "px" row, it stores nothing itself.
    card.model.setCustomDimensionText(QStringLiteral("seed"));  // every row is a change
    card.model.setCustomDimensionText(QString::fromUtf8(row.typed));
    // Both sides are compared as UTF-8 bytes, which lets the row with non-ASCII numerals go
    // through the same check.
    EXPECT_EQ(card.model.customDimensionText().toStdString(), row.shown) << row.typed;
    if (row.stored) {
      EXPECT_EQ(card.page.model->exportCustomMaxDimension()->doubleValue(), *row.stored) << row.typed;
    } else {
      EXPECT_FALSE(card.stored(ExportConfiguration::kCustomMaxDimensionKey)) << row.typed << " stores nothing";
    }
  }
}

TEST(ExportSettingsCard, TheFieldShowsTheStoredLongEdgeAsAWholeNumber) {
  Card card;
  card.model.fillCustomDimensionText();
  EXPECT_EQ(card.model.customDimensionText(), "1920") << "the default";
  // Written straight to the defaults, past the binding and the field's own cleaning, as an outside
  // edit would be. The fraction is cut off, not rounded: 2160.9 shows as 2160.
  card.defaults().setValue(ExportConfiguration::kCustomMaxDimensionKey, 2160.9);
  card.model.fillCustomDimensionText();
  EXPECT_EQ(card.model.customDimensionText(), "2160");
  // Values edited outside the application that are no 64-bit number show as the default.
  EXPECT_EQ(ExportSettingsCardModel::longEdgeText(std::nan("")), "1920");
  // Converting a double to an integer type that cannot hold it is undefined in C++, so infinity,
  // NaN and 1e30 must be caught before the conversion.
  EXPECT_EQ(ExportSettingsCardModel::longEdgeText(std::numeric_limits<double>::infinity()), "1920");
  EXPECT_EQ(ExportSettingsCardModel::longEdgeText(1e30), "1920");
  // The cut goes towards zero, so -7.5 gives -7 where rounding down would give -8. A negative
  // number that fits is shown as it is, not replaced by the default.
  EXPECT_EQ(ExportSettingsCardModel::longEdgeText(-7.5), "-7");
}

TEST(ExportSettingsCard, ProResDisablesTheBitrateAndKeepsItForTheNextCodec) {
  Card card;
  card.page.model->exportBitrateKbps()->setValue(35000.0);
  EXPECT_FALSE(card.model.isProRes());
  EXPECT_EQ(card.model.bitrateLabel(35000), "35 Mbps");
  EXPECT_EQ(card.model.bitrateLabel(20000), "20 Mbps");
  EXPECT_EQ(card.model.bitrateDescription(),
            "Average bitrate for compressed output. Higher = better quality, larger files.");

  // Counts signals across the three ProRes codecs. isProRes stays true from the second on, so a
  // count of 3 shows that the signal follows the codec itself and not just the switch into ProRes.
  int changes = 0;
  QObject::connect(&card.model, &ExportSettingsCardModel::codecChanged, [&] { ++changes; });
  for (const char* prores : {"prores_422", "prores_422hq", "prores_4444"}) {
    card.page.model->exportCodec()->setValue(QString::fromLatin1(prores));
    EXPECT_TRUE(card.model.isProRes()) << prores;
    EXPECT_EQ(card.model.bitrateLabel(35000), "Auto (ProRes)");
    EXPECT_EQ(card.model.bitrateDescription(), "Not applicable for ProRes (variable bitrate).");
  }
  EXPECT_EQ(changes, 3) << "the row follows each codec change";
  card.page.model->exportCodec()->setValue(QStringLiteral("h264"));
  EXPECT_FALSE(card.model.isProRes());
  EXPECT_EQ(card.page.model->exportBitrateKbps()->doubleValue(), 35000) << "kept through ProRes";
  // Reads the bitrate the way an export configuration does, from the defaults, to show that the
  // binding and the configuration agree.
  EXPECT_EQ(ExportConfiguration::current(card.defaults()).bitrateKbps, 35000);
}

TEST(ExportSettingsCard, AV1IsListedAndNotedOnlyWithAnEncoder) {
  // Without an encoder the AV1 entry is left out of the list altogether, and the notice drops its
  // last sentence.
  Card without(false);
  EXPECT_EQ(raws(without.model.codecEntries()),
            (QStringList{"h264", "h265", "prores_422", "prores_422hq", "prores_4444"}));
  EXPECT_EQ(without.model.noticeText(), "ProRes is encoded in software and takes longer than H.264.");

  Card with(true);
  EXPECT_EQ(raws(with.model.codecEntries()),
            (QStringList{"h264", "h265", "av1", "prores_422", "prores_422hq", "prores_4444"}));
  EXPECT_EQ(with.model.noticeText(), "ProRes is encoded in software and takes longer than H.264. AV1 too.");
  EXPECT_EQ(with.model.codecEntries().at(1).toMap().value("label"), "H.265 (HEVC)");
  EXPECT_EQ(raws(with.model.resolutionEntries()), (QStringList{"original", "cap1080p", "cap720p", "custom"}));

  // The probe is asked once per card, the encoder check once per process.
  int asked = 0;
  // The comma expression counts the call and then answers false. The entries and the notice both
  // depend on the answer, so a count of 1 shows that they share it.
  ExportSettingsCardModel probed([&] { return ++asked, false; });
  (void)probed.codecEntries();
  (void)probed.noticeText();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(ExportSettingsCardModel::av1EncodingAvailable(), ExportSettingsCardModel::av1EncodingAvailable());
}

// The encoder check against the ffmpeg program of the same FFmpeg build.
TEST(ExportSettingsCard, TheAV1CheckAgreesWithTheFFmpegProgramsEncoderList) {
  // popen starts a shell, so a missing program usually gives an empty listing, not a null pipe.
  // Its error text is discarded.
  FILE* pipe = ::popen("ffmpeg -hide_banner -encoders 2>/dev/null", "r");
  ASSERT_NE(pipe, nullptr);
  std::string listing;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) listing.append(buffer, n);
  ::pclose(pipe);
  // libx264 serves as the sign that a usable listing came back; an empty one lands here too and
  // skips the test.
  if (listing.find("libx264") == std::string::npos) GTEST_SKIP() << "no ffmpeg program with an encoder list";
  // The spaces on both sides make the match cover a whole name in the listing, not part of a
  // longer one. Either encoder is enough.
  const bool listed = listing.find(" libsvtav1 ") != std::string::npos || listing.find(" libaom-av1 ") != std::string::npos;
  EXPECT_EQ(ExportSettingsCardModel::av1EncodingAvailable(), listed);
}

TEST(ExportSettingsCard, TheFolderIsChosenClearedAndShownNotSetOnceItsRecordIsDead) {
  Card card;
  card.model.refreshFolder();
  EXPECT_EQ(card.model.resolvedFolderPath(), "");

  QTemporaryDir root;
  const std::filesystem::path folder = std::filesystem::path(root.path().toStdString()) / "Cuts";
  // The folder is only a path at this point. Choosing it must fail and leave the bookmark key
  // unwritten.
  EXPECT_FALSE(card.model.chooseFolder(QString::fromStdString(folder.string()))) << "no such folder yet";
  EXPECT_FALSE(card.stored("settings.sceneExport.folderBookmark")) << "the earlier choice stays";
  std::filesystem::create_directories(folder);
  // The trailing slash is added on purpose: the resolved path must come back without it.
  ASSERT_TRUE(card.model.chooseFolder(QString::fromStdString(folder.string() + "/")));
  EXPECT_EQ(card.model.resolvedFolderPath().toStdString(), folder.string());
  const QByteArray bookmark = card.page.model->sceneExportFolderBookmark()->bytesValue();
  EXPECT_EQ(SceneExportService::resolveBookmark(bookmark), folder) << "the exporter finds the same folder";

  // A new card over the same settings shows it when it comes on screen.
  Card again;
  // Replaces the binding from this card's own page with the first card's, so both look at one
  // bookmark.
  again.model.setSceneExportFolderBookmark(card.page.model->sceneExportFolderBookmark());
  again.model.refreshFolder();
  EXPECT_EQ(again.model.resolvedFolderPath().toStdString(), folder.string());

  std::filesystem::remove_all(folder);
  card.model.refreshFolder();
  EXPECT_EQ(card.model.resolvedFolderPath(), "") << "a dead record shows as not set";
  // Since the bytes survive, the same record resolves again once the folder is recreated below,
  // without a new choice.
  EXPECT_EQ(card.page.model->sceneExportFolderBookmark()->bytesValue(), bookmark) << "its bytes stay";

  std::filesystem::create_directories(folder);
  card.model.refreshFolder();
  ASSERT_NE(card.model.resolvedFolderPath(), "");
  card.model.clearFolder();
  EXPECT_EQ(card.model.resolvedFolderPath(), "");
  // Clearing empties the bookmark, unlike a dead record, which keeps its bytes. The exporter then
  // resolves it to no folder.
  EXPECT_TRUE(card.page.model->sceneExportFolderBookmark()->bytesValue().isEmpty());
  EXPECT_EQ(SceneExportService::resolveBookmark(card.page.model->sceneExportFolderBookmark()->bytesValue()),
            std::nullopt);
}

// --- The card on the settings page.

constexpr const char* kHost = R"(import QtQuick
import Vantorel
Rectangle {
    color: "#1e1a17"
    GradientRect { anchors.fill: parent; fill: AppTheme.backdropGradient }
    SettingsView {
        anchors.fill: parent
        model: settingsModel
        folderChooser: fakeChooser
    }
}
)";

// Runs the settings page in a window for the view tests. The screen is declared last and so
// destroyed first, while the page state, the chooser and the directory with the host document
// still exist.
struct ExportPage {
  ExportPage() {
    QFile host(dir.filePath("ExportHost.qml"));
    // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_TRUE(host.open(QIODevice::WriteOnly));
    host.write(kHost);
    host.close();
    // Set before the screen is created, so the page opens on the export section.
    page.state.setSettingsSection(SettingsSection::exportSettings);
    // The context names must match `settingsModel` and `fakeChooser` in the host document, which
    // finds its objects by them.
    screen = std::make_unique<QmlScreen>(QUrl::fromLocalFile(host.fileName()).toString(), &page.state,
                                         QmlScreen::ContextObjects{{"settingsModel", page.model.get()},
                                                                   {"fakeChooser", &chooser}},
                                         QSize(1100, 1000));
    settle();
  }
  // Moves the test clock on, waits for a frame, then moves the clock again so that whatever the
  // frame started also gets its time. A failed ASSERT here leaves only this function; the calling
  // test carries on.
  void settle() {
    screen->clock().advance(400);
    ASSERT_TRUE(screen->nextFrame());
    screen->clock().advance(400);
  }
  QString text(const QString& name) const { return screen->require(name)->property("text").toString(); }
  // Searches below the bitrate row only, so a label of the same name elsewhere on the page cannot
  // be picked up.
  QQuickItem* sliderLabel() const {
    return screen->require("bitrateRow")->findChild<QQuickItem*>("sliderValueLabel");
  }

  QTemporaryDir dir;
  SettingsPage page;
  testing::FakeFolderChooser chooser;
  std::unique_ptr<QmlScreen> screen;
};

TEST(ExportSettingsCardView, TheCodecMenuListsTheModelsCodecsAndStoresThePick) {
  ExportPage s;
  QQuickItem* picker = s.screen->require("codecPicker");
  EXPECT_EQ(picker->property("currentText").toString(), "H.264");
  // The page uses the real encoder check here, so the expected count is worked out from it: 6
  // entries with AV1, 5 without.
  EXPECT_EQ(picker->property("count").toInt(), ExportSettingsCardModel::av1EncodingAvailable() ? 6 : 5);
  s.screen->clickWhenStill("codecPicker");
  s.settle();
  s.screen->screenshot("settings_export_card_codec_menu");
  s.screen->clickWhenStill("codec_h265");
  s.settle();
  EXPECT_EQ(s.page.model->exportCodec()->textValue(), "h265");
  EXPECT_EQ(picker->property("currentText").toString(), "H.265 (HEVC)");
  EXPECT_EQ(ExportConfiguration::current(*s.page.defaults).codec, ExportConfiguration::Codec::h265);
}

TEST(ExportSettingsCardView, ProResDimsTheBitrateRowAndCustomShowsTheStoredLongEdge) {
  ExportPage s;
  QQuickItem* row = s.screen->require("bitrateRow");
  EXPECT_TRUE(row->isEnabled());
  EXPECT_EQ(s.sliderLabel()->property("text").toString(), "20 Mbps");
  s.page.model->exportCodec()->setValue(QStringLiteral("prores_422hq"));
  s.settle();
  EXPECT_FALSE(row->isEnabled());
  EXPECT_DOUBLE_EQ(row->opacity(), 0.38);
  EXPECT_EQ(s.sliderLabel()->property("text").toString(), "Auto (ProRes)");
  EXPECT_EQ(s.screen->require("codecPicker")->property("currentText").toString(), "ProRes 422 HQ");

  EXPECT_FALSE(s.screen->require("longEdgeRow")->isVisible());
  // Stored before the row appears, so the field must show 2560 when it is revealed and not the
  // default 1920.
  s.page.model->exportCustomMaxDimension()->setValue(2560.0);
  s.screen->clickWhenStill("resolution_custom");
  s.settle();
  EXPECT_EQ(s.page.model->exportResolution()->textValue(), "custom");
  ASSERT_TRUE(s.screen->require("longEdgeRow")->isVisible());
  EXPECT_EQ(s.text("longEdgeField"), "2560");

  // Typing: every keystroke is cleaned, and the stored value follows the kept digits.
  QQuickItem* field = s.screen->require("longEdgeField");
  // Key events are sent to the window, which passes them to the focused item, so the field needs
  // focus first.
  field->forceActiveFocus();
  QTest::keyClick(s.screen->window(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(s.screen->window(), Qt::Key_Backspace);
  EXPECT_EQ(s.page.model->exportCustomMaxDimension()->doubleValue(), 2560) << "an empty field stores nothing";
  // The digits are kept as they arrive and the "p" and "x" are dropped, which leaves 3840 both
  // shown and stored.
  for (const char c : std::string("3840px")) QTest::keyClick(s.screen->window(), c);
  EXPECT_EQ(s.text("longEdgeField"), "3840");
  EXPECT_EQ(s.page.model->exportCustomMaxDimension()->doubleValue(), 3840);

  // Selecting everything first makes the first 9 replace the old 3840. The fifth 9 takes the
  // number over the limit, and 16384 is stored.
  QTest::keyClick(s.screen->window(), Qt::Key_A, Qt::ControlModifier);
  for (const char c : std::string("99999")) QTest::keyClick(s.screen->window(), c);
  EXPECT_EQ(s.text("longEdgeField"), "99999") << "the field keeps what was typed";
  EXPECT_EQ(s.page.model->exportCustomMaxDimension()->doubleValue(), 16384);

  s.screen->clickWhenStill("resolution_original");
  s.settle();
  EXPECT_FALSE(s.screen->require("longEdgeRow")->isVisible());
  EXPECT_EQ(s.page.model->exportCustomMaxDimension()->doubleValue(), 16384) << "kept while hidden";
  s.screen->clickWhenStill("resolution_custom");
  s.settle();
  // Showing the row again refills the field from the setting, so the typed 99999 gives way to
  // 16384.
  EXPECT_EQ(s.text("longEdgeField"), "16384") << "shown again as stored";
}

TEST(ExportSettingsCardView, ChooseAsksTheChooserAndClearShowsNotSet) {
  ExportPage s;
  EXPECT_EQ(s.text("sceneCutsFolderPath"), "Not set");
  EXPECT_FALSE(s.screen->require("clearSceneCutsFolder")->isVisible()) << "Clear only with a path";

  s.screen->clickWhenStill("chooseSceneCutsFolder");
  // Fatal, since the cancel below answers a chooser that has to be open.
  ASSERT_EQ(s.chooser.opened, 1);
  EXPECT_EQ(s.chooser.prompt, "Select");
  EXPECT_EQ(s.chooser.message, "Choose folder for exported scene cuts");
  s.chooser.cancel();
  s.settle();
  EXPECT_EQ(s.text("sceneCutsFolderPath"), "Not set") << "a cancel changes nothing";

  QTemporaryDir cuts;
  s.screen->clickWhenStill("chooseSceneCutsFolder");
  s.chooser.choose({cuts.path()});
  s.settle();
  EXPECT_EQ(s.text("sceneCutsFolderPath"), cuts.path());
  ASSERT_TRUE(s.screen->require("clearSceneCutsFolder")->isVisible());
  // The label and the exporter must name the same folder, so the bookmark is resolved here as well
  // as the text compared.
  EXPECT_EQ(SceneExportService::resolveBookmark(s.page.model->sceneExportFolderBookmark()->bytesValue()),
            std::filesystem::path(cuts.path().toStdString()));
  s.screen->screenshot("settings_export_card_folder_set");

  s.screen->clickWhenStill("clearSceneCutsFolder");
  s.settle();
  EXPECT_EQ(s.text("sceneCutsFolderPath"), "Not set");
  EXPECT_TRUE(s.page.model->sceneExportFolderBookmark()->bytesValue().isEmpty());
}

TEST(ExportSettingsCardScreenshot, DefaultsAndProResWithCustomLongEdge) {
  ExportPage s;
  const QImage plain = s.screen->screenshot("settings_export_card");
  ASSERT_FALSE(plain.isNull());
  s.page.model->exportCodec()->setValue(QStringLiteral("prores_4444"));
  s.page.model->exportResolution()->setValue(QStringLiteral("custom"));
  s.page.model->exportIncludeAudio()->setValue(false);
  s.settle();
  // This wait passes real time and runs the event loop, whereas settle moves the test clock.
  QTest::qWait(250);  // the long-edge row's fade
  s.settle();
  const QImage prores = s.screen->screenshot("settings_export_card_prores_custom");
  ASSERT_FALSE(prores.isNull());
  // There is no reference picture; the check is only that the changed settings alter the image.
  EXPECT_NE(plain, prores);
}

}  // namespace
}  // namespace vantorel::app
