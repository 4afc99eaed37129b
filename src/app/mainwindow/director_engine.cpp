/*
 * Turns the stored model settings and the account's present state into an engine choice and a
 * research client, and hands both to the director view model. First display, a pick, a settings
 * change and an account change all end in syncDirectorEngine, which reads everything afresh
 * instead of keeping a copy. Three flags steer this: one holds back reactions until the first
 * synchronisation, one remembers whether an API client existed at the last one, and one mutes the
 * settings reaction during a pick.
 */
#include "app/mainwindow/director_engine.h"

#include <QUrl>

#include "app/account/auth_manager.h"
#include "app/account/supabase_token_provider.h"
#include "app/director/backend_research_client.h"
#include "app/director/director_token_adapter.h"
#include "app/director/director_view_model.h"
#include "app/settings/model_tiers.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/cloud/api_client.h"

namespace vantorel::app {

namespace {

std::shared_ptr<agent::ResearchClient> researchClientOver(std::shared_ptr<catalogkit::APIClient> client) {
  // No client gives a null research client, which syncDirectorEngine passes on to clear an earlier
  // one. Otherwise the lambda shares ownership, keeping the client alive as long as the research
  // client uses it.
  if (!client) return nullptr;
  return std::make_shared<BackendResearchClient>(
      [client](const std::string& question, const std::optional<std::string>& platform, std::stop_token stop) {
        return client->research(question, platform, std::move(stop));
      });
}

}  // namespace

DirectorEngineAccount DirectorEngineAccount::of(AuthManager& auth) {
  // The QPointer becomes null when the account manager is destroyed, so both functions then return
  // null instead of following a dangling pointer.
  QPointer<AuthManager> weak(&auth);
  DirectorEngineAccount account;
  account.apiClient = [weak]() -> std::shared_ptr<catalogkit::APIClient> { return weak ? weak->apiClient() : nullptr; };
  account.makeTokenProvider = [weak]() -> std::shared_ptr<catalogkit::AccessTokenProvider> {
    // The token goes where the processing API's client goes, and only there.
    if (!weak || !weak->supabase() || !weak->apiClient()) return nullptr;
    return std::make_shared<SupabaseTokenProvider>(weak->supabase(), weak->apiClient()->baseURL());
  };
  return account;
}

std::optional<std::string> directorCloudBaseURL(const std::string& apiBaseURL) {
  std::string base = apiBaseURL;
  while (!base.empty() && base.back() == '/') base.pop_back();
  base += "/api/v1";
  const QUrl url(QString::fromStdString(base), QUrl::StrictMode);
  const QString scheme = url.scheme();
  // An empty API base arrives here as just "/api/v1", which is relative and so refused; a scheme
  // such as "file" is refused too.
  if (!url.isValid() || url.isRelative() || url.host().isEmpty() ||
      (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
    return std::nullopt;
  }
  return base;
}

DirectorEngineChoice directorEngineChoice(UserDefaults& defaults, const DirectorEngineAccount& account) {
  const ModelChoice shown = directorModelChoice(defaults);
  const auto local = [&] {
    // The tier is read again from the defaults because the fallback also runs when the shown
    // choice is the cloud, which names no tier.
    const ModelChoice stored = ModelChoice::local(
        tierOrMedium(defaults.stringValue(QString::fromLatin1(kDirectorTierKey), QString())));
    return DirectorEngineChoice::local(std::string(catalogkit::modelIdentifier(stored.tier())));
  };
  if (!shown.isCloud()) return local();
  const std::shared_ptr<catalogkit::APIClient> client = account.apiClient ? account.apiClient() : nullptr;
  if (!client) return local();
  const std::optional<std::string> baseURL = directorCloudBaseURL(client->baseURL());
  std::shared_ptr<catalogkit::AccessTokenProvider> provider =
      account.makeTokenProvider ? account.makeTokenProvider() : nullptr;
  // The cloud needs client, base URL and token provider together; lacking one, the choice falls
  // back to the local tier.
  if (!baseURL || !provider) return local();
  // The adapter shares ownership of the provider and asks it for a token at each call, so no token
  // is stored here.
  auto adapter = std::make_shared<DirectorTokenAdapter>(
      [provider](std::stop_token stop) { return provider->accessToken(std::move(stop)); });
  return DirectorEngineChoice::cloud(*baseURL, std::move(adapter));
}

DirectorEngine::DirectorEngine(DirectorViewModel& director, UserDefaults& defaults, DirectorEngineAccount account,
                               QObject* parent)
    : QObject(parent), director_(director), defaults_(defaults), account_(std::move(account)) {
  settingsConnection_ = connect(&defaults_.notifier(), &UserDefaultsNotifier::changed, this,
                                &DirectorEngine::settingChanged);
}

// Runs before the members are destroyed, so no notification can reach settingChanged with them
// gone.
DirectorEngine::~DirectorEngine() { disconnect(settingsConnection_); }

ModelChoice DirectorEngine::directorModelChoice() const { return app::directorModelChoice(defaults_); }

void DirectorEngine::selectDirectorModel(const ModelChoice& choice) {
  // While this is set, settingChanged still announces the new choice but does not hand the engine
  // over between the writes.
  selecting_ = true;
  applyDirectorModelChoice(defaults_, choice);
  selecting_ = false;
  syncDirectorEngine(true);
}

void DirectorEngine::selectDirectorModel(const QString& choiceCode) {
  if (const auto choice = ModelChoice::fromCode(choiceCode)) selectDirectorModel(*choice);
}

void DirectorEngine::syncDirectorEngineOnce() {
  if (didSyncDirector_) return;
  // Set before the signal, so a handler that calls back in returns at once.
  didSyncDirector_ = true;
  emit didSyncDirectorChanged();
  syncDirectorEngine(false);
}

void DirectorEngine::syncDirectorEngine(bool prewarm) {
  const std::shared_ptr<catalogkit::APIClient> client = account_.apiClient ? account_.apiClient() : nullptr;
  hadAPIClient_ = client != nullptr;
  director_.setEngineChoice(directorEngineChoice(defaults_, account_));
  director_.setResearchClient(researchClientOver(client));
  if (prewarm) director_.prewarmEngine();
}

void DirectorEngine::accountChanged() {
  // Only presence is compared with the last synchronisation: gaining or losing the client hands
  // over again, while an unchanged state does nothing.
  const bool hasClient = account_.apiClient && account_.apiClient();
  if (!didSyncDirector_ || hasClient == hadAPIClient_) return;
  syncDirectorEngine(false);
}

void DirectorEngine::settingChanged(const QString& key) {
  if (key != QLatin1String(kSearchBackendKey) && key != QLatin1String(kDirectorTierKey)) return;
  // The shown choice is announced even before the first synchronisation; only the engine handover
  // waits for it.
  emit directorModelChoiceChanged();
  if (selecting_ || !didSyncDirector_) return;
  syncDirectorEngine(false);
}

}  // namespace vantorel::app
