#pragma once

#include <QtQml/qqmlregistration.h>

#include <QList>
#include <QMimeData>
#include <QPointF>
#include <QQuickItem>
#include <QUrl>
#include <memory>

namespace vantorel::app {

// The drag source of a scene card: a drag hands the system the card's finished cut files as
// file URLs (text/uri-list), one per file; a card without finished files starts no drag and
// says so through blockedDrag, so that its grid can offer to cut them.
class SceneDragItem : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QList<QUrl> fileUrls READ fileUrls WRITE setFileUrls NOTIFY fileUrlsChanged)

 public:
  explicit SceneDragItem(QQuickItem* parent = nullptr);

  QList<QUrl> fileUrls() const { return fileUrls_; }
  void setFileUrls(const QList<QUrl>& urls);

  // The drag's data: the URLs that are local files, nothing else.
  static std::unique_ptr<QMimeData> mimeDataFor(const QList<QUrl>& urls);

 signals:
  void fileUrlsChanged();
  void blockedDrag();
  // A press released without a drag.
  void clicked();
  void dragStarted();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QList<QUrl> fileUrls_;
  QPointF pressedAt_;
  bool pressed_ = false;
};

}  // namespace vantorel::app
