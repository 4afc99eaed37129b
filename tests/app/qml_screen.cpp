#include "qml_screen.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QSignalSpy>
#include <QTest>

#include <functional>

#include "app/shell/qml_engine_setup.h"

namespace vantorel::app::testing {

namespace {

QQuickItem* findItem(QQuickItem* from, const QString& name) {
  if (!from) return nullptr;
  if (from->objectName() == name) return from;
  for (QQuickItem* child : from->childItems()) {
    if (QQuickItem* found = findItem(child, name)) return found;
  }
  return nullptr;
}

}  // namespace

QmlScreen::QmlScreen(const QString& url, AppState* state, ContextObjects context, QSize size) {
  engine_.addImportPath(QStringLiteral("qrc:/"));
  if (state) prepareQmlEngine(engine_, *state);
  for (const auto& [name, object] : context) engine_.rootContext()->setContextProperty(name, object);

  QQmlComponent component(&engine_, QUrl(url));
  root_ = component.create();
  if (!root_) {
    ADD_FAILURE() << "cannot load " << url.toStdString() << ": " << component.errorString().toStdString();
    return;
  }
  if (auto* window = qobject_cast<QQuickWindow*>(root_.data())) {
    window_ = window;
  } else if (auto* item = qobject_cast<QQuickItem*>(root_.data())) {
    ownWindow_ = std::make_unique<QQuickWindow>();
    window_ = ownWindow_.get();
    window_->resize(size);
    item->setParentItem(window_->contentItem());
    item->setSize(QSizeF(size));
  }
  if (!window_) {
    ADD_FAILURE() << url.toStdString() << " is neither a window nor an item";
    return;
  }
  window_->show();
  if (!QTest::qWaitForWindowExposed(window_.data())) ADD_FAILURE() << "the window was never exposed";
}

bool QmlScreen::nextFrame(int capMs) {
  if (!window_) return false;
  QSignalSpy swapped(window_.data(), &QQuickWindow::frameSwapped);
  window_->update();
  return QTest::qWaitFor([&] { return !swapped.isEmpty(); }, capMs);
}

QmlScreen::~QmlScreen() {
  clock_.reset();
  delete root_.data();
  ownWindow_.reset();
}

QQuickItem* QmlScreen::item(const QString& objectName) const {
  return window_ ? findItem(window_->contentItem(), objectName) : nullptr;
}

QQuickItem* QmlScreen::require(const QString& objectName) const {
  QQuickItem* found = item(objectName);
  if (!found) ADD_FAILURE() << "no item named " << objectName.toStdString();
  return found;
}

QPoint QmlScreen::centreOf(const QString& objectName) const {
  QQuickItem* target = require(objectName);
  if (!target) return {};
  return target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
}

QPoint QmlScreen::settledCentreOf(const QString& objectName) const {
  // A height animation or an image that arrives late moves items under a click aimed at them; a
  // click waits until its target has kept its place for a few frames.
  constexpr int kStillPolls = 10;
  constexpr int kMaxPolls = 200;
  QPoint at = centreOf(objectName);
  for (int still = 0, polls = 0; still < kStillPolls && polls < kMaxPolls; ++polls) {
    QTest::qWait(16);
    const QPoint now = centreOf(objectName);
    still = now == at ? still + 1 : 0;
    at = now;
  }
  return at;
}

void QmlScreen::click(const QString& objectName) {
  const QPoint at = centreOf(objectName);
  QTest::mouseClick(window_.data(), Qt::LeftButton, Qt::NoModifier, at);
}

void QmlScreen::clickWhenStill(const QString& objectName) {
  const QPoint at = settledCentreOf(objectName);
  QTest::mouseClick(window_.data(), Qt::LeftButton, Qt::NoModifier, at);
}

void QmlScreen::doubleClick(const QString& objectName) {
  const QPoint at = centreOf(objectName);
  // A double click as the platform delivers it: press, release, press, double click, release.
  QTest::mouseClick(window_.data(), Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseDClick(window_.data(), Qt::LeftButton, Qt::NoModifier, at);
}

void QmlScreen::key(Qt::Key key, Qt::KeyboardModifiers modifiers) {
  QTest::keyClick(window_.data(), key, modifiers);
}

TestClock& QmlScreen::clock() {
  if (!clock_) clock_ = std::make_unique<TestClock>();
  return *clock_;
}

QImage QmlScreen::screenshot(const QString& name) {
  QImage image = window_->grabWindow();
  const QString folder = QString::fromUtf8(VANTOREL_SCREENSHOT_DIR) + QLatin1Char('/') + QGuiApplication::platformName();
  QDir().mkpath(folder);
  const QString file = folder + QStringLiteral("/") + name + QStringLiteral(".png");
  if (!image.save(file)) ADD_FAILURE() << "cannot save " << file.toStdString();
  return image;
}

}  // namespace vantorel::app::testing
