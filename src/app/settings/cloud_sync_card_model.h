#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/sync/mac_catalog_sync_coordinator.h"
#include "platform/foundation/secret_bytes.h"

namespace vantorel::passkeys {
class PasskeyAuthenticator;
}

namespace vantorel::app {

class AppState;
class AuthManager;
class CrossDeviceProxiesModel;
class MacFileSyncManager;
class MacProxySettings;
class MacSyncKeyManager;
class PasskeyKeyVault;
class UserDefaults;

// The cloud sync card of the settings: the sync section (status, bodies with and without the
// catalog key, the sharing key fingerprint, "Sync now", the disable dialog), the passphrase
// sheet and the passkey flows, all over the sync coordinator's key operations. The passphrase
// lives only here, only while the sheet is open, and leaves as SecretBytes; the copies this card
// makes are overwritten (the field's own, in QML, are Qt's). Lives on the GUI thread.
class CloudSyncCardModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool hasKey READ hasKey NOTIFY keyChanged)
  Q_PROPERTY(QString fingerprint READ fingerprint NOTIFY keyChanged)
  Q_PROPERTY(bool isSyncing READ isSyncing NOTIFY syncStatusChanged)
  Q_PROPERTY(QString headerStatus READ headerStatus NOTIFY syncStatusChanged)
  Q_PROPERTY(QString headerSummary READ headerSummary NOTIFY syncStatusChanged)
  Q_PROPERTY(QString lastError READ lastError NOTIFY syncStatusChanged)
  Q_PROPERTY(QString storageNotice READ storageNotice NOTIFY syncStatusChanged)
  Q_PROPERTY(bool cloudDriveAvailable READ cloudDriveAvailable NOTIFY syncStatusChanged)
  Q_PROPERTY(bool showsProxies READ showsProxies NOTIFY syncStatusChanged)
  Q_PROPERTY(bool syncNowEnabled READ syncNowEnabled NOTIFY syncStatusChanged)
  Q_PROPERTY(QString keylessText READ keylessText CONSTANT)
  Q_PROPERTY(QString previewFramesText READ previewFramesText CONSTANT)
  Q_PROPERTY(QString driveWarningText READ driveWarningText CONSTANT)
  Q_PROPERTY(bool busy READ busy NOTIFY flowChanged)
  Q_PROPERTY(QString error READ errorText NOTIFY flowChanged)
  Q_PROPERTY(bool showDisableConfirm READ showDisableConfirm WRITE setShowDisableConfirm NOTIFY showDisableConfirmChanged)
  Q_PROPERTY(bool showPassphrase READ showPassphrase NOTIFY flowChanged)
  Q_PROPERTY(QString mode READ modeName NOTIFY flowChanged)
  Q_PROPERTY(QString passphrase READ passphrase WRITE setPassphrase NOTIFY passphraseChanged)
  Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY passphraseChanged)
  Q_PROPERTY(QString passphraseHint READ passphraseHint NOTIFY passphraseChanged)
  Q_PROPERTY(bool showsRecoveryKey READ showsRecoveryKey NOTIFY passphraseChanged)
  Q_PROPERTY(QString sheetTitle READ sheetTitle NOTIFY flowChanged)
  Q_PROPERTY(QString sheetExplanation READ sheetExplanation NOTIFY flowChanged)
  Q_PROPERTY(QString primaryLabel READ primaryLabel NOTIFY flowChanged)
  Q_PROPERTY(QObject* proxies READ proxiesObject CONSTANT)
  // Why no backend can be used (the account manager's notice); empty when one is configured.
  Q_PROPERTY(QString backendNotice READ backendNotice CONSTANT)

 public:
  enum class Mode { enable, updateEscrow, recover, finishEnable };

  // What "Recover" accepts: passphrases set before the stronger rule for new ones still open.
  static constexpr int kMinimumPassphraseCharacters = 6;
  static constexpr const char* kEscrowExistsOnSubmit = "This account already has sync set up. Enter your recovery passphrase.";
  static constexpr const char* kEscrowExistsOnPasskey =
      "This account already has sync set up on another device. Enter your recovery passphrase to connect.";

  template <typename T>
  using Outcome = MacCatalogSyncCoordinator::Outcome<T>;
  using Done = MacCatalogSyncCoordinator::Done;
  template <typename T>
  using Reply = std::function<void(Outcome<T>)>;

  // The key operations and passes the card starts, each answering once on the GUI thread.
  struct KeyOperations {
    std::function<void(Reply<std::optional<bool>>)> enableWithPasskey;
    std::function<void(Reply<Done>)> recoverWithPasskey;
    std::function<void(const SecretBytes& passphrase, Reply<Done>)> enableWithPassphrase;
    std::function<void(const SecretBytes& passphrase, Reply<Done>)> addRecoveryPassphrase;
    std::function<void(const SecretBytes& passphrase, Reply<Done>)> recoverWithPassphrase;
    std::function<void(const SecretBytes& passphrase, bool mintedFresh, Reply<Done>)> finishEnableWithPassphrase;
    // "Sync now": forced, with the proxy settings.
    std::function<void()> syncNow;
    // After a key was installed: not forced, no proxy settings.
    std::function<void()> followUpPass;
    std::function<void()> disableSync;
  };

  struct SyncStatus {
    bool isSyncing = false;
    std::optional<QString> lastError;
    std::optional<QString> lastSyncSummary;
    std::optional<QString> storageNotice;
    bool cloudDriveAvailable = false;
  };

  struct Environment {
    MacSyncKeyManager* keys = nullptr;  // required
    MacCatalogSyncCoordinator* sync = nullptr;
    MacFileSyncManager* fileSync = nullptr;
    MacProxySettings* proxySettings = nullptr;
    AuthManager* auth = nullptr;
    // The account as sync uses it and the signed-in id; the account manager's when empty.
    std::function<SyncAccount()> account;
    std::function<std::optional<std::string>()> userId;
    // The card's passkey vault is made over this service (the machine's when empty).
    std::shared_ptr<passkeys::PasskeyAuthenticator> passkeys;
    UserDefaults* defaults = nullptr;
    // Over the coordinator, the vault and the objects above when empty.
    std::optional<KeyOperations> operations;
    // The coordinator's and the file sync's fields when empty; refresh() tells of a change.
    std::function<SyncStatus()> syncStatus;
    // The system clipboard when empty.
    std::function<void(const QString&)> copyText;
  };

  CloudSyncCardModel(Environment environment, CrossDeviceProxiesModel* proxies = nullptr, QObject* parent = nullptr);
  // The card over the application's objects, with its proxies section and rows over the
  // coordinator's proxy worker.
  static CloudSyncCardModel* forApplication(AuthManager& auth, MacSyncKeyManager& keys,
                                            MacCatalogSyncCoordinator& sync, MacFileSyncManager& fileSync,
                                            MacProxySettings& proxySettings, AppState& state, QObject* parent);
  ~CloudSyncCardModel() override;

  // --- Sync section.
  bool hasKey() const;
  // Six groups of four hex digits; empty when there is no key or id, or it cannot be derived.
  QString fingerprint() const { return fingerprint_; }
  bool isSyncing() const { return status_.isSyncing; }
  QString headerStatus() const;
  QString headerSummary() const;
  QString lastError() const { return status_.lastError.value_or(QString()); }
  QString storageNotice() const { return status_.storageNotice.value_or(QString()); }
  bool cloudDriveAvailable() const { return status_.cloudDriveAvailable; }
  bool showsProxies() const { return hasKey() && cloudDriveAvailable() && proxies_ != nullptr; }
  bool syncNowEnabled() const { return !busy_ && !status_.isSyncing; }
  static QString keylessText();
  static QString previewFramesText();
  static QString driveWarningText();
  bool showDisableConfirm() const { return showDisableConfirm_; }
  void setShowDisableConfirm(bool show);
  CrossDeviceProxiesModel* proxies() const { return proxies_; }
  QString backendNotice() const;

  Q_INVOKABLE void syncNow();
  Q_INVOKABLE void confirmDisable();
  // The fingerprint alone replaces the clipboard's content.
  Q_INVOKABLE void copyFingerprint();
  // Re-reads the shared objects (the environment's own sources call it themselves).
  Q_INVOKABLE void refresh();

  // --- Flows and the passphrase sheet.
  bool busy() const { return busy_; }
  const std::optional<QString>& error() const { return error_; }
  QString errorText() const { return error_.value_or(QString()); }
  bool showPassphrase() const { return showPassphrase_; }
  Mode mode() const { return mode_; }
  QString modeName() const;
  const QString& passphrase() const { return passphrase_; }
  void setPassphrase(const QString& text);
  // No flow running, and for "Recover" at least six user-perceived characters; a new
  // passphrase needs twelve and an estimate of at least fair (zxcvbn's score 3).
  bool canSubmit() const;
  // Under the field while a new passphrase is typed: what it lacks, or its strength.
  QString passphraseHint() const;
  // Fills the field with a generated recovery key, shown for the user to write down.
  Q_INVOKABLE void useRecoveryKey();
  bool showsRecoveryKey() const { return showsRecoveryKey_; }
  QString sheetTitle() const;
  QString sheetExplanation() const;
  QString primaryLabel() const;
  bool pendingMintedFresh() const { return pendingMintedFresh_; }

  Q_INVOKABLE void openPassphraseSheet(const QString& mode);
  void openPassphraseSheet(Mode mode);
  // "Enable Sync" and "Recover" of the keyless body.
  Q_INVOKABLE void enableSync();
  Q_INVOKABLE void recover();
  // The sheet's primary button.
  Q_INVOKABLE void submit();
  // Closes the sheet; a flow already running goes on and its outcome shows on the card.
  Q_INVOKABLE void cancelSheet();

  static QString modeName(Mode mode);
  static std::optional<Mode> modeFromName(const QString& name);
  // The person-facing text of a failure.
  static QString describe(std::exception_ptr error);
  // The same, except that a backend that could not be reached is named with its setting.
  QString describeFailure(std::exception_ptr error) const;
  // The platform refuses passkeys here (the application is not allowed to use them): the
  // flows carry on with a passphrase as if passkeys did not exist.
  static bool isPasskeyRefusal(std::exception_ptr error);

 signals:
  void keyChanged();
  void syncStatusChanged();
  void flowChanged();
  void passphraseChanged();
  void showDisableConfirmChanged();

 private:
  QObject* proxiesObject() const;
  void computeFingerprint();
  void beginFlow();
  void endFlow();
  void presentSheet(Mode mode, std::optional<QString> error, bool replacingWeak = false);
  void closeSheet();
  void forgetPassphrase();
  // The typed text as UTF-8, its transient copies overwritten.
  SecretBytes passphraseBytes() const;
  static bool meetsNewPassphraseRule(std::string_view utf8);
  KeyOperations operationsOverCoordinator();

  Environment env_;
  CrossDeviceProxiesModel* proxies_;
  std::unique_ptr<PasskeyKeyVault> vault_;
  KeyOperations ops_;
  SyncStatus status_;
  QString fingerprint_;

  bool busy_ = false;
  std::optional<QString> error_;
  bool showPassphrase_ = false;
  Mode mode_ = Mode::enable;
  QString passphrase_;
  bool showsRecoveryKey_ = false;  // passphrase_ holds a generated key
  // The sheet offers to replace a passphrase that was let through before the current rule.
  bool replacingWeakPassphrase_ = false;
  bool showDisableConfirm_ = false;
  bool pendingMintedFresh_ = false;
  // Answers arriving after the card is gone find this expired.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace vantorel::app
