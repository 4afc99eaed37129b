#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

class QWindow;

namespace vantorel::app {

class TerminationSignals;
class UserDefaults;

// How a quit ends: the pipeline stopped (or there was none), or the process leaves with its
// shutdown still running (the fallback fired, or a second request came).
enum class AppDelegateQuitReason { finished, unfinished };

struct AppDelegateEnvironment {
  // Starts the shutdown of the current pipeline service with `done` called on the GUI thread
  // when it ends; false when there is no service. Empty: PipelineService::current().
  std::function<bool(std::function<void()> done)> shutdownCurrentPipeline;
  std::chrono::milliseconds fallback = std::chrono::milliseconds(6000);
  UserDefaults* defaults = nullptr;  // null: UserDefaults::standard()
  // Ends the process once the reply is given. Empty: the defaults synced, then
  // QCoreApplication::quit for `finished`; for `unfinished` the defaults synced, the file log
  // flushed and std::quick_exit(0), since workers still running must not meet static
  // destructors (SQLite rolls an unfinished transaction back at the next open).
  std::function<void(AppDelegateQuitReason)> leave;
};

// The process's one application delegate: the saved window frames pruned before the window
// shows, and one orderly quit path for the window's close, every "Quit" button and SIGTERM or
// SIGINT. While a pipeline service exists the first request shuts it down and the process quits
// when that ends, or after the fallback at the latest; a second request quits at once. The
// event loop runs while it waits. Lives on the GUI thread.
class AppDelegate final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isTerminating READ isTerminating NOTIFY isTerminatingChanged)

 public:
  enum class TerminateReply { now, later };
  using QuitReason = AppDelegateQuitReason;

  static constexpr auto kFallback = std::chrono::milliseconds(6000);
  static constexpr double kMinimumWindowHeight = 864;
  static constexpr double kWidthWithoutScreens = 2560;
  static inline const QString kMainFrameKey = QStringLiteral("NSWindow Frame main");

  using Environment = AppDelegateEnvironment;

  explicit AppDelegate(Environment environment = {}, QObject* parent = nullptr);
  ~AppDelegate() override;

  // The delegate while it exists (set by willFinishLaunching). There is no updater: Debian
  // packages update the application.
  static AppDelegate* shared();

  // Before the window: registers shared() and prunes the saved frames against the widest screen.
  void willFinishLaunching();
  // The widest connected screen's width, kWidthWithoutScreens without screens.
  static double widestScreenWidth();
  // Removes every "NSWindow Frame..." entry whose width (third number) is above `widestScreen`
  // or whose height (fourth) is below 864; entries that do not parse stay.
  static void pruneSavedWindowFrames(UserDefaults& defaults, double widestScreen);
  // A decimal number filling the whole text, else none.
  static std::optional<double> parseFramePiece(std::string_view piece);

  // The saved main-window frame (x, y, width, height), when one is stored and parses.
  std::optional<QRect> savedWindowFrame() const;
  // Saves `window`'s frame and its screen's as "NSWindow Frame main" (eight numbers).
  void saveWindowFrame(QWindow* window);
  // The window's close goes through the quit path (and is refused while it waits); its frame
  // is saved when the quit is given.
  void attachWindow(QWindow* window);
  // SIGTERM and SIGINT go through the quit path instead of quitting the event loop.
  void attachTerminationSignals(TerminationSignals& termination);

  // Work that must stop before the process ends (sync, proxy passes, downloads, exports): asked
  // at the quit alongside the pipeline's shutdown, it calls `done` on the GUI thread once
  // stopped. The quit waits for all of them within the one fallback bound. Returns an id for
  // removeStopHook.
  using StopHook = std::function<void(std::function<void()> done)>;
  int addStopHook(StopHook hook);
  void removeStopHook(int id);

  // One quit request. `now` has already ended the event loop's wait (leave called).
  TerminateReply applicationShouldTerminate();
  // What "Quit" buttons call.
  Q_INVOKABLE void requestQuit() { applicationShouldTerminate(); }

  bool isTerminating() const { return isTerminating_; }

 signals:
  void isTerminatingChanged();
  // The one reply to a "later": emitted once, just before the process is left.
  void terminationReplied(QuitReason reason);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void reply(QuitReason reason);
  UserDefaults& defaults() const;

  Environment environment_;
  bool isTerminating_ = false;
  bool replied_ = false;  // the one-shot reply of the shutdown in progress
  bool leaving_ = false;  // a quit was given: the window's close goes through
  QTimer fallback_;
  QPointer<QWindow> window_;
  std::map<int, StopHook> stopHooks_;
  int nextStopHook_ = 1;
};

}  // namespace vantorel::app
