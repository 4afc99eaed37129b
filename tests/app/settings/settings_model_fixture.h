/*
 * Builds a working SettingsViewModel for tests with everything around it under the test's control.
 * SettingsPage gives the model a temporary catalog folder, its own defaults, a clock that moves
 * only on advance(), and a reset that runs on the worker pool and can be held, released or made to
 * fail. A test acts on the model, moves the timers or the reset along, and calls settle() to run
 * the event loop until the reset is over.
 */
#pragma once

#include <gtest/gtest.h>

#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/settings/settings_view_model.h"
#include "app/settings/updater.h"
#include "app/shell/app_state.h"
#include "app/shell/user_defaults.h"
#include "platform/concurrency/worker_pool.h"

namespace vantorel::app::testing {

// The page's timers, moved by the test.
class StepTimers {
 public:
  // The returned function captures this, so the StepTimers must outlive whatever schedules through
  // it. Due times are absolute: a delay of 20 ms requested at 100 ms is due at 120.
  auto scheduler() {
    return [this](std::chrono::milliseconds delay, QObject* context, std::function<void()> action) {
      pending_.push_back({now_ + delay, QPointer<QObject>(context), std::move(action)});
    };
  }
  void advance(std::chrono::milliseconds by) {
    now_ += by;
    // Due entries are moved out before any of them runs, because an action may schedule another
    // and so change pending_ during the walk. What it adds waits for the next advance(), even with
    // no delay. Entries run in the order they were scheduled, not by due time.
    std::vector<Pending> due;
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->at <= now_) {
        due.push_back(std::move(*it));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
    for (Pending& p : due) {
      // The pointer is null once the context object is destroyed, and its action is then dropped.
      if (p.context) p.action();
    }
  }
  std::size_t pendingCount() const { return pending_.size(); }

 private:
  struct Pending {
    std::chrono::milliseconds at;
    QPointer<QObject> context;
    std::function<void()> action;
  };
  std::chrono::milliseconds now_{0};
  std::vector<Pending> pending_;
};

// The main window's reset as a test double: it refuses while the state scans, as the main window
// does, and otherwise ends as the test says: at once, or when released; with an error or not.
class FakeReset {
 public:
  static constexpr const char* kBusyText = "Please wait for the current scan to finish before resetting the database.";

  explicit FakeReset(AppState& state) : state_(state) {}

  Future<void> operator()() {
    ++calls;
    if (state_.isScanning()) {
      // The refusal arrives through the future, as a failed reset does, and is not thrown at the
      // caller.
      return WorkerPool::shared().submit([] { throw std::runtime_error(kBusyText); });
    }
    // The task gets its own share of the gate and a copy of the failure, so it does not touch this
    // object while it waits. failWith therefore has to be set before the call.
    auto gate = gate_;
    const std::optional<std::string> failure = failWith;
    return WorkerPool::shared().submit([gate, failure] {
      std::unique_lock lock(gate->mutex);
      // The condition lets a task through at once when nothing is held, and covers a release that
      // came before the wait began.
      gate->opened.wait(lock, [&] { return !gate->held; });
      if (failure) throw std::runtime_error(*failure);
    });
  }

  void hold() { gate_->held = true; }
  void release() {
    {
      // Changed under the lock so that a task between testing held and going to sleep cannot miss
      // the notification.
      std::lock_guard lock(gate_->mutex);
      gate_->held = false;
    }
    gate_->opened.notify_all();
  }

  std::atomic<int> calls{0};
  std::optional<std::string> failWith;

 private:
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool held = false;
  };
  AppState& state_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

class FakeUpdater final : public Updater {
 public:
  bool canCheckForUpdates() const override { return canCheck; }
  void checkForUpdates() override { ++checks; }
  bool canCheck = true;
  int checks = 0;
};

// A page model over a catalog folder of its own, its own user defaults, the test's timers and a
// fake reset.
struct SettingsPage {
  explicit SettingsPage(std::shared_ptr<Updater> updater = nullptr,
                        std::optional<std::string> versionLine = std::nullopt) {
    EXPECT_TRUE(home.isValid());
    folder = std::filesystem::path(home.path().toStdString()) / "Vantorel" / "VideoCatalog";
    std::filesystem::create_directories(folder);
    defaults = std::make_unique<UserDefaults>(home.filePath("Vantorel.json"));
    SettingsViewModel::Actions actions;
    // The callbacks capture this and read the members when called, so a page must stay where it
    // was built.
    actions.onReset = [this] { return reset(); };
    actions.onBackendChanged = [this](const catalogkit::CatalogConfiguration&) { ++backendChanges; };
    SettingsViewModel::Dependencies deps;
    deps.defaults = defaults.get();
    deps.updater = std::move(updater);
    // Asked anew on each call, so a test can change userId after the model exists.
    deps.userId = [this] { return userId; };
    deps.after = timers.scheduler();
    deps.versionLine = std::move(versionLine);
    model = std::make_unique<SettingsViewModel>(state, nullptr, folder / "catalog.sqlite3", std::move(actions),
                                                std::move(deps));
  }

  bool settle() {
    // Processes events while waiting and gives false after ten seconds. A model already destroyed
    // counts as settled, so a test may drop it in the middle of a reset.
    return QTest::qWaitFor([&] { return !model || !model->isResetting(); }, 10'000);
  }

  QTemporaryDir home;
  std::filesystem::path folder;
  std::unique_ptr<UserDefaults> defaults;
  AppState state;
  FakeReset reset{state};
  StepTimers timers;
  std::optional<QString> userId;
  int backendChanges = 0;
  // Declared last so that it is destroyed first, while the state, defaults and timers it uses
  // still exist.
  std::unique_ptr<SettingsViewModel> model;
};

}  // namespace vantorel::app::testing
