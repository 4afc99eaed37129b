/*
 * Turns a mouse gesture into one system drag of several local files, shown as a stack of their
 * icons. Press, move and release share a small state (pressed or not, press position, drag started
 * or not), and a host feeds the same handlers from its children's events through the event filter.
 * Once a move qualifies, beginDrag filters the URLs, builds the pixmap and hands both to the
 * executor, which blocks until the drag ends. Signals frame that call: one before it, one after it
 * if the drop was accepted.
 */
#include "app/drag/multi_file_drag_item.h"

#include <QDrag>
#include <QIcon>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace vantorel::app {

namespace {

class SystemDragExecutor final : public DragExecutor {
 public:
  Qt::DropAction exec(QQuickItem& source, DragRequest request) override {
    auto* drag = new QDrag(&source);
    // QDrag takes ownership of the mime data, so the unique_ptr has to let go of it here.
    drag->setMimeData(request.data.release());
    drag->setPixmap(request.pixmap);
    drag->setHotSpot(QPoint(0, 0));
    // Copy is the single action offered, so a target cannot ask for the files to be moved.
    return drag->exec(Qt::CopyAction, Qt::CopyAction);
  }
};

// The desktop theme's icon of the file's type; a plain sheet where the theme has none.
QPixmap fileIcon(const QUrl& url) {
  // Matching by extension leaves the file's content unread.
  const auto type = QMimeDatabase().mimeTypeForFile(url.toLocalFile(), QMimeDatabase::MatchExtension);
  QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
  const int size = MultiFileDragItem::kIconSize;
  if (!icon.isNull()) {
    QPixmap themed = icon.pixmap(size, size);
    if (!themed.isNull()) return themed;
  }
  QPixmap sheet(size, size);
  sheet.fill(Qt::transparent);
  QPainter painter(&sheet);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(60, 60, 60), 2));
  painter.setBrush(QColor(235, 235, 235));
  painter.drawRoundedRect(QRectF(10, 4, 44, 56), 4, 4);
  painter.setBrush(QColor(250, 66, 69));
  painter.drawRect(QRectF(18, 24, 28, 18));
  return sheet;
}

}  // namespace

MultiFileDragItem::MultiFileDragItem(QQuickItem* parent) : QQuickItem(parent) {
  setAcceptedMouseButtons(Qt::LeftButton);
  // Without this flag Qt would not call childMouseEventFilter, and a host would miss presses on
  // its children.
  setFiltersChildMouseEvents(true);
}

DragExecutor& MultiFileDragItem::systemExecutor() {
  static SystemDragExecutor executor;
  return executor;
}

void MultiFileDragItem::setFileUrls(const QList<QUrl>& urls) {
  if (urls == fileUrls_) return;
  fileUrls_ = urls;
  emit fileUrlsChanged();
}

void MultiFileDragItem::setMode(Mode mode) {
  if (mode == mode_) return;
  mode_ = mode;
  emit modeChanged();
}

void MultiFileDragItem::setAllowSingleFile(bool allow) {
  if (allow == allowSingleFile_) return;
  allowSingleFile_ = allow;
  emit allowSingleFileChanged();
}

void MultiFileDragItem::setSecurityScopedFolder(const QUrl& folder) {
  if (folder == securityScopedFolder_) return;
  securityScopedFolder_ = folder;
  emit securityScopedFolderChanged();
}

int MultiFileDragItem::minimumFiles() const { return allowSingleFile_ ? 1 : 2; }

bool MultiFileDragItem::contains(const QPointF& point) const {
  // An overlay with one file and a minimum of two reports no point as inside, so the press goes to
  // what lies beneath.
  if (mode_ == Mode::Overlay && fileUrls_.size() < minimumFiles()) return false;
  return QQuickItem::contains(point);
}

std::vector<QRect> MultiFileDragItem::iconFrames(int count, double offset) {
  std::vector<QRect> frames;
  for (int i = 0; i < count; ++i) {
    // With an offset of 4, three icons land at (0,0), (4,4) and (8,8).
    const int at = static_cast<int>(std::lround(i * offset));
    frames.emplace_back(at, at, kIconSize, kIconSize);
  }
  return frames;
}

void MultiFileDragItem::mousePressEvent(QMouseEvent* event) {
  pressed_ = true;
  // Scene coordinates stay comparable whether the event came to this item or was filtered from a
  // child.
  pressedAt_ = event->scenePosition();
  dragStarted_ = false;
  // The gesture is this item's: no handler beneath (a card's own drag) or flickable takes it over.
  setKeepMouseGrab(true);
  event->accept();
}

void MultiFileDragItem::mouseMoveEvent(QMouseEvent* event) {
  if (!pressed_) {
    event->ignore();
    return;
  }
  if (mode_ == Mode::Host) {
    if (fileUrls_.isEmpty() || dragStarted_) {
      event->ignore();
      return;
    }
    const QPointF moved = event->scenePosition() - pressedAt_;
    // The distance must exceed 4: a move by (3,2) is about 3.6 and waits, one by (3,3) is about
    // 4.2 and starts the drag.
    if (std::hypot(moved.x(), moved.y()) <= kHostThreshold) return;
    beginDrag(kHostStackOffset);
    return;
  }
  if (dragStarted_) return;
  beginDrag(kOverlayStackOffset);
}

void MultiFileDragItem::mouseReleaseEvent(QMouseEvent* event) {
  // Worked out before pressed_ is cleared; a gesture that began a drag, or lost its grab, does not
  // count as a tap.
  const bool wasTap = pressed_ && !dragStarted_;
  pressed_ = false;
  setKeepMouseGrab(false);
  event->accept();
  if (mode_ == Mode::Overlay && wasTap) emit tap();
}

void MultiFileDragItem::mouseUngrabEvent() {
  pressed_ = false;
  setKeepMouseGrab(false);
}

bool MultiFileDragItem::childMouseEventFilter(QQuickItem*, QEvent* event) {
  if (mode_ != Mode::Host) return false;
  auto* mouse = dynamic_cast<QMouseEvent*>(event);
  // Move events carry NoButton (0) and left clicks LeftButton (1), so both pass; the right button
  // (2) and those above it are left to the child.
  if (!mouse || mouse->button() > Qt::LeftButton) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      if (mouse->button() != Qt::LeftButton) return false;
      mousePressEvent(mouse);
      // With the grab taken, the rest of the gesture comes to this item, and returning true keeps
      // the press from the child.
      grabMouse();
      return true;
    case QEvent::MouseMove:
      mouseMoveEvent(mouse);
      return true;
    case QEvent::MouseButtonRelease:
      mouseReleaseEvent(mouse);
      return true;
    default:
      return false;
  }
}

void MultiFileDragItem::beginDrag(double offset) {
  // Set before the files are checked, so a gesture without local files does not try again on every
  // move; the next press resets it.
  dragStarted_ = true;
  // The list may have changed since the press; what is left is dragged, nothing when it is empty.
  QList<QUrl> files;
  for (const QUrl& url : fileUrls_)
    if (url.isLocalFile()) files << url;
  if (files.isEmpty()) return;

  activeScopeURL_ = securityScopedFolder_;
  // A slot of dragStart, or code run by the executor's event loop, may delete this item, so the
  // guard is tested after each before any member is touched.
  QPointer<MultiFileDragItem> self(this);
  emit dragStart();
  if (!self) return;

  DragRequest request;
  request.data = std::make_unique<QMimeData>();
  request.data->setUrls(files);
  request.iconFrames = iconFrames(static_cast<int>(files.size()), offset);
  const QRect& last = request.iconFrames.back();
  // QRect::right() is x + width - 1, hence the + 1: three icons at offset 4 end at 71 and need a
  // pixmap 72 wide.
  QPixmap stack(last.right() + 1, last.bottom() + 1);
  stack.fill(Qt::transparent);
  {
    // The inner block ends the painter before the pixmap is copied into the request.
    QPainter painter(&stack);
    for (qsizetype i = 0; i < files.size(); ++i)
      painter.drawPixmap(request.iconFrames[static_cast<std::size_t>(i)], fileIcon(files[i]));
  }
  request.pixmap = stack;

  DragExecutor& executor = executor_ ? *executor_ : systemExecutor();
  const Qt::DropAction action = executor.exec(*this, std::move(request));
  if (!self) return;
  activeScopeURL_ = QUrl();
  // Further moves are ignored from here until a new press.
  pressed_ = false;
  if (action != Qt::IgnoreAction) emit dropped();
}

}  // namespace vantorel::app
