/*
 * Turns a left press on a card into either a click or a file drag. A press arms pressed_; the
 * first move beyond the platform's drag distance disarms it and starts the drag or emits
 * blockedDrag, and a release while still armed is a click.
 */
#include "app/export/scene_drag_item.h"

#include <QDrag>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>

namespace vantorel::app {

SceneDragItem::SceneDragItem(QQuickItem* parent) : QQuickItem(parent) { setAcceptedMouseButtons(Qt::LeftButton); }

void SceneDragItem::setFileUrls(const QList<QUrl>& urls) {
  if (urls == fileUrls_) return;
  fileUrls_ = urls;
  emit fileUrlsChanged();
}

std::unique_ptr<QMimeData> SceneDragItem::mimeDataFor(const QList<QUrl>& urls) {
  QList<QUrl> files;
  for (const QUrl& url : urls)
    if (url.isLocalFile()) files << url;
  auto data = std::make_unique<QMimeData>();
  data->setUrls(files);
  return data;
}

void SceneDragItem::mousePressEvent(QMouseEvent* event) {
  pressed_ = true;
  pressedAt_ = event->position();
  event->accept();
}

void SceneDragItem::mouseMoveEvent(QMouseEvent* event) {
  if (!pressed_) return;
  if ((event->position() - pressedAt_).manhattanLength() < QGuiApplication::styleHints()->startDragDistance()) return;
  // Cleared first so that further moves do not start a second drag and the release does not count
  // as a click.
  pressed_ = false;
  auto data = mimeDataFor(fileUrls_);
  if (data->urls().isEmpty()) {
    emit blockedDrag();
    return;
  }
  // Emitted before exec, which returns only once the drag is over.
  emit dragStarted();
  auto* drag = new QDrag(this);
  drag->setMimeData(data.release());
  drag->exec(Qt::CopyAction);
}

void SceneDragItem::mouseReleaseEvent(QMouseEvent* event) {
  if (pressed_) emit clicked();
  pressed_ = false;
  event->accept();
}

}  // namespace vantorel::app
