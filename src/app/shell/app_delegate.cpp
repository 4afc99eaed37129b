/*
 * Prunes stored window frames at launch, saves the window's frame at exit and brings close events,
 * termination signals and quit requests together in one shutdown path. That path starts the
 * pipeline's shutdown and the stop hooks, counts their completions and gives a single reply when
 * the count reaches zero, the fallback timer fires or another request arrives. The reply saves the
 * frame before leaving, because the default way out writes the defaults to storage first. Its
 * flags also decide whether the window's close event is held back or let through.
 */
#include "app/shell/app_delegate.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QWindow>

#include <charconv>
#include <cstdlib>
#include <vector>

#include "app/pipeline/pipeline_service.h"
#include "app/shell/file_log_sink.h"
#include "app/shell/termination_signals.h"
#include "app/shell/user_defaults.h"

namespace vantorel::app {

namespace {

// The QPointer turns null by itself when the delegate is destroyed, so shared() never hands out a
// dangling pointer.
QPointer<AppDelegate>& sharedDelegate() {
  static QPointer<AppDelegate> delegate;
  return delegate;
}

// False means that no shutdown began and `done` will not be called, so the caller must take back
// the count it reserved.
bool shutdownCurrentPipelineService(std::function<void()> done) {
  PipelineService* service = PipelineService::current();
  if (!service) return false;
  service->shutdown(std::move(done));
  return true;
}

// quit() only asks the event loop to end and returns, so normal teardown follows. quick_exit runs
// no destructors or atexit handlers, which is why the log is flushed by hand before it.
void leaveProcess(UserDefaults& defaults, AppDelegate::QuitReason reason) {
  defaults.sync();
  if (reason == AppDelegate::QuitReason::finished) {
    QCoreApplication::quit();
    return;
  }
  FileLogSink::shared().flush();
  std::quick_exit(0);
}

QString frameNumber(double value) { return QString::number(value, 'g', 10); }

}  // namespace

AppDelegate::AppDelegate(Environment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
  if (!environment_.shutdownCurrentPipeline) environment_.shutdownCurrentPipeline = shutdownCurrentPipelineService;
  if (!environment_.leave) {
    environment_.leave = [this](QuitReason reason) { leaveProcess(defaults(), reason); };
  }
  fallback_.setSingleShot(true);
  // A coarse timer may be off by 5 percent, up to 300 ms on a 6000 ms fallback.
  fallback_.setTimerType(Qt::PreciseTimer);
  connect(&fallback_, &QTimer::timeout, this, [this] { reply(QuitReason::unfinished); });
}

AppDelegate::~AppDelegate() {
  // Clears the registration only if it is this object's own; a delegate registered later stays
  // reachable.
  if (sharedDelegate() == this) sharedDelegate() = nullptr;
}

AppDelegate* AppDelegate::shared() { return sharedDelegate().data(); }

UserDefaults& AppDelegate::defaults() const {
  return environment_.defaults ? *environment_.defaults : UserDefaults::standard();
}

void AppDelegate::willFinishLaunching() {
  sharedDelegate() = this;
  pruneSavedWindowFrames(defaults(), widestScreenWidth());
}

double AppDelegate::widestScreenWidth() {
  const auto screens = QGuiApplication::screens();
  if (screens.isEmpty()) return kWidthWithoutScreens;
  double widest = 0;
  for (const QScreen* screen : screens) widest = std::max(widest, double(screen->geometry().width()));
  return widest;
}

std::optional<double> AppDelegate::parseFramePiece(std::string_view piece) {
  // from_chars takes no leading "+" and never white space; the whole piece must be the number.
  std::string_view digits = piece;
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    // Without this test "+-3" would lose its plus and pass as -3, since from_chars accepts a
    // leading minus.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) return std::nullopt;
  }
  if (digits.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Stopping early counts as failure too: "12px" parses 12 but leaves "px", so there is no value.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

void AppDelegate::pruneSavedWindowFrames(UserDefaults& defaults, double widestScreen) {
  for (const QString& key : defaults.allKeys()) {
    if (!key.startsWith(QLatin1String("NSWindow Frame"))) continue;
    const std::optional<QString> frame = defaults.stringValue(key);
    if (!frame) continue;
    const std::string text = frame->toStdString();
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // Runs one step past the last character so that the final piece is added as well. Two spaces
    // in a row give an empty piece, which parseFramePiece rejects if it stands for the width or
    // height.
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (i == text.size() || text[i] == ' ') {
        pieces.emplace_back(text.data() + start, i - start);
        start = i + 1;
      }
    }
    if (pieces.size() < 4) continue;
    const auto width = parseFramePiece(pieces[2]);
    const auto height = parseFramePiece(pieces[3]);
    if (!width || !height) continue;
    // Both limits are themselves allowed. With a widest screen of 2560, "0 0 2560 864" stays,
    // while "0 0 3000 900" is too wide and "0 0 1440 800" too low.
    if (*width > widestScreen || *height < kMinimumWindowHeight) defaults.remove(key);
  }
}

std::optional<QRect> AppDelegate::savedWindowFrame() const {
  const std::optional<QString> frame = defaults().stringValue(kMainFrameKey);
  if (!frame) return std::nullopt;
  const QStringList pieces = frame->split(QLatin1Char(' '));
  // Expects the eight numbers saveWindowFrame writes, but parses just the first four; the screen's
  // part is not compared with the present screens.
  if (pieces.size() != 8) return std::nullopt;
  double values[4];
  for (int i = 0; i < 4; ++i) {
    const auto value = parseFramePiece(pieces[i].toStdString());
    if (!value) return std::nullopt;
    values[i] = *value;
  }
  if (values[2] <= 0 || values[3] <= 0) return std::nullopt;
  return QRect(int(values[0]), int(values[1]), int(values[2]), int(values[3]));
}

void AppDelegate::saveWindowFrame(QWindow* window) {
  if (!window) return;
  const QRect frame = window->geometry();
  // A window without a screen gets an empty rectangle, so the last four numbers are still written,
  // as zeros.
  const QRect screen = window->screen() ? window->screen()->geometry() : QRect();
  const QStringList numbers{frameNumber(frame.x()),  frameNumber(frame.y()),     frameNumber(frame.width()),
                            frameNumber(frame.height()), frameNumber(screen.x()), frameNumber(screen.y()),
                            frameNumber(screen.width()), frameNumber(screen.height())};
  defaults().setValue(kMainFrameKey, numbers.join(QLatin1Char(' ')));
}

void AppDelegate::attachWindow(QWindow* window) {
  // The previous window is released first, so its close no longer starts a quit; passing null just
  // detaches.
  if (window_) window_->removeEventFilter(this);
  window_ = window;
  if (window) window->installEventFilter(this);
}

void AppDelegate::attachTerminationSignals(TerminationSignals& termination) {
  // The null method drops every connection from this signal to the application object; one left to
  // its quit slot would end the event loop before the stops had finished.
  disconnect(&termination, &TerminationSignals::terminationRequested, QCoreApplication::instance(), nullptr);
  connect(&termination, &TerminationSignals::terminationRequested, this, [this] { applicationShouldTerminate(); });
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
  // Once the quit is given, the application's own quit closes the window: that close goes
  // through, or the quit would be held for ever.
  if (watched == window_ && event->type() == QEvent::Close && !(replied_ && leaving_)) {
    // The window stays until the quit is given; leaving closes it with the rest.
    event->ignore();
    applicationShouldTerminate();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

int AppDelegate::addStopHook(StopHook hook) {
  const int id = nextStopHook_++;
  stopHooks_.emplace(id, std::move(hook));
  return id;
}

void AppDelegate::removeStopHook(int id) { stopHooks_.erase(id); }

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate() {
  if (isTerminating_) {
    // A second request: the shutdown still runs, so the process leaves as after the fallback.
    fallback_.stop();
    reply(QuitReason::unfinished);
    return TerminateReply::now;
  }
  replied_ = false;
  // One count for each stop started, and one held until all are started, so a stop that ends
  // at once does not answer before the rest began.
  auto outstanding = std::make_shared<int>(1);
  QPointer<AppDelegate> self(this);
  // With a pipeline and two hooks the count goes from 1 to 4, and the three completions plus the
  // released hold bring it to 0. The QPointer covers a completion that arrives after the delegate
  // is gone.
  auto stopped = [self, outstanding] {
    if (--*outstanding > 0 || !self) return;
    self->fallback_.stop();
    self->reply(QuitReason::finished);
  };
  int started = 0;
  // Counted before the call because the shutdown may complete inside it: 2 falls to 1 and the hold
  // remains, where 1 would fall to 0 and reply too early.
  ++*outstanding;
  if (environment_.shutdownCurrentPipeline(stopped)) {
    ++started;
  } else {
    --*outstanding;
  }
  if (started == 0) {
    // No pipeline: the quit is at once; what else runs is still asked to stop.
    *outstanding = 0;
    // These hooks get an empty callback, so their completion is not waited for.
    for (const auto& [id, hook] : stopHooks_) hook([] {});
    saveWindowFrame(window_);
    replied_ = true;
    leaving_ = true;
    environment_.leave(QuitReason::finished);
    return TerminateReply::now;
  }
  // Set before the hooks run, so a quit request made from inside one counts as the second request
  // and does not start another shutdown.
  isTerminating_ = true;
  emit isTerminatingChanged();
  // Iterates over a copy, so a hook may add or remove entries in the map while it is being asked
  // to stop.
  const auto hooks = stopHooks_;
  for (const auto& [id, hook] : hooks) {
    ++*outstanding;
    hook(stopped);
  }
  // A repeated request during the loop above may already have replied; the timer is then not
  // needed.
  if (!replied_) fallback_.start(environment_.fallback);
  stopped();  // all started: release the hold
  return TerminateReply::later;
}

void AppDelegate::reply(QuitReason reason) {
  // The last completion, the timer and a second request can all get here; the first one decides
  // the reason and later calls do nothing.
  if (replied_) return;
  replied_ = true;
  // Must be set before leave(), whose quit closes the window: eventFilter would otherwise refuse
  // that close.
  leaving_ = true;
  saveWindowFrame(window_);
  emit terminationReplied(reason);
  environment_.leave(reason);
}

}  // namespace vantorel::app
