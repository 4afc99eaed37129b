// The chat's text views off screen: the reasoning fold and its notice, the Markdown answer under
// untrusted text, the input's send rule, the Shift+Return editor, the copy button, scene card
// equality, and a screenshot of a reply.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <set>

#include "app/chat/chat_support.h"
#include "app/chat/scene_card.h"
#include "app/shell/app_state.h"
#include "app/shell/notification_hub.h"
#include "chat/chat_fixtures.h"
#include "qml_screen.h"

namespace vantorel::app {
namespace {

using testing::QmlScreen;

// Builds the resource URL of a chat view from its bare file name, so these tests load the QML
// built into the program.
QString view(const char* name) { return QStringLiteral("qrc:/Vantorel/qml/chat/%1.qml").arg(QLatin1String(name)); }

// Fixes what card equality looks at. Sections count by key, frames and selected cuts by number,
// and the flags, the previews folder and the drag cut by value.
TEST(SceneCardState, ComparesKeysFlagsAndCountsOnly) {
  const auto a = testing::clip("/f/A.mov", "AA000000-0000-4000-8000-000000000001", 30);
  const auto other = testing::clip("/g/B.mov", "BB000000-0000-4000-8000-000000000002", 30);
  const auto section = testing::scene(a, 1, 4, "t");
  // Same key, other clip, range and score.
  const catalogkit::SectionSearchResult sameKey(section.key(), other, {9, 12, "x", "y", {}, {}}, 0.1);
  // The starting card is selected, has one frame and one selected cut, and has no drag cut. Each
  // case below departs from it in one field.
  const SceneCardState base{section, true, QUrl("file:///p"), {QImage(2, 2, QImage::Format_RGB32)}, false,
                            std::nullopt, {QUrl("file:///c1")}, false};

  struct Case {
    const char* name;
    SceneCardState card;
    bool equal;
  };
  // Changes a copy, so base stays as it is and the cases can't affect one another.
  auto with = [&](auto change) {
    SceneCardState c = base;
    change(c);
    return c;
  };
  // The first three cases change contents behind an equal key or count and must compare equal. The
  // rest change a key, a flag, a folder, a count or the presence of a cut, and must not.
  const std::vector<Case> cases = {
      {"only the section's key counts", with([&](SceneCardState& c) { c.section = sameKey; }), true},
      {"frames compare by count", with([](SceneCardState& c) { c.preloadedFrames = {QImage(5, 5, QImage::Format_RGB32)}; }), true},
      {"cut URLs compare by count", with([](SceneCardState& c) { c.selectedCutURLs = {QUrl("file:///other")}; }), true},
      {"other key", with([&](SceneCardState& c) { c.section = testing::scene(a, 1, 5, "t"); }), false},
      {"selection", with([](SceneCardState& c) { c.isSelected = false; }), false},
      {"previews folder", with([](SceneCardState& c) { c.previewsRoot = QUrl("file:///q"); }), false},
      {"frame count", with([](SceneCardState& c) { c.preloadedFrames.clear(); }), false},
      {"exporting", with([](SceneCardState& c) { c.isExporting = true; }), false},
      {"drag cut present", with([](SceneCardState& c) { c.dragCutURL = QUrl("file:///cut"); }), false},
      {"cut count", with([](SceneCardState& c) { c.selectedCutURLs.append(QUrl("file:///c2")); }), false},
      {"drag blocked", with([](SceneCardState& c) { c.selectionDragBlocked = true; }), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.card == base, c.equal) << c.name;
  // The table covers only a drag cut against none. Here both cards have one with different URLs,
  // which must differ, unlike the selected cuts, where the number alone counts.
  SceneCardState cutA = with([](SceneCardState& c) { c.dragCutURL = QUrl("file:///a"); });
  SceneCardState cutB = with([](SceneCardState& c) { c.dragCutURL = QUrl("file:///b"); });
  EXPECT_FALSE(cutA == cutB);
}

TEST(BeatCopyController, EachCopyShowsTheCheckFor1500Ms) {
  BeatCopyController controller;
  // Started before the first copy, so the time read at the end is never shorter than the time
  // since that click.
  QElapsedTimer since;
  since.start();
  controller.copy(QStringLiteral("Hook: skyline"));
  EXPECT_TRUE(controller.copied());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Hook: skyline"));
  QTest::qWait(1000);  // at least a second between the clicks
  controller.copy(QString());  // an empty text is copied too
  // Read right after the second copy, at about 1000 ms. The first reset is then due near 1500 ms
  // and the second near 2500 ms, which leaves a second to tell them apart.
  const qint64 secondAt = since.elapsed();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());
  EXPECT_TRUE(controller.copied());
  // The first click's reset ends the confirmation, before the second click's would: measured
  // from the second click as it happened, so a slow machine moves both bounds alike.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.copied(); }, 10000));
  const qint64 idleAt = since.elapsed();
  EXPECT_GE(idleAt, 1500);
  // If the second click restarted the delay, the check would stay until about secondAt + 1500 and
  // this bound would fail.
  EXPECT_LT(idleAt, secondAt + 1500);
  // Made only once the check is gone, so the change that cleared it isn't counted.
  QSignalSpy changes(&controller, &BeatCopyController::copiedChanged);
  // Waiting from about 1500 ms to about 2700 ms passes the second reset, due near 2500 ms.
  QTest::qWait(1200);  // past the second reset, which changes nothing
  EXPECT_EQ(changes.count(), 0);
  EXPECT_FALSE(controller.copied());
}

TEST(BeatCopyController, AResetAfterTheButtonHasGoneIsDropped) {
  auto controller = std::make_unique<BeatCopyController>();
  controller->copy(QStringLiteral("x"));
  controller.reset();
  // Longer than the 1500 ms delay, so the reset falls due while the controller no longer exists.
  QTest::qWait(1700);  // no use after free under the sanitizers
}

class ThinkingDisclosureTest : public ::testing::Test {
 protected:
  AppState state;
};

// Time moves only through clock.advance(), so the test can stop in the middle of a fold. The
// notice belongs to the end of the animation, not to the click.
TEST_F(ThinkingDisclosureTest, FoldingPostsOnceAfterItsAnimationAndOpeningNothing) {
  QmlScreen screen(view("ThinkingDisclosure"), &state, {}, QSize(480, 240));
  auto& clock = screen.clock();
  QObject* root = screen.root();
  root->setProperty("text", QStringLiteral("First **weigh** the clips."));
  // The hub is shared by the whole process, but a spy counts only from its own creation, so
  // notices from other tests don't matter.
  QSignalSpy collapsed(&NotificationHub::shared(), &NotificationHub::thinkingBlockCollapsed);

  screen.click("reasoningHeader");  // open
  // 250 ms is enough for the whole animation: openness has reached 1 by then. The fold below uses
  // the same total, split into 100 and 150 ms.
  clock.advance(250);
  EXPECT_TRUE(root->property("expanded").toBool());
  EXPECT_DOUBLE_EQ(root->property("openness").toDouble(), 1.0);
  EXPECT_EQ(collapsed.count(), 0);

  screen.click("reasoningHeader");  // fold
  clock.advance(100);
  // expanded flips with the click while openness still has to run down, so it can't serve as the
  // sign that a fold is complete.
  EXPECT_FALSE(root->property("expanded").toBool());
  EXPECT_EQ(collapsed.count(), 0);  // still folding
  clock.advance(150);
  EXPECT_EQ(collapsed.count(), 1);
  // Extra time after the fold shows that the notice isn't posted again.
  clock.advance(500);
  EXPECT_EQ(collapsed.count(), 1);

  // A fold interrupted by opening again never finished: no notice.
  screen.click("reasoningHeader");
  clock.advance(250);
  screen.click("reasoningHeader");
  // At 80 ms the fold is still under way when the third click opens the block again. The 400 ms
  // that follow would cover a full fold, so a notice that was merely delayed would show up in the
  // count.
  clock.advance(80);
  screen.click("reasoningHeader");
  clock.advance(400);
  EXPECT_EQ(collapsed.count(), 1);
}

TEST_F(ThinkingDisclosureTest, StreamingShowsTheTextWithoutHeaderAndNothingWhenEmpty) {
  QmlScreen screen(view("ThinkingDisclosure"), &state, {}, QSize(480, 240));
  QObject* root = screen.root();
  root->setProperty("isInProgress", true);
  auto* item = qobject_cast<QQuickItem*>(root);
  // In progress but with no text yet, the whole item stays hidden, so no empty block appears
  // before the first words.
  EXPECT_FALSE(item->isVisible());
  root->setProperty("text", QStringLiteral("thinking"));
  EXPECT_TRUE(item->isVisible());
  EXPECT_TRUE(screen.require("reasoningStreaming")->isVisible());
  // While the text streams there is no header to click, so the block can't be folded until the
  // reasoning is finished.
  EXPECT_FALSE(screen.require("reasoningHeader")->isVisible());
}

// A loopback HTTP server that only counts who connects.
class CountingServer {
 public:
  // Listens on a port picked by the system, so parallel runs don't collide. The handler takes all
  // pending connections, counts them and hangs up without a reply. The lambda keeps this, so the
  // object must stay where it was made.
  CountingServer() {
    server_.listen(QHostAddress::LocalHost);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        ++connections_;
        s->disconnectFromHost();
      }
    });
  }
  // Gives 0 when listening failed. The test checks for that first, since a count from a dead
  // server would be zero for the wrong reason.
  quint16 port() const { return server_.serverPort(); }
  int connections() const { return connections_; }

 private:
  QTcpServer server_;
  int connections_ = 0;
};

TEST(MarkdownMessageText, UntrustedTextFetchesNothingAndLinksOnlyTheWebOnClick) {
  CountingServer server;
  ASSERT_NE(server.port(), 0);
  const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
  std::vector<QUrl> opened;
  // Replaces the opening of links by a recorder, so a click here starts no browser.
  ChatTextObject::setLinkOpener([&](const QUrl& url) { opened.push_back(url); });

  AppState state;
  QmlScreen screen(view("MarkdownMessageText"), &state, {}, QSize(640, 400));
  QObject* root = screen.root();
  // One text with each kind of content: raw HTML that would load or run something, a Markdown
  // image, links with file and javascript schemes, and one ordinary web link. The addresses to be
  // fetched point at the counting server.
  root->setProperty("markdown",
                    QStringLiteral("<script>alert(1)</script> <img src=\"%1/raw.png\">\n\n"
                                   "![x](%1/x.png) [a](file:///etc/passwd) [j](javascript:alert(1)) "
                                   "[site](https://example.com/page)\n\n<iframe src=\"%1/frame\"></iframe>")
                        .arg(base));
  const QString rich = root->property("text").toString();
  // Looks for the opening of a real tag. Escaped text such as "&lt;script" may remain, because it
  // is only shown.
  EXPECT_FALSE(rich.contains(QStringLiteral("<script"))) << rich.toStdString();
  EXPECT_FALSE(rich.contains(QStringLiteral("<img"))) << rich.toStdString();
  EXPECT_FALSE(rich.contains(QStringLiteral("<iframe"))) << rich.toStdString();
  screen.screenshot("markdown_untrusted");
  // A fetch would run in the background, so it gets time to connect before the zero is believed.
  QTest::qWait(300);
  EXPECT_EQ(server.connections(), 0);

  // Every point of the text that is a link.
  auto* item = qobject_cast<QQuickItem*>(root);
  std::set<QString> links;
  QPointF siteAt;
  // Asks linkAt() on a grid of 3 pixels, fine enough to hit a word of text. The set reduces the
  // many hits on a link to one entry.
  for (qreal y = 1; y < item->height(); y += 3) {
    for (qreal x = 1; x < item->width(); x += 3) {
      QString link;
      QMetaObject::invokeMethod(item, "linkAt", Q_RETURN_ARG(QString, link), Q_ARG(qreal, x), Q_ARG(qreal, y));
      if (link.isEmpty()) continue;
      links.insert(link);
      // Keeps the first point on the web link for the click below. The grid starts at 1, so a
      // stored point can't be mistaken for the null point (0, 0).
      if (link.startsWith(QStringLiteral("https://example.com")) && siteAt.isNull()) siteAt = QPointF(x, y);
    }
  }
  // The image has become a link to its address instead of being loaded, and the file and
  // javascript links are no links at all. Comparing the whole set also catches an unexpected extra
  // link.
  EXPECT_EQ(links, (std::set<QString>{base + QStringLiteral("/x.png"), QStringLiteral("https://example.com/page")}));
  ASSERT_FALSE(siteAt.isNull());
  QTest::mouseClick(screen.window(), Qt::LeftButton, Qt::NoModifier, item->mapToScene(siteAt).toPoint());
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://example.com/page")));

  // A link that reached the handler by another road is still refused.
  ChatTextObject text;
  // Calls the handler directly, without the rendered text, so the scheme is checked a second time
  // there. The recorder must still hold only the one web link.
  EXPECT_FALSE(text.openLink(QStringLiteral("file:///etc/passwd")));
  EXPECT_FALSE(text.openLink(QStringLiteral("javascript:alert(1)")));
  EXPECT_EQ(opened.size(), 1u);
  // The click went to the recorder and the image link was never followed, so the server's count
  // must still be zero.
  QTest::qWait(100);
  EXPECT_EQ(server.connections(), 0);
  // The opener is static and its lambda refers to the local vector opened, so it is cleared before
  // that vector goes.
  ChatTextObject::setLinkOpener({});
}

// The question before online research is the model's own text: shown as written, never as
// markup, and each button answers once.
TEST(ResearchPermissionCard, ShowsTheQuestionAsWrittenAndEachButtonAnswers) {
  AppState state;
  QmlScreen screen(view("ResearchPermissionCard"), &state, {}, QSize(640, 220));
  const QString question = QStringLiteral("Is <b>BrandX</b> trending?");
  screen.root()->setProperty("question", question);
  // The signal is declared in QML and has no C++ member to point to, so the spy takes it by its
  // text signature.
  QSignalSpy answers(screen.root(), SIGNAL(answered(bool)));
  QQuickItem* shown = screen.require("researchPermissionQuestion");
  EXPECT_EQ(shown->property("text").toString(), question);
  EXPECT_EQ(shown->property("textFormat").toInt(), 0);  // Text.PlainText
  screen.screenshot("research_permission");
  // The card stays usable after an answer, so both buttons can be tried on one instance. The order
  // of the clicks gives false first, then true.
  screen.clickWhenStill("researchPermissionDeny");
  screen.clickWhenStill("researchPermissionAllow");
  ASSERT_EQ(answers.count(), 2);
  EXPECT_FALSE(answers[0][0].toBool());
  EXPECT_TRUE(answers[1][0].toBool());
}

// Loads the input view alone, with spies on its two signals. The view only emits send and stop;
// acting on them is left to its owner, so these tests count signals.
class ChatInputViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    screen = std::make_unique<QmlScreen>(view("ChatInputView"), &state, QmlScreen::ContextObjects{}, QSize(640, 100));
    root = screen->root();
    sends = std::make_unique<QSignalSpy>(root, SIGNAL(send()));
    stops = std::make_unique<QSignalSpy>(root, SIGNAL(stop()));
    // Without focus in the field the key paths would do nothing, and a test expecting no send
    // would pass for the wrong reason.
    screen->require("chatInputField")->forceActiveFocus();
  }
  // Goes through the ways to send: Return, Enter on the keypad, Ctrl+Return and the button.
  void allPaths() {
    screen->key(Qt::Key_Return);
    screen->key(Qt::Key_Enter, Qt::KeypadModifier);
    screen->key(Qt::Key_Return, Qt::ControlModifier);
    screen->click("sendButton");
  }
  AppState state;
  std::unique_ptr<QmlScreen> screen;
  QObject* root = nullptr;
  std::unique_ptr<QSignalSpy> sends;
  std::unique_ptr<QSignalSpy> stops;
};

TEST_F(ChatInputViewTest, BlankTextSendsByNoPath) {
  // Spaces and a line break count as blank, so a check for an empty string alone would let this
  // text through.
  root->setProperty("text", QStringLiteral("   \n"));
  EXPECT_FALSE(root->property("canSend").toBool());
  EXPECT_NEAR(screen->require("sendButton")->opacity(), 0.38, 1e-9);
  allPaths();
  EXPECT_EQ(sends->count(), 0);
}

TEST_F(ChatInputViewTest, TextBetweenSpacesSendsOncePerPathAndIsKept) {
  root->setProperty("text", QStringLiteral(" word "));
  EXPECT_DOUBLE_EQ(screen->require("sendButton")->opacity(), 1.0);
  // Each path is counted on its own, so one that sends twice shows up at once.
  screen->key(Qt::Key_Return);
  EXPECT_EQ(sends->count(), 1);
  // Sending leaves the text alone, outer spaces included. That is also why the next two paths can
  // send the same text again without typing it anew.
  EXPECT_EQ(root->property("text").toString(), QStringLiteral(" word "));
  screen->key(Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(sends->count(), 2);
  screen->click("sendButton");
  EXPECT_EQ(sends->count(), 3);
  EXPECT_FALSE(screen->require("stopButton")->isVisible());
  EXPECT_EQ(screen->require("inputHint")->property("text").toString(), QStringLiteral("Ctrl+\u21b5 to send"));
}

// Each button says what it does when the pointer rests on it, not only to a screen reader.
TEST_F(ChatInputViewTest, TheButtonsShowTheirTooltipsOnHover) {
  root->setProperty("text", QStringLiteral("a hook"));
  // Returns the tooltip's text, or a marker naming the step that failed, so a failed comparison
  // tells a tip that stayed from one that never came.
  const auto hoverShows = [&](const char* button, const char* tip) {
    // Parks the pointer in the corner and waits for the tip to go. Otherwise a tip left from an
    // earlier hover would count as the new one, and sendButton is hovered twice.
    QTest::mouseMove(screen->window(), QPoint(1, 1));
    if (!QTest::qWaitFor([&] { return !screen->require(tip)->isVisible(); }, 5000)) return QStringLiteral("<still shown>");
    QTest::mouseMove(screen->window(), screen->settledCentreOf(button));
    if (!QTest::qWaitFor([&] { return screen->require(tip)->isVisible(); }, 5000)) return QStringLiteral("<not shown>");
    return screen->require(tip)->property("text").toString();
  };
  EXPECT_EQ(hoverShows("sendButton", "sendButtonTip"), QStringLiteral("Send"));
  root->setProperty("isStreaming", true);
  // Streaming adds the stop button to the row. The layout is brought up to date first, so the
  // pointer is aimed at where the buttons now are.
  QMetaObject::invokeMethod(screen->require("inputButtons"), "forceLayout");
  EXPECT_EQ(hoverShows("sendButton", "sendButtonTip"), QStringLiteral("Send to steer the running turn"));
  EXPECT_EQ(hoverShows("stopButton", "stopButtonTip"), QStringLiteral("Stop generating"));
}

TEST_F(ChatInputViewTest, WhileStreamingCtrlReturnStillSendsAndStopStops) {
  root->setProperty("isStreaming", true);
  root->setProperty("text", QStringLiteral("tighter hook"));
  // The row places the new stop button on the next frame; a person clicks after it.
  QMetaObject::invokeMethod(screen->require("inputButtons"), "forceLayout");
  EXPECT_TRUE(screen->require("stopButton")->isVisible());
  EXPECT_EQ(screen->require("inputHint")->property("text").toString(),
            QStringLiteral("Ctrl+\u21b5 to steer \u00b7 stop to cancel"));
  // Streaming doesn't block sending: the text goes out to steer the running turn. Stop is a
  // separate signal, so clicking it must leave the send count at one.
  screen->key(Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(sends->count(), 1);
  screen->click("stopButton");
  EXPECT_EQ(stops->count(), 1);
  EXPECT_EQ(sends->count(), 1);
  root->setProperty("isStreaming", false);
  EXPECT_FALSE(screen->require("stopButton")->isVisible());
}

TEST_F(ChatInputViewTest, TypedTextReachesTheBinding) {
  // Types through the window, not by setting the property, so it covers the way from the field
  // back to the view's own text.
  for (char c : {'g', 'o'}) QTest::keyClick(screen->window(), c);
  EXPECT_EQ(root->property("text").toString(), QStringLiteral("go"));
}

class ShiftEnterTextEditorTest : public ::testing::Test {
 protected:
  // The spy is itself the handler: creating it connects submit() to a receiver. With false the
  // signal has none and submits stays null, so such a test must not read it. Either way the editor
  // ends up focused and holding "ab".
  void open(bool withHandler) {
    screen = std::make_unique<QmlScreen>(view("ShiftEnterTextEditor"), &state, QmlScreen::ContextObjects{},
                                         QSize(480, 120));
    root = screen->root();
    if (withHandler) submits = std::make_unique<QSignalSpy>(root, SIGNAL(submit()));
    screen->require("shiftEnterEditor")->forceActiveFocus();
    for (char c : {'a', 'b'}) QTest::keyClick(screen->window(), c);
  }
  QString text() const { return root->property("text").toString(); }
  AppState state;
  std::unique_ptr<QmlScreen> screen;
  QObject* root = nullptr;
  std::unique_ptr<QSignalSpy> submits;
};

TEST_F(ShiftEnterTextEditorTest, ShiftReturnAndShiftEnterSubmitReturnBreaks) {
  open(true);
  ASSERT_EQ(text(), QStringLiteral("ab"));
  // Three forms submit: main Return, keypad Enter, and Return with Ctrl held as well. The text
  // must stay "ab", so none of them may also insert a line break.
  screen->key(Qt::Key_Return, Qt::ShiftModifier);
  screen->key(Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier);
  screen->key(Qt::Key_Return, Qt::ShiftModifier | Qt::ControlModifier);
  EXPECT_EQ(submits->count(), 3);
  EXPECT_EQ(text(), QStringLiteral("ab"));
  // Plain Return is the opposite case: it breaks the line and leaves the count at three.
  screen->key(Qt::Key_Return);
  EXPECT_EQ(text(), QStringLiteral("ab\n"));
  EXPECT_EQ(submits->count(), 3);
  // Set from outside, the editor shows the new text.
  root->setProperty("text", QStringLiteral("new"));
  EXPECT_EQ(screen->require("shiftEnterEditor")->property("text").toString(), QStringLiteral("new"));
}

TEST_F(ShiftEnterTextEditorTest, WithoutAHandlerShiftReturnStillInsertsNothing) {
  open(false);
  // Shift+Return is swallowed even when nothing listens, so it doesn't fall back to the editor's
  // usual line break.
  screen->key(Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(text(), QStringLiteral("ab"));
}

TEST(ChatReplyScreenshot, FoldedAndOpenReasoningHeadingTableAndInput) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("ChatReply.qml"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // Shows the parts of a reply together. The open block sets both expanded and openness, so it is
  // drawn fully open without an animation to wait for.
  file.write(R"(import QtQuick
import Vantorel
Rectangle {
    color: AppTheme.gray08
    Column {
        x: 24; y: 20; width: parent.width - 48; spacing: 14
        ThinkingDisclosure { objectName: "folded"; width: parent.width; text: "Looked at **12** clips." }
        ThinkingDisclosure { objectName: "open"; width: parent.width; expanded: true; openness: 1
            text: "The skyline clips are the strongest hook; the bay drone closes it." }
        MarkdownMessageText {
            width: parent.width
            markdown: "Here is a 30 s plan. Beat Sheet - **Hook**: skyline at dusk - **Close**: drone over the bay\n\n| Beat | Clip | Time |\n|:---|:-:|--:|\n| Hook | C1636 | 0:05 |\n| Close | DJI_0042 | 0:30 |\n\n## Questions\nNone"
        }
        QuestionsSection { width: parent.width; lines: ["Which music?", "Vertical or wide?"] }
        Row { spacing: 8
            BeatCopyButton { text: "Hook"; label: "beat" }
            BeatCopyButton { text: "Close"; label: "beat" }
        }
        ChatInputView { width: parent.width; text: "tighter hook"; isStreaming: true }
    }
}
)");
  // Writes the buffered text out before the screen reads the file by its path.
  file.close();
  AppState state;
  QmlScreen screen(QUrl::fromLocalFile(path).toString(), &state, {}, QSize(760, 720));
  const QImage shot = screen.screenshot("chat_reply");
  ASSERT_FALSE(shot.isNull());
  // The accent bar of the level-2 heading stands left of the text: a reddish pixel exists.
  bool accent = false;
  // Searches the left third of the picture, x below 253 at a width of 760, and stops at the first
  // match. The limits want strong red with little green and blue, so greys and white text don't
  // count.
  for (int y = 0; y < shot.height() && !accent; ++y) {
    for (int x = 0; x < shot.width() / 3 && !accent; ++x) {
      const QColor c = shot.pixelColor(x, y);
      accent = c.red() > 200 && c.green() < 110 && c.blue() < 110;
    }
  }
  EXPECT_TRUE(accent);
}

}  // namespace
}  // namespace vantorel::app
