/*
 * Builds a cloud sync card model whose key operations are callbacks into a recorder, so a test can
 * drive a flow without a network or a passkey. A call made on the model is logged, then answered
 * from a queue filled beforehand or parked in a pending slot until the test invokes it. The key
 * manager, settings file and sync status are plain members that the test changes directly, and the
 * model reads the status and user id back through callbacks.
 */
#pragma once

// A cloud sync card over scripted key operations and a sync status the test sets: the flows'
// answers arrive when the test gives them.

#include <QTemporaryDir>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/account/passkey_key_vault.h"
#include "app/settings/cloud_sync_card_model.h"
#include "app/shell/qt_main_executor.h"
#include "app/shell/user_defaults.h"
#include "app/sync/mac_sync_key_manager.h"
#include "platform/keychain/memory_keychain.h"
#include "sync_core/crypto/crypto_box.h"

namespace vantorel::app::testing {

using Mode = CloudSyncCardModel::Mode;
using Done = CloudSyncCardModel::Done;
template <typename T>
using Outcome = CloudSyncCardModel::Outcome<T>;
using VaultCode = PasskeyKeyVault::VaultError::Code;

inline const std::string kUser = "0A000000-0000-4000-8000-00000000000B";

// The bytes step by 7 from the seed and wrap at 256, so equal seeds give equal keys: keyOf(3)
// starts 3, 10, 17 and ends at 3 + 7 * 31 = 220.
inline crypto::SymmetricKey keyOf(std::uint8_t seed) {
  std::vector<std::uint8_t> raw(32);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(seed + 7 * i);
  return crypto::SymmetricKey(raw);
}

inline std::exception_ptr vaultError(VaultCode code) { return std::make_exception_ptr(PasskeyKeyVault::VaultError(code)); }
inline std::exception_ptr syncError(MacCatalogSyncError::Code code) { return std::make_exception_ptr(MacCatalogSyncError(code)); }

// Key operations that record their calls and answer when the test says (or at once, when an
// answer is queued before the call).
struct ScriptedOperations {
  struct Call {
    std::string name;
    std::string passphrase;
    // Set only by finishEnableWithPassphrase; the other operations leave it empty.
    std::optional<bool> mintedFresh;
  };
  std::vector<Call> calls;
  std::deque<Outcome<Done>> doneAnswers;
  std::deque<Outcome<std::optional<bool>>> passkeyAnswers;
  // There is one slot for each reply type, so a second unanswered call of the same type replaces
  // the first reply.
  CloudSyncCardModel::Reply<Done> pendingDone;
  CloudSyncCardModel::Reply<std::optional<bool>> pendingPasskey;
  int syncNow = 0;
  int followUps = 0;
  int disables = 0;

  void answerDone(const std::string& name, std::string passphrase, CloudSyncCardModel::Reply<Done> reply,
                  std::optional<bool> fresh = std::nullopt) {
    calls.push_back({name, std::move(passphrase), fresh});
    if (doneAnswers.empty()) {
      pendingDone = std::move(reply);
      return;
    }
    // The answer is copied and popped before the reply runs, so a reply that starts another
    // operation finds the queue already at the next answer.
    auto answer = doneAnswers.front();
    doneAnswers.pop_front();
    reply(answer);
  }

  // The callbacks capture this, so the recorder must stay at the same address for as long as a
  // model holds them.
  CloudSyncCardModel::KeyOperations operations() {
    CloudSyncCardModel::KeyOperations ops;
    ops.enableWithPasskey = [this](auto reply) {
      calls.push_back({"enableWithPasskey", "", std::nullopt});
      if (passkeyAnswers.empty()) {
        pendingPasskey = std::move(reply);
        return;
      }
      auto answer = passkeyAnswers.front();
      passkeyAnswers.pop_front();
      reply(answer);
    };
    ops.recoverWithPasskey = [this](auto reply) { answerDone("recoverWithPasskey", "", std::move(reply)); };
    // The view is copied into a string because the recorded passphrase is compared after the call
    // has returned.
    ops.enableWithPassphrase = [this](const SecretBytes& p, auto reply) { answerDone("enableWithPassphrase", std::string(p.view()), std::move(reply)); };
    ops.addRecoveryPassphrase = [this](const SecretBytes& p, auto reply) { answerDone("addRecoveryPassphrase", std::string(p.view()), std::move(reply)); };
    ops.recoverWithPassphrase = [this](const SecretBytes& p, auto reply) { answerDone("recoverWithPassphrase", std::string(p.view()), std::move(reply)); };
    ops.finishEnableWithPassphrase = [this](const SecretBytes& p, bool fresh, auto reply) {
      answerDone("finishEnableWithPassphrase", std::string(p.view()), std::move(reply), fresh);
    };
    ops.syncNow = [this] { ++syncNow; };
    ops.followUpPass = [this] { ++followUps; };
    ops.disableSync = [this] { ++disables; };
    return ops;
  }
};

struct Card {
  explicit Card(CrossDeviceProxiesModel* proxies = nullptr, AuthManager* auth = nullptr) : keychain(std::make_shared<keychain::MemoryKeychain>()), keys(keychain, &QtMainExecutor::shared()),
           defaults(dir.filePath("defaults.json")) {
    keys.setUserId(kUser);
    CloudSyncCardModel::Environment env;
    env.keys = &keys;
    env.auth = auth;
    env.userId = [this] { return userId; };
    env.defaults = &defaults;
    env.operations = ops.operations();
    env.syncStatus = [this] { return status; };
    env.copyText = [this](const QString& text) { copied.push_back(text); };
    model = std::make_unique<CloudSyncCardModel>(std::move(env), proxies);
  }
  // The box carries the key and the flag says that one is held; both are set so that the two
  // agree.
  void installKey(const crypto::SymmetricKey& key) {
    keys.setCryptoBox(sync_core::CryptoBox(key));
    keys.setHasKey(true);
  }

  // Declared before the settings file, whose path lies inside it: members are built in this order
  // and destroyed in reverse.
  QTemporaryDir dir;
  std::shared_ptr<keychain::MemoryKeychain> keychain;
  MacSyncKeyManager keys;
  UserDefaults defaults;
  ScriptedOperations ops;
  CloudSyncCardModel::SyncStatus status;
  std::optional<std::string> userId = kUser;
  std::vector<QString> copied;
  // Last, so it is destroyed first, while the key manager, settings and recorder it refers to
  // still exist.
  std::unique_ptr<CloudSyncCardModel> model;
};

}  // namespace vantorel::app::testing
