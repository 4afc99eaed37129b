// The director's engine choice over the real director view model and agent session, with a
// recording on-device engine factory: the first showing of the pill, picks, the cloud with and
// without the account's API client, the parked choice before the session exists, and the
// hand-over again after a tier change elsewhere or a sign-in.

#include "app/mainwindow/director_engine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agentkit/scripted_engine.h"
#include "app/director/chat_history_manager.h"
#include "app/director/director_thumbnail_store.h"
#include "app/director/director_view_model.h"
#include "app/settings/model_tiers.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/cloud/api_client.h"
#include "catalogkit/store/store_test_support.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using catalogkit::ModelTier;

const catalogkit::CatalogStore::Options kOptions{.vectorExtensionFolder = VANTOREL_SQLITE_VECTOR_FOLDER};
constexpr const char* kE2B = "mlx-community/gemma-4-e2b-it-8bit";
constexpr const char* kE4B = "mlx-community/gemma-4-e4b-it-8bit";
constexpr const char* kE12B = "mlx-community/gemma-4-12b-it-8bit";

struct FixedToken final : catalogkit::AccessTokenProvider {
  std::string accessToken(std::stop_token) override {
    if (token.empty()) throw std::runtime_error("signed out");
    return token;
  }
  std::string token = "token-1";
};

class DirectorEngineTest : public ::testing::Test {
 protected:
  DirectorEngineTest() {
    DirectorViewModel::Environment env;
    env.session.logger = log;
    env.session.storeOptions = kOptions;
    env.session.makeLocalEngine = [this](const std::string& modelID) {
      built.push_back(modelID);
      return std::make_shared<agent::testing::ScriptedEngine>(std::vector<agent::testing::ScriptedEngine::Script>{});
    };
    env.session.warmUp = [](agent::InferenceEngine&, const std::vector<agent::AgentToolSpec>&) {};
    env.session.queryEmbedder = [](const std::string&, std::stop_token) { return std::vector<float>{1, 0, 0, 0}; };
    env.defaults = &defaults;
    env.chatHistory = &history;
    env.thumbnails = &thumbnails;
    director = std::make_unique<DirectorViewModel>(nullptr, db(), std::move(env));
    account.apiClient = [this] {
      ++apiClientReads;
      return client;
    };
    account.makeTokenProvider = [this] { return token; };
    engine = std::make_unique<DirectorEngine>(*director, defaults, account);
  }
  ~DirectorEngineTest() override {
    engine.reset();
    director.reset();
  }

  fs::path db() const { return tmp.file("catalog.sqlite3"); }
  void withSession() { director->configureSession(db()); }
  void signIn(const std::string& baseURL = "https://api.test.example/") {
    client = std::make_shared<catalogkit::APIClient>(baseURL, token);
  }
  std::string key() const { return director->agentSession()->engineChoice().cacheKey(); }
  QString text(const char* name) const { return defaults.stringValue(QString::fromLatin1(name), QStringLiteral("<none>")); }
  void set(const char* name, const QString& value) { defaults.setValue(QString::fromLatin1(name), value); }

  catalogkit::testing::TempFolder tmp;
  std::shared_ptr<catalogkit::testing::CapturingLogger> log = std::make_shared<catalogkit::testing::CapturingLogger>();
  UserDefaults defaults{QString::fromStdString(tmp.file("defaults.json").string())};
  ChatHistoryManager history{defaults, kOptions};
  DirectorThumbnailStore thumbnails{DirectorThumbnailStore::Dependencies{}};
  std::vector<std::string> built;
  std::shared_ptr<FixedToken> token = std::make_shared<FixedToken>();
  std::shared_ptr<catalogkit::APIClient> client;
  int apiClientReads = 0;
  DirectorEngineAccount account;
  std::unique_ptr<DirectorViewModel> director;
  std::unique_ptr<DirectorEngine> engine;
};

TEST_F(DirectorEngineTest, TheFirstShowingHandsOverTheDefaultOnceWithoutPrewarming) {
  withSession();
  EXPECT_EQ(engine->directorModelChoice(), ModelChoice::local(ModelTier::medium));
  engine->syncDirectorEngineOnce();
  EXPECT_TRUE(engine->didSyncDirector());
  EXPECT_EQ(key(), std::string("local|") + kE4B);
  EXPECT_TRUE(built.empty());
  EXPECT_FALSE(director->agentSession()->researchClient());

  const int reads = apiClientReads;
  engine->syncDirectorEngineOnce();
  EXPECT_EQ(apiClientReads, reads);
  EXPECT_TRUE(built.empty());
}

TEST_F(DirectorEngineTest, APickWritesItsKeysHandsOverAndPrewarms) {
  withSession();
  engine->syncDirectorEngineOnce();
  engine->selectDirectorModel(QStringLiteral("local:fast"));
  EXPECT_EQ(text(kSearchBackendKey), QStringLiteral("local"));
  EXPECT_EQ(text(kDirectorTierKey), QStringLiteral("fast"));
  EXPECT_EQ(key(), std::string("local|") + kE2B);
  EXPECT_EQ(built, std::vector<std::string>{kE2B});
  EXPECT_EQ(engine->directorModelChoiceCode(), QStringLiteral("local:fast"));

  // The same entry again prewarms again; the session keeps its engine for an equal choice.
  engine->selectDirectorModel(QStringLiteral("local:fast"));
  EXPECT_EQ(built.size(), 1U);
}

TEST_F(DirectorEngineTest, TheCloudNeedsTheAPIClient) {
  withSession();
  set(kDirectorTierKey, QStringLiteral("quality"));
  engine->syncDirectorEngineOnce();

  // Without a client: the pill shows the cloud, the session runs the stored tier on the device.
  engine->selectDirectorModel(ModelChoice::cloudGemini());
  EXPECT_EQ(text(kSearchBackendKey), QStringLiteral("cloud"));
  EXPECT_EQ(engine->directorModelChoice(), ModelChoice::cloudGemini());
  EXPECT_EQ(key(), std::string("local|") + kE12B);
  EXPECT_FALSE(director->agentSession()->researchClient());

  // With one: the cloud at the API's host under /api/v1 with the session's token, and research.
  signIn();
  engine->selectDirectorModel(ModelChoice::cloudGemini());
  EXPECT_EQ(key(), "cloud|https://api.test.example/api/v1");
  EXPECT_EQ(text(kDirectorTierKey), QStringLiteral("quality"));
  EXPECT_TRUE(director->agentSession()->researchClient());
  const auto& cloud = std::get<DirectorEngineChoice::Cloud>(director->agentSession()->engineChoice().value);
  EXPECT_EQ(cloud.tokenProvider->fetchAccessToken({}), "token-1");
  token->token = "token-2";  // read at every request, never kept
  EXPECT_EQ(cloud.tokenProvider->fetchAccessToken({}), "token-2");
  token->token.clear();
  EXPECT_THROW(cloud.tokenProvider->fetchAccessToken({}), std::runtime_error);
}

TEST_F(DirectorEngineTest, TheCloudBaseURLMustBeAbsolute) {
  EXPECT_EQ(directorCloudBaseURL("https://api.vantorel.app/"), "https://api.vantorel.app/api/v1");
  EXPECT_EQ(directorCloudBaseURL("http://127.0.0.1:8080"), "http://127.0.0.1:8080/api/v1");
  for (const char* bad : {"", "api.vantorel.app", "/relative", "file:///etc", "https://"}) {
    EXPECT_FALSE(directorCloudBaseURL(bad)) << bad;
  }

  // A client at a base that is no absolute URL leaves the director on the device.
  withSession();
  signIn("not a url");
  set(kSearchBackendKey, QStringLiteral("cloud"));
  engine->syncDirectorEngineOnce();
  EXPECT_EQ(key(), std::string("local|") + kE4B);
  EXPECT_TRUE(director->agentSession()->researchClient());
}

TEST_F(DirectorEngineTest, AnUnknownTierIsMedium) {
  withSession();
  engine->syncDirectorEngineOnce();
  for (const char* tier : {"", "Fast", "large"}) {
    set(kDirectorTierKey, QString::fromLatin1(tier));
    EXPECT_EQ(engine->directorModelChoice(), ModelChoice::local(ModelTier::medium)) << tier;
    EXPECT_EQ(key(), std::string("local|") + kE4B) << tier;
  }
}

TEST_F(DirectorEngineTest, WithoutASessionTheChoiceAndTheResearchClientAreParked) {
  signIn();
  set(kSearchBackendKey, QStringLiteral("cloud"));
  engine->syncDirectorEngineOnce();
  ASSERT_TRUE(director->pendingEngineChoice());
  EXPECT_EQ(director->pendingEngineChoice()->cacheKey(), "cloud|https://api.test.example/api/v1");
  EXPECT_TRUE(director->hasPendingResearchClient());

  // A pick's prewarm does nothing without a session.
  engine->selectDirectorModel(QStringLiteral("local:fast"));
  EXPECT_TRUE(built.empty());

  withSession();
  EXPECT_EQ(key(), std::string("local|") + kE2B);
  EXPECT_TRUE(director->agentSession()->researchClient());
  EXPECT_FALSE(director->hasPendingResearchClient());
}

TEST_F(DirectorEngineTest, ChangesMadeElsewhereReachTheSession) {
  withSession();
  // Before the pill was shown nothing is handed over.
  chooseModelTier(defaults, ModelTier::fast);
  EXPECT_EQ(key(), std::string("local|") + kE4B);

  engine->syncDirectorEngineOnce();
  EXPECT_EQ(key(), std::string("local|") + kE2B);

  // The local models card picks a tier for both roles.
  chooseModelTier(defaults, ModelTier::quality);
  EXPECT_EQ(key(), std::string("local|") + kE12B);
  EXPECT_TRUE(built.empty());  // no prewarm

  // The settings page moves search to the cloud while signed out, then the user signs in.
  set(kSearchBackendKey, QStringLiteral("cloud"));
  EXPECT_EQ(key(), std::string("local|") + kE12B);
  signIn();
  engine->accountChanged();
  EXPECT_EQ(key(), "cloud|https://api.test.example/api/v1");
  EXPECT_TRUE(director->agentSession()->researchClient());

  // Signing out returns to the device and drops the research client.
  client.reset();
  engine->accountChanged();
  EXPECT_EQ(key(), std::string("local|") + kE12B);
  EXPECT_FALSE(director->agentSession()->researchClient());
  EXPECT_TRUE(built.empty());
}

}  // namespace
}  // namespace vantorel::app
