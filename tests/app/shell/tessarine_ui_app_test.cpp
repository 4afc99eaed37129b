/*
 * Drives TessarineUIApp through consent, launch, deep links and sync with its account, sync, file
 * limit and launch steps replaced by fakes. The App struct owns the fakes, and make() wires them
 * into the object under test, so a test sets fields on the fakes, calls an entry point and reads
 * back what they recorded. Work posted to the ManualMainExecutor waits until runPending(), which
 * lets a test look at the state between two steps. The last two tests call static configuration
 * functions and need no App.
 */
#include "app/shell/tessarine_ui_app.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/shell/app_state.h"
#include "app/shell/crash_report_client.h"
#include "app/shell/open_file_limit.h"
#include "app/shell/user_defaults.h"
#include "platform/concurrency/main_executor.h"

namespace vantorel::app {
namespace {

// Both callback methods run done() before they return, so nothing about the account waits for
// runPending().
class FakeAccount final : public AppAccountPort {
 public:
  bool signedIn = false;
  // What isSignedIn() answers once a link has been handled; a test sets it beforehand to choose
  // the outcome.
  bool signedInAfterLink = false;
  std::vector<QString> links;
  bool isSignedIn() const override { return signedIn; }
  void restoreSession(std::function<void()> done) override { done(); }
  void handleOpenURL(const QString& url, std::function<void()> done) override {
    links.push_back(url);
    // Set before done() runs, so that a callback asking isSignedIn() already sees the outcome of
    // the link.
    signedIn = signedInAfterLink;
    done();
  }
};

// The calls go into one list of strings, so comparing the list checks their order as well as their
// presence. hasKey() is only a question and is not recorded.
class FakeSync final : public AppSyncPort {
 public:
  // keyStored is what loadKey() will find, key is what is in hand now. With both false a user can
  // change without sync getting a key: the load is recorded and hasKey() stays false.
  bool keyStored = false;
  bool key = false;
  std::vector<std::string> calls;
  bool hasKey() const override { return key; }
  void stopRealtime() override { calls.push_back("stopRealtime"); }
  void clearKey() override {
    calls.push_back("clear");
    // Only the key in hand is dropped; keyStored is untouched, so a later loadKey() can bring it
    // back.
    key = false;
  }
  void loadKey(const std::string& userId) override {
    calls.push_back("load " + userId);
    key = keyStored;
  }
  void startIfPossible() override { calls.push_back("startIfPossible"); }
  void runSyncPass() override { calls.push_back("runSyncPass"); }
  void schedulePush() override { calls.push_back("schedulePush"); }
};

class FakeLimit final : public OpenFileLimit {
 public:
  // The soft limit lies below the hard one, so building the app has something to raise. write()
  // records the request but does not change this value.
  std::optional<Limits> current = Limits{256, 1024};
  std::vector<Limits> writes;
  std::optional<Limits> read() override { return current; }
  bool write(const Limits& limits) override {
    writes.push_back(limits);
    return true;
  }
};

// Members are destroyed in reverse order, so app, declared last, goes first, while the fakes, the
// state and the executor it points to still exist. A new member that the app uses has to be
// declared above it. The callbacks capture this, so an App must stay where it was built.
struct App {
  QTemporaryDir dir;
  // Takes its path from dir and therefore has to follow it. Each App gets its own file, so no
  // stored value passes from one App to another.
  UserDefaults defaults{dir.filePath("defaults.json")};
  ManualMainExecutor executor;
  AppState state;
  FakeAccount account;
  FakeSync sync;
  FakeLimit limit;
  int crashStarts = 0;
  int sequences = 0;  // session restores: one per launch sequence
  // Set: the models are missing and their download fails with this.
  std::optional<std::string> downloadError;
  // What the pipeline's prefetch reports not ready.
  std::vector<std::string> prefetchWarnings;
  std::unique_ptr<TessarineUIApp> app;

  // Call it once the stored defaults are set. The callbacks read downloadError and
  // prefetchWarnings when they are called, not here, and the constructor at the end already raises
  // the open file limit.
  void make(bool testHost) {
    TessarineUIApp::Environment environment;
    environment.defaults = &defaults;
    environment.executor = &executor;
    environment.state = &state;
    environment.account = &account;
    environment.sync = &sync;
    environment.openFiles = &limit;
    environment.testHost = testHost;
    environment.startCrashReporting = [this] { ++crashStarts; };
    // Models present, nothing to count: the launch runs through at once.
    environment.launch.isModelDownloaded = [this](const std::string&) { return !downloadError; };
    // Finishes inside the call and reports no progress through the receivers.
    environment.launch.prefetchModels = [this](LaunchSequence::PrefetchReceivers, LaunchSequence::PrefetchDone done) {
      done(prefetchWarnings);
    };
    environment.launch.restoreSession = [this](LaunchSequence::Done done) {
      // Counted at the call, while the rest of the sequence waits in the executor. A test can
      // therefore act between the start of a sequence and its continuation.
      ++sequences;
      executor.post(std::move(done));
    };
    // Posts its outcome instead of calling done directly, and reads downloadError only when the
    // posted work runs. It reports no fraction and does not look at the stop token.
    environment.launch.downloadModel = [this](const std::string&, LaunchSequence::Fraction,
                                              std::function<void(std::optional<std::string>)> done,
                                              std::stop_token) { executor.post([this, done] { done(downloadError); }); };
    app = std::make_unique<TessarineUIApp>(std::move(environment));
  }
};

// The test host flag holds back crash reporting but not the sheet: with nothing stored the sheet
// shows in both environments, while a stored 3 starts reporting once outside a test host and not
// at all under one.
TEST(TessarineUIApp, ConsentShowsUpToVersionTwoAndCrashReportingStartsFromThreeOutsideATestHost) {
  struct Case {
    std::optional<int> stored;
    bool testHost;
    bool sheet;
    int crashStarts;
  };
  const std::vector<Case> cases{
      {std::nullopt, false, true, 0}, {2, false, true, 0}, {3, false, false, 1},
      {4, false, false, 1},           {3, true, false, 0}, {std::nullopt, true, true, 0},
  };
  for (const Case& c : cases) {
    App a;
    // For nullopt the key stays absent, which is a different case from a stored number.
    if (c.stored) a.defaults.setValue(kConsentVersionKey, QVariant::fromValue<qint64>(*c.stored));
    a.make(c.testHost);
    a.app->presentConsentIfNeeded();
    EXPECT_EQ(a.app->showAgreement(), c.sheet) << c.stored.value_or(-1) << " " << c.testHost;
    EXPECT_EQ(a.crashStarts, c.crashStarts) << c.stored.value_or(-1) << " " << c.testHost;
  }
}

TEST(TessarineUIApp, AcceptingStoresExactlyThreeHidesTheSheetAndStartsCrashReportingAtOnce) {
  for (const bool testHost : {false, true}) {
    App a;
    // Starting from 1 shows that accepting writes the fixed version 3 and does not add one to the
    // stored value, which would give 2.
    a.defaults.setValue(kConsentVersionKey, QVariant::fromValue<qint64>(1));
    a.make(testHost);
    a.app->presentConsentIfNeeded();
    ASSERT_TRUE(a.app->showAgreement());
    a.app->acceptConsent();
    EXPECT_EQ(a.defaults.integerValue(kConsentVersionKey), std::optional<std::int64_t>(3));
    EXPECT_FALSE(a.app->showAgreement());
    // Under a test host the acceptance is still stored and the sheet still closes; only the start
    // is left out.
    EXPECT_EQ(a.crashStarts, testHost ? 0 : 1);
  }
}

// make() alone is enough, without start(). From the fake's 256 and 1024 the soft limit goes up to
// the hard one, and the hard one is written back unchanged.
TEST(TessarineUIApp, TheOpenFileLimitIsRaisedWhenTheObjectIsBuilt) {
  App a;
  a.make(true);
  ASSERT_EQ(a.limit.writes.size(), 1u);
  EXPECT_EQ(a.limit.writes[0].soft, 1024u);
  EXPECT_EQ(a.limit.writes[0].hard, 1024u);
}

TEST(TessarineUIApp, UserIdChangesStopOrStartSync) {
  struct Case {
    std::optional<std::string> userId;
    bool keyStored;
    std::vector<std::string> calls;
  };
  // Without a user, realtime stops before the key is cleared, and the key is not loaded although
  // one is stored. With a user, sync starts only if the load produced a key: when none is stored,
  // the list ends after "load A1B2".
  const std::vector<Case> cases{
      {std::nullopt, true, {"stopRealtime", "clear"}},
      {"A1B2", false, {"load A1B2"}},
      {"A1B2", true, {"load A1B2", "startIfPossible", "runSyncPass"}},
  };
  for (const Case& c : cases) {
    App a;
    a.make(true);
    // loadKey() copies this value when it is called, so it has to be set before the user id
    // changes.
    a.sync.keyStored = c.keyStored;
    a.app->handleUserIdChange(c.userId);
    // Runs whatever the change posted, so that the list is complete before it is compared.
    a.executor.runPending();
    EXPECT_EQ(a.sync.calls, c.calls) << c.userId.value_or("none");
  }
}

TEST(TessarineUIApp, ADeepLinkSwitchesToSettingsOnlyWhenSignedInAfterIt) {
  for (const bool signedIn : {false, true}) {
    App a;
    a.make(true);
    // Starts on a view other than settings; otherwise the signed-in case would pass without any
    // switch.
    a.state.setCurrentView(ViewType::descriptions);
    a.account.signedInAfterLink = signedIn;
    // No runPending() is needed: the fake calls done() inside handleOpenURL(), so the view has
    // settled when this returns.
    a.app->handleOpenURL("vantorel://auth-callback#access_token=x");
    // The link reaches the account in both cases; only the view depends on the sign-in.
    EXPECT_EQ(a.account.links.size(), 1u);
    EXPECT_EQ(a.state.currentView(), signedIn ? ViewType::settings : ViewType::descriptions);
  }
}

TEST(TessarineUIApp, ACatalogChangeSchedulesAPushOnlyWithASyncKey) {
  App a;
  a.make(true);
  a.app->handleCatalogChange();
  // The fake starts without a key, so the first change leaves no trace and is not remembered for
  // later.
  EXPECT_TRUE(a.sync.calls.empty());
  a.sync.key = true;
  a.app->handleCatalogChange();
  // Two changes give two calls: the app passes each one on and merges none.
  a.app->handleCatalogChange();
  EXPECT_EQ(a.sync.calls, (std::vector<std::string>{"schedulePush", "schedulePush"}))
      << "the coordinator keeps the 5 s / 30 s rule";
}

TEST(TessarineUIApp, LoadingThenOnboardingThenLoadingAgainThenTheMainWindow) {
  App a;
  a.make(false);
  // The signal reports only changes, so the content before start() is put in by hand as the first
  // entry.
  std::vector<QString> roots{a.app->rootContent()};
  QObject::connect(a.app.get(), &TessarineUIApp::rootContentChanged, [&] { roots.push_back(a.app->rootContent()); });
  a.app->start(std::nullopt);
  // Runs the first sequence to its end. The defaults hold no hasSeenOnboarding, so it leads to
  // onboarding instead of the main window.
  a.executor.runPending();
  EXPECT_EQ(roots, (std::vector<QString>{"loading", "onboarding"}));
  EXPECT_DOUBLE_EQ(a.app->loadingScreen().progress(), 1.0);

  a.app->finishOnboarding();
  EXPECT_EQ(a.app->rootContent(), "loading") << "at once, before the second run";
  // The flag is already stored here, before the second sequence has run, so the choice of the main
  // window can rely on it.
  EXPECT_EQ(a.defaults.boolValue("hasSeenOnboarding"), std::optional<bool>(true));
  a.executor.runPending();
  EXPECT_EQ(roots, (std::vector<QString>{"loading", "onboarding", "loading", "main"}));

  // The next start goes straight to the main window.
  App second;
  // This App has a defaults file of its own, so the flag has to be set again; nothing carries over
  // from the first one.
  second.defaults.setValue("hasSeenOnboarding", true);
  second.make(false);
  second.app->start(std::nullopt);
  second.executor.runPending();
  EXPECT_EQ(second.app->rootContent(), "main");
}

TEST(TessarineUIApp, TwoPressesOfGetStartedBeforeTheLoadingScreenTakesOverStartOneSequence) {
  App a;
  a.make(false);
  a.app->start(std::nullopt);
  a.executor.runPending();
  ASSERT_EQ(a.app->rootContent(), "onboarding");
  ASSERT_EQ(a.sequences, 1);
  a.app->finishOnboarding();
  // The first press has put its sequence into the executor and it has not gone on yet. A second
  // sequence started here would bring the count to 3.
  a.app->finishOnboarding();
  a.executor.runPending();
  EXPECT_EQ(a.sequences, 2) << "one for the start, one for the hand-over";
  EXPECT_EQ(a.app->rootContent(), "main");
}

TEST(TessarineUIApp, ModelsThatCouldNotBeDownloadedShowInTheErrorRowAndTheMainWindowStillOpens) {
  App a;
  // Set before start(), so the models count as missing and each download that is asked for ends
  // with this text.
  a.downloadError = "Could not connect to the server.";
  a.make(false);
  a.app->start(std::nullopt);
  a.executor.runPending();
  // The first run ends in onboarding because the flag is not stored, so a second run is needed to
  // reach the main window and the error row.
  a.app->finishOnboarding();
  a.executor.runPending();
  EXPECT_EQ(a.app->rootContent(), "main");
  // The download's own text is placed between the app's two sentences and keeps its full stop.
  EXPECT_EQ(a.state.errorMessage(),
            std::optional<QString>("The on-device models could not be downloaded: Could not connect to the server. "
                                   "They download at the next start, or from Settings › Processing."));
}

TEST(TessarineUIApp, ModelsThePrefetchFoundNotReadyShowInTheErrorRowAndTheMainWindowStillOpens) {
  App a;
  a.prefetchWarnings = {"The embedding model is not downloaded; clips cannot be indexed for search yet."};
  // With onboarding already seen, one runPending() is enough to reach the main window.
  a.defaults.setValue("hasSeenOnboarding", true);
  a.make(false);
  a.app->start(std::nullopt);
  a.executor.runPending();
  EXPECT_EQ(a.app->rootContent(), "main");
  // A prefetch warning is shown word for word, without the sentences put around a download error.
  EXPECT_EQ(a.state.errorMessage(),
            std::optional<QString>("The embedding model is not downloaded; clips cannot be indexed for search yet."));
}

TEST(TessarineUIApp, UnderATestHostTheLaunchTaskChangesNothing) {
  App a;
  a.make(true);
  a.app->start(std::nullopt);
  // Would carry out anything start() had posted, so the unchanged values below show more than that
  // the work was still waiting.
  a.executor.runPending();
  EXPECT_EQ(a.app->rootContent(), "loading");
  EXPECT_DOUBLE_EQ(a.app->loadingScreen().progress(), 0);
}

TEST(TessarineUIApp, TheSearchServiceConfiguration) {
  using catalogkit::ModelTier;
  // The three tiers are equal here, so this test does not show which position feeds which model;
  // the next test does that with differing tiers.
  const auto search = TessarineUIApp::searchConfiguration({ModelTier::medium, ModelTier::medium, ModelTier::medium});
  EXPECT_EQ(search.maxResults, 20);
  EXPECT_DOUBLE_EQ(search.lexicalWeight, 0.15);
  // The two weights do not add up to one (0.15 + 0.65 = 0.80), so neither can be worked out from
  // the other.
  EXPECT_DOUBLE_EQ(search.vectorWeight, 0.65);
  // The reranker is off, yet its candidate count and configuration are still filled in, as the
  // checks below expect.
  EXPECT_FALSE(search.enableReranker);
  EXPECT_EQ(search.rerankerCandidateCount, 40);
  // The query embedder uses the same configuration as the describing service, so a change to
  // descriptionConfiguration() also changes the search.
  EXPECT_EQ(search.embeddingConfiguration, TessarineUIApp::descriptionConfiguration(ModelTier::medium));
  EXPECT_EQ(search.embeddingConfiguration.maxGeneratedTokens, 6144);
  EXPECT_EQ(search.embeddingConfiguration.embeddingDocumentPrefix, "passage:");
  const auto reranker = TessarineUIApp::rerankerConfiguration();
  EXPECT_EQ(reranker.modelIdentifier, "mlx-community/Qwen3-Reranker-4B-mxfp8");
  // QString counts UTF-16 units, while std::string::size() counts bytes and gives more for each
  // character outside ASCII. Together with the two ends below, the length notices most edits to
  // the text without repeating it.
  EXPECT_EQ(QString::fromStdString(reranker.instruct).size(), 542) << "characters, not bytes";
  EXPECT_TRUE(reranker.instruct.starts_with("Given a search query for specific video footage"));
  EXPECT_TRUE(reranker.instruct.ends_with("'Minecraft')."));
  EXPECT_EQ(search.rerankerConfiguration, reranker);
}

// The answer writer and the query extraction run on the director's tier, the query embedder's
// service on the describing tier: no model of a tier not chosen is named.
TEST(TessarineUIApp, TheSearchFollowsTheChosenTiers) {
  using catalogkit::ModelTier;
  // The third row is the telling one: processing fast and director quality must give the e2b model
  // for describing and the 12b model for the chat. In the first two rows both tiers are equal, so
  // swapping them would go unnoticed.
  const struct {
    ModelTier processing, director;
    const char *describing, *chat;
  } cases[] = {
      {ModelTier::fast, ModelTier::fast, "mlx-community/gemma-4-e2b-it-8bit", "mlx-community/gemma-4-e2b-it-8bit"},
      {ModelTier::medium, ModelTier::medium, "mlx-community/gemma-4-e4b-it-8bit", "mlx-community/gemma-4-e4b-it-8bit"},
      {ModelTier::fast, ModelTier::quality, "mlx-community/gemma-4-e2b-it-8bit", "mlx-community/gemma-4-12b-it-8bit"},
  };
  for (const auto& c : cases) {
    const auto search = TessarineUIApp::searchConfiguration({c.processing, c.processing, c.director});
    EXPECT_EQ(search.responderConfiguration.modelIdentifier, c.chat) << c.chat;
    EXPECT_EQ(search.queryExtractorModelIdentifier, c.chat) << c.chat;
    EXPECT_EQ(search.embeddingConfiguration.modelIdentifier, c.describing) << c.describing;
    // The embedding model is the same in every row: it does not follow the tier.
    EXPECT_EQ(search.embeddingConfiguration.embeddingModelIdentifier, "mlx-community/Qwen3-Embedding-4B-4bit-DWQ");
  }
}

}  // namespace
}  // namespace vantorel::app
