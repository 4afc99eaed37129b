#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/launch_sequence.h"
#include "app/shell/loading_screen_model.h"
#include "catalogkit/search/hybrid_search_service.h"

namespace vantorel {
class MainExecutor;
}

namespace vantorel::agent {
class InferenceEngine;
}

namespace vantorel::app {

class AppState;
class AuthManager;
class ContentView;
class MacFileSyncManager;
class MacSyncKeyManager;
class PipelineService;
class OpenFileLimit;
class PipelineService;
class UserDefaults;

// The account as the application object uses it.
class AppAccountPort {
 public:
  virtual ~AppAccountPort() = default;
  virtual bool isSignedIn() const = 0;
  virtual void restoreSession(std::function<void()> done) = 0;
  virtual void handleOpenURL(const QString& url, std::function<void()> done) = 0;
};

// Sync as the application object's handlers drive it: the key of the signed-in
// user and the coordinator (which holds the push rule: 5 s after the last
// change, at most 30 s postponed).
class AppSyncPort {
 public:
  virtual ~AppSyncPort() = default;
  virtual bool hasKey() const = 0;
  virtual void stopRealtime() = 0;
  virtual void clearKey() = 0;
  virtual void loadKey(const std::string& userId) = 0;
  virtual void startIfPossible() = 0;
  virtual void runSyncPass() = 0;
  // Hands the coordinator its collaborators and schedules the push.
  virtual void schedulePush() = 0;
};

// The application object: builds the long-lived services once (the pipeline
// service first), owns them for the life of the process, decides what the
// window shows (loading screen, onboarding or main window), asks once for
// consent and wires the deep link, catalog change and user id events to the
// services. Lives on the GUI thread.
class TessarineUIApp final : public QObject {
  Q_OBJECT
  // "loading", "onboarding" or "main".
  Q_PROPERTY(QString rootContent READ rootContent NOTIFY rootContentChanged)
  Q_PROPERTY(bool showAgreement READ showAgreement NOTIFY showAgreementChanged)
  Q_PROPERTY(bool isPrefetching READ isPrefetching NOTIFY rootContentChanged)
  Q_PROPERTY(QObject* loadingScreen READ loadingScreenObject CONSTANT)

 public:
  static constexpr int kOnboardingPageCount = 7;

  struct Environment {
    UserDefaults* defaults = nullptr;  // the standard store when null
    MainExecutor* executor = nullptr;  // QtMainExecutor::shared() when null
    AppState* state = nullptr;
    AppAccountPort* account = nullptr;
    AppSyncPort* sync = nullptr;
    OpenFileLimit* openFiles = nullptr;  // the process's when null
    std::optional<bool> testHost;        // isRunningUnderTestHost() when unset
    std::function<void()> startCrashReporting;
    LaunchSequence::Services launch;
  };

  // The application: the real services (see tessarine_ui_app.cpp), built in
  // order.
  TessarineUIApp();
  // The director's on-device engine for a model id; none: the model's own.
  using DirectorEngineFactory = std::function<std::shared_ptr<agent::InferenceEngine>(const std::string& modelID)>;

  // The same, with the test-host flag given (a test that runs the real launch), and for a test
  // host that scripts the director's replies, the engine it runs on.
  explicit TessarineUIApp(std::optional<bool> testHost, DirectorEngineFactory makeDirectorEngine = {});
  explicit TessarineUIApp(Environment environment, QObject* parent = nullptr);
  ~TessarineUIApp() override;

  // The configurations the search service is built with, on the tiers chosen.
  static catalogkit::MLXDescriptionService::Configuration descriptionConfiguration(catalogkit::ModelTier processing);
  static catalogkit::RerankerService::Configuration rerankerConfiguration();
  static catalogkit::HybridSearchService::Configuration searchConfiguration(const launch::Tiers& tiers);

  QString rootContent() const;
  bool showAgreement() const { return showAgreement_; }
  bool isPrefetching() const { return launch_->values().isPrefetching; }
  LoadingScreenModel& loadingScreen() { return loadingScreen_; }
  QObject* loadingScreenObject() { return &loadingScreen_; }
  LaunchSequence& launch() { return *launch_; }
  AppState* state() const { return environment_.state; }
  // The real services when built by the default constructor, else null.
  struct Services;
  Services* services() const { return services_.get(); }
  PipelineService* pipelineService() const;
  AuthManager* authManager() const;
  MacSyncKeyManager* syncKeyManager() const;
  MacFileSyncManager* fileSyncManager() const;
  // The main window's state (the views' "mainWindow"), with the real services only.
  ContentView* contentView() const;
  // The search service the main window searches with, with the real services only.
  std::shared_ptr<catalogkit::HybridSearchService> searchService() const;
  // For a test host: the maker's streaming API at `baseURL` (its stand-in) for the shared page's
  // next visits; the maker's own address until then.
  void useStreamingService(std::string baseURL);

  // The window content appeared: the consent, the user id's first value, the
  // launch task.
  void start(const std::optional<std::string>& userId);

  Q_INVOKABLE void handleOpenURL(const QString& url);
  Q_INVOKABLE void handleCatalogChange();
  void handleUserIdChange(const std::optional<std::string>& userId);
  Q_INVOKABLE void presentConsentIfNeeded();
  Q_INVOKABLE void acceptConsent();
  Q_INVOKABLE void finishOnboarding();

 signals:
  void rootContentChanged();
  void showAgreementChanged();

 private:
  void initialize();
  void showValues();
  bool underTestHost() const;

  std::unique_ptr<Services> services_;
  Environment environment_;
  LoadingScreenModel loadingScreen_;
  std::unique_ptr<LaunchSequence> launch_;
  bool showAgreement_ = false;
  QString shownRoot_;
  // From "Get Started" until the sequence it started ends.
  bool handingOver_ = false;
  int stopHook_ = 0;
};

}  // namespace vantorel::app
