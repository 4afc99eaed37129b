#include "catalogkit/agentstore/agent_memory_store.h"

#include <gtest/gtest.h>

#include "catalogkit/store/store_test_support.h"

namespace vantorel::catalogkit {
namespace {

using agent::AgentThreadID;
using agent::MemoryBlockLabel;
using testing::CapturingLogger;
using testing::RawConnection;
using testing::TempFolder;

class AgentMemoryStoreTest : public ::testing::Test {
 protected:
  AgentMemoryStoreTest() : file_(tmp_.file("catalog.sqlite3")), store_(file_, logger_) {}
  TempFolder tmp_;
  std::filesystem::path file_;
  std::shared_ptr<CapturingLogger> logger_ = std::make_shared<CapturingLogger>();
  AgentMemoryStore store_;
  const AgentThreadID t_{"T"};
};

TEST_F(AgentMemoryStoreTest, BlocksVersionsAndLabels) {
  store_.write(MemoryBlockLabel::workingNotes, "one", t_);
  store_.write(MemoryBlockLabel::workingNotes, "two", t_);
  store_.write(MemoryBlockLabel::projectState, "state", t_);
  RawConnection(file_).exec(
      "INSERT INTO memory_blocks (thread_id, label, content, version, updated_at_ms, origin, deleted) VALUES "
      "('T', 'scratch', 'x', 1, 0, 'local', 0);");
  auto blocks = store_.threadBlocks(t_);
  ASSERT_EQ(blocks.size(), 2u) << "an unknown label is left out";
  EXPECT_EQ(blocks[0].label, MemoryBlockLabel::projectState);
  EXPECT_EQ(blocks[1].content, "two");
  EXPECT_EQ(blocks[1].version, 2);

  // A deleted block comes back at version + 1.
  RawConnection(file_).exec("UPDATE memory_blocks SET deleted = 1 WHERE label = 'working_notes';");
  EXPECT_EQ(store_.threadBlocks(t_).size(), 1u);
  store_.write(MemoryBlockLabel::workingNotes, "three", t_);
  EXPECT_EQ(store_.threadBlocks(t_)[1].version, 3);

  EXPECT_THROW(store_.write(MemoryBlockLabel::creatorProfile, "no", t_), std::invalid_argument);
  EXPECT_EQ(store_.creatorProfile(), std::nullopt);
  store_.writeCreatorProfile("shoots GoPro");
  EXPECT_EQ(store_.creatorProfile()->content, "shoots GoPro");
  EXPECT_EQ(store_.threadBlocks(AgentThreadID{""}).size(), 1u);
  store_.queueProfileProposal("likes drones", t_);
  const auto proposals = store_.pendingProposals();
  ASSERT_EQ(proposals.size(), 1u);
  EXPECT_EQ(proposals[0].threadId, "T");
  EXPECT_EQ(proposals[0].content, "likes drones");
}

TEST_F(AgentMemoryStoreTest, AFailingWriteKeepsTheOldBlock) {
  store_.write(MemoryBlockLabel::workingNotes, "kept", t_);
  RawConnection(file_).exec(
      "CREATE TRIGGER refuse BEFORE UPDATE ON memory_blocks BEGIN SELECT RAISE(ABORT, 'read-only'); END;");
  try {
    store_.write(MemoryBlockLabel::workingNotes, "lost", t_);
    FAIL() << "no error";
  } catch (const SQLiteError& e) {
    EXPECT_NE(std::string(e.what()).find("memory-block-upsert"), std::string::npos) << e.what();
  }
  const auto blocks = store_.threadBlocks(t_);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].content, "kept");
  EXPECT_EQ(blocks[0].version, 1);

  RawConnection(file_).exec("DROP TABLE memory_blocks;");
  EXPECT_TRUE(store_.threadBlocks(t_).empty());
  EXPECT_EQ(store_.creatorProfile(), std::nullopt);
  EXPECT_TRUE(logger_->contains("[AgentMemoryStore] threadBlocks failed: "));
  EXPECT_TRUE(logger_->contains("[AgentMemoryStore] creatorProfile failed: "));
}

}  // namespace
}  // namespace vantorel::catalogkit
