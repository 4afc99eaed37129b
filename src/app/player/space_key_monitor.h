#pragma once

#include <QObject>

#include <functional>

class QQuickWindow;

namespace vantorel::app {

// The player's space-bar shortcut: an application event filter that runs `onSpace` for a
// space pressed in any window of the application and swallows it, except while a text input has
// the focus or a popup is open in that window (a sheet over the player may be taking a name).
// Every other key passes. Installed while it lives; GUI thread only.
class SpaceKeyMonitor final : public QObject {
  Q_OBJECT

 public:
  explicit SpaceKeyMonitor(std::function<void()> onSpace, QObject* parent = nullptr);
  ~SpaceKeyMonitor() override;

  // Whether a space typed into `window` now belongs to something else than the player.
  static bool spaceBelongsElsewhere(const QQuickWindow* window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void()> onSpace_;
  bool swallowedPress_ = false;  // the release of a swallowed press is swallowed too
};

}  // namespace vantorel::app
