#pragma once

// Helpers of the benchmarks that time a Qt Quick window's frames on an X server: the frame
// waiter, the interval figures and the private, X-only environment they run in.

#include <stdlib.h>

#include <QEventLoop>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::bench {

using FrameClock = std::chrono::steady_clock;

inline double loadAverage1() {
  double load[3] = {0, 0, 0};
  return getloadavg(load, 3) > 0 ? load[0] : 0;
}

inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// The p-th percentile (0-100) by nearest rank: always one of the values.
inline double nearestRankPercentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
  return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

// The first item named `name` in the tree under `from`, depth first.
inline QQuickItem* findItem(QQuickItem* from, const QString& name) {
  if (!from) return nullptr;
  if (from->objectName() == name) return from;
  for (QQuickItem* child : from->childItems()) {
    if (QQuickItem* found = findItem(child, name)) return found;
  }
  return nullptr;
}

// Runs the loop until the window swaps a frame after this call; the swap's time, or none.
// Frames must swap on the GUI thread (QSG_RENDER_LOOP=basic), or the times mean nothing.
class Frames {
 public:
  Frames(QQuickWindow& window, const char* program) : window_(window) {
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [this, program] {
      if (QThread::currentThread() != window_.thread()) {
        std::fprintf(stderr, "%s: frames swap off the GUI thread: use QSG_RENDER_LOOP=basic\n", program);
        std::fflush(stderr);
        std::_Exit(1);
      }
      last_ = FrameClock::now();
      if (loop_) loop_->quit();
    }, Qt::DirectConnection);
  }
  std::optional<FrameClock::time_point> next(std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
    QEventLoop loop;
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    last_.reset();
    loop_ = &loop;
    window_.update();
    loop.exec();
    loop_ = nullptr;
    return last_;
  }

 private:
  QQuickWindow& window_;
  QEventLoop* loop_ = nullptr;
  std::optional<FrameClock::time_point> last_;
};

// The intervals between swapped frames while the window is resized and while it scrolls.
struct Phases {
  std::vector<double> resize;
  std::vector<double> scroll;
};

inline void printPhases(const char* side, int sideWidth, const Phases& p) {
  std::printf("%-*s resize: median %6.2f ms, p99 %6.2f ms (%zu)   scroll: median %6.2f ms, p99 %6.2f ms (%zu)\n",
              sideWidth, side, percentile(p.resize, 0.5), percentile(p.resize, 0.99), p.resize.size(),
              percentile(p.scroll, 0.5), percentile(p.scroll, 0.99), p.scroll.size());
}

// Takes "--name=N" (at least 1) out of the arguments; `fallback` when it is not there.
inline int optionValue(int& argc, char** argv, const std::string& name, int fallback) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind(name, 0) != 0) continue;
    const int value = std::max(1, std::atoi(arg.c_str() + name.size()));
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
    return value;
  }
  return fallback;
}

// The X server with the basic render loop, no session bus, and a home of `home`'s own; false
// (said on standard error) when there is no X display.
inline bool useXServerAndHome(const char* program, const char* argv0, const std::filesystem::path& home) {
  ::setenv("QT_QPA_PLATFORM", "xcb", 0);
  ::setenv("QSG_RENDER_LOOP", "basic", 0);
  ::setenv("QT_QPA_UPDATE_IDLE_TIME", "0", 0);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
  if (std::string(std::getenv("QT_QPA_PLATFORM")) == "xcb" && !std::getenv("DISPLAY")) {
    std::fprintf(stderr, "%s needs an X server: xvfb-run -a -s \"-screen 0 1600x1000x24\" %s\n", program, argv0);
    return false;
  }
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  return true;
}

}  // namespace vantorel::bench
