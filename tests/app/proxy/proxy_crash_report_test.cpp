// A clip the real transcoder cannot read, failing in two passes: the second failure's report
// goes through the worker's own crash-reporting client into its outbox, scrubbed, and is sent.
#include <gtest/gtest.h>

#include <QTest>

#include "app/crash_outbox_collector.h"
#include "app/shell/crash_report_client.h"
#include "proxy_pass_fixture.h"

namespace vantorel::app::testing {
namespace {

using namespace std::chrono_literals;

struct ProxyCrashReport : PassFixture {};

TEST_F(ProxyCrashReport, ARealTranscodeFailingTwiceIsReportedThroughTheOutbox) {
  Collector collector;
  UserDefaults settings(dir.filePath("reporting.json"));
  settings.setValue(kCrashReportingEndpointKey, QString::fromStdString(endpointOf(collector)));
  settings.setValue(kCrashReportingProjectKeyKey, "public-key");
  CrashReportingOptions options;
  configureCrashReportingOptions(options, settings);
  const fs::path outbox = OutboxCrashReporter::defaultOutbox();  // under this program's home
  fs::remove_all(outbox);
  auto client = std::make_shared<OutboxCrashReporter>(options, outbox);

  // The real transcoder and the worker's own reporting in place of the fixture's.
  MacProxyWorker::Services s = services();
  s.pass.transcode = {};
  s.pass.captureWarning = {};
  s.crashReporting = client;
  worker = std::make_unique<MacProxyWorker>(s);

  const Uuid clip = addClip("Day1/A001.mov");  // text, not a movie
  run(Mode::icloudWithPipeline);
  ASSERT_TRUE(anyLine("[ProxyHLS] transcode FAIL clip=" + clip.toString() + " attempt=1 "));
  EXPECT_TRUE(waitingEvents(outbox).empty()) << "the first failure is not reported";

  run(Mode::icloudWithPipeline);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !waitingEvents(outbox).empty(); }, 10000));
  const auto waiting = waitingEvents(outbox);
  ASSERT_EQ(waiting.size(), 1u);
  const std::string stored = readFile(waiting[0]);
  const json::Value event = json::parse(stored);
  EXPECT_EQ(event["level"], "warning");
  EXPECT_TRUE(event["message"]["formatted"].get<std::string>().starts_with("proxy transcode failed clip=" +
                                                                           clip.toString() + " attempt=2 err="))
      << stored;
  EXPECT_EQ(stored.find(root.string()), std::string::npos) << stored;
  EXPECT_EQ(stored.find("A001"), std::string::npos) << stored;
  EXPECT_EQ(stored.find(qEnvironmentVariable("HOME").toStdString()), std::string::npos) << stored;

  collector.accept();
  client->sendPending();
  ASSERT_TRUE(client->waitUntilSent(10s));
  ASSERT_EQ(collector.received().size(), 1u);
  EXPECT_EQ(collector.received()[0], stored);
}

}  // namespace
}  // namespace vantorel::app::testing
