#pragma once

#include <QtQml/qqmlregistration.h>

#include <QList>
#include <QMimeData>
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QQuickItem>
#include <QRect>
#include <QUrl>
#include <memory>
#include <vector>

namespace vantorel::app {

// One drag session of several files, as the window system runs it.
struct DragRequest {
  std::unique_ptr<QMimeData> data;  // the file URLs, one per file, in order
  QPixmap pixmap;                   // the files' icons stacked on one image
  std::vector<QRect> iconFrames;    // where each icon lies on it
};

// Runs a drag to its end (the real one through QDrag, which runs its own event loop); answers
// the accepted action, IgnoreAction when the drag was refused or cancelled.
class DragExecutor {
 public:
  virtual ~DragExecutor() = default;
  virtual Qt::DropAction exec(QQuickItem& source, DragRequest request) = 0;
};

// The drag source of several files at once. As a host it takes every press on its content and
// drags past 4 points of movement; as an overlay over a card it takes presses only while it
// holds enough files (two, or one with allowSingleFile), drags on the first movement and reports
// a click without movement as a tap. One session per gesture; a session never starts without
// files. Qt has no slide-back of refused drags.
class MultiFileDragItem : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QList<QUrl> fileUrls READ fileUrls WRITE setFileUrls NOTIFY fileUrlsChanged)
  Q_PROPERTY(Mode mode READ mode WRITE setMode NOTIFY modeChanged)
  Q_PROPERTY(bool allowSingleFile READ allowSingleFile WRITE setAllowSingleFile NOTIFY allowSingleFileChanged)
  // Only recorded for the length of a drag: this platform has no folder access grants.
  Q_PROPERTY(QUrl securityScopedFolder READ securityScopedFolder WRITE setSecurityScopedFolder NOTIFY
                 securityScopedFolderChanged)

 public:
  enum class Mode { Host, Overlay };
  Q_ENUM(Mode)

  static constexpr double kHostThreshold = 4;
  static constexpr double kHostStackOffset = 4;
  static constexpr double kOverlayStackOffset = 6;
  static constexpr int kIconSize = 64;

  explicit MultiFileDragItem(QQuickItem* parent = nullptr);

  QList<QUrl> fileUrls() const { return fileUrls_; }
  void setFileUrls(const QList<QUrl>& urls);
  Mode mode() const { return mode_; }
  void setMode(Mode mode);
  bool allowSingleFile() const { return allowSingleFile_; }
  void setAllowSingleFile(bool allow);
  QUrl securityScopedFolder() const { return securityScopedFolder_; }
  void setSecurityScopedFolder(const QUrl& folder);
  // The folder recorded for the running drag (empty between drags).
  QUrl activeScopeURL() const { return activeScopeURL_; }

  // Null restores the window system's drag. Not owned.
  void setExecutor(DragExecutor* executor) { executor_ = executor; }
  static DragExecutor& systemExecutor();

  // Begins a session of the files at once, for a drag that another handler recognised (a card's
  // own drag of its one cut file).
  Q_INVOKABLE void drag() { beginDrag(kHostStackOffset); }

  // An overlay without enough files lets every point through to what lies beneath.
  bool contains(const QPointF& point) const override;

  // The icons' frames for `count` files, each 64 x 64 at (i·d, i·d).
  static std::vector<QRect> iconFrames(int count, double offset);

 signals:
  void fileUrlsChanged();
  void modeChanged();
  void allowSingleFileChanged();
  void securityScopedFolderChanged();
  void dragStart();
  void dropped();
  void tap();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseUngrabEvent() override;
  // A host takes the presses of its content.
  bool childMouseEventFilter(QQuickItem* item, QEvent* event) override;

 private:
  int minimumFiles() const;
  void beginDrag(double offset);

  QList<QUrl> fileUrls_;
  Mode mode_ = Mode::Host;
  bool allowSingleFile_ = false;
  QUrl securityScopedFolder_;
  QUrl activeScopeURL_;
  DragExecutor* executor_ = nullptr;
  bool pressed_ = false;
  QPointF pressedAt_;  // scene coordinates
  bool dragStarted_ = false;
};

}  // namespace vantorel::app
