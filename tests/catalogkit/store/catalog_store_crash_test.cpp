#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "catalogkit/store/catalog_store.h"
#include "catalogkit/store/clip_fixtures.h"

namespace vantorel::catalogkit {
namespace {

using namespace testing;

VideoAsset numberedClip(int i) {
  VideoAsset clip = makeClip("/footage/clip-" + std::to_string(i) + ".mov", "clip " + std::to_string(i));
  clip.insights.scenes.clear();
  for (int s = 0; s < 8; ++s) {
    clip.insights.scenes.push_back(
        Scene{s * 2.0, s * 2.0 + 2, "scene " + std::to_string(s), "d", std::vector<float>(64, 0.5f), {}});
  }
  clip.insights.embedding.assign(256, 0.25f);
  return clip;
}

// A child writing clips one transaction after another is killed with SIGKILL at a random
// moment; the file must open, pass integrity_check and hold every clip whose upsert returned.
TEST(CatalogStoreCrashTest, SigkillMidRunKeepsEveryCommittedClipAndAConsistentFile) {
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  const int killAfter = std::uniform_int_distribution<int>(20, 120)(random);

  TempFolder tmp;
  const auto file = tmp.file("catalog.sqlite3");
  { CatalogStore create(file); }  // the schema exists before the child starts

  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeFds[0]);
    try {
      CatalogStore store(file);
      for (int i = 0;; ++i) {
        store.upsert(numberedClip(i));
        // Reported only once the upsert (and so its COMMIT) has returned.
        if (write(pipeFds[1], &i, sizeof i) != sizeof i) _exit(3);
      }
    } catch (...) {
      _exit(2);
    }
  }
  close(pipeFds[1]);
  int lastCommitted = -1;
  for (int received = 0; received < killAfter; ++received) {
    int i = 0;
    ASSERT_EQ(read(pipeFds[0], &i, sizeof i), static_cast<ssize_t>(sizeof i)) << "child ended early";
    lastCommitted = i;
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // The child may have run ahead of our reading: every commit it reported before it died is
  // still in the pipe, and each of those must have survived.
  for (int i = 0; read(pipeFds[0], &i, sizeof i) == static_cast<ssize_t>(sizeof i);) lastCommitted = i;
  close(pipeFds[0]);

  CatalogStore reopened(file);  // opening also rolls back a hot journal
  RawConnection db(file);
  EXPECT_EQ(db.rows("PRAGMA integrity_check;"), (std::vector<std::vector<std::string>>{{"ok"}}));
  EXPECT_EQ(db.rows("PRAGMA foreign_key_check;").size(), 0u);
  for (int i = 0; i <= lastCommitted; ++i) {
    const auto clip = reopened.assetForFilePath("/footage/clip-" + std::to_string(i) + ".mov");
    ASSERT_TRUE(clip) << "committed clip " << i << " is missing";
    EXPECT_EQ(reopened.sectionsForVideoID(clip->id()).size(), 8u) << i;
    EXPECT_EQ(clip->insights.embedding.size(), 256u);
  }
  // At most the one upsert in flight may have committed unreported, and never half of one.
  const int rows = std::stoi(db.scalar("SELECT COUNT(*) FROM videos;"));
  EXPECT_GE(rows, lastCommitted + 1);
  EXPECT_LE(rows, lastCommitted + 2);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM video_sections;"), std::to_string(rows * 8));
}

}  // namespace
}  // namespace vantorel::catalogkit
