/*
 * Drives the cloud sync card through its buttons and sheets on simulated devices, then checks what
 * the user would see as well as the keys, keychain and server beneath. A flow starts with a card
 * call, runs on while the test waits for busy() to clear, and may be followed by a sync pass that
 * is waited for separately through a count taken beforehand. Where a test needs a second device,
 * the two share a Server and, in some passkey cases, one software authenticator. The passkey tests
 * are tables: each row first prepares the server and the passkeys, and only then is the device
 * under test built.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "app/account/auth_manager.h"
#include "app/shell/app_state.h"
#include "cloud_sync_devices.h"
#include "platform/backend/auth_storage.h"
#include "platform/foundation/text.h"
#include "platform/passkeys/passkey_authenticator.h"
#include "software_passkey_authenticator.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using Mode = CloudSyncCardModel::Mode;
using passkeys::testing::SoftwarePasskeyAuthenticator;
using testing::CardDevice;
using testing::kCardUser;
using testing::Server;
using testing::waitFor;

// Spaces and a character outside ASCII make the passphrase depend on UTF-8 surviving the whole way
// from the sheet to the escrow and back.
const QString kPassphrase = QString::fromUtf8("violet kettle 🌧 harbour");

fs::path folderIn(const QTemporaryDir& dir, const char* name) { return fs::path(dir.path().toStdString()) / name; }

// The caller must read finishedPasses before starting the action; read afterwards, it could
// already include the pass and the wait would run out. With before = 0, a pass that ends makes the
// count 1 and this returns true, unless another pass has begun, in which case it waits for that
// one too.
bool passEnded(CardDevice& d, int before) {
  return waitFor([&] { return d.finishedPasses > before && !d.coordinator->isSyncing(); });
}

std::string hexOf(std::span<const std::uint8_t> bytes, bool upper) {
  std::string out;
  for (std::uint8_t b : bytes) {
    // Two digits and the terminator; the zero padding keeps a byte such as 0x0a as "0a" rather
    // than "a", so the text lines up with a full hex dump.
    char two[3];
    std::snprintf(two, sizeof two, upper ? "%02X" : "%02x", b);
    out += two;
  }
  return out;
}

TEST(CloudSyncCardOnTwoDevices, OneEnablesWithAPassphraseTheOtherRecoversWithItAndBothShowOneFingerprint) {
  QTemporaryDir dir;
  Server server;
  CardDevice a(server, folderIn(dir, "a"));
  CardDevice b(server, folderIn(dir, "b"));

  // Device A: "Use a recovery passphrase instead" is for recovering; enabling comes from the
  // enable sheet (here opened as the refused passkey opens it).
  a.card->openPassphraseSheet(Mode::enable);
  const int aBefore = a.finishedPasses;
  ASSERT_TRUE(a.submit(kPassphrase));
  EXPECT_EQ(a.card->errorText(), "");
  EXPECT_TRUE(a.card->hasKey());
  EXPECT_FALSE(a.card->showPassphrase());
  EXPECT_TRUE(passEnded(a, aBefore)) << "the follow-up pass";
  EXPECT_EQ(a.card->headerStatus(), "On");

  // Device B: a wrong passphrase installs nothing.
  b.card->openPassphraseSheet("recover");
  // submit() returns true here although the passphrase is wrong, since the flow did end; the
  // checks below tell failure from success.
  ASSERT_TRUE(b.submit(kPassphrase + "x"));
  EXPECT_NE(b.card->errorText(), "");
  EXPECT_TRUE(b.card->showPassphrase());
  EXPECT_FALSE(b.card->hasKey());
  EXPECT_FALSE(b.keys.cryptoBox().has_value());
  EXPECT_EQ(b.keychain->itemCount(), 0u) << "nothing saved to the keychain";
  EXPECT_EQ(b.card->fingerprint(), "");

  // The failed try left the sheet open, so the retry goes into the same sheet without opening it
  // again.
  b.card->setPassphrase("");
  ASSERT_TRUE(b.submit(kPassphrase));
  EXPECT_EQ(b.card->errorText(), "");
  EXPECT_TRUE(b.card->hasKey());
  // Checking the length first keeps two empty fingerprints from passing as equal.
  ASSERT_EQ(a.card->fingerprint().size(), 29);
  EXPECT_EQ(b.card->fingerprint(), a.card->fingerprint());

  // Nothing outside the keychains holds the passphrase or the key.
  const auto key = a.keys.cryptoBox()->key().bytes();
  const QByteArray raw(reinterpret_cast<const char*>(key.data()), static_cast<qsizetype>(key.size()));
  // The key is searched for in the text forms it could be written in: both hex cases, and both
  // base64 alphabets. The alphabets need separate entries because the bytes fb ff give "+/8=" in
  // one and "-_8" in the other.
  const std::vector<std::string> secrets = {kPassphrase.toStdString(), hexOf(key, false), hexOf(key, true),
                                            raw.toBase64().toStdString(), raw.toBase64(QByteArray::Base64UrlEncoding |
                                                                                      QByteArray::OmitTrailingEquals)
                                                                              .toStdString()};
  std::vector<std::pair<std::string, std::string>> places;
  for (CardDevice* d : {&a, &b}) {
    d->defaults.sync();
    // A store that was never written has no file.
    QFile file(QString::fromStdString((d->folder / "defaults.json").string()));
    places.push_back({"settings file", file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : ""});
    std::string lines;
    for (const auto& line : d->takeLines()) lines += line + "\n";
    places.push_back({"log", lines});
    for (const auto& entry : fs::recursive_directory_iterator(d->folder)) {
      // Database files are left out of the search. SQLite's side files need the second test:
      // "catalog.sqlite3-wal" has the extension ".sqlite3-wal", which the first comparison does
      // not match.
      if (!entry.is_regular_file() || entry.path().extension() == ".sqlite3" ||
          entry.path().string().find("sqlite3-") != std::string::npos) {
        continue;
      }
      QFile other(QString::fromStdString(entry.path().string()));
      if (other.open(QIODevice::ReadOnly)) places.push_back({entry.path().string(), other.readAll().toStdString()});
    }
  }
  places.push_back({"environment", QProcessEnvironment::systemEnvironment().toStringList().join("\n").toStdString()});
  for (const auto& [where, text] : places) {
    // Comparing positions rather than texts means a failure prints the place and an offset, not
    // the contents that were searched.
    for (const auto& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << where;
  }
  EXPECT_EQ(a.card->passphrase(), "");
  EXPECT_EQ(b.card->passphrase(), "");
}

// The card over the real coordinator: a device that recovers from an escrow of the older
// derivation, made under a passphrase the rule for new ones refuses, is offered a replacement,
// and what it saves is the only passphrase that opens the escrow afterwards.
TEST(CloudSyncCardOnTwoDevices, RecoveringAnOldEscrowOfAWeakPassphraseOffersAReplacementThatTakesItsPlace) {
  QTemporaryDir dir;
  Server server;
  std::vector<std::uint8_t> raw(32);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(40 + i);
  const crypto::SymmetricKey key(raw);
  // Placed straight in the server, so no card has to accept this passphrase as a new one. No
  // device exists yet, so the server's mutex is not needed.
  server.escrow = sync_core::CryptoBox(key).makePbkdf2Escrow("abcdef", 1000);
  CardDevice b(server, folderIn(dir, "b"));
  b.card->openPassphraseSheet("recover");
  ASSERT_TRUE(b.submit("abcdef"));
  EXPECT_EQ(b.card->errorText(), "");
  EXPECT_TRUE(b.card->hasKey());
  ASSERT_TRUE(b.card->showPassphrase()) << "the replacement is offered";
  EXPECT_EQ(b.card->mode(), Mode::updateEscrow);
  EXPECT_EQ(b.card->sheetTitle(), "Replace your recovery passphrase");
  {
    // The lock covers this look only; it has to be released before the next submit, which replaces
    // the escrow on the server.
    std::lock_guard guard(server.mutex);
    EXPECT_EQ(server.escrow->kdf, "argon2id") << "re-wrapped under the old passphrase first";
  }
  b.card->useRecoveryKey();
  // Read before submitting, because a finished flow leaves the field empty. The card is submitted
  // directly below, as the device's own submit() would type over the recovery key.
  const std::string recoveryKey = b.card->passphrase().toStdString();
  b.card->submit();
  ASSERT_TRUE(waitFor([&] { return !b.card->busy(); }));
  EXPECT_EQ(b.card->errorText(), "");
  EXPECT_FALSE(b.card->showPassphrase());
  // Declared last, so it is released before the device is torn down.
  std::lock_guard guard(server.mutex);
  // The same key must come out, since a new key would not open data already encrypted; the old
  // passphrase must now fail.
  EXPECT_TRUE(sync_core::CryptoBox::openEscrow(*server.escrow, recoveryKey) == key);
  EXPECT_ANY_THROW(sync_core::CryptoBox::openEscrow(*server.escrow, "abcdef"));
}

TEST(CloudSyncCardOnTwoDevices, SyncNowForcesTheProxyPassIsRefusedDuringAPassAndADisableLeavesTheKeylessBody) {
  QTemporaryDir dir;
  Server server;
  CardDevice a(server, folderIn(dir, "a"));
  a.card->openPassphraseSheet(Mode::enable);
  const int first = a.finishedPasses;
  ASSERT_TRUE(a.submit(kPassphrase));
  ASSERT_TRUE(passEnded(a, first));
  // The counter exists only once the coordinator has made its proxy worker, so it is read after
  // the first pass.
  const int proxyPassesBefore = *a.proxyPasses;

  std::atomic<bool> hold = true;
  std::atomic<bool> held = false;
  // Holds the pass open inside a pull so the card can be examined in the middle of it. The pull
  // sleeps off the test's thread, hence the atomics, and the time limit lets it go on even if hold
  // is not cleared.
  server.onPull = [&] {
    held = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (hold && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  const int before = a.finishedPasses;
  ASSERT_TRUE(a.card->syncNowEnabled());
  a.card->syncNow();
  // Both are needed: held shows that the pass has reached the server, isSyncing() that the card
  // has heard of it.
  ASSERT_TRUE(waitFor([&] { return held && a.card->isSyncing(); }));
  EXPECT_EQ(a.card->headerStatus(), "Syncing…");
  EXPECT_EQ(a.card->headerSummary(), "") << "no summary during a pass";
  EXPECT_FALSE(a.card->syncNowEnabled());
  hold = false;
  ASSERT_TRUE(passEnded(a, before));
  // Cleared only after the pass has ended, because until then a pull may still be running inside
  // this callback.
  server.onPull = nullptr;
  // Waited for separately, as passEnded() watches the coordinator's syncing state and not the
  // proxy worker.
  EXPECT_TRUE(waitFor([&] { return *a.proxyPasses > proxyPassesBefore; }));
  EXPECT_TRUE(*a.lastProxyForce) << "\"Sync now\" lets the proxy pass skip its interval";
  EXPECT_TRUE(a.card->syncNowEnabled());
  EXPECT_EQ(a.card->headerSummary().left(1), "↑");

  a.card->setShowDisableConfirm(true);
  a.card->confirmDisable();
  ASSERT_TRUE(waitFor([&] { return !a.card->hasKey(); }));
  EXPECT_EQ(a.card->headerStatus(), "");
  EXPECT_EQ(a.card->fingerprint(), "");
  EXPECT_TRUE(server.escrow.has_value()) << "the encrypted data stays in the cloud";
}

// This desktop's passkey service refuses every request: both buttons carry on with the
// passphrase, and enabling through the sheet works.
TEST(CloudSyncCardOnThisDesktop, RefusedPasskeysOpenTheEnableAndRecoverSheetsWithoutAnErrorAndEnablingWorks) {
  QTemporaryDir dir;
  Server server;
  CardDevice d(server, folderIn(dir, "d"), passkeys::systemPasskeyAuthenticator());

  d.card->enableSync();
  ASSERT_TRUE(waitFor([&] { return !d.card->busy(); }));
  EXPECT_TRUE(d.card->showPassphrase());
  EXPECT_EQ(d.card->mode(), Mode::enable);
  EXPECT_EQ(d.card->errorText(), "");
  // Closing the sheet means that the one seen next was opened by recover() and not left over from
  // enableSync().
  d.card->cancelSheet();

  d.card->recover();
  ASSERT_TRUE(waitFor([&] { return !d.card->busy(); }));
  EXPECT_TRUE(d.card->showPassphrase());
  EXPECT_EQ(d.card->mode(), Mode::recover);
  EXPECT_EQ(d.card->errorText(), "");
  d.card->cancelSheet();

  d.card->enableSync();
  ASSERT_TRUE(waitFor([&] { return !d.card->busy(); }));
  ASSERT_TRUE(d.submit("plain passphrase"));
  EXPECT_EQ(d.card->errorText(), "");
  EXPECT_TRUE(d.card->hasKey()) << "no dead end on a new account";
}

// The application's assembly: the account manager's id and session, the section and its rows.
TEST(CloudSyncCardForTheApplication, ASignedOutAccountShowsNoFingerprintAndEnablingSaysToSignIn) {
  QTemporaryDir dir;
  Server server;
  CardDevice d(server, folderIn(dir, "d"), passkeys::systemPasskeyAuthenticator());
  // The key is installed without any account, so the card has a key but no user id to show a
  // fingerprint for.
  d.keys.setCryptoBox(sync_core::CryptoBox(testing::fixedKey(4)));
  d.keys.setHasKey(true);
  AuthManager::Services services;
  services.storage = std::make_shared<backend::MemoryAuthStorage>();
  AuthManager auth("http://127.0.0.1:9", "key", services);
  AppState state;
  // Declared after the device, auth and state, so it is destroyed before them, and the card is
  // handed to it as its owner.
  QObject owner;
  CloudSyncCardModel* card =
      CloudSyncCardModel::forApplication(auth, d.keys, *d.coordinator, d.fileSync, d.proxySettings, state, &owner);
  ASSERT_TRUE(card->proxies());
  EXPECT_TRUE(card->hasKey());
  EXPECT_EQ(card->fingerprint(), "") << "no user id, no block";
  EXPECT_EQ(card->showsProxies(), card->cloudDriveAvailable());

  // The key is taken away again so that hasKey() being false at the end shows that the refused
  // attempt installed nothing.
  d.keys.setCryptoBox(std::nullopt);
  d.keys.setHasKey(false);
  card->openPassphraseSheet(Mode::enable);
  card->setPassphrase("quiet otter lamp");
  card->submit();
  ASSERT_TRUE(waitFor([&] { return !card->busy(); }));
  EXPECT_EQ(card->errorText(), "You're not signed in. Sign in to your account and try again.");
  EXPECT_FALSE(card->hasKey());
}

TEST(CloudSyncCardPasskeys, EachOutcomeOfEnableSyncOnTheSoftwarePasskey) {
  struct Row {
    const char* name;
    // Prepares the server and this device's passkeys.
    std::function<void(Server&, SoftwarePasskeyAuthenticator&, const QTemporaryDir&)> given;
    bool sheet;
    // Compared only when a sheet is expected; rows without one hold Mode::enable as a filler. In
    // the same way mintedFresh counts only for Mode::finishEnable.
    Mode mode;
    bool mintedFresh;
    const char* error;
    bool key;
  };
  const std::string lowerUser = text::asciiLowercased(kCardUser);
  // With no backup on the server, the passkey yields a key at once but the finishEnable sheet
  // still asks for a passphrase, so key and sheet are both true. With a backup the key is
  // recovered and no sheet is needed.
  const Row rows[] = {
      {"a new account: a new passkey makes the key", [](auto&, auto&, auto&) {}, true, Mode::finishEnable, true, "", true},
      {"a passkey here, no backup yet",
       [&](auto&, auto& passkeys, auto&) { passkeys.addCredential("vantorel.app", lowerUser); }, true,
       Mode::finishEnable, false, "", true},
      {"a passkey here and a backup of its key",
       [](Server& server, SoftwarePasskeyAuthenticator& passkeys, const QTemporaryDir& dir) {
         // Another device made the key with the same (synced) passkey and set the passphrase.
         auto shared = std::shared_ptr<SoftwarePasskeyAuthenticator>(&passkeys, [](auto*) {});
         // The pointer has an empty deleter because the test still owns the authenticator. This
         // device is gone when the lambda returns; only its traces in the server and the
         // authenticator remain.
         CardDevice other(server, folderIn(dir, "other"), shared);
         other.card->enableSync();
         ASSERT_TRUE(waitFor([&] { return !other.card->busy(); }));
         ASSERT_EQ(other.card->mode(), Mode::finishEnable);
         ASSERT_TRUE(other.submit("first device's passphrase"));
         ASSERT_EQ(other.card->errorText(), "");
       },
       false, Mode::enable, false, "", true},
      {"the prompt dismissed",
       [](auto&, auto& passkeys, auto&) { passkeys.failNext(passkeys::PasskeyError::Code::cancelled); }, false,
       Mode::enable, false, "", false},
      {"a backup but no passkey here",
       [](Server& server, auto&, const QTemporaryDir& dir) {
         // Built without an authenticator, so a backup reaches the server while the tested
         // device's authenticator stays empty.
         CardDevice other(server, folderIn(dir, "other"));
         other.card->openPassphraseSheet(Mode::enable);
         ASSERT_TRUE(other.submit("first device's passphrase"));
       },
       true, Mode::recover, false,
       "This account already has sync set up on another device. Enter your recovery passphrase to connect.", false},
      {"another account's passkey",
       [](auto&, auto& passkeys, auto&) { passkeys.addCredential("vantorel.app", "someone-else"); }, false,
       Mode::enable, false,
       "This passkey belongs to a different account. Sign in with the matching account, or recover with your "
       "passphrase.",
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QTemporaryDir dir;
    Server server;
    auto passkeys = std::make_shared<SoftwarePasskeyAuthenticator>();
    row.given(server, *passkeys, dir);
    // A failed ASSERT inside given leaves only the lambda, so without this check the row would
    // carry on from a half-made setup.
    if (::testing::Test::HasFatalFailure()) return;
    CardDevice d(server, folderIn(dir, "d"), passkeys);
    const int before = d.finishedPasses;
    d.card->enableSync();
    // The flow must be busy as soon as the call returns; otherwise the wait below would succeed
    // before anything had happened.
    EXPECT_TRUE(d.card->busy());
    ASSERT_TRUE(waitFor([&] { return !d.card->busy(); }));
    EXPECT_EQ(d.card->showPassphrase(), row.sheet);
    if (row.sheet) {
      EXPECT_EQ(d.card->mode(), row.mode);
    }
    if (row.mode == Mode::finishEnable) {
      EXPECT_EQ(d.card->pendingMintedFresh(), row.mintedFresh);
    }
    EXPECT_EQ(d.card->errorText().toStdString(), row.error);
    EXPECT_EQ(d.card->hasKey(), row.key);
    // A row that ends in the finishEnable sheet has its key but is still waiting for a passphrase,
    // so a pass is expected only where the sheet is closed.
    if (row.key && !row.sheet) {
      EXPECT_TRUE(passEnded(d, before)) << "the follow-up pass";
    }
  }
}

}  // namespace
}  // namespace vantorel::app

namespace vantorel::app {
namespace {

// Unlike enabling, recovering makes no new passkey: with none on the device it falls back to the
// passphrase sheet and gives the reason. Another account's passkey also opens that sheet here,
// while enabling shows the same message with no sheet.
TEST(CloudSyncCardPasskeys, EachOutcomeOfRecoverOnTheSoftwarePasskey) {
  struct Row {
    const char* name;
    std::function<void(Server&, SoftwarePasskeyAuthenticator&, const QTemporaryDir&)> given;
    // No mode is stored beside it, because any sheet that recover() opens must be in
    // Mode::recover.
    bool sheet;
    const char* error;
    bool key;
  };
  const std::string lowerUser = text::asciiLowercased(kCardUser);
  const Row rows[] = {
      {"the account's passkey",
       [](Server& server, SoftwarePasskeyAuthenticator& passkeys, const QTemporaryDir& dir) {
         auto shared = std::shared_ptr<SoftwarePasskeyAuthenticator>(&passkeys, [](auto*) {});
         CardDevice other(server, folderIn(dir, "other"), shared);
         other.card->enableSync();
         ASSERT_TRUE(waitFor([&] { return !other.card->busy(); }));
         // Enabling alone stops at the finishEnable sheet, so the passphrase is submitted as well
         // to complete the other device's setup before recovery is tried.
         ASSERT_TRUE(other.submit("first device's passphrase"));
         ASSERT_EQ(other.card->errorText(), "");
       },
       false, "", true},
      {"the prompt dismissed",
       [](auto&, auto& passkeys, auto&) { passkeys.failNext(passkeys::PasskeyError::Code::cancelled); }, false, "",
       false},
      {"no passkey on this device", [](auto&, auto&, auto&) {}, true, "No passkey for this site.", false},
      {"another account's passkey",
       [](auto&, auto& passkeys, auto&) { passkeys.addCredential("vantorel.app", "someone-else"); }, true,
       "This passkey belongs to a different account. Sign in with the matching account, or recover with your "
       "passphrase.",
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QTemporaryDir dir;
    Server server;
    auto passkeys = std::make_shared<SoftwarePasskeyAuthenticator>();
    // Server, folder and authenticator are new for each row, so nothing carries over from the row
    // before.
    row.given(server, *passkeys, dir);
    if (::testing::Test::HasFatalFailure()) return;
    CardDevice d(server, folderIn(dir, "d"), passkeys);
    const int before = d.finishedPasses;
    d.card->recover();
    ASSERT_TRUE(waitFor([&] { return !d.card->busy(); }));
    EXPECT_EQ(d.card->showPassphrase(), row.sheet);
    if (row.sheet) {
      EXPECT_EQ(d.card->mode(), Mode::recover);
    }
    EXPECT_EQ(d.card->errorText().toStdString(), row.error);
    EXPECT_EQ(d.card->hasKey(), row.key);
    // Here a key and an open sheet never occur in the same row, so the key alone decides whether a
    // pass is awaited.
    if (row.key) {
      EXPECT_TRUE(passEnded(d, before)) << "the follow-up pass";
    }
  }
}

}  // namespace
}  // namespace vantorel::app
