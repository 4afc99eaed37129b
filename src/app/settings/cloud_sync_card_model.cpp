/*
 * Drives the sync card and its passphrase sheet, turning key and sync state into text and button
 * presses into key operations. Each flow runs beginFlow(), one operation, a reply that updates the
 * sheet or the error, then endFlow(); busy_ keeps a second flow from starting meanwhile. The
 * constructor fills gaps in the environment, so callers can supply their own functions instead.
 * Status is a snapshot that refresh() replaces when a connected object signals. The typed
 * passphrase lives in one string, which goes through wipeText() whenever it is replaced or
 * dropped.
 */
#include "app/settings/cloud_sync_card_model.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <algorithm>

#include "app/account/auth_manager.h"
#include "app/account/passkey_key_vault.h"
#include "app/proxy/mac_proxy_folder_access.h"
#include "app/proxy/mac_proxy_settings.h"
#include "app/proxy/mac_proxy_worker.h"
#include "app/settings/cross_device_proxies_model.h"
#include "app/settings/grant_originals_access_row.h"
#include "app/settings/passphrase_strength.h"
#include "app/settings/proxy_cache_limit_control.h"
#include "app/settings/proxy_pipeline_status.h"
#include "app/sync/icloud_proxy_container.h"
#include "app/sync/icloud_file_backend.h"
#include "app/sync/mac_file_sync_manager.h"
#include "app/sync/mac_sync_key_manager.h"
#include "platform/foundation/text.h"
#include "platform/net/http_session.h"
#include "platform/passkeys/passkey_authenticator.h"
#include "sync_core/crypto/clip_key_service.h"

namespace vantorel::app {

namespace {

// Overwrites the text's characters before it lets them go, when this is their only holder (a
// buffer QML shares is not this card's to overwrite), and leaves it empty.
void wipeText(QString& text) {
  // Non-const data() on a shared string would detach first, and the wipe would then hit a fresh
  // copy instead of the text.
  if (text.isDetached()) wipeMemory(text.data(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
  text = QString();
}

template <typename T>
std::exception_ptr failureOf(const CloudSyncCardModel::Outcome<T>& outcome) {
  // Null when the outcome holds a value, so callers rule out success before they rethrow the
  // result: rethrow_exception() requires a non-null pointer.
  const auto* error = std::get_if<std::exception_ptr>(&outcome);
  return error ? *error : nullptr;
}

bool isVaultCancel(std::exception_ptr error) {
  try {
    // Rethrowing recovers the type of a stored exception. A dismissed prompt can arrive as either
    // error type; another type, or another code, gives false.
    std::rethrow_exception(error);
  } catch (const PasskeyKeyVault::VaultError& e) {
    return e.code() == PasskeyKeyVault::VaultError::Code::cancelled;
  } catch (const passkeys::PasskeyError& e) {
    return e.code() == passkeys::PasskeyError::Code::cancelled;
  } catch (...) {
  }
  return false;
}

bool isEscrowExists(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const MacCatalogSyncError& e) {
    return e.code() == MacCatalogSyncError::Code::escrowExists;
  } catch (...) {
  }
  return false;
}

}  // namespace

// Fills in the environment in a fixed order: account and user id first, then the vault, then the
// operations, which copy the account function and the vault's address. Supplied functions win over
// the defaults. The model becomes the parent of proxies, which may be null, while env_.keys is
// required because it is dereferenced below.
CloudSyncCardModel::CloudSyncCardModel(Environment environment, CrossDeviceProxiesModel* proxies, QObject* parent)
    : QObject(parent), env_(std::move(environment)), proxies_(proxies) {
  Q_ASSERT(env_.keys);
  if (proxies_) proxies_->setParent(this);
  if (env_.auth) {
    AuthManager* auth = env_.auth;
    // The default functions hold a QPointer, so once the account object is destroyed they report
    // no user instead of reading freed memory.
    QPointer<AuthManager> ref(auth);
    if (!env_.account) env_.account = [ref] { return ref ? SyncAccount::of(*ref) : SyncAccount{}; };
    if (!env_.userId) {
      env_.userId = [ref]() -> std::optional<std::string> {
        if (!ref || !ref->userId()) return std::nullopt;
        return ref->userId()->toStdString();
      };
    }
    connect(auth, &AuthManager::userIdChanged, this, &CloudSyncCardModel::refresh);
  }
  // With neither a function nor an account object the card acts as signed out. From here on both
  // functions can be called without a test.
  if (!env_.account) env_.account = [] { return SyncAccount{}; };
  if (!env_.userId) env_.userId = [] { return std::optional<std::string>(); };
  vault_ = std::make_unique<PasskeyKeyVault>(env_.passkeys ? env_.passkeys : passkeys::systemPasskeyAuthenticator(),
                                            env_.defaults);
  ops_ = env_.operations ? *env_.operations : operationsOverCoordinator();
  // A supplied status function replaces this reader and its connections too: signals of sync and
  // fileSync then do not refresh the card, while key changes still do.
  if (!env_.syncStatus) {
    QPointer<MacCatalogSyncCoordinator> sync(env_.sync);
    QPointer<MacFileSyncManager> fileSync(env_.fileSync);
    env_.syncStatus = [sync, fileSync] {
      SyncStatus s;
      if (sync) {
        s.isSyncing = sync->isSyncing();
        s.lastError = sync->lastError();
        s.lastSyncSummary = sync->lastSyncSummary();
      }
      if (fileSync) {
        s.storageNotice = fileSync->storageNotice();
        s.cloudDriveAvailable = fileSync->icloudBackend() && fileSync->icloudBackend()->isAvailable();
      }
      return s;
    };
    if (env_.sync) {
      connect(env_.sync, &MacCatalogSyncCoordinator::isSyncingChanged, this, &CloudSyncCardModel::refresh);
      connect(env_.sync, &MacCatalogSyncCoordinator::lastErrorChanged, this, &CloudSyncCardModel::refresh);
      connect(env_.sync, &MacCatalogSyncCoordinator::lastSyncSummaryChanged, this, &CloudSyncCardModel::refresh);
    }
    if (env_.fileSync) {
      connect(env_.fileSync, &MacFileSyncManager::storageNoticeChanged, this, &CloudSyncCardModel::refresh);
    }
  }
  connect(env_.keys, &MacSyncKeyManager::hasKeyChanged, this, &CloudSyncCardModel::refresh);
  connect(env_.keys, &MacSyncKeyManager::cryptoBoxChanged, this, &CloudSyncCardModel::refresh);
  status_ = env_.syncStatus();
  computeFingerprint();
}

CloudSyncCardModel::~CloudSyncCardModel() { forgetPassphrase(); }

CloudSyncCardModel* CloudSyncCardModel::forApplication(AuthManager& auth, MacSyncKeyManager& keys,
                                                       MacCatalogSyncCoordinator& sync, MacFileSyncManager& fileSync,
                                                       MacProxySettings& proxySettings, AppState& state,
                                                       QObject* parent) {
  // Null when the coordinator runs another kind of worker; no folder access object is made then,
  // and the models below receive null pointers.
  auto* worker = dynamic_cast<MacProxyWorker*>(&sync.proxyWorker());
  QPointer<AuthManager> authRef(&auth);
  QPointer<MacFileSyncManager> fileSyncRef(&fileSync);
  CrossDeviceProxiesModel::Services services;
  // Streams are published with the session's token: only to a streaming service that takes it.
  if (!auth.backendConfiguration().reachesMakerServices()) {
    services.streamingNotice = QString::fromLatin1(kMakerServicesOffNotice);
  }
  services.userId = [authRef]() -> std::optional<std::string> {
    if (!authRef || !authRef->userId()) return std::nullopt;
    return authRef->userId()->toStdString();
  };
  // The file backend is looked up when the inner function is called, not now, so a sync manager
  // that is gone by then gives an empty ProxyFileSync.
  services.deleteAllProxies = CrossDeviceProxiesModel::deleteAllProxiesOnPool(worker, [fileSyncRef] {
    if (!fileSyncRef || !fileSyncRef->icloudBackend()) return ProxyFileSync{};
    return ProxyFileSync{std::make_shared<ICloudProxyContainer>(fileSyncRef->icloudBackend())};
  });
  auto* access = worker ? new MacProxyFolderAccess(worker) : nullptr;
  auto* originals = new GrantOriginalsAccessRowModel(access);
  // The row takes the access object in its constructor, so that object has to be made first and
  // can only be given its parent afterwards.
  if (access) access->setParent(originals);
  auto* status = new ProxyPipelineStatusModel(worker);
  auto* proxies = new CrossDeviceProxiesModel(&proxySettings, &state, std::move(services),
                                              new ProxyCacheLimitControlModel(&proxySettings), originals, status);
  // Account, user id, status, passkeys and operations stay unset here, which makes the constructor
  // build them from these objects or use its defaults.
  Environment env;
  env.keys = &keys;
  env.sync = &sync;
  env.fileSync = &fileSync;
  env.proxySettings = &proxySettings;
  env.auth = &auth;
  return new CloudSyncCardModel(std::move(env), proxies, parent);
}

// Binds each key operation to the coordinator. The lambdas copy guarded pointers and the account
// function, and call account() at each use, so they act for the user signed in at that moment. The
// vault is a raw pointer owned by this model, so the operations must not be called after the model
// is destroyed.
CloudSyncCardModel::KeyOperations CloudSyncCardModel::operationsOverCoordinator() {
  KeyOperations ops;
  QPointer<MacCatalogSyncCoordinator> sync(env_.sync);
  QPointer<MacSyncKeyManager> keys(env_.keys);
  QPointer<MacFileSyncManager> fileSync(env_.fileSync);
  QPointer<MacProxySettings> proxySettings(env_.proxySettings);
  PasskeyKeyVault* vault = vault_.get();
  auto account = env_.account;
  // A coordinator or key manager that is gone answers as a refusal, so that no flow stays busy.
  auto gone = [](auto& reply) {
    // The person reads this as the not-signed-in sentence from describe(). The reply runs before
    // the operation returns, so a flow has to be marked as begun before it calls one.
    reply(std::make_exception_ptr(MacSyncKeyError(MacSyncKeyError::Code::notSignedIn)));
  };
  ops.enableWithPasskey = [=](Reply<std::optional<bool>> reply) {
    if (!sync || !keys) return gone(reply);
    sync->enableWithPasskey(account(), *keys, *vault, std::move(reply));
  };
  ops.recoverWithPasskey = [=](Reply<Done> reply) {
    if (!sync || !keys) return gone(reply);
    sync->recoverWithPasskey(account(), *keys, *vault, std::move(reply));
  };
  ops.enableWithPassphrase = [=](const SecretBytes& passphrase, Reply<Done> reply) {
    if (!sync || !keys) return gone(reply);
    sync->enableWithPassphrase(passphrase, account(), *keys, std::move(reply));
  };
  ops.addRecoveryPassphrase = [=](const SecretBytes& passphrase, Reply<Done> reply) {
    if (!sync || !keys) return gone(reply);
    sync->updateEscrow(passphrase, account(), *keys, std::move(reply));
  };
  ops.recoverWithPassphrase = [=](const SecretBytes& passphrase, Reply<Done> reply) {
    if (!sync || !keys) return gone(reply);
    sync->recoverWithPassphrase(passphrase, account(), *keys, std::move(reply));
  };
  ops.finishEnableWithPassphrase = [=](const SecretBytes& passphrase, bool mintedFresh, Reply<Done> reply) {
    if (!sync || !keys) return gone(reply);
    sync->finishEnable(passphrase, mintedFresh, account(), *keys, std::move(reply));
  };
  ops.syncNow = [=] {
    if (sync && keys) sync->runSyncPass(account(), *keys, fileSync.data(), proxySettings.data(), true);
  };
  // Unlike syncNow, this passes no proxy settings and false as the last argument. The flows call
  // it after they succeed.
  ops.followUpPass = [=] {
    if (sync && keys) sync->runSyncPass(account(), *keys, fileSync.data(), nullptr, false);
  };
  ops.disableSync = [=] {
    if (sync && keys) sync->disableSync(*keys);
  };
  return ops;
}

QObject* CloudSyncCardModel::proxiesObject() const { return proxies_; }

// --- Sync section.

bool CloudSyncCardModel::hasKey() const { return env_.keys && env_.keys->hasKey(); }

// Replaces status and fingerprint before either signal goes out, so a slot that reads the card
// sees the new values of both.
void CloudSyncCardModel::refresh() {
  status_ = env_.syncStatus();
  computeFingerprint();
  emit keyChanged();
  emit syncStatusChanged();
}

void CloudSyncCardModel::computeFingerprint() {
  // Cleared first, so a missing key or user leaves no fingerprint from an earlier one. The user id
  // goes into the fingerprint, which is why a change of user has to refresh it as well.
  fingerprint_.clear();
  const auto& box = env_.keys->cryptoBox();
  const auto userId = env_.userId();
  if (!box || !userId) return;
  try {
    const sync_core::ClipKeyService service(box->key());
    const auto publicKey = service.identityPrivateKey(1).publicKey();
    fingerprint_ = QString::fromStdString(sync_core::ClipKeyService::fingerprint(publicKey, *userId));
  } catch (const std::exception&) {
    fingerprint_.clear();
  }
}

QString CloudSyncCardModel::headerStatus() const {
  if (!hasKey()) return {};
  return status_.isSyncing ? QStringLiteral("Syncing…") : QStringLiteral("On");
}

QString CloudSyncCardModel::headerSummary() const {
  // The last summary is hidden during a pass, while headerStatus() shows the progress text; with
  // no summary yet the result is an empty string.
  if (!hasKey() || status_.isSyncing) return {};
  return status_.lastSyncSummary.value_or(QString());
}

QString CloudSyncCardModel::keylessText() {
  // No passkeys on this platform: the passphrase is what protects the key.
  return QStringLiteral("End-to-end encrypted, protected by your recovery passphrase.");
}

QString CloudSyncCardModel::previewFramesText() {
  return QStringLiteral(
      "Preview frames sync through your cloud-drive folder, in the Vantorel folder, end-to-end encrypted — only your "
      "signed-in devices can open them; frames stored by earlier versions stay plain. Requires every device signed "
      "into the same cloud-drive account.");
}

QString CloudSyncCardModel::driveWarningText() {
  return QStringLiteral("The preview sync folder isn't available — check that it exists and can be written.");
}

void CloudSyncCardModel::setShowDisableConfirm(bool show) {
  if (show == showDisableConfirm_) return;
  showDisableConfirm_ = show;
  emit showDisableConfirmChanged();
}

void CloudSyncCardModel::syncNow() {
  if (!syncNowEnabled()) return;
  // An environment may supply operations with some left empty, and calling an empty std::function
  // throws.
  if (ops_.syncNow) ops_.syncNow();
}

void CloudSyncCardModel::confirmDisable() {
  // Closes the question first; the refresh() at the end updates the card whether or not the
  // operation led to a signal.
  setShowDisableConfirm(false);
  if (ops_.disableSync) ops_.disableSync();
  refresh();
}

void CloudSyncCardModel::copyFingerprint() {
  if (fingerprint_.isEmpty()) return;
  if (env_.copyText) return env_.copyText(fingerprint_);
  if (QClipboard* clipboard = QGuiApplication::clipboard()) {
    clipboard->clear();
    // Plain text only, replacing every format the clipboard held.
    auto* data = new QMimeData;
    data->setText(fingerprint_);
    // The clipboard takes ownership of data, so it must not be deleted here.
    clipboard->setMimeData(data);
  }
}

// --- The sheet.

QString CloudSyncCardModel::modeName(Mode mode) {
  // openPassphraseSheet() accepts these names as text, and modeFromName() compares against this
  // switch, so a rename here changes both directions at once.
  switch (mode) {
    case Mode::enable: return QStringLiteral("enable");
    case Mode::updateEscrow: return QStringLiteral("updateEscrow");
    case Mode::recover: return QStringLiteral("recover");
    case Mode::finishEnable: return QStringLiteral("finishEnable");
  }
  return QStringLiteral("enable");
}

std::optional<CloudSyncCardModel::Mode> CloudSyncCardModel::modeFromName(const QString& name) {
  // A new mode has to be added to this list as well as to the switch, or it cannot be opened by
  // name.
  for (Mode m : {Mode::enable, Mode::updateEscrow, Mode::recover, Mode::finishEnable}) {
    if (modeName(m) == name) return m;
  }
  return std::nullopt;
}

QString CloudSyncCardModel::modeName() const { return modeName(mode_); }

void CloudSyncCardModel::setPassphrase(const QString& text) {
  // Equal text is ignored, which keeps showsRecoveryKey_ set when a field writes the generated key
  // back unchanged; a real edit clears the flag. The test must stay ahead of the wipe, which would
  // empty text if it referred to passphrase_ itself.
  if (text == passphrase_) return;
  wipeText(passphrase_);
  passphrase_ = text;
  showsRecoveryKey_ = false;
  emit passphraseChanged();
}

void CloudSyncCardModel::useRecoveryKey() {
  // Recovery needs the passphrase already in use, so a newly generated key could not unlock
  // anything there.
  if (mode_ == Mode::recover || busy_) return;
  const SecretBytes key = generateRecoveryKey();
  wipeText(passphrase_);
  passphrase_ = QString::fromUtf8(key.view().data(), static_cast<qsizetype>(key.size()));
  // Set before the signal, so passphraseHint() already answers with the write-down notice when the
  // change is announced.
  showsRecoveryKey_ = true;
  emit passphraseChanged();
}

SecretBytes CloudSyncCardModel::passphraseBytes() const {
  // This intermediate UTF-8 buffer holds the passphrase too, so it is wiped before it is freed.
  // The array is unshared, so data() reaches that same buffer and makes no copy.
  QByteArray utf8 = passphrase_.toUtf8();
  SecretBytes bytes(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
  wipeMemory(utf8.data(), static_cast<std::size_t>(utf8.size()));
  return bytes;
}

bool CloudSyncCardModel::meetsNewPassphraseRule(std::string_view utf8) {
  const PassphraseStrength strength = estimatePassphraseStrength(utf8);
  // The ratings tooShort and weak are refused. canSubmit() blocks new passphrases by this rule,
  // and submit() uses it to spot a weak one after recovery.
  return strength == PassphraseStrength::fair || strength == PassphraseStrength::strong;
}

bool CloudSyncCardModel::canSubmit() const {
  if (busy_) return false;
  const SecretBytes typed = passphraseBytes();
  // An existing passphrase may predate the rule for new ones, so recovery checks only its length.
  // It counts graphemes: a letter with a combining accent counts once.
  if (mode_ == Mode::recover) {
    return text::graphemeCount(typed.view()) >= static_cast<std::size_t>(kMinimumPassphraseCharacters);
  }
  return meetsNewPassphraseRule(typed.view());
}

QString CloudSyncCardModel::passphraseHint() const {
  // Recovery gets no hint, as its passphrase is already fixed. For a generated key the notice
  // below takes precedence over the strength text.
  if (mode_ == Mode::recover) return {};
  if (showsRecoveryKey_) {
    return QStringLiteral("Write this recovery key down and keep it somewhere safe: it is shown only now.");
  }
  switch (estimatePassphraseStrength(passphraseBytes().view())) {
    case PassphraseStrength::tooShort: return QStringLiteral("Use at least 12 characters.");
    case PassphraseStrength::weak:
      return QStringLiteral(
          "Too easy to guess: common passwords, names, dates and keyboard patterns are tried first. Add more "
          "unrelated words, or use a generated recovery key.");
    case PassphraseStrength::fair: return QStringLiteral("Strength: fair.");
    case PassphraseStrength::strong: return QStringLiteral("Strength: strong.");
  }
  return {};
}

QString CloudSyncCardModel::sheetTitle() const {
  // Tested first because submit() can turn an open sheet to recover and leave
  // replacingWeakPassphrase_ as it was.
  if (mode_ == Mode::recover) return QStringLiteral("Enter your recovery passphrase");
  if (replacingWeakPassphrase_) return QStringLiteral("Replace your recovery passphrase");
  return QStringLiteral("Set a recovery passphrase");
}

QString CloudSyncCardModel::sheetExplanation() const {
  if (mode_ == Mode::recover) {
    return QStringLiteral("Unlock your encrypted catalog with the passphrase you set when enabling sync.");
  }
  if (replacingWeakPassphrase_) {
    return QStringLiteral(
        "Your catalog is unlocked. Its recovery passphrase was set under an older, weaker rule and is easy to "
        "guess for anyone who holds the encrypted copy. Replace it now: a generated recovery key is the safest.");
  }
  return QStringLiteral(
      "This passphrase is the ONLY way to recover your encrypted catalog if you lose all your devices. We can't "
      "reset it — store it safely.");
}

QString CloudSyncCardModel::primaryLabel() const {
  if (busy_) return QStringLiteral("Working…");
  switch (mode_) {
    case Mode::enable:
    case Mode::finishEnable: return QStringLiteral("Enable Sync");
    case Mode::updateEscrow: return QStringLiteral("Save Passphrase");
    case Mode::recover: return QStringLiteral("Recover");
  }
  return {};
}

void CloudSyncCardModel::openPassphraseSheet(const QString& mode) {
  // An unknown name opens nothing and leaves the sheet as it is.
  if (const auto m = modeFromName(mode)) openPassphraseSheet(*m);
}

void CloudSyncCardModel::openPassphraseSheet(Mode mode) { presentSheet(mode, std::nullopt); }

// Starts the sheet afresh: each call overwrites mode, error and the weak-passphrase flag and drops
// typed text, so nothing carries over from an earlier sheet. An empty error clears the old
// message. flowChanged goes out last, when all of it is in place.
void CloudSyncCardModel::presentSheet(Mode mode, std::optional<QString> error, bool replacingWeak) {
  mode_ = mode;
  replacingWeakPassphrase_ = replacingWeak;
  showsRecoveryKey_ = false;
  forgetPassphrase();
  error_ = std::move(error);
  showPassphrase_ = true;
  emit flowChanged();
}

void CloudSyncCardModel::closeSheet() {
  // busy_ is left alone: closing the sheet does not stop a running operation, whose reply still
  // ends the flow.
  showPassphrase_ = false;
  showsRecoveryKey_ = false;
  forgetPassphrase();
  emit flowChanged();
}

void CloudSyncCardModel::forgetPassphrase() {
  // With nothing typed there is no signal, so closing an empty sheet or closing it twice announces
  // no passphrase change.
  if (passphrase_.isEmpty()) return;
  wipeText(passphrase_);
  emit passphraseChanged();
}

void CloudSyncCardModel::cancelSheet() { closeSheet(); }

void CloudSyncCardModel::beginFlow() {
  // Each beginFlow() needs an endFlow() in the reply, or whatever depends on busy_ stays disabled.
  // The old error is dropped here so that it cannot be taken for the new flow's.
  busy_ = true;
  error_.reset();
  emit flowChanged();
  emit passphraseChanged();  // canSubmit
  emit syncStatusChanged();  // syncNowEnabled
}

void CloudSyncCardModel::endFlow() {
  // error_ is kept, so a message set by the reply stays on show after the flow.
  busy_ = false;
  emit flowChanged();
  emit passphraseChanged();
  emit syncStatusChanged();
}

QString CloudSyncCardModel::describe(std::exception_ptr error) {
  // Turns a stored exception into a sentence: a key error by its code, other standard exceptions
  // by what(), and anything else by the general text at the end.
  try {
    std::rethrow_exception(error);
  } catch (const MacSyncKeyError& e) {
    // These carry no sentence of their own.
    return e.code() == MacSyncKeyError::Code::notSignedIn
               ? QStringLiteral("You're not signed in. Sign in to your account and try again.")
               : QStringLiteral("This device holds no sync key yet. Enable sync or recover it first.");
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
  }
  return QStringLiteral("The operation couldn't be completed.");
}

QString CloudSyncCardModel::describeFailure(std::exception_ptr error) const {
  try {
    std::rethrow_exception(error);
  } catch (const net::NetError& e) {
    // Only a network failure or a timeout, with an account object present, gets the backend's own
    // text; other codes and types leave the try block and go to describe().
    const bool unreachable = e.code() == net::NetError::Code::network || e.code() == net::NetError::Code::timedOut;
    if (unreachable && env_.auth) return QString::fromStdString(env_.auth->backendConfiguration().unreachableText());
  } catch (...) {
  }
  return describe(error);
}

QString CloudSyncCardModel::backendNotice() const { return env_.auth ? env_.auth->backendNotice() : QString(); }

bool CloudSyncCardModel::isPasskeyRefusal(std::exception_ptr error) {
  // This desktop's passkey service refuses every request for want of a provider with the key
  // extension; it arrives as that type, whatever its text says.
  try {
    // Both flows answer a refusal by opening the passphrase sheet without an error: enableSync()
    // in enable mode, recover() in recover mode.
    std::rethrow_exception(error);
  } catch (const PasskeyKeyVault::VaultError& e) {
    return e.code() == PasskeyKeyVault::VaultError::Code::prfUnsupported;
  } catch (const passkeys::PasskeyError& e) {
    return e.code() == passkeys::PasskeyError::Code::prfUnsupported;
  } catch (...) {
  }
  return false;
}

// Tries the passkey first and falls back to a passphrase. An empty result starts a sync pass; a
// bool asks for a passphrase to finish with; a failure opens a sheet, sets a message or, after a
// dismissal, does neither.
void CloudSyncCardModel::enableSync() {
  if (busy_ || !ops_.enableWithPasskey) return;
  // Goes before the call because a reply can come synchronously: its endFlow() would run first,
  // and a later beginFlow() would leave the card busy for good.
  beginFlow();
  std::weak_ptr<int> alive = alive_;
  ops_.enableWithPasskey([this, alive](Outcome<std::optional<bool>> outcome) {
    // The reply can outlive the model. An expired pointer means that this is dangling, so the
    // check comes before any member is touched.
    if (alive.expired()) return;
    if (const auto* result = std::get_if<std::optional<bool>>(&outcome)) {
      if (!result->has_value()) {
        if (ops_.followUpPass) ops_.followUpPass();
      } else {
        // One star is for the pointer, the other for the optional: a result of false still opens
        // the sheet, unlike an empty one. submit() hands the value on to the finishing operation.
        pendingMintedFresh_ = **result;
        presentSheet(Mode::finishEnable, std::nullopt);
      }
    } else {
      const auto failure = failureOf(outcome);
      if (isVaultCancel(failure)) {
        // The person dismissed the prompt: nothing to say.
      } else if (isEscrowExists(failure)) {
        presentSheet(Mode::recover, QString::fromUtf8(kEscrowExistsOnPasskey));
      } else if (isPasskeyRefusal(failure)) {
        presentSheet(Mode::enable, std::nullopt);
      } else {
        error_ = describeFailure(failure);
      }
    }
    // Reached after every outcome above. A sheet opened by the reply cannot be submitted until
    // this clears busy_.
    endFlow();
  });
}

void CloudSyncCardModel::recover() {
  if (busy_ || !ops_.recoverWithPasskey) return;
  beginFlow();
  std::weak_ptr<int> alive = alive_;
  ops_.recoverWithPasskey([this, alive](Outcome<Done> outcome) {
    if (alive.expired()) return;
    if (std::holds_alternative<Done>(outcome)) {
      if (ops_.followUpPass) ops_.followUpPass();
    } else {
      const auto failure = failureOf(outcome);
      if (!isVaultCancel(failure)) {
        // A passkey refusal opens the sheet with no message; other failures bring their text
        // along. A dismissed prompt opens nothing.
        presentSheet(Mode::recover, isPasskeyRefusal(failure) ? std::nullopt : std::optional(describeFailure(failure)));
      }
    }
    endFlow();
  });
}

void CloudSyncCardModel::submit() {
  if (!canSubmit()) return;
  // Copied because the sheet can be reopened in another mode while the operation runs, and the
  // reply must judge by the mode that was submitted.
  const Mode mode = mode_;
  std::function<void(const SecretBytes&, Reply<Done>)> operation;
  switch (mode) {
    case Mode::enable: operation = ops_.enableWithPassphrase; break;
    case Mode::updateEscrow: operation = ops_.addRecoveryPassphrase; break;
    case Mode::recover: operation = ops_.recoverWithPassphrase; break;
    case Mode::finishEnable:
      if (ops_.finishEnableWithPassphrase) {
        const bool fresh = pendingMintedFresh_;
        auto finish = ops_.finishEnableWithPassphrase;
        // Binds the extra flag, so that finishing has the same two-argument shape as the other
        // operations.
        operation = [finish, fresh](const SecretBytes& p, Reply<Done> r) { finish(p, fresh, std::move(r)); };
      }
      break;
  }
  // Returns before beginFlow(), so a missing operation cannot leave the card busy.
  if (!operation) return;
  beginFlow();
  // Lives only until submit() returns, and the reply does not capture it. The verdict on its
  // strength is worked out now, since closeSheet() drops the typed text before the reply needs
  // that verdict.
  const SecretBytes secret = passphraseBytes();
  // An escrow re-written from the older derivation keeps the passphrase it was made with, which
  // the rule for new ones may refuse.
  const bool weak = mode == Mode::recover && !meetsNewPassphraseRule(secret.view());
  std::weak_ptr<int> alive = alive_;
  operation(secret, [this, alive, mode, weak](Outcome<Done> outcome) {
    if (alive.expired()) return;
    if (const auto* done = std::get_if<Done>(&outcome)) {
      // Closes before another sheet may open; the other way round, the new one would vanish at
      // once. A recovery with a weak passphrase whose escrow was rewritten goes on to the
      // replacement sheet, while one rated fair ends here.
      closeSheet();
      if (mode != Mode::updateEscrow && ops_.followUpPass) ops_.followUpPass();
      if (done->escrowRewrapped && weak) presentSheet(Mode::updateEscrow, std::nullopt, true);
    } else {
      const auto failure = failureOf(outcome);
      // The sheet stays with the typed text, so "Recover" can be pressed at once.
      if (isEscrowExists(failure)) {
        // Assigned directly because presentSheet() would drop the typed text. Neither assignment
        // signals by itself; endFlow() announces both.
        mode_ = Mode::recover;
        error_ = QString::fromUtf8(kEscrowExistsOnSubmit);
      } else {
        error_ = describeFailure(failure);
      }
    }
    endFlow();
  });
}

}  // namespace vantorel::app
