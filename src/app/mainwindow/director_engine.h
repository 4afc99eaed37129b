#pragma once

// Which engine the director chat runs on: the on-device model of the director tier, or the cloud
// engine at the processing API's host under "/api/v1" with the signed-in user's token; and a
// research client whenever the account's API client exists. The pill in the director page's
// header drives it (once when first shown, then on every pick); a change of the search backend
// or the director tier made elsewhere, or of the API client's presence, runs it again without
// prewarming, so the engine running is always the one the pill shows. GUI thread only.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/settings/model_choice.h"

namespace vantorel::catalogkit {
class APIClient;
class AccessTokenProvider;
}  // namespace vantorel::catalogkit

namespace vantorel::app {

class AuthManager;
class DirectorViewModel;
class UserDefaults;
struct DirectorEngineChoice;

// The account as the engine choice reads it, each value at the time of use.
struct DirectorEngineAccount {
  // The processing API client; none while nobody is signed in.
  std::function<std::shared_ptr<catalogkit::APIClient>()> apiClient;
  // A new token source over the hosted backend's current session; none: no cloud engine.
  std::function<std::shared_ptr<catalogkit::AccessTokenProvider>()> makeTokenProvider;

  // Over the account manager: its API client, and a SupabaseTokenProvider over its auth client.
  static DirectorEngineAccount of(AuthManager& auth);
};

// The cloud engine's base URL for the API base URL: its trailing slashes dropped, then "/api/v1".
// None unless the result is an absolute http(s) URL with a host.
std::optional<std::string> directorCloudBaseURL(const std::string& apiBaseURL);

// The engine choice and research client for the settings and the account as they are now: the
// cloud only when the search backend is exactly "cloud", the API client exists and yields a
// valid base URL; else the on-device model of the director tier (medium for any other text).
DirectorEngineChoice directorEngineChoice(UserDefaults& defaults, const DirectorEngineAccount& account);

class DirectorEngine final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString directorModelChoice READ directorModelChoiceCode NOTIFY directorModelChoiceChanged)
  Q_PROPERTY(bool didSyncDirector READ didSyncDirector NOTIFY didSyncDirectorChanged)

 public:
  DirectorEngine(DirectorViewModel& director, UserDefaults& defaults, DirectorEngineAccount account,
                 QObject* parent = nullptr);
  ~DirectorEngine() override;

  // What the pill shows: the cloud when the search backend is exactly "cloud", else the
  // director tier on the device.
  ModelChoice directorModelChoice() const;
  QString directorModelChoiceCode() const { return directorModelChoice().code(); }
  bool didSyncDirector() const { return didSyncDirector_; }

  // The pill's pick: the cloud writes "cloud" to the search backend; a tier writes "local" and
  // the tier; then the engine is handed over with prewarming (also for the current entry).
  void selectDirectorModel(const ModelChoice& choice);
  Q_INVOKABLE void selectDirectorModel(const QString& choiceCode);
  // When the pill is first shown: one synchronisation without prewarming, then nothing.
  Q_INVOKABLE void syncDirectorEngineOnce();
  // The decision itself: the choice to the session (parked without one), the research client
  // or its absence likewise, then the prewarm when asked.
  void syncDirectorEngine(bool prewarm);

  // The account's sign-in changed: once the pill was shown, a change of the API client's
  // presence hands the engine over again.
  Q_INVOKABLE void accountChanged();

 signals:
  void directorModelChoiceChanged();
  void didSyncDirectorChanged();

 private:
  void settingChanged(const QString& key);

  DirectorViewModel& director_;
  UserDefaults& defaults_;
  DirectorEngineAccount account_;
  bool didSyncDirector_ = false;
  bool hadAPIClient_ = false;
  bool selecting_ = false;  // a pick writes two keys, then syncs once itself
  QMetaObject::Connection settingsConnection_;
};

}  // namespace vantorel::app
