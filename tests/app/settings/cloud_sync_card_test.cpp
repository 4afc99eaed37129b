/*
 * Drives the cloud sync card model through its public calls and checks what the card would show
 * and which key operations it starts. Most tests build a Card, queue an answer or leave the call
 * pending, act on the model, and then read its state and the recorder's counters. The fingerprint
 * is compared with a separate Python derivation, and the clipboard test builds a model without the
 * fixture so that the model's own copy path runs. Many tests are tables whose rows each get a new
 * Card, so no state passes from one row to the next.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud_sync_card_fixture.h"
#include "app/settings/cloud_sync_card_model.h"
#include "app/shell/qt_main_executor.h"
#include "app/shell/user_defaults.h"
#include "app/sync/mac_sync_key_manager.h"
#include "platform/keychain/memory_keychain.h"
#include "platform/passkeys/passkey_authenticator.h"
#include "sync_core/crypto/crypto_box.h"

namespace vantorel::app {
namespace {

using namespace testing;

// --- The fingerprint.

// The oracle: the same derivation in Python's cryptography package.
std::string oracleFingerprint(const crypto::SymmetricKey& key, const std::string& userId) {
  // The key is stretched with HKDF-SHA256 into an X25519 private key, and its public half is
  // hashed together with a prefix and the lower-cased id. The first 24 hex digits are printed in
  // groups of four, 29 characters in all. With -c, Python puts "-c" itself in argv[0], so the key
  // and the id are argv[1] and argv[2].
  const char* script = R"(
import sys, hashlib
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey
master = bytes.fromhex(sys.argv[1])
raw = HKDF(algorithm=hashes.SHA256(), length=32, salt=None, info=b"vantorel/x25519-identity/v1").derive(master)
pub = X25519PrivateKey.from_private_bytes(raw).public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
digest = hashlib.sha256(b"vantorel/fp/v1|" + sys.argv[2].lower().encode() + b"|" + pub).hexdigest()[:24]
print(" ".join(digest[i:i + 4] for i in range(0, 24, 4)))
)";
  QString hex;
  for (std::uint8_t b : key.bytes()) hex += QString::asprintf("%02x", b);
  QProcess python;
  python.start("python3", {"-c", script, hex, QString::fromStdString(userId)});
  // A failed run comes back as text and not as an exception. The caller's check for 29 characters
  // then stops the test and prints the reason, for example that the cryptography package is not
  // installed.
  if (!python.waitForFinished(60000) || python.exitCode() != 0) return "oracle failed: " + python.readAllStandardError().toStdString();
  return python.readAllStandardOutput().trimmed().toStdString();
}

// Follows one key through four states: no key, key and id, the id in another case, and signed out.
// The python3 on the path must have the cryptography package.
TEST(CloudSyncCardFingerprint, MatchesTheOracleForAnyCaseOfTheIdAndHidesWithoutKeyOrId) {
  Card c;
  EXPECT_EQ(c.model->fingerprint(), "") << "no key";
  const auto key = keyOf(3);
  c.installKey(key);
  const std::string expected = oracleFingerprint(key, kUser);
  ASSERT_EQ(expected.size(), 29u) << expected;
  EXPECT_EQ(c.model->fingerprint().toStdString(), expected);

  // The id is a plain field behind a callback, and changing it announces nothing, so refresh() is
  // needed for the model to take up the new value.
  c.userId = QString::fromStdString(kUser).toLower().toStdString();
  c.model->refresh();
  EXPECT_EQ(c.model->fingerprint().toStdString(), expected) << "the id is lower-cased either way";

  c.model->copyFingerprint();
  ASSERT_EQ(c.copied.size(), 1u);
  EXPECT_EQ(c.copied[0].toStdString(), expected) << "the text alone";

  c.userId.reset();
  c.model->refresh();
  EXPECT_EQ(c.model->fingerprint(), "") << "signed out: no block, though the key is held";
  // Copying with an empty fingerprint must not reach the copy callback, or it would overwrite the
  // user's clipboard with nothing; the count therefore stays at 1.
  c.model->copyFingerprint();
  EXPECT_EQ(c.copied.size(), 1u) << "nothing to copy";
}

TEST(CloudSyncCardFingerprint, TheSystemClipboardHoldsThePlainTextAloneAfterACopy) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  ASSERT_TRUE(clipboard);
  // The clipboard takes ownership of this object in setMimeData, so it is not deleted here.
  auto* before = new QMimeData;
  before->setHtml("<b>old</b>");
  before->setData("application/x-old", "bytes");
  clipboard->setMimeData(before);

  // Environment.copyText is left unset on purpose here, so the copy goes to the real clipboard and
  // not to a test callback.
  QTemporaryDir dir;
  UserDefaults defaults(dir.filePath("d.json"));
  MacSyncKeyManager keys(std::make_shared<keychain::MemoryKeychain>(), &QtMainExecutor::shared());
  keys.setCryptoBox(sync_core::CryptoBox(keyOf(9)));
  keys.setHasKey(true);
  CloudSyncCardModel::Environment env;
  env.keys = &keys;
  env.userId = [] { return std::optional<std::string>(kUser); };
  env.defaults = &defaults;
  env.operations = CloudSyncCardModel::KeyOperations{};
  env.syncStatus = [] { return CloudSyncCardModel::SyncStatus{}; };
  CloudSyncCardModel model(std::move(env));
  model.copyFingerprint();

  // The new text must replace the whole clipboard content. Leftover HTML or the custom format
  // could make another program paste the old data.
  const QMimeData* now = clipboard->mimeData();
  ASSERT_TRUE(now);
  EXPECT_EQ(now->text(), model.fingerprint());
  EXPECT_FALSE(now->hasHtml());
  EXPECT_FALSE(now->hasFormat("application/x-old"));
}

// --- Header, "Sync now" and disable.

TEST(CloudSyncCardSyncSection, HeaderAndSyncNowFollowTheKeyThePassAndTheFlow) {
  struct Row {
    const char* name;
    bool key;
    bool syncing;
    bool busy;
    const char* status;
    const char* summary;
    bool syncNow;
  };
  // The summary shows only with a key and no pass running. "Sync now" is refused by a running pass
  // or flow, but not by the lack of a key.
  const Row rows[] = {
      {"no key", false, false, false, "", "", true},
      {"idle", true, false, false, "On", "↑3 ↓1", true},
      {"pass running", true, true, false, "Syncing…", "", false},
      {"a flow running", true, false, true, "On", "↑3 ↓1", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Card c;
    if (row.key) c.installKey(keyOf(1));
    c.status.isSyncing = row.syncing;
    c.status.lastSyncSummary = QStringLiteral("↑3 ↓1");
    c.model->refresh();
    // With no answer queued the reply is parked, which keeps the model busy for the checks that
    // follow.
    if (row.busy) c.model->enableSync();  // left unanswered
    EXPECT_EQ(c.model->headerStatus().toStdString(), row.status);
    EXPECT_EQ(c.model->headerSummary().toStdString(), row.summary);
    EXPECT_EQ(c.model->syncNowEnabled(), row.syncNow);
    // Called even where the button is disabled: the counter shows that the model itself refuses,
    // whatever the view does.
    c.model->syncNow();
    EXPECT_EQ(c.ops.syncNow, row.syncNow ? 1 : 0);
  }
}

// Opening and closing the confirmation must change nothing; only confirmDisable() reaches the
// operation, and it closes the dialog itself.
TEST(CloudSyncCardSyncSection, OnlyAConfirmedDisableTurnsSyncOff) {
  Card c;
  c.installKey(keyOf(1));
  c.model->setShowDisableConfirm(true);
  c.model->setShowDisableConfirm(false);  // "Cancel"
  EXPECT_EQ(c.ops.disables, 0);
  c.model->setShowDisableConfirm(true);
  c.model->confirmDisable();
  EXPECT_EQ(c.ops.disables, 1);
  EXPECT_FALSE(c.model->showDisableConfirm());
}

TEST(CloudSyncCardSyncSection, ThePassphraseLinkAndButtonOpenAnEmptySheetWhateverCameBefore) {
  Card c;
  c.model->openPassphraseSheet("recover");
  c.model->setPassphrase("typed before");
  // Queued before submit(), so the failure arrives inside that call and the error can be checked
  // on the next line.
  c.ops.doneAnswers.push_back(std::make_exception_ptr(std::runtime_error("The network connection was lost.")));
  c.model->submit();
  ASSERT_EQ(c.model->errorText(), "The network connection was lost.");
  c.model->cancelSheet();
  // The earlier sheet left both typed text and an error behind. Opening in another mode has to
  // start with neither.
  c.model->openPassphraseSheet("updateEscrow");
  EXPECT_TRUE(c.model->showPassphrase());
  EXPECT_EQ(c.model->mode(), Mode::updateEscrow);
  EXPECT_EQ(c.model->passphrase(), "");
  EXPECT_EQ(c.model->errorText(), "");
}

// --- The sheet.

TEST(PassphraseSheet, EachModeHasItsTitleExplanationAndButtonAndWorkingWhileBusy) {
  const QString setText =
      "This passphrase is the ONLY way to recover your encrypted catalog if you lose all your devices. We can't "
      "reset it — store it safely.";
  struct Row {
    const char* mode;
    const char* title;
    QString explanation;
    const char* primary;
  };
  const Row rows[] = {
      {"enable", "Set a recovery passphrase", setText, "Enable Sync"},
      {"updateEscrow", "Set a recovery passphrase", setText, "Save Passphrase"},
      {"recover", "Enter your recovery passphrase",
       "Unlock your encrypted catalog with the passphrase you set when enabling sync.", "Recover"},
      {"finishEnable", "Set a recovery passphrase", setText, "Enable Sync"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    Card c;
    c.model->openPassphraseSheet(row.mode);
    EXPECT_EQ(c.model->sheetTitle().toStdString(), row.title);
    EXPECT_EQ(c.model->sheetExplanation(), row.explanation);
    EXPECT_EQ(c.model->primaryLabel().toStdString(), row.primary);
    // Long and varied enough for the rule on new passphrases as well as the one for recovery, so
    // the submit goes through in all four modes.
    c.model->setPassphrase("correct horse battery");
    c.model->submit();  // unanswered
    EXPECT_EQ(c.model->primaryLabel().toStdString(), "Working…");
    EXPECT_FALSE(c.model->canSubmit()) << "no second submit while one runs";
  }
}

constexpr const char* kTooEasy =
    "Too easy to guess: common passwords, names, dates and keyboard patterns are tried first. Add more unrelated "
    "words, or use a generated recovery key.";

// The server holds the escrow and can guess offline: a new passphrase needs twelve user-perceived
// characters and an estimate of at least fair; "Recover" still takes the six older ones may have.
TEST(PassphraseSheet, ANewPassphraseNeedsTwelveCharactersAndAFairEstimateRecoverTakesSix) {
  struct Row {
    const char* name;
    const char* mode;
    QString text;
    bool enabled;
    const char* hint;
  };
  // The limits are tried from both sides. "typed before" has 5 + 1 + 6 = 12 characters and just
  // passes, while twelve letters in order have the length but are too easy to guess. The emoji and
  // accent rows hold more code points than characters: five accented letters are ten code points,
  // so counting code points would wrongly let them through the limit of six. Recovery shows no
  // hint.
  const Row rows[] = {
      {"six letters", "enable", "abcdef", false, "Use at least 12 characters."},
      {"eleven letters", "updateEscrow", "abcdefghijk", false, "Use at least 12 characters."},
      {"twelve characters, two words", "enable", "typed before", true, "Strength: fair."},
      {"twelve letters in alphabet order", "updateEscrow", "abcdefghijkl", false, kTooEasy},
      {"twelve of one letter", "finishEnable", "aaaaaaaaaaaa", false, kTooEasy},
      {"twelve spaces, kept as typed", "enable", "            ", false, kTooEasy},
      {"a sentence", "enable", "Tide charts, 4 rusty bikes & a gull", true, "Strength: strong."},
      {"eleven family emoji joined by ZWJ", "enable",
       QString::fromUtf8("👨‍👩‍👧👨‍👩‍👦👩‍👩‍👧👨‍👨‍👧👨‍👩‍👧‍👦👩‍👧👨‍👧👩‍👦👨‍👦👩‍👩‍👦👨‍👨‍👦"), false,
       "Use at least 12 characters."},
      {"five letters", "recover", "abcde", false, ""},
      {"six letters", "recover", "abcdef", true, ""},
      {"six spaces, kept as typed", "recover", "      ", true, ""},
      {"five emoji with skin tones", "recover", QString::fromUtf8("👍🏽👍🏽👍🏽👍🏽👍🏽"), false, ""},
      {"six emoji with skin tones (twelve code points)", "recover", QString::fromUtf8("👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽"), true, ""},
      {"five letters with combining accents", "recover", QString::fromUtf8("e\u0301e\u0301e\u0301e\u0301e\u0301"), false,
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Card c;
    c.model->openPassphraseSheet(row.mode);
    c.model->setPassphrase(row.text);
    EXPECT_EQ(c.model->canSubmit(), row.enabled);
    EXPECT_EQ(c.model->passphraseHint().toStdString(), row.hint);
    // Submitted regardless of the button's state, so a passphrase that is refused must be stopped
    // in the model too.
    c.model->submit();
    EXPECT_EQ(c.ops.calls.size(), row.enabled ? 1u : 0u) << "a disabled button submits nothing";
  }
}

// An escrow of the older derivation is written again under the passphrase it was made with; when
// that passphrase falls short of the rule for new ones, the card offers to replace it at once.
TEST(PassphraseSheet, ARecoveryThatReWrappedAnOldEscrowOffersToReplaceAWeakPassphrase) {
  struct Row {
    const char* name;
    QString typed;
    bool rewrapped;
    bool offered;
  };
  // The offer needs both conditions: an escrow that was written again and a passphrase that the
  // rule for new ones refuses. "Password1234" has its twelve characters but is still refused as
  // too common.
  const Row rows[] = {
      {"re-wrapped, six letters", "abcdef", true, true},
      {"re-wrapped, a common password", "Password1234", true, true},
      {"re-wrapped, a passphrase the rule takes", "Tide charts, 4 rusty bikes & a gull", true, false},
      {"a current escrow, six letters", "abcdef", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Card c;
    c.model->openPassphraseSheet("recover");
    c.model->setPassphrase(row.typed);
    Done done;
    done.escrowRewrapped = row.rewrapped;
    c.ops.doneAnswers.push_back(done);
    c.model->submit();
    // The recovery itself succeeded, so its pass runs in all four rows, whether or not the
    // replacement sheet opens.
    EXPECT_EQ(c.ops.followUps, 1);
    EXPECT_EQ(c.model->showPassphrase(), row.offered);
    if (!row.offered) continue;
    EXPECT_EQ(c.model->mode(), Mode::updateEscrow);
    EXPECT_EQ(c.model->sheetTitle().toStdString(), "Replace your recovery passphrase");
    EXPECT_TRUE(c.model->sheetExplanation().contains("older, weaker rule"));
    EXPECT_EQ(c.model->passphrase(), "") << "the old passphrase is not kept for the new sheet";
    EXPECT_EQ(c.model->errorText(), "");
    // A generated key meets the rule for new passphrases, so the replacement can be submitted
    // right away. It is the second recorded call, after the recovery.
    c.model->useRecoveryKey();
    c.ops.doneAnswers.push_back(Done{});
    c.model->submit();
    ASSERT_EQ(c.ops.calls.size(), 2u);
    EXPECT_EQ(c.ops.calls[1].name, "addRecoveryPassphrase");
    EXPECT_EQ(c.ops.calls[1].passphrase.size(), 35u);
    EXPECT_FALSE(c.model->showPassphrase());
    // The next sheet is an ordinary one again.
    c.model->openPassphraseSheet("updateEscrow");
    // The "Replace" title belongs to the one offer only and must not stick to the updateEscrow
    // mode.
    EXPECT_EQ(c.model->sheetTitle().toStdString(), "Set a recovery passphrase");
  }
}

TEST(PassphraseSheet, AGeneratedRecoveryKeyFillsTheFieldAndGoesWithTheSheet) {
  Card c;
  c.model->openPassphraseSheet("enable");
  c.model->useRecoveryKey();
  const std::string key = c.model->passphrase().toStdString();
  // Six groups of five characters with five dashes make 35.
  ASSERT_EQ(key.size(), 35u) << key.size();
  for (std::size_t i = 0; i < key.size(); ++i) {
    // Counting from zero, the dashes fall at 5, 11, 17, 23 and 29. The alphabet has no I, L, O, 0
    // or 1, which are easily confused when a key is copied by hand.
    if (i % 6 == 5) {
      EXPECT_EQ(key[i], '-');
    } else {
      EXPECT_NE(std::string_view("ABCDEFGHJKMNPQRSTUVWXYZ23456789").find(key[i]), std::string_view::npos) << key[i];
    }
  }
  EXPECT_TRUE(c.model->showsRecoveryKey());
  EXPECT_TRUE(c.model->canSubmit());
  c.model->useRecoveryKey();
  EXPECT_NE(c.model->passphrase().toStdString(), key) << "each key drawn afresh";
  // Typing over a generated key must drop its mark, or the card would go on presenting the user's
  // own text as a recovery key.
  c.model->setPassphrase("typed instead");
  EXPECT_FALSE(c.model->showsRecoveryKey());
  c.model->useRecoveryKey();
  c.model->cancelSheet();
  EXPECT_FALSE(c.model->showsRecoveryKey());
  EXPECT_EQ(c.model->passphrase(), "");
  c.model->openPassphraseSheet("recover");
  // In recover mode the call leaves the field empty: a newly drawn key could not open an escrow
  // made with another one.
  c.model->useRecoveryKey();
  EXPECT_EQ(c.model->passphrase(), "") << "recovery takes the key the user kept";
}

TEST(PassphraseSheet, ASubmitCallsItsModesOperationAndASuccessClosesTheSheetWithOnePassExceptForTheEscrow) {
  struct Row {
    const char* mode;
    const char* operation;
    int passes;
  };
  // Adding a passphrase to a key already in use starts no pass; the three modes that end with sync
  // turned on or the key recovered start one.
  const Row rows[] = {
      {"enable", "enableWithPassphrase", 1},
      {"updateEscrow", "addRecoveryPassphrase", 0},
      {"recover", "recoverWithPassphrase", 1},
      {"finishEnable", "finishEnableWithPassphrase", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    Card c;
    c.model->openPassphraseSheet(row.mode);
    // The spaces at both ends must survive, since trimming them would derive a different key from
    // the one the user's text gives. The text counts 15 characters with them, enough for any mode.
    c.model->setPassphrase(" correct horse ");
    c.model->submit();
    ASSERT_EQ(c.ops.calls.size(), 1u);
    EXPECT_EQ(c.ops.calls[0].name, row.operation);
    EXPECT_EQ(c.ops.calls[0].passphrase, " correct horse ") << "passed on exactly as typed";
    EXPECT_TRUE(c.model->busy());
    // The parked reply is called by hand, so the busy state can be seen before it and the closed
    // sheet after it.
    c.ops.pendingDone(Done{});
    EXPECT_FALSE(c.model->busy());
    EXPECT_FALSE(c.model->showPassphrase());
    EXPECT_EQ(c.model->passphrase(), "") << "the secret goes with the sheet";
    EXPECT_EQ(c.ops.followUps, row.passes);
    EXPECT_EQ(c.model->errorText(), "");
  }
}

TEST(PassphraseSheet, FinishEnablePassesWhetherThePasskeyMadeTheKey) {
  // The passkey's answer is queued, so enableSync() ends at once with the sheet in its finishing
  // mode. The flag from that answer has to come back in the second call, for false as well as for
  // true.
  for (bool fresh : {true, false}) {
    Card c;
    c.ops.passkeyAnswers.push_back(std::optional<bool>(fresh));
    c.model->enableSync();
    c.model->setPassphrase("quiet otter lamp");
    c.model->submit();
    ASSERT_EQ(c.ops.calls.size(), 2u);
    EXPECT_EQ(c.ops.calls[1].mintedFresh, std::optional<bool>(fresh));
  }
}

TEST(PassphraseSheet, FailuresKeepTheSheetAndTheTextAndAnExistingEscrowTurnsItToRecover) {
  struct Row {
    const char* name;
    std::exception_ptr failure;
    Mode mode;
    const char* error;
  };
  // Only an existing escrow changes the mode, because the account then needs its old passphrase
  // and not a new one. The other failures leave the sheet as it was, so the user can try again.
  const Row rows[] = {
      {"escrow exists", syncError(MacCatalogSyncError::Code::escrowExists), Mode::recover,
       "This account already has sync set up. Enter your recovery passphrase."},
      {"no escrow", syncError(MacCatalogSyncError::Code::noEscrow), Mode::enable,
       "No recovery backup found. Enable sync on your other device first."},
      {"not signed in", std::make_exception_ptr(MacSyncKeyError(MacSyncKeyError::Code::notSignedIn)), Mode::enable,
       "You're not signed in. Sign in to your account and try again."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Card c;
    c.model->openPassphraseSheet("enable");
    c.model->setPassphrase("hunter22 on the quay");
    c.ops.doneAnswers.push_back(row.failure);
    c.model->submit();
    EXPECT_EQ(c.model->mode(), row.mode);
    EXPECT_EQ(c.model->errorText().toStdString(), row.error);
    EXPECT_TRUE(c.model->showPassphrase());
    // The typed text stays when the mode changes, so a user who already entered the right
    // passphrase need not type it twice.
    EXPECT_EQ(c.model->passphrase(), "hunter22 on the quay") << "ready for \"Recover\" at once";
    EXPECT_FALSE(c.model->busy());
    EXPECT_EQ(c.ops.followUps, 0);
  }
}

// Closing the sheet does not abort the operation: the model stays busy and still acts on the
// reply, by starting the pass or by showing the error.
TEST(PassphraseSheet, CancelClosesAtOnceAndTheFlowsOutcomeStillReachesTheCard) {
  for (bool succeeds : {false, true}) {
    SCOPED_TRACE(succeeds ? "success" : "failure");
    Card c;
    c.model->openPassphraseSheet("recover");
    // Seven letters are enough here because recovery asks for six, not twelve.
    c.model->setPassphrase("abcdefg");
    c.model->submit();
    ASSERT_EQ(c.model->primaryLabel(), "Working…");
    c.model->cancelSheet();
    EXPECT_FALSE(c.model->showPassphrase());
    EXPECT_EQ(c.model->passphrase(), "");
    EXPECT_TRUE(c.model->busy()) << "the flow goes on";
    if (succeeds) {
      c.ops.pendingDone(Done{});
      EXPECT_EQ(c.ops.followUps, 1);
      EXPECT_EQ(c.model->errorText(), "");
    } else {
      c.ops.pendingDone(std::make_exception_ptr(std::runtime_error("The request timed out.")));
      EXPECT_EQ(c.model->errorText(), "The request timed out.") << "shown under the sync section";
      // A late failure must not bring back a sheet that the user has closed.
      EXPECT_FALSE(c.model->showPassphrase());
    }
    EXPECT_FALSE(c.model->busy());
  }
}

// --- The passkey flows, on scripted answers.

TEST(PasskeyFlows, EnableSyncAnswersEachOutcomeOfThePasskey) {
  struct Row {
    const char* name;
    Outcome<std::optional<bool>> answer;
    bool sheet;
    Mode mode;
    const char* error;
    int passes;
  };
  // The answer has three values besides failure: empty when the escrow is already there, true for
  // a new key and false for an existing key without one. The last two go on to ask for a
  // passphrase, so their pass waits until that is saved. A cancellation is silent, and a refused
  // passkey opens the plain passphrase sheet without an error.
  const Row rows[] = {
      {"unlocked with an escrow", std::optional<bool>(), false, Mode::enable, "", 1},
      {"new key", std::optional<bool>(true), true, Mode::finishEnable, "", 0},
      {"existing key, no escrow", std::optional<bool>(false), true, Mode::finishEnable, "", 0},
      {"cancelled", vaultError(VaultCode::cancelled), false, Mode::enable, "", 0},
      {"escrow exists", syncError(MacCatalogSyncError::Code::escrowExists), true, Mode::recover,
       "This account already has sync set up on another device. Enter your recovery passphrase to connect.", 0},
      {"wrong account", vaultError(VaultCode::wrongAccount), false, Mode::enable,
       "This passkey belongs to a different account. Sign in with the matching account, or recover with your "
       "passphrase.",
       0},
      {"passkeys refused here", vaultError(VaultCode::prfUnsupported), true, Mode::enable, "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Card c;
    c.model->enableSync();
    EXPECT_TRUE(c.model->busy());
    c.ops.pendingPasskey(row.answer);
    EXPECT_FALSE(c.model->busy());
    EXPECT_EQ(c.model->showPassphrase(), row.sheet);
    // The mode is compared only when a sheet is open; in the other rows the value in the table is
    // just a filler.
    if (row.sheet) {
      EXPECT_EQ(c.model->mode(), row.mode);
    }
    EXPECT_EQ(c.model->errorText().toStdString(), row.error);
    EXPECT_EQ(c.model->passphrase(), "");
    EXPECT_EQ(c.ops.followUps, row.passes);
  }
}

TEST(PasskeyFlows, RecoverFallsBackToThePassphraseSheetOnAnyFailureButCancellation) {
  struct Row {
    const char* name;
    Outcome<Done> answer;
    bool sheet;
    const char* error;
    int passes;
  };
  // Unlike in the enabling flow, a passkey of the wrong account opens the sheet here, since the
  // passphrase is still a way to get the key. The refusal arrives as a PasskeyError and not as a
  // VaultError, and its own message, "x", must not be shown.
  const Row rows[] = {
      {"recovered", Done{}, false, "", 1},
      {"cancelled", vaultError(VaultCode::cancelled), false, "", 0},
      {"wrong account", vaultError(VaultCode::wrongAccount), true,
       "This passkey belongs to a different account. Sign in with the matching account, or recover with your "
       "passphrase.",
       0},
      {"no key from the passkey", vaultError(VaultCode::noKeyFromPRF), true, "No sync key returned from the passkey.", 0},
      {"passkeys refused here", std::make_exception_ptr(passkeys::PasskeyError(passkeys::PasskeyError::Code::prfUnsupported, "x")),
       true, "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Card c;
    c.model->recover();
    EXPECT_TRUE(c.model->busy());
    c.ops.pendingDone(row.answer);
    EXPECT_FALSE(c.model->busy());
    EXPECT_EQ(c.model->showPassphrase(), row.sheet);
    if (row.sheet) {
      EXPECT_EQ(c.model->mode(), Mode::recover);
    }
    EXPECT_EQ(c.model->errorText().toStdString(), row.error);
    EXPECT_EQ(c.ops.followUps, row.passes);
  }
}

// The first call is never answered, so the flow stays open. If the later two were let in, three
// calls would be recorded and the parked reply of the first would be overwritten.
TEST(PasskeyFlows, ButtonsDoNothingWhileAFlowRuns) {
  Card c;
  c.model->enableSync();
  c.model->enableSync();
  c.model->recover();
  EXPECT_EQ(c.ops.calls.size(), 1u);
}

}  // namespace
}  // namespace vantorel::app
