// The space bar over the player: it toggles playback and is swallowed, except into a focused
// text field or while a popup is open (the share and export sheets open over the player); other
// keys pass; one view appearing twice installs one monitor.
#include "app/player/space_key_monitor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "app/player/player_source_chain.h"
#include "fake_media_player.h"

namespace vantorel::app {
namespace {

using testing::FakeMediaPlayer;

class SpaceKeyMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QQmlComponent component(&engine);
    // The "keys" item appends the text of each key that reaches it to "typed", so a swallowed
    // space shows up as a missing character. It sits beside a text field and a popup, the two
    // places where a space must not toggle playback.
    component.setData(R"(
      import QtQuick
      import QtQuick.Controls
      Item {
        width: 400; height: 200
        property alias popupOpen: popup.visible
        Rectangle {
          objectName: "keys"; width: 100; height: 40; focus: true
          property string typed: ""
          Keys.onPressed: (event) => typed += event.text
        }
        TextField { objectName: "field"; y: 60; width: 200 }
        Popup { id: popup; width: 100; height: 50 }
      })",
                      QUrl("qrc:/space_key_monitor_test.qml"));
    root.reset(qobject_cast<QQuickItem*>(component.create()));
    ASSERT_TRUE(root) << component.errorString().toStdString();
    // An item made by a component is in no window until it gets a visual parent; without this line
    // no key click would reach it.
    root->setParentItem(window.contentItem());
    window.resize(400, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Activation is only waited for, up to 2 s, and its result is dropped; unlike exposure it does
    // not stop the test.
    window.requestActivate();
    (void)QTest::qWaitForWindowActive(&window, 2000);

    model = std::make_unique<VideoPlayerModel>(&pane, false);
    player = std::make_shared<FakeMediaPlayer>();
    pane.setPlayer(model->configurePlayer(player));
    PlayerSourceServices services;
    // Players the chain makes for itself are fakes as well, so no real media is opened.
    services.makePlayer = [](MediaItemPtr item) { return std::make_shared<FakeMediaPlayer>(item); };
    chain = std::make_unique<PlayerSourceChain>(model.get(), std::move(services));
  }
  QQuickItem* item(const char* name) { return root->findChild<QQuickItem*>(name); }

  // Members go in reverse order: the chain before the model it points to, the model before its
  // pane, and the root item before the window and the engine.
  QQmlEngine engine;
  QQuickWindow window;
  std::unique_ptr<QQuickItem> root;
  PlayerPaneState pane;
  std::unique_ptr<VideoPlayerModel> model;
  std::shared_ptr<FakeMediaPlayer> player;
  std::unique_ptr<PlayerSourceChain> chain;
};

TEST_F(SpaceKeyMonitorTest, SpaceTogglesAndIsSwallowedOtherKeysPassAndTwoAppearancesInstallOneMonitor) {
  chain->viewAppeared();
  chain->viewAppeared();
  item("keys")->forceActiveFocus();
  QTest::keyClick(&window, Qt::Key_Space);
  EXPECT_TRUE(pane.isPlaying()) << "one toggle: a second monitor would have paused again";
  EXPECT_TRUE(player->isPlaying());
  EXPECT_EQ(item("keys")->property("typed").toString(), QString()) << "the space was swallowed";
  QTest::keyClick(&window, Qt::Key_A);
  EXPECT_EQ(item("keys")->property("typed").toString(), QString("a"));
  QTest::keyClick(&window, Qt::Key_Space);
  // The second space pauses, so the first was a toggle and not just a play.
  EXPECT_FALSE(pane.isPlaying());

  chain->viewDisappeared();
  QTest::keyClick(&window, Qt::Key_Space);
  EXPECT_FALSE(pane.isPlaying()) << "gone with the view";
  // With the monitor gone the space reaches the item again: "a" has become "a ".
  EXPECT_EQ(item("keys")->property("typed").toString(), QString("a "));
}

TEST_F(SpaceKeyMonitorTest, ASpaceIntoAFocusedTextFieldTypesAndPlaybackStays) {
  chain->viewAppeared();
  QQuickItem* field = item("field");
  field->forceActiveFocus();
  ASSERT_TRUE(field->hasActiveFocus());
  // The space goes between two letters, so "a b" shows that it arrived once and in its place.
  for (const Qt::Key key : {Qt::Key_A, Qt::Key_Space, Qt::Key_B}) QTest::keyClick(&window, key);
  EXPECT_EQ(field->property("text").toString(), QString("a b"));
  EXPECT_FALSE(pane.isPlaying());
  EXPECT_FALSE(player->isPlaying());
}

TEST_F(SpaceKeyMonitorTest, ASpaceWhileAPopupIsOpenIsLeftToThePopup) {
  chain->viewAppeared();
  root->setProperty("popupOpen", true);
  // The popup's state is polled for up to 5 s, both on opening and on closing, because it need not
  // change within the setProperty call.
  ASSERT_TRUE(QTest::qWaitFor([&] { return SpaceKeyMonitor::spaceBelongsElsewhere(&window); }, 5000));
  QTest::keyClick(&window, Qt::Key_Space);
  EXPECT_FALSE(pane.isPlaying());
  root->setProperty("popupOpen", false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !SpaceKeyMonitor::spaceBelongsElsewhere(&window); }, 5000));
  // Focus is put back on the plain item, so that neither the popup nor the text field can claim
  // the second space.
  item("keys")->forceActiveFocus();
  QTest::keyClick(&window, Qt::Key_Space);
  EXPECT_TRUE(pane.isPlaying());
}

}  // namespace
}  // namespace vantorel::app
