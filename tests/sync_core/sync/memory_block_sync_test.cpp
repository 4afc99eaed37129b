/*
 * Runs the memory block sync engine between simulated devices that share one in-memory backend,
 * and checks the sealed envelope the blocks travel in. A block edited on one device is sealed and
 * pushed in batches, then pulled page by page on another, where it is opened and applied if it is
 * newer than the local one. Each device keeps its own blocks and cursors, which outlast the
 * engines built for single calls. Some tests put envelopes straight into the backend's table to
 * show what a pull refuses.
 */
#include "sync_core/sync/memory_block_sync_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/crypto/crypto_error.h"
#include "platform/foundation/json.h"
#include "tests/sync_core/sync/sync_doubles.h"

namespace vantorel::sync_core {
namespace {

using test::InMemoryBlocks;
using test::InMemoryMemoryBackend;
using test::InMemoryStateStore;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Fills 32 consecutive byte values, so `keyOf(1)` holds 1 to 32 and `keyOf(9)` holds 9 to 40.
// Equal arguments give equal keys, which is how separate devices come to share one.
crypto::SymmetricKey keyOf(std::uint8_t first) {
  std::vector<std::uint8_t> raw(32);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(first + i);
  return crypto::SymmetricKey(raw);
}

// One simulated device. Blocks and cursors live here and not in the engine, so a second
// `engine(...)` call carries on where the last one stopped, as after a restart.
struct Device {
  std::shared_ptr<InMemoryBlocks> blocks = std::make_shared<InMemoryBlocks>();
  std::shared_ptr<InMemoryStateStore> state = std::make_shared<InMemoryStateStore>();
  std::vector<std::string> lines;
  std::vector<std::pair<std::string, bool>> undecryptable;

  // The callbacks capture `this`, so the returned engine must not outlive the device or be used
  // after the device has moved. Small limits let a test force several pages or batches from a few
  // blocks.
  MemoryBlockSyncEngine engine(std::shared_ptr<InMemoryMemoryBackend> backend, int pullLimit = 100,
                               int pushBatchSize = 20) {
    return MemoryBlockSyncEngine(
        CryptoBox(keyOf(1)), "user-1", 1, std::move(backend), blocks, state, pullLimit,
        pushBatchSize,
        [this](const std::string& label, bool recoverable) {
          undecryptable.emplace_back(label, recoverable);
        },
        [this](const std::string& line) { lines.push_back(line); });
  }
  // Matches a whole line, not a part of one, so a changed log text fails the tests that call it.
  bool hasLine(const std::string& line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

class MemoryBlockSyncTest : public ::testing::Test {
 protected:
  std::shared_ptr<InMemoryMemoryBackend> backend = std::make_shared<InMemoryMemoryBackend>();
  Device a, b;
};

TEST(MemoryBlockEnvelope, SealsTheLabelUnchangedAndRefusesLabelsItCannotBind) {
  const CryptoBox box(keyOf(1));
  // The record holds its time in seconds, 1714564800.5, while the envelope is given milliseconds,
  // 1714564800500.
  const MemoryBlockRecord record{"Persona", 1, "Prefers short cuts.", 4, 1714564800.5};
  const auto e = MemoryBlockEnvelope::seal(record, "user-1", 1714564800500, false, 1, box);
  EXPECT_EQ(e.label, "Persona");
  // The fields are joined with "|", so a label containing that character could be read as two
  // fields. This is why such labels are refused below.
  EXPECT_EQ(e.associatedDataText(), "Persona|user-1|1714564800500|false|1|1");
  EXPECT_EQ(e.open(box), record);
  EXPECT_EQ(MemoryBlockEnvelope::fromJson(e.toJson()), e);
  EXPECT_EQ(json::parse(json::dump(record.toJson())),
            json::parse(R"({"label":"Persona","schemaVersion":1,"content":"Prefers short cuts.",
                            "version":4,"updatedAt":1714564800.5})"));

  for (const std::string& bad : {std::string(), std::string("a|b"), std::string("|")}) {
    try {
      MemoryBlockEnvelope::seal({bad, 1, "x", 1, 0}, "u", 1, false, 1, box);
      ADD_FAILURE() << "sealed " << bad;
    } catch (const MemoryBlockError& error) {
      EXPECT_EQ(error.label(), bad);
    }
  }

  // Opening fails with a JSON error and not a crypto error: the tombstone decrypts, but its empty
  // plaintext is no record. Its authenticity is therefore checked with `verify`, and the 16 bytes
  // are what authentication adds to nothing.
  const auto tombstone = MemoryBlockEnvelope::seal({"Persona", 1, "", 4, 0}, "u", -3, true, 1, box);
  EXPECT_EQ(tombstone.ciphertext.size(), 16u);
  EXPECT_EQ(tombstone.associatedDataText(), "Persona|u|-3|true|1|1");
  EXPECT_NO_THROW(tombstone.verify(box));
  EXPECT_THROW(tombstone.open(box), json::JsonError);

  // User and label are bound as associated data, so changing either after sealing breaks
  // authentication, even where only the case of one letter differs.
  auto otherUser = e;
  otherUser.userId = "user-2";
  EXPECT_THROW(otherUser.open(box), crypto::CryptoError);
  auto lowered = e;
  lowered.label = "persona";
  EXPECT_THROW(lowered.open(box), crypto::CryptoError);
}

TEST(MemoryBlockRecordJson, AllFiveKeysAreRequired) {
  // The first five texts each leave out one key. The last two have all five but with a wrong type:
  // a fractional `version` and a null `content`.
  const char* failing[] = {
      R"({"schemaVersion":1,"content":"c","version":1,"updatedAt":1})",
      R"({"label":"l","content":"c","version":1,"updatedAt":1})",
      R"({"label":"l","schemaVersion":1,"version":1,"updatedAt":1})",
      R"({"label":"l","schemaVersion":1,"content":"c","updatedAt":1})",
      R"({"label":"l","schemaVersion":1,"content":"c","version":1})",
      R"({"label":"l","schemaVersion":1,"content":"c","version":1.5,"updatedAt":1})",
      R"({"label":"l","schemaVersion":1,"content":null,"version":1,"updatedAt":1})",
  };
  for (const char* text : failing) {
    EXPECT_THROW(MemoryBlockRecord::fromJson(json::parse(text)), json::JsonError) << text;
  }
}

TEST_F(MemoryBlockSyncTest, ABlockWithAnUnbindableLabelIsSkippedAndTheRestArePushed) {
  a.blocks->edit("style", "s", 1000);
  a.blocks->edit("a|b", "x", 1100);
  a.blocks->edit("Goals", "g", 1200);
  EXPECT_EQ(a.engine(backend).push(), 2);
  EXPECT_TRUE(backend->table.find("style"));
  EXPECT_TRUE(backend->table.find("Goals"));  // upper case kept
  EXPECT_FALSE(backend->table.find("a|b"));
  EXPECT_TRUE(a.hasLine("[MemorySync] push skip invalidLabel label=a|b"));
  EXPECT_TRUE(a.hasLine("[MemorySync] push done total=2"));
  // The cursor ends on the last block sent, at 1200, which is past the refused one at 1100. The
  // later edit at 1300 is then the single block left to push.
  EXPECT_EQ(a.state->pushedId(), "Goals");
  // The next pass is not stuck on it either.
  a.blocks->edit("style", "s2", 1300);
  EXPECT_EQ(a.engine(backend).push(), 1);
}

TEST_F(MemoryBlockSyncTest, BatchesOfTwentyAndBlocksReceivedAreNeverOfferedBack) {
  // Times run from 1000 to 1044, so each block has its own place in the push order. 45 blocks make
  // batches of 20, 20 and 5, and the push cursor is saved once per batch, hence three writes.
  for (int i = 0; i < 45; ++i) a.blocks->edit("block" + std::to_string(100 + i), "c", 1000 + i);
  EXPECT_EQ(a.engine(backend).sync(), (SyncResult{45, 0}));
  EXPECT_THAT(backend->pushSizes, ElementsAre(20, 20, 5));
  EXPECT_EQ(a.state->pushedWrites, 3);

  EXPECT_EQ(b.engine(backend).sync(), (SyncResult{0, 45}));
  // Forgets the first device's three batches, so an entry appearing now could only come from the
  // second device offering back what it received.
  backend->pushSizes.clear();
  EXPECT_EQ(b.engine(backend).sync(), (SyncResult{0, 0}));
  EXPECT_TRUE(backend->pushSizes.empty());
  EXPECT_TRUE(b.hasLine("[MemorySync] sync() done pushed=0 pulled=45"));
}

TEST_F(MemoryBlockSyncTest, PullPagesByTimeAndLabelAndAppliesLastWriterWins) {
  // Three blocks share the time 2000 and the page limit below is 2, so a page must end among them.
  // A cursor holding only the time could not say which of the three were already read.
  for (const char* label : {"a", "b", "c"}) a.blocks->edit(label, std::string("v-") + label, 2000);
  a.blocks->edit("d", "v-d", 2500);
  a.engine(backend).push();
  b.blocks->edit("b", "mine", 2000);  // tie: kept
  b.blocks->edit("d", "newer", 3000);

  // Two of four rows are applied: "a" and "c". "b" ties at 2000 and "d" is older than the local
  // 3000, yet the cursor still moves past both, to 2500 and "d".
  EXPECT_EQ(b.engine(backend, 2).pull(), 2);
  EXPECT_EQ(b.blocks->block("a")->record.content, "v-a");
  EXPECT_EQ(b.blocks->block("b")->record.content, "mine");
  EXPECT_EQ(b.blocks->block("c")->record.content, "v-c");
  EXPECT_EQ(b.blocks->block("d")->record.content, "newer");
  EXPECT_TRUE(b.hasLine("[MemorySync] pull LWW skip label=b local=2000 remote=2000"));
  EXPECT_TRUE(b.hasLine("[MemorySync] pull done applied=2 hwm=2500"));
  EXPECT_EQ(b.state->hwmId(), "d");
}

TEST_F(MemoryBlockSyncTest, ARowAtTheCursorsMillisecondIsNotLostWithoutALabel) {
  a.blocks->edit("x", "1", 5000);
  a.engine(backend).push();
  // With no label, the cursor cannot tell which rows of millisecond 5000 were seen, so the pull
  // has to include that millisecond again.
  b.state->setHwm(5000);  // a time cursor without a label
  EXPECT_EQ(b.engine(backend).pull(), 1);
  EXPECT_EQ(b.blocks->block("x")->record.content, "1");
}

// The pull follows the server's order: a block stamped by a slow clock that reaches the server
// after the pull passed a fast clock's block is still pulled, and so are blocks that commit a
// little out of order behind the cursor.
TEST_F(MemoryBlockSyncTest, ABlockStoredAfterTheCursorPassedAFasterClocksBlockIsStillPulled) {
  std::int64_t server = 1'800'000'000'000;
  // The clock reads `server` by reference, so each later addition moves the time the backend
  // stamps.
  backend->table.setServerClock([&] { return server; });
  Device c;
  c.blocks->edit("fast", "from an hour ahead", server + 3'600'000);
  c.engine(backend).push();
  server += 1000;
  EXPECT_EQ(b.engine(backend).pull(), 1);
  // By its writer's clock this block is almost an hour older than "fast", which was already
  // pulled. A cursor following writers' times would pass over it.
  a.blocks->edit("slow", "stamped before it", server - 500);
  a.engine(backend).push();
  server += 1000;
  EXPECT_EQ(b.engine(backend).pull(), 1);
  ASSERT_TRUE(b.blocks->block("slow"));
  EXPECT_EQ(b.blocks->block("slow")->record.content, "stamped before it");

  // A write the server stamped before the newest one b has seen, committed only after b's pull.
  auto late = MemoryBlockEnvelope::seal({"late", 1, "committed late", 1, 0}, "user-1", server, false,
                                        1, CryptoBox(keyOf(1)));
  // `server` is 2000 past the start here, so this stamp equals the start and lies one second
  // behind that of "slow".
  late.serverChangedAt = server - 2000;
  backend->table.put(late);
  EXPECT_EQ(b.engine(backend).pull(), 1);
  EXPECT_EQ(b.blocks->block("late")->record.content, "committed late");
  EXPECT_EQ(b.engine(backend).pull(), 0);  // read again behind the cursor, applied once
}

TEST_F(MemoryBlockSyncTest, UndecryptableBlocksAndForgedTombstonesAreSkippedWithoutRetry) {
  b.blocks->edit("kept", "local", 1000);
  const CryptoBox ours(keyOf(1));
  auto otherUser = MemoryBlockEnvelope::seal({"Notes", 1, "x", 1, 2}, "user-2", 2000, false, 1, ours);
  // Now the owner field matches the account, so the pull gets as far as decryption and fails
  // there, because "user-2" is still bound in the seal.
  otherUser.userId = "user-1";  // filed under our account, sealed for another
  backend->table.put(otherUser);
  // At 3000 this tombstone is newer than the local edit at 1000 and would win by time. It must
  // fail authentication first, or anyone without the key could delete blocks.
  backend->table.put(
      MemoryBlockEnvelope::seal({"kept", 1, "", 1, 3}, "user-1", 3000, true, 1, CryptoBox(keyOf(9))));
  // Sealed by us under a label other than the one it is filed under.
  auto moved = MemoryBlockEnvelope::seal({"elsewhere", 1, "y", 1, 4}, "user-1", 4000, false, 2, ours);
  moved.label = "moved";
  backend->table.put(moved);

  EXPECT_EQ(b.engine(backend).pull(), 0);
  EXPECT_EQ(b.blocks->block("kept")->record.content, "local");
  EXPECT_FALSE(b.blocks->block("kept")->deleted);
  EXPECT_FALSE(b.blocks->block("Notes"));
  EXPECT_FALSE(b.blocks->block("moved"));
  EXPECT_FALSE(b.blocks->block("elsewhere"));
  // `recoverable` follows the key version: "Notes" carries version 1, the same as the engine, so
  // another key version would not help. "moved" carries version 2 and is reported as recoverable.
  EXPECT_TRUE(b.hasLine("[MemorySync] pull decrypt FAIL label=Notes keyVersion=1 ours=1 "
                        "recoverable=false SKIPPING"));
  EXPECT_TRUE(b.hasLine("[MemorySync] pull decrypt FAIL label=moved keyVersion=2 ours=1 "
                        "recoverable=true SKIPPING"));
  for (const auto& line : b.lines) EXPECT_THAT(line, ::testing::Not(HasSubstr("retry")));
  // The callback reports in pull order, by times 2000, 3000 and 4000, and includes the forged
  // tombstone.
  EXPECT_THAT(b.undecryptable, ElementsAre(std::make_pair(std::string("Notes"), false),
                                           std::make_pair(std::string("kept"), false),
                                           std::make_pair(std::string("moved"), true)));
}

TEST_F(MemoryBlockSyncTest, ABlockNamingAnotherOwnerIsRefusedEvenUnderOurKey) {
  const CryptoBox ours(keyOf(1));
  // Nothing is altered after sealing, so this envelope would open under the shared key. Only the
  // comparison of its owner with the account keeps it out.
  backend->table.put(MemoryBlockEnvelope::seal({"Notes", 1, "theirs", 1, 2}, "user-2", 2000, false, 1, ours));
  EXPECT_EQ(b.engine(backend).pull(), 0);
  EXPECT_FALSE(b.blocks->block("Notes"));
  EXPECT_TRUE(b.hasLine("[MemorySync] pull REJECT other owner label=Notes userId=user-2"));
}

TEST_F(MemoryBlockSyncTest, AnAuthenticNewerTombstoneEmptiesTheBlock) {
  b.blocks->edit("old", "text", 1000);
  a.blocks->edit("old", "text", 1000);
  // Removed before the first push, so the other device receives a single tombstone, and at 2000 it
  // beats the local edit at 1000.
  a.blocks->remove("old", 2000);
  a.engine(backend).push();
  EXPECT_EQ(b.engine(backend).pull(), 1);
  // The block stays in the store as a deleted entry with empty content and the tombstone's time,
  // instead of vanishing.
  EXPECT_TRUE(b.blocks->block("old")->deleted);
  EXPECT_EQ(b.blocks->block("old")->record.content, "");
  EXPECT_EQ(b.blocks->block("old")->updatedAtMs, 2000);
}

TEST_F(MemoryBlockSyncTest, ResetClearsBothCursorsAndTheirLabels) {
  a.state->setPushed(10, "p");
  a.state->setHwm(20, "h");
  a.engine(backend).resetCursors();
  EXPECT_EQ(a.state->pushed(), 0);
  EXPECT_EQ(a.state->pushedId(), std::nullopt);
  EXPECT_EQ(a.state->hwm(), 0);
  EXPECT_EQ(a.state->hwmId(), std::nullopt);
  // Exactly two lines are expected: one from building the engine and one from the reset. The
  // fingerprint is matched only up to its name, so its value is left open.
  EXPECT_THAT(a.lines, ElementsAre(HasSubstr("[MemorySync] init userId=user-1 keyVersion=1 keyFingerprint="),
                                   "[MemorySync] resetCursors"));
}

}  // namespace
}  // namespace vantorel::sync_core
