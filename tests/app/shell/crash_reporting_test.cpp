/*
 * Checks the path of a crash report from the settings to a collector on the loopback interface.
 * Options are read from the user defaults, hooks replace paths and file names in the texts, and
 * the reporter keeps each event as a file in an outbox folder until the endpoint accepts it. Log
 * lines join that path only with consent, a cloud backend and a level above info. A real crash is
 * produced in a child process, whose record the next reporter on the same outbox turns into an
 * event. Several tests therefore run reporters one after another on one folder.
 */
#include "app/shell/crash_report_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <signal.h>
#include <sys/stat.h>

#include <QProcess>
#include <QTemporaryDir>

#include <mutex>
#include <fstream>
#include <thread>

#include "app/shell/file_log_sink.h"
#include "app/shell/user_defaults.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The extension includes its dot, as in ".json". The files come in no particular order, and a
// folder that doesn't exist throws, so a caller expecting an empty result also relies on the
// folder having been created.
std::vector<fs::path> outboxFiles(const fs::path& folder, const std::string& extension) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == extension) files.push_back(entry.path());
  }
  return files;
}

// A file that can't be opened reads as an empty string, so a check that some text is absent passes
// for it too.
std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CrashReporting, OptionsComeFromTheSettingsAndSendNothingByDefault) {
  QTemporaryDir dir;
  UserDefaults defaults(dir.filePath("d.json"));
  CrashReportingOptions options;
  configureCrashReportingOptions(options, defaults);
  EXPECT_EQ(options.endpoint, "");
  EXPECT_EQ(options.projectKey, "");
  EXPECT_EQ(options.environment, "production");
  EXPECT_FALSE(options.tracing);
  EXPECT_FALSE(options.debug);
  EXPECT_TRUE(options.logCapture);
  EXPECT_FALSE(options.sendDefaultPersonalInformation);
  // Asserted, not expected, because both hooks are called below and calling an empty std::function
  // throws.
  ASSERT_TRUE(options.beforeBreadcrumb && options.beforeSend);
  CrashBreadcrumb crumb;
  crumb.message = "open /home/ann/a.mov";
  EXPECT_EQ(options.beforeBreadcrumb(crumb).message, "open <path>");
  CrashEvent event;
  event.message = "open /home/ann/a.mov";
  EXPECT_EQ(options.beforeSend(event).message, "open <path>");

  defaults.setValue(kCrashReportingEndpointKey, "https://reports.example/api/1/events");
  defaults.setValue(kCrashReportingProjectKeyKey, "public-key");
  // The same options object is filled a second time; the values from the first call must give way
  // to the new settings.
  configureCrashReportingOptions(options, defaults);
  EXPECT_EQ(options.endpoint, "https://reports.example/api/1/events");
  EXPECT_EQ(options.projectKey, "public-key");

  // With no endpoint the client keeps and sends nothing.
  CrashReportingOptions none;
  configureCrashReportingOptions(none, UserDefaults(dir.filePath("empty.json")));
  OutboxCrashReporter reporter(none, dir.filePath("outbox").toStdString());
  reporter.captureMessage("x", {});
  EXPECT_TRUE(outboxFiles(dir.filePath("outbox").toStdString(), ".json").empty());
}

TEST(CrashReporting, TheEventHookScrubsMessageExceptionsAndBreadcrumbsOnly) {
  CrashEvent event;
  // The match runs up to the next space, so the colon after the file name goes with it and
  // "denied" follows directly.
  event.message = "Failed to open file:///Users/ann/Movies/beach.mov: denied";
  event.exceptions = {{"CatalogError", "Reading /Volumes/SSD/A001.MXF failed"}, {"Other", std::nullopt}};
  event.breadcrumbs = {{CrashLevel::warning, "c", "clip My Trip 01.MOV has no video track", 1},
                       {CrashLevel::info, "c", std::nullopt, 2}};
  event.tags = {{"path", "/home/ann/x.mov"}};
  event.contexts = {{"extra", json::Value{{"path", "/home/ann/x.mov"}}}};
  const CrashEvent scrubbed = scrubEventBeforeSend(event);
  EXPECT_EQ(scrubbed.message, "Failed to open <path> denied");
  EXPECT_EQ(scrubbed.exceptions[0].value, "Reading <path> failed");
  EXPECT_EQ(scrubbed.exceptions[0].type, "CatalogError");
  EXPECT_EQ(scrubbed.exceptions[1].value, std::nullopt);
  EXPECT_EQ(scrubbed.breadcrumbs[0].message, "<file> has no video track");
  EXPECT_EQ(scrubbed.breadcrumbs[1].message, std::nullopt);
  EXPECT_EQ(scrubbed.tags, event.tags) << "tags and contexts are not the hook's";
  EXPECT_EQ(scrubbed.contexts, event.contexts);

  CrashEvent noMessage;
  noMessage.exceptions = {{"E", "/home/ann/x"}};
  const CrashEvent kept = scrubEventBeforeSend(noMessage);
  EXPECT_EQ(kept.message, std::nullopt);
  EXPECT_EQ(kept.exceptions[0].value, "<path>");

  // Quotes bound the name, so here the words before it survive, unlike in the unquoted clip above.
  CrashBreadcrumb crumb{CrashLevel::error, "c", "export of 'IMG_0042.heic' failed", 0};
  EXPECT_EQ(scrubBreadcrumb(crumb).message, "export of '<file>' failed");
}

TEST(CrashReporting, ContextValuesAreScrubbedUnderExtra) {
  CrashScope scope;
  scrubContextValues(scope, CrashLevel::warning, {});
  EXPECT_EQ(scope.level, "warning");
  EXPECT_TRUE(scope.contexts.empty()) << "empty extras set no context";
  scrubContextValues(scope, CrashLevel::error, {{"count", 3}, {"file", "/home/ann/a b.mov"}});
  EXPECT_EQ(scope.level, "error");
  EXPECT_EQ(scope.contexts.at("extra"), (json::Value{{"count", 3}, {"file", "<path><file>"}}));
  CrashScope forError;
  scrubContextValuesForError(forError, {{"file", "/tmp/x"}});
  EXPECT_EQ(forError.level, std::nullopt) << "the error form leaves the level";
  EXPECT_EQ(forError.contexts.at("extra"), (json::Value{{"file", "<path>"}}));
}

TEST(CrashReporting, AnyBackendButExactlyLocalCountsAsCloud) {
  const char* keys[] = {"settings.cloud.descriptionBackend", "settings.cloud.embeddingBackend",
                        "settings.cloud.folderPlannerBackend", "settings.cloud.searchBackend"};
  QTemporaryDir dir;
  UserDefaults defaults(dir.filePath("d.json"));
  EXPECT_FALSE(isAnyCloudBackendSelected(defaults)) << "absent is local";
  for (const char* key : keys) defaults.setValue(key, "local");
  EXPECT_FALSE(isAnyCloudBackendSelected(defaults));
  for (const char* key : keys) {
    // An empty string is a value that isn't "local", and the comparison is case-sensitive, so
    // "Local" counts as cloud as well. Only an absent key falls back to local.
    for (const char* value : {"cloud", "", "Local"}) {
      SCOPED_TRACE(std::string(key) + " = '" + value + "'");
      defaults.setValue(key, value);
      EXPECT_TRUE(isAnyCloudBackendSelected(defaults));
    }
    // Puts the key back so that the next one is tested with the other three local; otherwise this
    // key alone would keep the answer true.
    defaults.setValue(key, "local");
  }
}

// Keeps what the forwarding hands the client.
struct CapturingClient final : CrashReporting {
  std::vector<CrashBreadcrumb> breadcrumbs;
  std::vector<std::pair<std::string, CrashScope>> messages;
  void captureError(const std::string&, const std::string&, const std::function<void(CrashScope&)>&) override {}
  void setUser(const std::string&) override {}
  void clearUser() override {}
  void addBreadcrumb(CrashBreadcrumb b) override { breadcrumbs.push_back(std::move(b)); }
  void captureMessage(const std::string& text, const std::function<void(CrashScope&)>& configure) override {
    CrashScope scope;
    // Runs the callback on a fresh scope so the test can inspect the level and tags it sets. The
    // callback must not be empty here, since calling an empty std::function throws.
    configure(scope);
    messages.emplace_back(text, scope);
  }
};

// Runs all 48 combinations of 4 consent versions, 4 backends and 3 levels. Eight of them are
// reported: consent 3 or 4, backend "cloud" or "", level warning or error.
TEST(CrashReporting, ForwardingTable) {
  using Level = Logger::Level;
  const struct {
    const char* backend;  // of "settings.cloud.searchBackend"; null: absent
    bool cloud;
  } backends[] = {{nullptr, false}, {"local", false}, {"cloud", true}, {"", true}};
  for (const int consent : {0, 2, 3, 4}) {
    for (const auto& backend : backends) {
      for (const Level level : {Level::info, Level::warning, Level::error}) {
        SCOPED_TRACE("consent " + std::to_string(consent) + ", backend " + (backend.backend ? backend.backend : "absent") +
                     ", level " + std::to_string(int(level)));
        QTemporaryDir dir;
        UserDefaults defaults(dir.filePath("d.json"));
        // Consent 0 means that the key is not written at all, which stands for a user who was
        // never asked.
        if (consent) defaults.setValue(kConsentVersionKey, consent);
        if (backend.backend) defaults.setValue("settings.cloud.searchBackend", backend.backend);
        CapturingClient client;
        {
          FileLogSink log(dir.filePath("logs").toStdString());
          forwardLogToCrashReporter(level, "reading /home/ann/x.mov failed", log, defaults, client);
          // The file is read back on the next line, so whatever the sink still holds has to be
          // written out first.
          log.flush();
          EXPECT_NE(readFile(log.fileURL()).find("reading /home/ann/x.mov failed"), std::string::npos)
              << "every line reaches the file log, unscrubbed";
        }
        const bool reported = consent >= 3 && backend.cloud && level != Level::info;
        // Asserted because the checks below index element 0. One reported line gives both a
        // breadcrumb and a message.
        ASSERT_EQ(client.breadcrumbs.size(), reported ? 1u : 0u);
        ASSERT_EQ(client.messages.size(), reported ? 1u : 0u);
        if (!reported) continue;
        const char* expected = level == Level::warning ? "warning" : "error";
        EXPECT_EQ(client.breadcrumbs[0].category, kForwardedCategory);
        EXPECT_STREQ(toRaw(client.breadcrumbs[0].level), expected);
        EXPECT_EQ(client.messages[0].second.level, expected);
        EXPECT_EQ(client.messages[0].second.tags, (std::map<std::string, std::string>{{"category", kForwardedCategory}}));
      }
    }
  }
}

// A loopback collector of posted events.
struct Collector {
  // The handler runs on the server's threads while the test reads from its own, so the mutex
  // guards both vectors. Body and key are pushed under one lock and keep matching indexes.
  httplib::Server server;
  int port = 0;
  std::thread thread;
  std::mutex mutex;
  std::vector<std::string> bodies;
  std::vector<std::string> keys;
  Collector() {
    server.Post("/events", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex);
      bodies.push_back(request.body);
      keys.push_back(request.get_header_value("X-Vantorel-Project-Key"));
      response.status = 200;
    });
    // Binding before the thread starts makes the port known to endpoint() at once, and a free port
    // chosen by the system avoids clashes between test runs.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~Collector() {
    // Stopping makes listen_after_bind return, which the join needs. The thread must be joined
    // before it is destroyed, or the program terminates.
    server.stop();
    thread.join();
  }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port) + "/events"; }
  // Returns a copy taken under the lock, so the caller can go through it while further events
  // arrive.
  std::vector<std::string> received() {
    std::lock_guard lock(mutex);
    return bodies;
  }
};

// The defaults and their directory are gone when this returns; the options are used on their own
// from then on.
CrashReportingOptions optionsFor(const std::string& endpoint) {
  QTemporaryDir dir;
  UserDefaults defaults(dir.filePath("d.json"));
  defaults.setValue(kCrashReportingEndpointKey, QString::fromStdString(endpoint));
  defaults.setValue(kCrashReportingProjectKeyKey, "public-key");
  CrashReportingOptions options;
  configureCrashReportingOptions(options, defaults);
  return options;
}

TEST(CrashReporting, EventsWaitInTheOutboxUntilTheEndpointTakesThem) {
  QTemporaryDir dir;
  const fs::path outbox = dir.filePath("CrashReports").toStdString();
  int port = 0;
  {
    // Nobody listens yet: the events stay, the user's own.
    Collector probe;
    // Keeps the number of a port that was free a moment ago. The probe closes it at the end of the
    // block, so the reporter below finds nobody there.
    port = probe.port;
  }
  {
    OutboxCrashReporter offline(optionsFor("http://127.0.0.1:" + std::to_string(port) + "/events"), outbox);
    offline.addBreadcrumb({CrashLevel::info, "ui", "opened /home/ann/Movies/beach day.mov", 0});
    offline.captureMessage("scan of /home/ann/Movies failed", {});
    offline.captureError("CatalogError", "cannot read /media/ann/SSD/A001.MXF", {});
    // The result is ignored since sending can't succeed; the wait only leaves time for an attempt
    // to fail. The files counted below are the real check.
    offline.waitUntilSent(500ms);
  }
  const auto waiting = outboxFiles(outbox, ".json");
  // One file each for the message and the error. The breadcrumb gets none of its own, as it
  // travels inside the events.
  ASSERT_EQ(waiting.size(), 2u);
  struct stat info {};
  ASSERT_EQ(::stat(waiting[0].c_str(), &info), 0);
  // The mask drops the file type bits. What is left must be exactly read and write for the owner,
  // and for the folder below also the owner's right to enter it.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(outbox.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  for (const auto& file : waiting) EXPECT_EQ(readFile(file).find("/home/"), std::string::npos);

  Collector collector;
  // A new reporter with another port takes over the same folder, so the two waiting events go to
  // the endpoint configured now, not to the one they were captured under.
  OutboxCrashReporter reporter(optionsFor(collector.endpoint()), outbox);
  reporter.sendPending();
  // Both old events have to arrive before the third is captured; this is what makes bodies[2] the
  // third one below.
  ASSERT_TRUE(reporter.waitUntilSent(10s));
  // Breadcrumbs recorded before any hook ran: scrubbed already when recorded.
  reporter.addBreadcrumb({CrashLevel::warning, "ui", "/home/ann/raw.mov", 0});
  reporter.captureMessage("third", [](CrashScope& scope) { scope.level = "warning"; });
  ASSERT_TRUE(reporter.waitUntilSent(10s));
  const auto bodies = collector.received();
  ASSERT_EQ(bodies.size(), 3u);
  for (const std::string& body : bodies) {
    EXPECT_EQ(body.find("/home/"), std::string::npos) << body;
    EXPECT_EQ(body.find("/media/"), std::string::npos) << body;
  }
  const json::Value third = json::parse(bodies[2]);
  EXPECT_EQ(third["level"], "warning");
  EXPECT_EQ(third["environment"], "production");
  EXPECT_EQ(third["message"]["formatted"], "third");
  // Index 0 is the crumb added to this reporter: the one recorded by the offline reporter went
  // with its own events and is not carried over.
  EXPECT_EQ(third["breadcrumbs"]["values"][0]["message"], "<path>");
  EXPECT_EQ(collector.keys[0], "public-key");
  // An event's file is removed once the collector has answered 200, so nothing is sent twice at a
  // later start.
  EXPECT_TRUE(outboxFiles(outbox, ".json").empty());
}

TEST(CrashReporting, TheKeyIsNeverSentInTheClearToAnotherMachine) {
  QTemporaryDir dir;
  const fs::path outbox = dir.filePath("CrashReports").toStdString();
  // One plain http endpoint that isn't this machine, and two schemes that aren't http, one of them
  // even on the loopback host.
  for (const char* endpoint : {"http://192.0.2.1/events", "ftp://127.0.0.1/events", "file:///tmp/events"}) {
    OutboxCrashReporter reporter(optionsFor(endpoint), outbox);
    reporter.captureMessage("x", {});
    // False means that events are still waiting when the time is up. The outbox is shared by the
    // rounds, so the kept events add up.
    EXPECT_FALSE(reporter.waitUntilSent(300ms)) << endpoint << ": kept, never sent";
  }
}

TEST(CrashReporting, ACrashRecordIsSentAtTheNextStartOnlyWithConsent) {
  QTemporaryDir dir;
  const fs::path outbox = dir.filePath("CrashReports").toStdString();
  QProcess child;
  child.start(QString::fromUtf8(VANTOREL_APP_CHILD), {"crash", QString::fromStdString(outbox.string())});
  ASSERT_TRUE(child.waitForReadyRead(20000));
  // The signal must not arrive before the child has announced itself; one sent too early could end
  // it without a record.
  ASSERT_TRUE(child.readAllStandardOutput().contains("ready"));
  ::kill(static_cast<pid_t>(child.processId()), SIGSEGV);
  ASSERT_TRUE(child.waitForFinished(20000));
  // CrashExit shows that the child died from the signal: writing the record didn't turn the crash
  // into a normal exit.
  EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
  const auto records = outboxFiles(outbox, ".record");
  ASSERT_EQ(records.size(), 1u);
  // The record opens with the signal number on a line of its own; "signal 11" and its line break
  // are the 10 characters compared.
  EXPECT_EQ(readFile(records[0]).substr(0, 10), "signal 11\n");

  // Without consent the client is not started: the record waits.
  UserDefaults defaults(dir.filePath("d.json"));
  // Version 2 is an older consent and counts as none, as in the forwarding table, where reporting
  // begins at 3.
  defaults.setValue(kConsentVersionKey, 2);
  Collector collector;
  defaults.setValue(kCrashReportingEndpointKey, QString::fromStdString(collector.endpoint()));
  EXPECT_EQ(startCrashReportingIfConsented(defaults), nullptr);
  // Under the test host nothing starts whatever the consent (this executable is one).
  defaults.setValue(kConsentVersionKey, 3);
  EXPECT_EQ(startCrashReportingIfConsented(defaults), nullptr);
  EXPECT_FALSE(Logger::hasHandler()) << "the kit's lines go nowhere";
  // Neither refused start may consume the record, or the crash would be lost before the user
  // consents.
  EXPECT_EQ(outboxFiles(outbox, ".record").size(), 1u);
  EXPECT_TRUE(collector.received().empty());

  // A consented start: what the application does at launch, past the test-host probe.
  CrashReportingOptions options;
  configureCrashReportingOptions(options, defaults);
  OutboxCrashReporter reporter(options, outbox);
  // Turns each record left in the outbox into an event: signal 11 becomes the exception value
  // "SIGSEGV (signal 11)" at level fatal. The record itself is gone afterwards, so the same crash
  // isn't reported again at the next start.
  reporter.collectCrashRecords();
  ASSERT_TRUE(reporter.waitUntilSent(10s));
  const auto bodies = collector.received();
  ASSERT_EQ(bodies.size(), 1u);
  const json::Value event = json::parse(bodies[0]);
  EXPECT_EQ(event["level"], "fatal");
  EXPECT_EQ(event["exception"]["values"][0]["value"], "SIGSEGV (signal 11)");
  EXPECT_TRUE(outboxFiles(outbox, ".record").empty());
}

}  // namespace
}  // namespace vantorel::app
