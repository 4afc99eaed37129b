/*
 * Gives the window tests replacements that record what they are asked and answer from fields the
 * test sets. PrivateBus runs a dbus-daemon, on which FakeLogin and FakeScreenSaver register the
 * names and paths of the real services, so client code calls them over D-Bus. ScriptedRuns
 * replaces the processing work: the test fills its script fields before a run and reads its
 * counters and lists afterwards. A queue run is kept as a stored callback until finishQueue
 * completes it, either from a timer or by the test's own call.
 */
#pragma once

// Stand-ins for the runs of the main window: a private bus with recording login and screen
// saver services, a recording crash reporter, and a scripted processing double.

#include <poll.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/mainwindow/main_window_runs.h"
#include "app/shell/crash_reporting.h"
#include "catalogkit/pipeline/processing_control.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/concurrency/worker_pool.h"

namespace vantorel::app::testing {

// A bus that the test starts and ends.
class PrivateBus {
 public:
  // The daemon prints its address on standard output, and that line is what clients connect to. If
  // it fails to start or print in time, the address stays empty and ok() is false. Without forking
  // it stays a direct child, so the destructor can end it.
  PrivateBus() {
    daemon_.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
    if (!daemon_.waitForStarted(5000) || !daemon_.waitForReadyRead(5000)) return;
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  }
  // Closes the connections before stopping the daemon, so that none of them sees its bus
  // disappear.
  ~PrivateBus() {
    for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
    daemon_.terminate();
    daemon_.waitForFinished(5000);
  }
  bool ok() const { return !address_.isEmpty(); }
  // Connection names are shared by the whole process, so each is remembered and released at the
  // end.
  QDBusConnection connect(const QString& name) {
    names_.append(name);
    return QDBusConnection::connectToBus(address_, name);
  }

 private:
  QProcess daemon_;
  QString address_;
  QStringList names_;
};

// org.freedesktop.login1.Manager: each Inhibit hands out the write end of a pipe; the lock is
// held while any copy of it is open.
class FakeLogin : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

 public:
  struct Call {
    QString what, who, why, mode;
  };
  // Closes just the read ends; the write ends belong to whoever holds the locks.
  ~FakeLogin() override {
    for (int fd : readEnds_) ::close(fd);
  }
  bool registerOn(QDBusConnection& bus) {
    // Exports the object before claiming the name, so a client that finds the name can already
    // call it.
    return bus.registerObject("/org/freedesktop/login1", this, QDBusConnection::ExportAllSlots) &&
           bus.registerService("org.freedesktop.login1");
  }
  // Locks whose descriptor is still open somewhere.
  int held() const {
    int n = 0;
    for (int fd : readEnds_) {
      pollfd p{fd, POLLIN, 0};
      // With a zero timeout, poll returns 0 while nothing has happened on the pipe, which means
      // that a write end is still open. Once the last copy closes, poll reports a hang-up even
      // though only input was asked for. Two locks with one closed give 1.
      if (::poll(&p, 1, 0) == 0) ++n;
    }
    return n;
  }
  QList<Call> calls;

 public slots:
  QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode) {
    calls.append({what, who, why, mode});
    int ends[2];
    // The call is already recorded at this point, so a failed pipe still counts as a request but
    // hands out an invalid descriptor.
    if (::pipe(ends) != 0) return {};
    readEnds_.push_back(ends[0]);
    // The original write end has to be closed after this copy is made; left open in this process,
    // it would keep the lock held for good.
    QDBusUnixFileDescriptor lock(ends[1]);  // a copy of its own
    ::close(ends[1]);
    return lock;
  }

 private:
  std::vector<int> readEnds_;
};

// org.freedesktop.ScreenSaver: cookies handed out and given back.
class FakeScreenSaver : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

 public:
  bool registerOn(QDBusConnection& bus) {
    return bus.registerObject("/org/freedesktop/ScreenSaver", this, QDBusConnection::ExportAllSlots) &&
           bus.registerService("org.freedesktop.ScreenSaver");
  }
  QStringList reasons;
  std::set<uint> active;

 public slots:
  // Cookies count up from 7 and are not reused. The reasons keep every request, while the active
  // set holds only the cookies not yet given back.
  uint Inhibit(const QString& application, const QString& reason) {
    reasons.append(application + ": " + reason);
    active.insert(next_);
    return next_++;
  }
  // Erasing an unknown or already returned cookie changes nothing.
  void UnInhibit(uint cookie) { active.erase(cookie); }

 private:
  uint next_ = 7;
};

// The crash-reporting client's messages as they would be sent.
class RecordingCrashReporter final : public CrashReporting {
 public:
  struct Message {
    std::string text;
    CrashScope scope;
  };
  void captureError(const std::string&, const std::string&, const std::function<void(CrashScope&)>&) override {}
  void setUser(const std::string&) override {}
  void clearUser() override {}
  // Runs the callback at once on an empty scope, so the stored message holds the scope as the
  // caller filled it.
  void captureMessage(const std::string& text, const std::function<void(CrashScope&)>& configure) override {
    Message m{text, {}};
    configure(m.scope);
    messages.push_back(std::move(m));
  }
  std::vector<Message> messages;
};

// The processing work of a run, scripted by the test. GUI-thread parts record what they were
// given; the pool parts run the script values copied when they were made.
class ScriptedRuns final : public MainWindowRuns {
 public:
  // --- The script
  Discovery discovery;
  std::optional<std::string> discoveryError;
  std::optional<std::int64_t> unprocessed;  // none: every file; countError wins
  bool countError = false;
  std::vector<PreviewBatch> batches;
  bool holdPreviews = false;  // previews wait for the run's stop
  catalogkit::QueueResult result;
  bool holdQueue = false;     // queue runs wait for `finishQueue`
  std::vector<catalogkit::VideoAsset> catalog;
  std::optional<std::string> readError;
  std::optional<std::string> summary;
  std::function<void()> onRelease;  // runs as the model memory is released
  std::optional<std::filesystem::path> listedFolder;

  // --- What happened
  int configures = 0;
  std::vector<catalogkit::CatalogConfiguration> configurations;
  int cancels = 0;
  int releases = 0;
  std::vector<std::shared_ptr<catalogkit::ProcessingControl>> activeControls;
  std::vector<std::vector<std::filesystem::path>> recorded;
  std::vector<Options> queueOptions;
  std::vector<RunDone> pendingQueue;
  // Atomic because the preview work raises it on a pool thread while the test reads it on its own.
  std::atomic<int> previewsStarted{0};

  // Completes the oldest waiting queue run, and there must be one. The callback is taken off the
  // list before it is called, so it may itself start another run. It gets either an error or a
  // pointer to the scripted result, which stays owned by this object.
  void finishQueue(std::exception_ptr error = nullptr) {
    RunDone done = std::move(pendingQueue.front());
    pendingQueue.erase(pendingQueue.begin());
    if (error) return done(nullptr, error);
    done(&result, nullptr);
  }

  void configure(const catalogkit::CatalogConfiguration& configuration, std::shared_ptr<catalogkit::APIClient>,
                 MainWindowAccount::HostedBackend) override {
    ++configures;
    configurations.push_back(configuration);
  }
  // Only counts the request; a held queue run stays pending until finishQueue is called.
  Future<void> cancelQueueRun() override {
    ++cancels;
    return WorkerPool::shared().submit([] {});
  }
  Future<void> releaseModelMemory() override {
    ++releases;
    // Runs on the caller's thread before the future is made, so a test can look at the state at
    // the moment of release.
    if (onRelease) onRelease();
    return WorkerPool::shared().submit([] {});
  }
  void setActiveControl(const std::shared_ptr<catalogkit::ProcessingControl>& control) override {
    activeControls.push_back(control);
  }
  void runForURL(const std::vector<std::filesystem::path>& files, const std::filesystem::path&,
                 const std::filesystem::path&, Done done) override {
    recorded.push_back(files);
    // The zero timer delivers the callback from the event loop, after this call has returned, so
    // callers meet the order of a real asynchronous run.
    QTimer::singleShot(0, [done = std::move(done)] { done(nullptr); });
  }
  void runWithOptions(const std::filesystem::path&, Options options, AppState*, RunDone done) override {
    queueOptions.push_back(options);
    pendingQueue.push_back(std::move(done));
    if (!holdQueue) {
      // The timer completes whichever run is oldest when it fires, and this object has to be alive
      // by then.
      QTimer::singleShot(0, [this] { finishQueue(); });
    }
  }
  std::optional<std::string> performanceSummaryText() const override { return summary; }

  std::function<Discovery()> discoverVideos(const std::filesystem::path& folder,
                                            const catalogkit::VideoFilterRules&) override {
    listedFolder = folder;
    // Copies the script values, so the pool thread reads none of the members and later edits by
    // the test don't reach work already made.
    return [d = discovery, error = discoveryError] {
      if (error) throw std::runtime_error(*error);
      return d;
    };
  }
  std::function<std::vector<PreviewBatch>(std::stop_token)> generatePreviews(
      std::vector<std::filesystem::path>, std::filesystem::path, Options,
      std::weak_ptr<catalogkit::PipelineProgressReporting>) override {
    return [this, b = batches, hold = holdPreviews](std::stop_token stop) {
      ++previewsStarted;
      if (hold) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        // The condition is constantly false, so only a stop request ends the wait, and the work
        // then leaves as cancelled without returning its batches.
        cv.wait(lock, stop, [] { return false; });
        throw CancellationError();
      }
      return b;
    };
  }
  std::int64_t countUnprocessed(const std::vector<std::filesystem::path>& files, const std::filesystem::path&) override {
    if (countError) throw std::runtime_error("The catalog cannot be opened.");
    // With five files and no scripted number the answer is 5; a scripted 2 gives 2, and a scripted
    // 0 counts as a number too.
    return unprocessed.value_or(static_cast<std::int64_t>(files.size()));
  }
  std::vector<catalogkit::VideoAsset> readCatalog(const std::filesystem::path&) override {
    if (readError) throw std::runtime_error(*readError);
    return catalog;
  }
};

}  // namespace vantorel::app::testing
