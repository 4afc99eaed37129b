#include "app/shell/crash_report_client.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/shell/app_paths.h"
#include "app/shell/file_log_sink.h"
#include "app/shell/user_defaults.h"
#include "platform/foundation/dates.h"
#include "platform/foundation/uuid.h"
#include "platform/net/http_session.h"

namespace vantorel::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBackendKeys[] = {"settings.cloud.descriptionBackend", "settings.cloud.embeddingBackend",
                                        "settings.cloud.folderPlannerBackend", "settings.cloud.searchBackend"};
constexpr std::size_t kMaxRecordBytes = 4096;

std::atomic<bool> gTestHost{false};

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string eventId() {
  std::string id = Uuid::random().toString();
  id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
  std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return id;
}

std::optional<CrashLevel> levelFromRaw(const std::optional<std::string>& raw) {
  if (!raw) return std::nullopt;
  for (CrashLevel level : {CrashLevel::debug, CrashLevel::info, CrashLevel::warning, CrashLevel::error, CrashLevel::fatal}) {
    if (*raw == toRaw(level)) return level;
  }
  return std::nullopt;
}

// --- The fatal-signal handler's state, fixed before it is installed.
char gRecordPath[PATH_MAX] = {};
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Decimal digits of `value` into `out` (at least 21 bytes); the count written.
std::size_t formatDigits(std::int64_t value, char* out) {
  char reversed[24];
  std::size_t n = 0;
  const bool negative = value < 0;
  std::uint64_t magnitude = negative ? std::uint64_t(-(value + 1)) + 1 : std::uint64_t(value);
  do {
    reversed[n++] = char('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  std::size_t written = 0;
  if (negative) out[written++] = '-';
  while (n > 0) out[written++] = reversed[--n];
  return written;
}

void onFatalSignal(int signalNumber) {
  // Only async-signal-safe calls: open, write, close, clock_gettime, raise.
  const int fd = ::open(gRecordPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    char line[64];
    std::size_t n = 0;
    std::memcpy(line, "signal ", 7);
    n = 7 + formatDigits(signalNumber, line + 7);
    line[n++] = '\n';
    [[maybe_unused]] ssize_t ignored = ::write(fd, line, n);
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::memcpy(line, "time ", 5);
    n = 5 + formatDigits(std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000, line + 5);
    line[n++] = '\n';
    ignored = ::write(fd, line, n);
    ::close(fd);
  }
  // SA_RESETHAND put the default action back: the signal ends the process as it would have.
  ::raise(signalNumber);
}

const char* signalName(int signalNumber) {
  switch (signalNumber) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

std::vector<fs::path> filesEndingIn(const fs::path& folder, std::string_view extension) {
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file(error) && it->path().extension() == extension) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::optional<std::string> readSmallFile(const fs::path& file, std::size_t limit) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
    bytes.append(buffer, std::size_t(n));
    if (bytes.size() > limit) break;
  }
  ::close(fd);
  if (n < 0 || bytes.size() > limit) return std::nullopt;
  return bytes;
}

}  // namespace

// --- Options and forwarding

void configureCrashReportingOptions(CrashReportingOptions& options, const UserDefaults& defaults) {
  options.endpoint = defaults.stringValue(QString::fromLatin1(kCrashReportingEndpointKey), QString()).toStdString();
  options.projectKey = defaults.stringValue(QString::fromLatin1(kCrashReportingProjectKeyKey), QString()).toStdString();
  options.environment = "production";
  options.tracing = false;
  options.debug = false;
  options.logCapture = true;
  options.sendDefaultPersonalInformation = false;
  options.beforeBreadcrumb = scrubBreadcrumb;
  options.beforeSend = scrubEventBeforeSend;
}

bool isAnyCloudBackendSelected(const UserDefaults& defaults) {
  for (const char* key : kBackendKeys) {
    if (defaults.stringValue(QString::fromLatin1(key), QStringLiteral("local")) != QLatin1String("local")) return true;
  }
  return false;
}

void forwardLogToCrashReporter(Logger::Level level, std::string_view text, FileLogSink& log,
                               const UserDefaults& defaults, CrashReporting& client) {
  log.write(level, text);
  if (defaults.integerValue(QString::fromLatin1(kConsentVersionKey), 0) < kCurrentConsentVersion) return;
  if (!isAnyCloudBackendSelected(defaults)) return;
  CrashLevel reported;
  if (level == Logger::Level::warning) {
    reported = CrashLevel::warning;
  } else if (level == Logger::Level::error) {
    reported = CrashLevel::error;
  } else {
    return;
  }
  CrashBreadcrumb breadcrumb;
  breadcrumb.level = reported;
  breadcrumb.category = kForwardedCategory;
  breadcrumb.message = std::string(text);  // the breadcrumb hook scrubs it
  client.addBreadcrumb(std::move(breadcrumb));
  client.captureMessage(std::string(text), [reported](CrashScope& scope) {
    scope.level = toRaw(reported);
    scope.tags["category"] = kForwardedCategory;
  });
}

// --- The client

OutboxCrashReporter::OutboxCrashReporter(CrashReportingOptions options, fs::path outbox)
    : options_(std::move(options)), outbox_(std::move(outbox)), http_(std::make_unique<net::HttpSession>()) {
  std::error_code error;
  fs::create_directories(outbox_, error);
  ::chmod(outbox_.c_str(), 0700);
  sender_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

OutboxCrashReporter::~OutboxCrashReporter() {
  sender_.request_stop();
  {
    std::lock_guard lock(mutex_);
    wake_.notify_all();
  }
  if (sender_.joinable()) sender_.join();
}

fs::path OutboxCrashReporter::defaultOutbox() { return AppPaths::applicationSupportFolder() / "CrashReports"; }

void OutboxCrashReporter::captureError(const std::string& errorType, const std::string& description,
                                       const std::function<void(CrashScope&)>& configure) {
  CrashEvent event;
  event.level = CrashLevel::error;
  event.exceptions.push_back({errorType, description});
  capture(std::move(event), configure);
}

void OutboxCrashReporter::captureMessage(const std::string& text, const std::function<void(CrashScope&)>& configure) {
  CrashEvent event;
  event.level = CrashLevel::info;
  event.message = text;
  capture(std::move(event), configure);
}

void OutboxCrashReporter::addBreadcrumb(CrashBreadcrumb breadcrumb) {
  if (!breadcrumb.timestampMs) breadcrumb.timestampMs = nowMs();
  // Scrubbed now: what waits in memory for the next event never holds raw paths.
  breadcrumb = scrubBreadcrumb(std::move(breadcrumb));
  if (options_.beforeBreadcrumb) breadcrumb = options_.beforeBreadcrumb(std::move(breadcrumb));
  std::lock_guard lock(mutex_);
  breadcrumbs_.push_back(std::move(breadcrumb));
  while (breadcrumbs_.size() > kMaxBreadcrumbs) breadcrumbs_.pop_front();
}

void OutboxCrashReporter::setUser(const std::string& id) {
  std::lock_guard lock(mutex_);
  userId_ = id;
}

void OutboxCrashReporter::clearUser() {
  std::lock_guard lock(mutex_);
  userId_.reset();
}

void OutboxCrashReporter::capture(CrashEvent event, const std::function<void(CrashScope&)>& configure) {
  if (options_.endpoint.empty()) return;  // nowhere to send to: nothing is kept either
  CrashScope scope;
  if (configure) configure(scope);
  if (auto level = levelFromRaw(scope.level)) event.level = *level;
  event.tags.insert(scope.tags.begin(), scope.tags.end());
  event.contexts.insert(scope.contexts.begin(), scope.contexts.end());
  event.eventId = eventId();
  if (!event.timestampMs) event.timestampMs = nowMs();
  event.environment = options_.environment;
  {
    std::lock_guard lock(mutex_);
    event.breadcrumbs.assign(breadcrumbs_.begin(), breadcrumbs_.end());
    event.userId = userId_;
  }
  if (options_.beforeSend) event = options_.beforeSend(std::move(event));
  store(event);
  sendPending();
}

void OutboxCrashReporter::store(const CrashEvent& event) {
  const std::string body = json::dump(event.toJson());
  const std::string name = std::to_string(event.timestampMs) + "-" + event.eventId;
  const fs::path partial = outbox_ / (name + ".partial");
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  std::string_view rest = body;
  bool written = true;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n <= 0) {
      written = false;
      break;
    }
    rest.remove_prefix(std::size_t(n));
  }
  written = ::close(fd) == 0 && written;
  std::error_code error;
  if (written) fs::rename(partial, outbox_ / (name + ".json"), error);
  if (!written || error) fs::remove(partial, error);
}

void OutboxCrashReporter::sendPending() {
  std::lock_guard lock(mutex_);
  pending_ = true;
  wake_.notify_all();
}

bool OutboxCrashReporter::waitUntilSent(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (!pending_ && !sending_ && filesEndingIn(outbox_, ".json").empty()) return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void OutboxCrashReporter::run(std::stop_token stop) {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait(lock, stop, [this] { return pending_; })) return;
      pending_ = false;
      sending_ = true;
    }
    for (const fs::path& file : filesEndingIn(outbox_, ".json")) {
      if (stop.stop_requested() || !sendOne(file, stop)) break;  // the rest waits for a later try
    }
    std::lock_guard lock(mutex_);
    sending_ = false;
  }
}

bool OutboxCrashReporter::sendOne(const fs::path& file, std::stop_token stop) {
  // The key goes with every post: over TLS, or in the clear to this machine only.
  if (!net::isSecureOrLoopbackURL(options_.endpoint)) return false;
  const std::optional<std::string> body = readSmallFile(file, 1u << 20);
  std::error_code error;
  if (!body) {
    fs::remove(file, error);  // not ours to send
    return true;
  }
  net::HttpRequest request;
  request.method = net::HttpRequest::Method::post;
  request.url = options_.endpoint;
  request.headers = {"Content-Type: application/json", "X-Vantorel-Project-Key: " + options_.projectKey};
  request.body = *body;
  request.errorBodyCap = 4096;
  try {
    const net::HttpResponse response = http_->perform(request, stop);
    if (response.status >= 200 && response.status < 300) {
      fs::remove(file, error);
      return true;
    }
    // Refused for good: a later try would be refused again. Throttled or failing: try later.
    if (response.status >= 400 && response.status < 500 && response.status != 408 && response.status != 429) {
      fs::remove(file, error);
      return true;
    }
    return false;
  } catch (const std::exception&) {
    return false;
  }
}

void OutboxCrashReporter::collectCrashRecords() {
  for (const fs::path& record : filesEndingIn(outbox_, ".record")) {
    const std::optional<std::string> text = readSmallFile(record, kMaxRecordBytes);
    std::error_code error;
    fs::remove(record, error);
    if (!text) continue;
    std::istringstream lines(*text);
    std::string word;
    long long value = 0;
    int signalNumber = 0;
    std::int64_t timeMs = 0;
    while (lines >> word >> value) {
      if (word == "signal" && value > 0 && value < 128) signalNumber = int(value);
      if (word == "time" && value > 0) timeMs = value;
    }
    if (signalNumber == 0) continue;
    CrashEvent event;
    event.level = CrashLevel::fatal;
    event.timestampMs = timeMs;
    event.exceptions.push_back(
        {"FatalSignal", std::string(signalName(signalNumber)) + " (signal " + std::to_string(signalNumber) + ")"});
    capture(std::move(event), [](CrashScope& scope) { scope.level = "fatal"; });
  }
}

void OutboxCrashReporter::installFatalSignalHandler() {
  const std::string path = (outbox_ / ("crash-" + std::to_string(::getpid()) + ".record")).string();
  if (path.size() >= sizeof(gRecordPath)) return;
  std::memcpy(gRecordPath, path.c_str(), path.size() + 1);
  struct sigaction action {};
  action.sa_handler = onFatalSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (int signalNumber : kFatalSignals) ::sigaction(signalNumber, &action, nullptr);
}

// --- Start-up

void markRunningUnderTestHost() { gTestHost = true; }
bool isRunningUnderTestHost() { return gTestHost; }

std::shared_ptr<CrashReporting> startCrashReportingIfConsented(UserDefaults& defaults) {
  if (isRunningUnderTestHost()) return nullptr;
  if (defaults.integerValue(QString::fromLatin1(kConsentVersionKey), 0) < kCurrentConsentVersion) return nullptr;
  static std::mutex startMutex;
  static std::shared_ptr<OutboxCrashReporter> started;
  std::lock_guard lock(startMutex);
  if (started) return started;
  CrashReportingOptions options;
  configureCrashReportingOptions(options, defaults);
  started = std::make_shared<OutboxCrashReporter>(std::move(options), OutboxCrashReporter::defaultOutbox());
  started->collectCrashRecords();
  started->installFatalSignalHandler();
  started->sendPending();  // what an earlier run could not send
  Logger::setHandler([client = started, &defaults](Logger::Level level, std::string_view text) {
    forwardLogToCrashReporter(level, text, FileLogSink::shared(), defaults, *client);
  });
  return started;
}

namespace {

class ConsentedCrashReporting final : public CrashReporting {
 public:
  void captureError(const std::string& errorType, const std::string& description,
                    const std::function<void(CrashScope&)>& configure) override {
    if (const auto started = client()) started->captureError(errorType, description, configure);
  }
  void captureMessage(const std::string& text, const std::function<void(CrashScope&)>& configure) override {
    if (const auto started = client()) started->captureMessage(text, configure);
  }
  void addBreadcrumb(CrashBreadcrumb breadcrumb) override {
    if (const auto started = client()) started->addBreadcrumb(std::move(breadcrumb));
  }
  void setUser(const std::string& id) override {
    {
      std::lock_guard lock(mutex_);
      user_ = id;
    }
    if (const auto started = client()) started->setUser(id);
  }
  void clearUser() override {
    {
      std::lock_guard lock(mutex_);
      user_.reset();
    }
    if (const auto started = client()) started->clearUser();
  }

 private:
  std::shared_ptr<CrashReporting> client() {
    std::shared_ptr<CrashReporting> started = startCrashReportingIfConsented(UserDefaults::standard());
    if (!started) return nullptr;
    std::optional<std::string> user;
    {
      std::lock_guard lock(mutex_);
      if (handedOver_) return started;
      handedOver_ = true;
      user = user_;
    }
    if (user) started->setUser(*user);
    return started;
  }

  // --- guarded by mutex_
  std::mutex mutex_;
  std::optional<std::string> user_;
  bool handedOver_ = false;
};

}  // namespace

std::shared_ptr<CrashReporting> consentedCrashReporting() {
  static const std::shared_ptr<CrashReporting> client = std::make_shared<ConsentedCrashReporting>();
  return client;
}

std::shared_ptr<CrashReporting> acceptConsent(UserDefaults& defaults) {
  defaults.setValue(QString::fromLatin1(kConsentVersionKey), kCurrentConsentVersion);
  return startCrashReportingIfConsented(defaults);
}

}  // namespace vantorel::app
