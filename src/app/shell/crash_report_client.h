#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/shell/crash_reporting.h"
#include "platform/log/logger.h"

namespace vantorel::net {
class HttpSession;
}

namespace vantorel::app {

class FileLogSink;
class UserDefaults;

// The reporting client's start options.
struct CrashReportingOptions {
  std::string endpoint;  // where events are posted; empty: nothing is sent
  std::string projectKey;
  std::string environment;
  bool tracing = true;
  bool debug = true;
  bool logCapture = false;
  bool sendDefaultPersonalInformation = true;
  std::function<CrashBreadcrumb(CrashBreadcrumb)> beforeBreadcrumb;
  std::function<CrashEvent(CrashEvent)> beforeSend;
};

// The settings naming the endpoint and its project key; both empty unless set, so by default
// nothing is sent anywhere.
inline constexpr const char* kCrashReportingEndpointKey = "crashReporting.endpoint";
inline constexpr const char* kCrashReportingProjectKeyKey = "crashReporting.projectKey";
inline constexpr const char* kConsentVersionKey = "safety.aupAcceptedVersion";
inline constexpr int kCurrentConsentVersion = 3;
// The category of every forwarded log line.
inline constexpr const char* kForwardedCategory = "REDOrudiDirozadEzi";

// Fills the options: endpoint and key from the settings, "production", tracing, the client's
// own debug output and personal information off, log capture on, the two scrub hooks.
void configureCrashReportingOptions(CrashReportingOptions& options, const UserDefaults& defaults);

// Whether any of the four processing backends is set to anything but exactly "local" (absent
// is local; an empty text is not).
bool isAnyCloudBackendSelected(const UserDefaults& defaults);

// The catalog kit's log handler once crash reporting runs: every line to the file log first;
// then, with consent 3 or more and a cloud backend, warnings and errors as a breadcrumb of the
// forwarded category and a message tagged with it.
void forwardLogToCrashReporter(Logger::Level level, std::string_view text, FileLogSink& log,
                               const UserDefaults& defaults, CrashReporting& client);

// The client: each event is scrubbed by the event hook, written as JSON (0600) into an outbox
// folder and posted from there by a sender thread (http or https only; plain http to this
// machine only, as the key goes with it). An event that cannot be sent stays for the next
// start. Breadcrumbs are scrubbed as they are recorded (at most 100 kept). Thread-safe.
class OutboxCrashReporter final : public CrashReporting {
 public:
  static constexpr std::size_t kMaxBreadcrumbs = 100;

  OutboxCrashReporter(CrashReportingOptions options, std::filesystem::path outbox);
  ~OutboxCrashReporter() override;
  OutboxCrashReporter(const OutboxCrashReporter&) = delete;
  OutboxCrashReporter& operator=(const OutboxCrashReporter&) = delete;

  // The folder under application support where events wait to be sent.
  static std::filesystem::path defaultOutbox();

  void captureError(const std::string& errorType, const std::string& description,
                    const std::function<void(CrashScope&)>& configure) override;
  void captureMessage(const std::string& text, const std::function<void(CrashScope&)>& configure) override;
  void addBreadcrumb(CrashBreadcrumb breadcrumb) override;
  void setUser(const std::string& id) override;
  void clearUser() override;

  // Makes events of the crash records a fatal signal left in the outbox (then removed).
  void collectCrashRecords();
  // Leaves a crash record in the outbox when a fatal signal ends the process (write(2) only
  // in the handler; the signal then takes its default course).
  void installFatalSignalHandler();
  // Wakes the sender; tests wait with `waitUntilSent` for the outbox to empty.
  void sendPending();
  bool waitUntilSent(std::chrono::milliseconds timeout);

 private:
  void capture(CrashEvent event, const std::function<void(CrashScope&)>& configure);
  void store(const CrashEvent& event);
  void run(std::stop_token stop);
  bool sendOne(const std::filesystem::path& file, std::stop_token stop);

  const CrashReportingOptions options_;
  const std::filesystem::path outbox_;
  std::unique_ptr<net::HttpSession> http_;

  // --- guarded by mutex_
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<CrashBreadcrumb> breadcrumbs_;
  std::optional<std::string> userId_;
  bool pending_ = false;
  bool sending_ = false;

  std::jthread sender_;
};

// The test executables set this before anything starts; crash reporting then never starts.
void markRunningUnderTestHost();
bool isRunningUnderTestHost();

// Starts crash reporting when not under a test host and the stored consent is 3 or more: the
// client with configured options, the crash records of an earlier run collected, the fatal
// signal handler and the catalog kit's log handler (forwardLogToCrashReporter). Before that
// the kit's lines go nowhere. Returns the client, or null when nothing started. Once started
// it stays for the life of the process.
std::shared_ptr<CrashReporting> startCrashReportingIfConsented(UserDefaults& defaults);
// The process's client for the components made before the person consents (the account, the
// proxy worker, the exports): each call goes to the client startCrashReportingIfConsented starts
// over the standard user defaults, and is dropped while none starts (no consent, a test host).
// The user last set is handed on when the client starts. Thread-safe; lives for the process.
std::shared_ptr<CrashReporting> consentedCrashReporting();
// The consent sheet's accept: stores 3, then starts as above.
std::shared_ptr<CrashReporting> acceptConsent(UserDefaults& defaults);

}  // namespace vantorel::app
