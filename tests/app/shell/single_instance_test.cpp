/*
 * Exercises the single-instance handshake: the first instance listens on a Unix socket in a
 * private folder, and a later one hands its link over and learns whether anyone answered. Links
 * that pass the callback check come out as the hub's VantorelOpenURL signal. The early tests keep
 * the first instance in this process, so its event loop must be pumped here while the peer runs on
 * another thread or as a child process. The last test runs both sides as real processes and
 * follows them through their error output.
 */
#include "app/shell/single_instance.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstring>
#include <future>
#include <thread>

#include "app/shell/notification_hub.h"

namespace vantorel::app {
namespace {

using namespace std::chrono_literals;

// Turns this thread's event loop until the condition holds or the span is over. It doesn't report
// which of the two ended it, so callers check the condition again afterwards. A condition that is
// always false makes it a plain wait with events running.
template <typename F>
void pumpFor(std::chrono::milliseconds span, F until) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < span.count() && !until()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Keeps the loop from spinning at full load when no events are pending.
    std::this_thread::sleep_for(1ms);
  }
}

// Every "VantorelOpenURL" the hub carries while it lives.
struct Posted {
  QStringList urls;
  // The lambda holds this object's address, so a Posted has to stay where it was built.
  QMetaObject::Connection connection = QObject::connect(
      &NotificationHub::shared(), &NotificationHub::VantorelOpenURL, [this](const QString& url) { urls << url; });
  // The shared hub outlives each test; a connection left behind would append to a destroyed list
  // at the next signal.
  ~Posted() { QObject::disconnect(connection); }
};

// A private runtime folder, as the session manager makes it.
struct RuntimeFolder {
  QTemporaryDir dir;
  // Access for the owner alone is what makes socketPath take this folder; with 0755 it falls back
  // to another one.
  RuntimeFolder() { ::chmod(dir.path().toUtf8().constData(), 0700); }
  std::filesystem::path socket() const { return dir.filePath("vantorel-instance").toStdString(); }
};

TEST(SingleInstance, OnlySignInCallbacksAreAccepted) {
  // Scheme and host compare without case, but the path must match exactly, with no
  // percent-decoding. The last two rows sit on the length limit: the prefix up to "code=" is 30
  // characters, so 8192 - 30 fillers make exactly 8192, which passes, and one more makes 8193,
  // which doesn't.
  const struct {
    std::string url;
    bool accepted;
  } rows[] = {
      {"vantorel://auth/callback", true},
      {"vantorel://auth/callback?code=x", true},
      {"vantorel://auth/callback#access_token=a&refresh_token=b", true},
      {"VANTOREL://AUTH/callback?code=x", true},  // scheme and host have no case
      {"vantorel://auth/callback/more?code=x", false},
      {"vantorel://auth/Callback?code=x", false},
      {"vantorel://auth/%63allback?code=x", false},
      {" vantorel://auth/callback?code=x", false},
      {"vantorel://auth/callback;x?code=x", false},
      {"vantorel://other", false},
      {"vantorel://auth:99/callback", false},
      {"vantorel://user@auth/callback", false},
      {"vantorel:auth/callback", false},
      {"https://vantorel.app/auth/callback?code=x", false},
      {"file:///home/ann/x", false},
      {"vantorel://auth/callback?code=x y", false},
      {"", false},
      {"vantorel://auth/callback?code=" + std::string(8192 - 30, 'a'), true},
      {"vantorel://auth/callback?code=" + std::string(8192 - 29, 'a'), false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(SingleInstance::isAcceptedURL(row.url), row.accepted) << row.url.substr(0, 60);
  }
}

TEST(SingleInstance, TheSocketIsInThePrivateRuntimeFolderElseThePrivateWorkFolder) {
  RuntimeFolder runtime;
  // The variable belongs to the whole test process, so it is put back at the end. The checks in
  // between are EXPECTs, which don't return early and so can't skip that.
  const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", runtime.dir.path().toUtf8());
  EXPECT_EQ(SingleInstance::socketPath(), runtime.socket());
  ::chmod(runtime.dir.path().toUtf8().constData(), 0755);  // readable by others: not private
  EXPECT_EQ(SingleInstance::socketPath().parent_path().filename(), "Vantorel");
  qunsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(SingleInstance::socketPath().parent_path().filename(), "Vantorel");
  if (!saved.isEmpty()) qputenv("XDG_RUNTIME_DIR", saved);
}

TEST(SingleInstance, TheFirstPostsWhatASecondHandsOverOnlyWhenItIsACallback) {
  RuntimeFolder runtime;
  SingleInstance first;
  ASSERT_TRUE(first.listen(runtime.socket()));
  struct stat info {};
  ASSERT_EQ(::stat(runtime.socket().c_str(), &info), 0);
  // 077 masks the group and other bits; all of them must be clear.
  EXPECT_EQ(info.st_mode & 077, 0u) << "the socket is this user's only";

  const struct {
    std::optional<std::string> url;
    bool posted;
  } rows[] = {{"vantorel://auth/callback?code=x", true},
              {"vantorel://other", false},
              {"https://example.com/auth/callback?code=x", false},
              {std::nullopt, false}};
  for (const auto& row : rows) {
    Posted posted;
    // Runs on its own thread because the first instance can only answer while this thread turns
    // its event loop.
    auto handed = std::async(std::launch::async, [&] { return SingleInstance::handOver(runtime.socket(), row.url); });
    pumpFor(3000ms, [&] { return handed.wait_for(0ms) == std::future_status::ready; });
    // True means that an instance answered, not that it took the link: the refused rows and the
    // one without a link expect it too.
    ASSERT_TRUE(handed.get()) << "an instance answered";
    // Leaves time for a late signal, so that an empty list really means nothing was posted.
    pumpFor(100ms, [] { return false; });
    EXPECT_EQ(posted.urls, row.posted ? QStringList{QString::fromStdString(*row.url)} : QStringList{});
  }
}

TEST(SingleInstance, AnOversizedOrStalledPeerIsDropped) {
  RuntimeFolder runtime;
  SingleInstance first;
  ASSERT_TRUE(first.listen(runtime.socket()));
  Posted posted;
  // One size far above the limit and one a single byte above it, 8193 against 8192.
  for (const std::size_t size : {std::size_t(1) << 20, std::size_t(8193)}) {
    auto sent = std::async(std::launch::async, [&] {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strcpy(address.sun_path, runtime.socket().c_str());
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return false;
      const std::string url = "vantorel://auth/callback?code=" + std::string(size - 30, 'a');
      std::size_t written = 0;
      while (written < url.size()) {
        // The peer may close in the middle of the transfer. MSG_NOSIGNAL turns that into an error
        // return; otherwise SIGPIPE would end the whole test program.
        const ssize_t n = ::send(fd, url.data() + written, url.size() - written, MSG_NOSIGNAL);
        if (n <= 0) break;  // the first instance hung up on us
        written += std::size_t(n);
      }
      ::shutdown(fd, SHUT_WR);
      char byte;
      // Blocks until the first instance closes its end or the connection fails, so the future
      // becomes ready only once the peer has been dropped.
      while (::read(fd, &byte, 1) > 0) {
      }
      ::close(fd);
      return true;
    });
    pumpFor(5000ms, [&] { return sent.wait_for(0ms) == std::future_status::ready; });
    ASSERT_TRUE(sent.get());
  }
  // A peer that writes nothing and never closes is hung up on after two seconds.
  auto stalled = std::async(std::launch::async, [&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, runtime.socket().c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return false;
    char byte;
    // Zero is an orderly close by the other side; an error gives -1 and counts as a failure.
    const bool closed = ::read(fd, &byte, 1) == 0;
    ::close(fd);
    return closed;
  });
  pumpFor(5000ms, [&] { return stalled.wait_for(0ms) == std::future_status::ready; });
  // The five seconds pumped above leave room beyond the two-second limit. Checking readiness first
  // reports a missed hang-up before get() would wait for it.
  ASSERT_EQ(stalled.wait_for(0ms), std::future_status::ready);
  EXPECT_TRUE(stalled.get());
  pumpFor(100ms, [] { return false; });
  EXPECT_TRUE(posted.urls.isEmpty());
}

TEST(SingleInstance, WithoutAFirstTheProcessPostsItsOwnURLAfterStart) {
  RuntimeFolder runtime;
  // Nobody listens on this path yet, so the hand-over returns false and the process has to become
  // the first instance itself.
  EXPECT_FALSE(SingleInstance::handOver(runtime.socket(), "vantorel://auth/callback?code=own"));
  Posted posted;
  SingleInstance first;
  ASSERT_TRUE(first.listen(runtime.socket()));
  // Posting is put off until the event loop runs, and the same callback check applies: of these
  // two links only the first comes out.
  first.postAfterStart("vantorel://auth/callback?code=own");
  first.postAfterStart("vantorel://other");
  EXPECT_TRUE(posted.urls.isEmpty()) << "not before the event loop turns";
  pumpFor(200ms, [] { return false; });
  EXPECT_EQ(posted.urls, QStringList{"vantorel://auth/callback?code=own"});
}

// The application binary as the desktop entry starts it.
struct AppProcess {
  // Destroying a QProcess kills a child that is still running, so a failed assertion leaves no
  // application behind.
  QProcess process;
  AppProcess(const RuntimeFolder& runtime, const QTemporaryDir& home, const QStringList& arguments) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The runtime folder decides which first instance the child finds. The home and XDG folders
    // point into a temporary one, so the child doesn't work on the user's own settings and data.
    environment.insert("XDG_RUNTIME_DIR", runtime.dir.path());
    environment.insert("HOME", home.path());
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.insert("XDG_DATA_HOME", home.filePath("data"));
    environment.insert("XDG_CACHE_HOME", home.filePath("cache"));
    process.setProcessEnvironment(environment);
    process.start(QString::fromUtf8(VANTOREL_APP), arguments);
  }
  // Waits with the event loop turning, for a first instance living in this process.
  bool finished(std::chrono::milliseconds span) {
    // A blocking waitForFinished would stop this thread's events, and the first instance here
    // could then not answer the child.
    pumpFor(span, [&] { return process.state() == QProcess::NotRunning; });
    return process.state() == QProcess::NotRunning;
  }
};

TEST(SingleInstance, ASecondProcessOfTheApplicationHandsItsLinkOverAndExits) {
  RuntimeFolder runtime;
  QTemporaryDir home;
  SingleInstance first;
  ASSERT_TRUE(first.listen(runtime.socket()));
  // The child exits with 0 whether or not its link is accepted. The last link is 64 KiB plus the
  // prefix, well over the 8192 limit, and must neither be posted nor make the child fail.
  const struct {
    QString url;
    bool posted;
  } rows[] = {{"vantorel://auth/callback?code=x", true},
              {"vantorel://other", false},
              {"https://vantorel.app/auth/callback?code=x", false},
              {"vantorel://auth/callback?code=" + QString(64 * 1024, 'a'), false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url.left(60).toStdString());
    Posted posted;
    AppProcess second(runtime, home, {row.url});
    ASSERT_TRUE(second.finished(20000ms));
    EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process.exitCode(), 0) << second.process.readAllStandardError().toStdString();
    pumpFor(100ms, [] { return false; });
    EXPECT_EQ(posted.urls, row.posted ? QStringList{row.url} : QStringList{});
  }
}

TEST(SingleInstance, TheFirstProcessOfTheApplicationHandlesItsOwnLinkAndTheSecondOnes) {
  RuntimeFolder runtime;
  QTemporaryDir home;
  // Both instances are separate processes here, so this process's hub sees none of their signals;
  // the line on the first one's error output stands in for them.
  AppProcess first(runtime, home, {"vantorel://auth/callback?code=first"});
  QByteArray errors;
  QElapsedTimer wait;
  wait.start();
  while (!errors.contains("A sign-in link arrived.") && wait.elapsed() < 20000 &&
         first.process.state() != QProcess::NotRunning) {
    first.process.waitForReadyRead(100);
    // Output arrives in pieces that can split the message, so it is collected and the whole text
    // searched each time.
    errors += first.process.readAllStandardError();
  }
  ASSERT_TRUE(errors.contains("A sign-in link arrived.")) << errors.toStdString();
  // The second process may start only once the socket exists, or it would become a first instance
  // too.
  ASSERT_TRUE(std::filesystem::exists(runtime.socket()));

  AppProcess second(runtime, home, {"vantorel://auth/callback?code=second"});
  // Blocking is fine here, since the instance that answers runs in its own process.
  ASSERT_TRUE(second.process.waitForFinished(20000));
  EXPECT_EQ(second.process.exitCode(), 0);
  wait.restart();
  // The buffer still holds the first message, so the second link brings the count to two.
  while (errors.count("A sign-in link arrived.") < 2 && wait.elapsed() < 10000) {
    first.process.waitForReadyRead(100);
    errors += first.process.readAllStandardError();
  }
  EXPECT_EQ(errors.count("A sign-in link arrived."), 2) << errors.toStdString();
  EXPECT_FALSE(errors.contains("code=")) << "the link's code is never written out";

  ::kill(static_cast<pid_t>(first.process.processId()), SIGTERM);
  // SIGTERM has to lead to a normal quit with code 0. Its default action would end the process at
  // once, with no chance to remove the socket.
  ASSERT_TRUE(first.process.waitForFinished(20000));
  EXPECT_EQ(first.process.exitCode(), 0);
  EXPECT_FALSE(std::filesystem::exists(runtime.socket())) << "the socket goes with the instance";
}

}  // namespace
}  // namespace vantorel::app
