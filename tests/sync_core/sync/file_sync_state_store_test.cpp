/*
 * Checks how the sync cursors survive in a JSON file on disk: how they are written, decoded and
 * recovered when the file is damaged or a write is cut short. The tests go through the store's
 * setters and then judge the result twice, from the raw file text and from what the store, or a
 * second one on the same path, reads back. The fork test ends a child process in the middle of a
 * write to show what the parent finds afterwards.
 */
#include "sync_core/sync/file_sync_state_store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/foundation/json.h"
#include "media_fixtures.h"

namespace vantorel::sync_core {
namespace {

using State = FileSyncStateStore::State;

std::string contentOf(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The stream is a temporary, so it is flushed and closed at the end of the statement, before a
// store opens the path. Earlier content is truncated.
void writeFile(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

class FileSyncStateStoreTest : public ::testing::Test {
 protected:
  media::testing::TempDir dir;
  // Initialised from `dir`, so it must stay declared after it.
  std::filesystem::path file = dir.path() / "sync_state_user.json";
};

TEST_F(FileSyncStateStoreTest, NeverWrittenReadsTheDefaultAndTouchesNoFile) {
  FileSyncStateStore store(file);
  EXPECT_EQ(store.hwm(), 0);
  EXPECT_EQ(store.pushed(), 0);
  EXPECT_EQ(store.hwmId(), std::nullopt);
  EXPECT_EQ(store.pushedId(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(FileSyncStateStoreTest, WritesKeepTheOtherFieldsAndLeaveAbsentIdsOut) {
  FileSyncStateStore store(file);
  store.setHwm(1714564800123, "abc");
  store.setPushed(42);
  // Comparing parsed values keeps the test independent of key order. `setPushed(42)` gave no id,
  // so `pushedId` is missing rather than null.
  EXPECT_EQ(json::parse(contentOf(file)),
            json::parse(R"({"hwm":1714564800123,"pushed":42,"hwmId":"abc","pullOrder":"server"})"));
  store.setHwmId(std::nullopt);
  EXPECT_EQ(json::parse(contentOf(file)), json::parse(R"({"hwm":1714564800123,"pushed":42,"pullOrder":"server"})"));
  store.setPushed(-7, "p");
  store.setPushedId("q");
  // Moves the pull cursor alone: the push side keeps -7 and the id "q", which had replaced "p"
  // without touching the time.
  store.setHwm(5);
  // A second store on the file sees every write: nothing is cached.
  FileSyncStateStore other(file);
  EXPECT_EQ(other.read(), (State{5, -7, std::nullopt, "q"}));
  EXPECT_EQ(contentOf(file).find(' '), std::string::npos);  // compact
}

TEST_F(FileSyncStateStoreTest, DecodeTable) {
  // `std::nullopt` means the whole text is refused, even when one cursor could be read. 1e30 is a
  // number but does not fit a 64-bit integer.
  const std::pair<std::string, std::optional<State>> rows[] = {
      {R"({"hwm":1,"pushed":2,"pullOrder":"server"})", State{1, 2, std::nullopt, std::nullopt}},
      {R"({"hwm":1,"pushed":2,"hwmId":"h","pushedId":"p","x":[],"pullOrder":"server"})", State{1, 2, "h", "p"}},
      {R"({"hwm":1,"pushed":2,"hwmId":null,"pullOrder":"server"})", State{1, 2, std::nullopt, std::nullopt}},
      // A pull cursor from before pulls followed the server's order starts again; the push's stays.
      {R"({"hwm":4102444800000,"pushed":2,"hwmId":"h","pushedId":"p"})", State{0, 2, std::nullopt, "p"}},
      {R"({"hwm":1,"pushed":2,"hwmId":"h","pullOrder":"writer"})", State{0, 2, std::nullopt, std::nullopt}},
      {R"({"hwm":1})", std::nullopt},
      {R"({"pushed":2})", std::nullopt},
      {R"({"hwm":1.5,"pushed":2})", std::nullopt},
      {R"({"hwm":"1","pushed":2})", std::nullopt},
      {R"({"hwm":1,"pushed":2,"hwmId":3})", std::nullopt},
      {R"({"hwm":1e30,"pushed":2})", std::nullopt},
      {R"([1,2])", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
      {R"({"hwm":1,"pushed":2)", std::nullopt},
  };
  for (const auto& [text, expected] : rows) {
    EXPECT_EQ(FileSyncStateStore::decode(text), expected) << text;
  }
}

TEST_F(FileSyncStateStoreTest, AnUnreadableFileReadsAsDefaultAndIsReplacedAtTheNextWrite) {
  // Three kinds of damage: valid JSON without `pushed`, text that is not JSON, and 131072 opening
  // braces, which would nest very deeply in a parser.
  for (const std::string& bad : {std::string(R"({"hwm":9})"), std::string("garbage"),
                                std::string(1 << 17, '{')}) {
    writeFile(file, bad);
    FileSyncStateStore store(file);
    EXPECT_EQ(store.read(), State{});
    // The write starts from the default state, so the 9 in the first bad text does not come back:
    // `hwm` is 0 afterwards.
    store.setPushed(3);
    EXPECT_EQ(json::parse(contentOf(file)), json::parse(R"({"hwm":0,"pushed":3,"pullOrder":"server"})"));
  }
}

TEST_F(FileSyncStateStoreTest, AFailedWriteKeepsTheOldFile) {
  FileSyncStateStore store(file);
  store.setHwm(10, "a");
  const std::string before = contentOf(file);
  // Without write permission on the directory, no entry in it can be created or renamed, though
  // the existing file stays readable.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read |
                                               std::filesystem::perms::owner_exec);
  store.setHwm(11, "b");
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
  // Root is not held back by permission bits, so for root the second write may succeed and the old
  // content is not required.
  if (::geteuid() != 0) {
    EXPECT_EQ(contentOf(file), before);
  }
  EXPECT_EQ(FileSyncStateStore(file).read(), FileSyncStateStore::decode(contentOf(file)));
}

TEST_F(FileSyncStateStoreTest, ACrashBeforeTheRenameLeavesTheOldFileWhole) {
  FileSyncStateStore store(file);
  store.setHwm(10, "a");
  const std::string before = contentOf(file);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The hook is set after the fork, so the parent's copy stays unset. `_exit` skips destructors,
    // which keeps the child from deleting the temporary directory the parent still uses.
    FileSyncStateStore::setBeforeRenameHookForTesting([] { ::_exit(0); });
    FileSyncStateStore(file).setHwm(99, "crashed");
    ::_exit(1);  // the hook did not run
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // 0 shows that the child ended inside the hook; 1 would mean `setHwm` returned without reaching
  // it.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(contentOf(file), before);
  EXPECT_EQ(store.read(), (State{10, 0, "a", std::nullopt}));
  // The store carries on past the left-over temporary file.
  store.setPushed(4);
  EXPECT_EQ(store.read(), (State{10, 4, "a", std::nullopt}));
}

}  // namespace
}  // namespace vantorel::sync_core
