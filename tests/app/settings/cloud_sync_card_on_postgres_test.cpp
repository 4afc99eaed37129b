// Two devices' cloud sync cards over the hosted tables' stand-in on real PostgreSQL: one enables
// sync with a passphrase through its sheet, the other recovers the key with it. Run through
// with_postgres.sh (77 skips); through with_secret_service.sh as well, the first device keeps its
// catalog key in the real Secret Service.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcessEnvironment>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/proxy/mac_proxy_settings.h"
#include "app/settings/cloud_sync_card_model.h"
#include "app/shell/crash_report_client.h"
#include "app/shell/user_defaults.h"
#include "app/sync/icloud_file_backend.h"
#include "app/sync/mac_catalog_sync_coordinator.h"
#include "app/sync/mac_file_sync_manager.h"
#include "app/sync/mac_sync_key_manager.h"
#include "backend_peer.h"
#include "catalogkit/store/catalog_store.h"
#include "file_sync_test_support.h"
#include "platform/clouddrive/cloud_drive_agent.h"
#include "platform/clouddrive/cloud_drive_container.h"
#include "platform/concurrency/main_executor.h"
#include "platform/foundation/text.h"
#include "platform/keychain/memory_keychain.h"
#include "platform/keychain/secret_service_keychain.h"
#include "sync_coordinator_test_support.h"
#include "sync_core/crypto/keychain_key_store.h"
#include "sync_core/sync/sync_checkpoint.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using Mode = CloudSyncCardModel::Mode;
using vantorel::testing::BackendPeer;

// The device side uses the upper-case spelling and the tables and tokens the lower-case one, so
// the tests also depend on the two being treated as one account.
const std::string kUser = "0A000000-0000-4000-8000-00000000000B";
const std::string kUserLower = "0a000000-0000-4000-8000-00000000000b";
// Spaces and a character outside ASCII make the passphrase cross the sheet, the key derivation and
// the later text search as multi-byte UTF-8.
const QString kPassphrase = QString::fromUtf8("violet kettle 🌧 harbour");

// The peer is a function-local static, built at the first call that finds PostgreSQL available and
// then shared by the tests. A null result means there is a reason to skip, which is why SetUp can
// dereference the reason.
BackendPeer* sharedPeer() {
  static const auto reason = BackendPeer::unavailableReason();
  if (reason) return nullptr;
  static BackendPeer peer;
  return &peer;
}

// One machine: the coordinator with the hosted REST adapters and the card over it.
struct Device {
  // The keychain member is copied from the parameter before the key manager moves the parameter
  // away. That order comes from the member declarations, not from this list, so swapping the two
  // members would leave the stored keychain null.
  Device(BackendPeer& peer, const fs::path& folder, ManualMainExecutor& exec,
         std::shared_ptr<keychain::Keychain> keychain)
      : folder(folder),
        keychain(keychain),
        keys(std::move(keychain), &exec),
        defaults(QString::fromStdString((folder / "defaults.json").string())),
        fileSync(std::make_shared<ICloudFileBackend>("icloud", clouddrive::CloudDriveContainer(folder / "drive"),
                                                     std::make_shared<clouddrive::FolderCloudDriveAgent>()),
                 &exec),
        proxySettings(&defaults) {
    fs::create_directories(folder);
    keys.setUserId(kUser);
    MacCatalogSyncCoordinator::Services s;
    s.mainExecutor = &exec;
    s.catalogDatabaseFile = folder / "catalog.sqlite3";
    // The preview passes do nothing and report zero downloads, so the tests exercise rows and
    // checkpoints without moving any preview files.
    s.previewPasses.upload = [](auto, auto, auto, std::stop_token) {};
    s.previewPasses.download = [](auto, auto, auto, std::stop_token) { return 0; };
    s.defaults = &defaults;
    s.makeProxyWorker = [] { return std::make_unique<testing::CountingProxyWorker>(); };
    // Both line sinks feed one log, because the tests look there for lines from the coordinator as
    // well as from the engine.
    s.printLine = [this](const std::string& line) { note(line); };
    s.engineLines = [this](const std::string& line) { note(line); };
    s.trustFolder = folder / "CollectionTrust";  // each machine its own
    coordinator = std::make_unique<MacCatalogSyncCoordinator>(std::move(s));
    token = peer.tokenFor(kUserLower);
    account.userId = kUser;
    account.rest = peer.clientFor(kUserLower);
    account.refreshSession = [](std::stop_token) {};
    account.sessionEmail = [] { return std::optional<std::string>(); };

    CloudSyncCardModel::Environment env;
    env.keys = &keys;
    env.sync = coordinator.get();
    env.fileSync = &fileSync;
    env.proxySettings = &proxySettings;
    // The account is read through this callback whenever the card asks, and the lambda captures
    // this, so a Device must not be moved or copied.
    env.account = [this] { return account; };
    env.userId = [this] { return account.userId; };
    env.defaults = &defaults;
    env.copyText = [](const QString&) {};
    card = std::make_unique<CloudSyncCardModel>(std::move(env));
  }
  // The card goes first because it holds a raw pointer to the coordinator. The coordinator is then
  // ended by hand: the lock and the log are declared after it and would otherwise be destroyed
  // before it, while its line sinks could still write to them.
  ~Device() {
    card.reset();
    coordinator->stopRealtime();
    coordinator.reset();
  }
  // The lock allows lines to come from a thread other than the one that is reading the log in a
  // test.
  void note(const std::string& line) {
    std::lock_guard guard(lock);
    log += line + "\n";
  }

  fs::path folder;
  std::shared_ptr<keychain::Keychain> keychain;
  MacSyncKeyManager keys;
  UserDefaults defaults;
  MacFileSyncManager fileSync;
  MacProxySettings proxySettings;
  std::unique_ptr<MacCatalogSyncCoordinator> coordinator;
  std::unique_ptr<CloudSyncCardModel> card;
  SyncAccount account;
  std::string token;
  std::mutex lock;
  std::string log;  // guarded by lock
};

// The test thread plays the main thread: posted work runs only while a wait pumps the manual
// executor. The leading :: on the base class matters, since a testing namespace inside vantorel
// would be found before GoogleTest's.
class CloudSyncCardOnPostgres : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_ = sharedPeer();
    // The skip returns from SetUp at once, so the reset below is never reached with a null peer,
    // and GoogleTest does not run the test body.
    if (!peer_) GTEST_SKIP() << *BackendPeer::unavailableReason();
    peer_->reset();
  }
  // Runs the executor until the condition holds or 30 seconds have passed; false means it did not
  // come true in time.
  bool waitFor(const std::function<bool()>& done) { return exec_.runUntil(done, std::chrono::seconds(30)); }
  // The result says only that the flow ended, not that it succeeded. A wrong passphrase also
  // returns true, so callers go on to check the error text and whether a key is held.
  bool submit(Device& d, const QString& passphrase) {
    d.card->setPassphrase(passphrase);
    d.card->submit();
    const bool ended = waitFor([&] { return !d.card->busy(); });
    // The follow-up pass, when one started.
    waitFor([&] { return !d.coordinator->isSyncing(); });
    return ended;
  }

  // Passes until the account's checkpoint of `stream` in the table counts `rows` (a pass asked
  // for while the enable flow's own pass runs does not start).
  bool syncUntilCheckpointCounts(Device& d, sync_core::SyncCheckpoint::Stream stream, std::int64_t rows) {
    const std::string table = stream == sync_core::SyncCheckpoint::Stream::catalog ? "catalog_checkpoints"
                                                                                    : "memory_checkpoints";
    // Reads the sealed checkpoint straight from the table and opens it with the device's own key,
    // so the device must already hold one. No row, a null column or a checkpoint that does not
    // open all give -1, which matches no expected count and keeps the polling going.
    const auto counts = [&]() -> std::int64_t {
      const auto found = peer_->sql("SELECT checkpoint FROM " + table + " WHERE user_id = $1", {kUserLower});
      if (found.empty() || !found[0][0]) return -1;
      try {
        return sync_core::SyncCheckpoint::open(*found[0][0], *d.keys.cryptoBox(), kUserLower, 1, stream).count;
      } catch (const sync_core::SyncCheckpointError&) {
        return -1;
      }
    };
    const bool reached = waitFor([&] {
      if (counts() == rows) return true;
      // A pass is asked for again on each poll that finds the coordinator idle, since one pass may
      // have started too early to see the new rows.
      if (!d.coordinator->isSyncing()) d.card->syncNow();
      return false;
    });
    // The count can be right while a pass is still running. Waiting for its end lets the caller
    // change the tables without racing it.
    waitFor([&] { return !d.coordinator->isSyncing(); });
    return reached;
  }

  // One whole pass asked for on the card, waited for to its end.
  bool passOnce(Device& d) {
    // Counts the closing lines in the log. One more than before shows that a whole pass ran, which
    // isSyncing() alone cannot: it may still be false just after the request, before the pass has
    // begun.
    const auto passes = [&] {
      std::lock_guard guard(d.lock);
      std::size_t n = 0;
      for (auto at = d.log.find("[MemorySync] sync() done"); at != std::string::npos;
           at = d.log.find("[MemorySync] sync() done", at + 1)) {
        ++n;
      }
      return n;
    };
    // A pass already under way is allowed to finish first, so its closing line is counted in the
    // starting number and not mistaken for the requested pass.
    waitFor([&] { return !d.coordinator->isSyncing(); });
    const std::size_t before = passes();
    d.card->syncNow();
    return waitFor([&] { return passes() > before && !d.coordinator->isSyncing(); });
  }

  // Devices are locals of the test bodies, so they are destroyed before the folder and the
  // executor they work with.
  testing::ScratchFolder scratch_;
  ManualMainExecutor exec_;
  MainExecutor::MainThreadScope mainThread_;
  BackendPeer* peer_ = nullptr;
};

// Two digits for each byte, zero-padded, so 0x0A gives "0a" or "0A"; the buffer's third place is
// for the terminating null.
std::string hexOf(std::span<const std::uint8_t> bytes, bool upper) {
  std::string out;
  for (std::uint8_t b : bytes) {
    char two[3];
    std::snprintf(two, sizeof two, upper ? "%02X" : "%02x", b);
    out += two;
  }
  return out;
}

// Joins the contents of the regular files below a folder into one text to search. A folder that
// does not exist gives an empty text, which matters for a crash outbox that was never written. The
// name test looks for .sqlite3 anywhere in the name, so side files such as catalog.sqlite3-wal are
// left out too.
std::string filesUnder(const fs::path& folder) {
  std::string all;
  if (!fs::exists(folder)) return all;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // The catalog databases hold only sealed rows; their pages are compared elsewhere.
    if (!entry.is_regular_file() || name.find(".sqlite3") != std::string::npos) continue;
    QFile file(QString::fromStdString(entry.path().string()));
    if (file.open(QIODevice::ReadOnly)) all += file.readAll().toStdString() + "\n";
  }
  return all;
}

TEST_F(CloudSyncCardOnPostgres, OneDeviceEnablesTheOtherRecoversAndNoSecretIsLeftInTheOpen) {
  const bool secretService = std::getenv("VANTOREL_SECRET_SERVICE") != nullptr;
  std::shared_ptr<keychain::Keychain> firstKeychain = std::make_shared<keychain::MemoryKeychain>();
  // Only the first device can use the real keyring. The second keeps its keys in memory, so it
  // cannot find the first one's key there and has to recover it with the passphrase.
  if (secretService) firstKeychain = std::make_shared<keychain::SecretServiceKeychain>();
  Device a(*peer_, scratch_.path() / "a", exec_, firstKeychain);
  Device b(*peer_, scratch_.path() / "b", exec_, std::make_shared<keychain::MemoryKeychain>());

  a.card->openPassphraseSheet(Mode::enable);
  ASSERT_TRUE(submit(a, kPassphrase));
  ASSERT_EQ(a.card->errorText(), "");
  ASSERT_TRUE(a.card->hasKey());
  EXPECT_FALSE(a.card->showPassphrase());
  if (secretService) {
    // Read through a newly made keychain object, so the key has to come from the service and not
    // from anything the device holds in memory.
    const auto stored = sync_core::KeychainKeyStore(kUser, std::make_shared<keychain::SecretServiceKeychain>()).load();
    EXPECT_TRUE(stored && *stored == a.keys.cryptoBox()->key()) << "the key lives in the keyring";
  }

  b.card->openPassphraseSheet(Mode::recover);
  ASSERT_TRUE(submit(b, kPassphrase + "!"));
  EXPECT_NE(b.card->errorText(), "") << "a wrong passphrase says so";
  EXPECT_FALSE(b.card->hasKey());
  EXPECT_FALSE(sync_core::KeychainKeyStore(kUser, b.keychain).load().has_value()) << "and installs nothing";

  b.card->setPassphrase("");
  ASSERT_TRUE(submit(b, kPassphrase));
  EXPECT_EQ(b.card->errorText(), "");
  ASSERT_TRUE(b.card->hasKey());
  // A fingerprint is 24 hex digits in six groups of four with five spaces between them: 24 + 5 =
  // 29.
  ASSERT_EQ(a.card->fingerprint().size(), 29);
  EXPECT_EQ(b.card->fingerprint(), a.card->fingerprint());

  // The key is searched for in both hex cases and both base64 alphabets, because a leak could
  // carry any of these spellings and a search for one would pass over the others.
  const auto key = a.keys.cryptoBox()->key().bytes();
  const QByteArray raw(reinterpret_cast<const char*>(key.data()), static_cast<qsizetype>(key.size()));
  const std::vector<std::pair<std::string, std::string>> secrets = {
      {"passphrase", kPassphrase.toStdString()},
      {"token", a.token},
      {"key (hex)", hexOf(key, false)},
      {"key (HEX)", hexOf(key, true)},
      {"key (base64)", raw.toBase64().toStdString()},
      {"key (base64url)", raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString()},
  };
  // Both settings stores are synced before the files are read, so that the search covers their
  // latest values.
  a.defaults.sync();
  b.defaults.sync();
  std::vector<std::pair<std::string, std::string>> places = {
      {"device A's files", filesUnder(a.folder)},
      {"device B's files", filesUnder(b.folder)},
      {"crash outbox", filesUnder(OutboxCrashReporter::defaultOutbox())},
      {"environment", QProcessEnvironment::systemEnvironment().toStringList().join("\n").toStdString()},
  };
  // Each log is copied under its lock and searched afterwards without holding it.
  for (Device* d : {&a, &b}) {
    std::lock_guard guard(d->lock);
    places.push_back({"log", d->log});
  }
  // Six secrets in six places make 36 searches, and a failure names both the secret and the place.
  for (const auto& [where, text] : places) {
    for (const auto& [what, secret] : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << what << " in " << where;
  }
  // The keyring outlives the test process, so the key stored for this user is taken out again.
  if (secretService) sync_core::KeychainKeyStore(kUser, std::make_shared<keychain::SecretServiceKeychain>()).remove();
}

// The hosted backend drops a clip it was sent: the device that recovers the key pulls a catalog
// smaller than the account's sealed checkpoint, and its card says so in one sentence.
TEST_F(CloudSyncCardOnPostgres, ACloudCatalogOlderThanItsCheckpointIsReportedOnTheCard) {
  Device a(*peer_, scratch_.path() / "a", exec_, std::make_shared<keychain::MemoryKeychain>());
  Device b(*peer_, scratch_.path() / "b", exec_, std::make_shared<keychain::MemoryKeychain>());
  a.card->openPassphraseSheet(Mode::enable);
  ASSERT_TRUE(submit(a, kPassphrase));
  ASSERT_TRUE(a.card->hasKey());
  {
    // The clips are written directly to the device's database. The inner scope closes this second
    // connection before the next pass is asked for.
    catalogkit::CatalogStore store(a.folder / "catalog.sqlite3");
    store.upsert(testing::clip("7a9619ff-8b86-4011-b42d-00c04fc964aa", "pier", 1700000000000));
    store.upsert(testing::clip("7a9619ff-8b86-4011-b42d-00c04fc964ab", "dunes", 1700000001000));
  }
  // From here on the account's sealed checkpoint says 2 rows, which is the number the recovering
  // device will hold the backend to.
  ASSERT_TRUE(syncUntilCheckpointCounts(a, sync_core::SyncCheckpoint::Stream::catalog, 2));
  EXPECT_EQ(a.card->lastError(), "");

  // Only the record is deleted. The checkpoint still says 2, so the second device pulls 1 row and
  // can see that one is gone.
  peer_->sql("DELETE FROM catalog_records WHERE id = $1", {"7a9619ff-8b86-4011-b42d-00c04fc964ab"});
  b.card->openPassphraseSheet(Mode::recover);
  ASSERT_TRUE(submit(b, kPassphrase));
  ASSERT_TRUE(b.card->hasKey());
  // No pass is requested here: the one that finds the difference is the follow-up that a
  // successful recovery starts.
  ASSERT_TRUE(waitFor([&] { return !b.card->lastError().isEmpty(); }));
  EXPECT_EQ(b.card->lastError(), QString::fromUtf8(MacCatalogSyncCoordinator::kCatalogRegressionText));
  // Declared after the device, so the lock is released before the device's destructor runs, during
  // which lines may still be logged.
  std::lock_guard guard(b.lock);
  EXPECT_NE(b.log.find("[MacSync] catalog freshness regression: The backend served 1 catalog row where this "
                       "account held 2"),
            std::string::npos)
      << b.log;
}

// The sentence stays while the cloud copy is still the old one, through passes that would
// otherwise pull only what is new and after the account signs in again, and goes once a pass
// finds the whole copy again.
TEST_F(CloudSyncCardOnPostgres, TheRegressionSentenceStaysUntilAPassVerifiesTheCloudCopyAgain) {
  Device a(*peer_, scratch_.path() / "a", exec_, std::make_shared<keychain::MemoryKeychain>());
  Device b(*peer_, scratch_.path() / "b", exec_, std::make_shared<keychain::MemoryKeychain>());
  a.card->openPassphraseSheet(Mode::enable);
  ASSERT_TRUE(submit(a, kPassphrase));
  {
    catalogkit::CatalogStore store(a.folder / "catalog.sqlite3");
    store.upsert(testing::clip("7a9619ff-8b86-4011-b42d-00c04fc964aa", "pier", 1700000000000));
    store.upsert(testing::clip("7a9619ff-8b86-4011-b42d-00c04fc964ab", "dunes", 1700000001000));
  }
  ASSERT_TRUE(syncUntilCheckpointCounts(a, sync_core::SyncCheckpoint::Stream::catalog, 2));

  const std::string dropped = "7a9619ff-8b86-4011-b42d-00c04fc964ab";
  // A held_back table left by an interrupted run would make the CREATE below fail.
  peer_->sql("DROP TABLE IF EXISTS held_back");
  // The row is copied aside before it is deleted, so the very same sealed record can be put back
  // later.
  peer_->sql("CREATE TABLE held_back AS SELECT * FROM catalog_records WHERE id = $1", {dropped});
  peer_->sql("DELETE FROM catalog_records WHERE id = $1", {dropped});
  b.card->openPassphraseSheet(Mode::recover);
  ASSERT_TRUE(submit(b, kPassphrase));
  ASSERT_TRUE(waitFor([&] { return !b.card->lastError().isEmpty(); }));
  const QString sentence = QString::fromUtf8(MacCatalogSyncCoordinator::kCatalogRegressionText);
  ASSERT_EQ(b.card->lastError(), sentence);

  // Two more passes with the row still gone: a pass that looked only for newer rows would see
  // nothing wrong and could clear the sentence too soon.
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_TRUE(passOnce(b));
    EXPECT_EQ(b.card->lastError(), sentence) << "pass " << pass;
  }
  // Three steps are told apart: the same account again leaves the sentence, no account clears it,
  // and a later pass brings it back. The device's account field is not changed by this, so that
  // pass still runs for the same user.
  b.coordinator->accountChanged(kUser);
  EXPECT_EQ(b.card->lastError(), sentence) << "the same account";
  b.coordinator->accountChanged(std::nullopt);
  EXPECT_EQ(b.card->lastError(), "") << "signed out";
  ASSERT_TRUE(passOnce(b));
  EXPECT_EQ(b.card->lastError(), sentence) << "signed in again: it still stands";

  // With the row back the table holds 2 records again, as the checkpoint says, so the next pass
  // can verify the copy.
  peer_->sql("INSERT INTO catalog_records SELECT * FROM held_back");
  peer_->sql("DROP TABLE held_back");
  ASSERT_TRUE(passOnce(b));
  EXPECT_EQ(b.card->lastError(), "");
  // A second pass shows that the sentence stays away and was not merely hidden for one pass.
  ASSERT_TRUE(passOnce(b));
  EXPECT_EQ(b.card->lastError(), "");
  std::lock_guard guard(b.lock);
  EXPECT_NE(b.log.find("[SyncEngine] catalog checkpoint verified again: the regression no longer stands"),
            std::string::npos)
      << b.log;
}

// The same for the director's memory: a shared block the server dropped is named on the card of
// the device that recovers the key.
TEST_F(CloudSyncCardOnPostgres, ACloudMemoryOlderThanItsCheckpointIsReportedOnTheCard) {
  Device a(*peer_, scratch_.path() / "a", exec_, std::make_shared<keychain::MemoryKeychain>());
  Device b(*peer_, scratch_.path() / "b", exec_, std::make_shared<keychain::MemoryKeychain>());
  a.card->openPassphraseSheet(Mode::enable);
  ASSERT_TRUE(submit(a, kPassphrase));
  {
    catalogkit::CatalogStore store(a.folder / "catalog.sqlite3");
    // The two blocks are counted in the memory stream's checkpoint, which is separate from the
    // catalog's; that is why the wait below names the stream.
    store.upsertMemoryBlock("", "Persona", "prefers short cuts");
    store.upsertMemoryBlock("", "Goals", "a teaser by Friday");
  }
  ASSERT_TRUE(syncUntilCheckpointCounts(a, sync_core::SyncCheckpoint::Stream::memory, 2));
  EXPECT_EQ(a.card->lastError(), "");

  // The row is picked by its label, so this depends on the label column being readable text in the
  // table. It leaves 1 block against a checkpoint of 2.
  peer_->sql("DELETE FROM memory_blocks WHERE label = 'Goals'");
  b.card->openPassphraseSheet(Mode::recover);
  ASSERT_TRUE(submit(b, kPassphrase));
  ASSERT_TRUE(waitFor([&] { return !b.card->lastError().isEmpty(); }));
  EXPECT_EQ(b.card->lastError(), QString::fromUtf8(MacCatalogSyncCoordinator::kMemoryRegressionText));
  std::lock_guard guard(b.lock);
  EXPECT_NE(b.log.find("[MemorySync] memory freshness regression: The backend served 1 memory block where this "
                       "account held 2"),
            std::string::npos)
      << b.log;
}

}  // namespace
}  // namespace vantorel::app
