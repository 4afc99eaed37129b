// The views' network guard under a real engine and a loopback listener: whatever the text, the
// pictures and the scripts of a view ask for, only a URL named to the guard reaches the network.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQuickItem>

#include "app/shell/app_state.h"
#include "app/shell/qml_engine_setup.h"
#include "app/shell/view_network_guard.h"
#include "view_fetch_recorder.h"

namespace vantorel::app::testing {
namespace {

struct UnaskedFetch {
  // Becomes the end of the test's name, so it has to be unique and made of letters and digits.
  const char* name;
  const char* document;  // %1: the listener's base URL
};

class ViewNetworkGuardFetchTest : public ::testing::TestWithParam<UnaskedFetch> {};

// Each document asks for something as soon as it is created. None of the URLs was named to the
// guard, so the listener must have nothing to report.
TEST_P(ViewNetworkGuardFetchTest, NothingUnnamedReachesTheListener) {
  ViewFetchRecorder listener;
  ASSERT_TRUE(listener.listening());
  AppState state;
  // Declared before the component and the root object, so that it outlives both.
  QQmlEngine engine;
  // Comes before the document is loaded, because create() can already start a request.
  prepareQmlEngine(engine, state);
  QQmlComponent component(&engine);
  component.setData(QString::fromLatin1(GetParam().document).arg(listener.base()).toUtf8(), QUrl());
  std::unique_ptr<QObject> root(component.create());
  // A document that fails to load would ask for nothing and pass, so its errors end the test here.
  ASSERT_TRUE(root) << component.errorString().toStdString();
  // Requests run asynchronously; the list says something only after the engine and the listener
  // have been drained.
  ASSERT_TRUE(listener.drain(engine));
  EXPECT_TRUE(listener.unasked().isEmpty()) << listener.unasked().join(QLatin1Char(' ')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Views, ViewNetworkGuardFetchTest,
    ::testing::Values(
        UnaskedFetch{"RichTextImage",
                     "import QtQuick\nText { textFormat: Text.RichText; text: '<img src=\"%1/rich?d=1\">' }"},
        UnaskedFetch{"AutoDetectedImage", "import QtQuick\nText { text: '<b>x</b><img src=\"%1/auto?d=1\">' }"},
        UnaskedFetch{"ImageSource", "import QtQuick\nImage { source: '%1/image.png?d=1' }"},
        UnaskedFetch{"SecureImageSource", "import QtQuick\nImage { source: '%1/image.png?d=1'.replace('http:', 'https:') }"},
        UnaskedFetch{"ScriptRequest",
                     "import QtQuick\nItem { Component.onCompleted: { const r = new XMLHttpRequest(); "
                     "r.open('GET', '%1/script?d=1'); r.send() } }"}),
    [](const ::testing::TestParamInfo<UnaskedFetch>& info) { return std::string(info.param.name); });

TEST(ViewNetworkGuard, LetsThroughOnlyTheNamedNetworkURLAndEveryLocalScheme) {
  ViewNetworkGuard guard;
  // The one URL named. The table below changes a single part of it at a time.
  guard.allow(QUrl(QStringLiteral("https://example.com/poster.jpg?size=2")));
  struct Case {
    const char* url;
    bool permitted;
  };
  // Query, scheme, port and host all have to match. A fragment makes no difference, as it is not
  // sent to a server, nor does upper case in scheme and host. The qrc, file and image URLs pass
  // without being named.
  for (const Case& c : {
           Case{"https://example.com/poster.jpg?size=2", true},
           Case{"https://example.com/poster.jpg?size=2#top", true},
           Case{"HTTPS://EXAMPLE.COM/poster.jpg?size=2", true},
           Case{"https://example.com/poster.jpg?size=3", false},
           Case{"https://example.com/poster.jpg", false},
           Case{"http://example.com/poster.jpg?size=2", false},
           Case{"https://example.com:8443/poster.jpg?size=2", false},
           Case{"https://example.org/poster.jpg?size=2", false},
           Case{"http://127.0.0.1:9/x?d=secret", false},
           Case{"qrc:/Vantorel/qml/Main.qml", true},
           Case{"file:///usr/share/icons/a.png", true},
           Case{"image://clipframes/1", true},
       }) {
    EXPECT_EQ(guard.permits(QUrl(QString::fromLatin1(c.url))), c.permitted) << c.url;
  }
}

}  // namespace
}  // namespace vantorel::app::testing
