#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/crash_reporting.h"

namespace vantorel::app::testing {

// Runs the GUI thread's events until `done` holds; false after `limit`.
inline bool waitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Keeps what would have been reported.
class CapturingCrashReporting final : public CrashReporting {
 public:
  struct Report {
    std::string errorType;
    std::string description;
    CrashScope scope;
  };
  void captureError(const std::string& errorType, const std::string& description,
                    const std::function<void(CrashScope&)>& configure) override {
    Report report{errorType, description, {}};
    configure(report.scope);
    reports.push_back(std::move(report));
  }
  void setUser(const std::string& id) override { user = id; }
  void clearUser() override { user.reset(); }

  std::vector<Report> reports;
  std::optional<std::string> user;
};

}  // namespace vantorel::app::testing
