// The detail cards' helpers and clip actions: the coordinate text, the icon buttons' outline,
// the quick actions, and the reveal, open and share of a clip on this desktop (a private
// session bus with a file manager that records its calls).
#include "app/detail/detail_cards.h"

#include <gtest/gtest.h>

#include "wait_for.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLocale>
#include <QMimeData>
#include <QTest>

#include <fstream>

#include "app/shell/app_theme.h"
#include "library/failures_fixtures.h"
#include "media_fixtures.h"

namespace vantorel::app {
namespace {

using testing::waitFor;

namespace fs = std::filesystem;

TEST(DetailCards, CoordinatesShowFiveDecimalsLatitudeFirstWhateverTheLocale) {
  const struct {
    double latitude, longitude;
    const char* text;
  } cases[] = {{12.3456789, -0.5, "12.34568, -0.50000"},
               {0, 0, "0.00000, 0.00000"},
               {-33.8688, 151.2093, "-33.86880, 151.20930"},
               {45.123456, -122.6543219, "45.12346, -122.65432"}};
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  for (const auto& c : cases) EXPECT_EQ(DetailCards::coordinateText(c.latitude, c.longitude), QString(c.text));
  QLocale::setDefault(before);
}

TEST(DetailCards, OnlyARedIconButtonIsOutlinedInItsOwnColour) {
  const QColor red = AppTheme::color("red");
  const QColor border = AppTheme::color("cardBorder");
  const QColor redOutline = DetailCards::iconButtonOutline(red);
  EXPECT_EQ(redOutline.rgb(), red.rgb());
  EXPECT_NEAR(redOutline.alphaF(), red.alphaF() * 0.35, 0.01);
  for (const QColor& other : {AppTheme::color("textPrimary"), AppTheme::color("gold"), QColor(Qt::black)}) {
    const QColor outline = DetailCards::iconButtonOutline(other);
    EXPECT_EQ(outline.rgb(), border.rgb()) << other.name().toStdString();
    EXPECT_NEAR(outline.alphaF(), border.alphaF() * 0.8, 0.01);
  }
}

TEST(DetailCards, TheQuickActionsAreThreeAndShareToCollectionOnlyWhenOffered) {
  const auto texts = [](const QVariantList& rows) {
    QStringList out;
    for (const QVariant& row : rows) out << row.toMap().value("text").toString();
    return out;
  };
  EXPECT_EQ(texts(DetailCards::quickActions(false)),
            (QStringList{"Play in Default Player", "Show in Folder", "Share Video"}));
  EXPECT_EQ(texts(DetailCards::quickActions(true)),
            (QStringList{"Play in Default Player", "Show in Folder", "Share Video", "Share to Collection"}));
  EXPECT_TRUE(DetailCards::quickActions(false)[0].toMap().value("primary").toBool());
}

class ClipActionsTest : public ::testing::Test {
 protected:
  media::testing::TempDir dir_;
  fs::path clip_ = dir_ / "Day 1" / "A001 #1.mov";
};

TEST_F(ClipActionsTest, RevealSendsTheOneFileURIAndNothingForAFileThatIsNotThere) {
  fs::create_directories(clip_.parent_path());
  std::ofstream(clip_) << "movie";
  testing::PrivateSessionBus bus;
  QDBusConnection server = bus.connect("detailFileManager");
  testing::FileManagerStandIn manager;
  ASSERT_TRUE(bus.ok());
  ASSERT_TRUE(manager.registerOn(server));
  QDBusConnection client = bus.connect("detailClient");
  EXPECT_TRUE(clip_actions::reveal(clip_, client));
  ASSERT_TRUE(waitFor([&] { return manager.calls.size() == 1; }, 10000));
  EXPECT_EQ(manager.calls[0], QStringList{QUrl::fromLocalFile(QString::fromStdString(clip_.string())).toString(QUrl::FullyEncoded)});
  EXPECT_FALSE(clip_actions::reveal(dir_ / "gone.mov", client));
  EXPECT_FALSE(clip_actions::reveal(dir_.path(), client)) << "a folder is not a clip";
  // The bus keeps one connection's calls in order: once this one arrives, any call the two
  // refusals had sent would have arrived before it.
  EXPECT_TRUE(clip_actions::reveal(clip_, client));
  ASSERT_TRUE(waitFor([&] { return manager.calls.size() >= 2; }, 10000));
  EXPECT_EQ(manager.calls.size(), 2);
  EXPECT_EQ(manager.calls.back(), manager.calls.front());
}

TEST_F(ClipActionsTest, ShareLeavesTheFileOnTheClipboardAsAFileURL) {
  fs::create_directories(clip_.parent_path());
  std::ofstream(clip_) << "movie";
  QClipboard* clipboard = QGuiApplication::clipboard();
  ASSERT_TRUE(clip_actions::copyToClipboard(clip_));
  const QMimeData* data = clipboard->mimeData();
  if (!data || !data->hasUrls()) GTEST_SKIP() << "this platform keeps no clipboard";
  EXPECT_EQ(data->urls(), QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(clip_.string()))});
  EXPECT_FALSE(clip_actions::copyToClipboard(dir_ / "gone.mov"));
}

TEST_F(ClipActionsTest, OpenHandsOnlyAnExistingFileToTheDesktop) {
  fs::create_directories(clip_.parent_path());
  std::ofstream(clip_) << "movie";
  testing::DesktopUrlRecorder desktop;
  EXPECT_TRUE(clip_actions::open(clip_));
  EXPECT_FALSE(clip_actions::open(dir_ / "gone.mov"));
  EXPECT_FALSE(clip_actions::open(fs::path()));
  EXPECT_EQ(desktop.urls, QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(clip_.string()))});
}

}  // namespace
}  // namespace vantorel::app
