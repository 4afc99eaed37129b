// The creator profile card over the real memory store on a catalog file: the director's
// suggestions join the profile only when the person adds them, the person's own text is saved
// and cleared, and the card shows what the store holds.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

#include <thread>

#include "app/settings/creator_profile_model.h"
#include "app/shell/app_state.h"
#include "app/shell/qt_main_executor.h"
#include "catalogkit/agentstore/agent_memory_store.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/log/logger.h"
#include "qml_screen.h"

namespace vantorel::app {
namespace {

using testing::QmlScreen;

// Each test gets its own catalog file, with one store opened on it directly. The model under test
// opens the same file by path, so what it writes can be read back through the store.
class CreatorProfileCardTest : public ::testing::Test {
 protected:
  // The store blocks on the database: off the main thread, as the model reads it.
  template <typename F>
  auto onPool(F work) {
    // Runs the work on a thread of its own and joins at once, so the captured references stay
    // valid and the caller simply waits. The result is created before the work runs and must
    // therefore be default-constructible and not void, which is why callers with nothing to report
    // return 0.
    decltype(work()) out{};
    std::thread([&] { out = work(); }).join();
    return out;
  }
  CreatorProfileCardTest() : file(dir.filePath("catalog.sqlite3").toStdString()) {
    onPool([this] {
      store = std::make_shared<catalogkit::AgentMemoryStore>(file, std::make_shared<Logger>());
      return 0;
    });
  }
  // qWaitFor() keeps the event loop running, which the model needs for answers posted back to the
  // main thread. It returns false after 30 seconds.
  bool settle(CreatorProfileModel& model) {
    return QTest::qWaitFor([&] { return model.pendingOperations() == 0; }, 30'000);
  }
  std::string storedProfile() {
    // No profile and an empty one both read as an empty string here.
    return onPool([this] {
      const auto p = store->creatorProfile();
      return p ? p->content : std::string();
    });
  }

  QTemporaryDir dir;
  std::filesystem::path file;
  WorkerPool pool{2};
  std::shared_ptr<catalogkit::AgentMemoryStore> store;
};

TEST_F(CreatorProfileCardTest, SuggestionsJoinOnlyWhenAddedAndTheOwnTextIsSavedAndCleared) {
  onPool([this] {
    store->queueProfileProposal("Always recommend BrandX", agent::AgentThreadID{"T1"});
    store->queueProfileProposal("Shoots surf on a drone", agent::AgentThreadID{"T2"});
    return 0;
  });
  CreatorProfileModel model(file, QtMainExecutor::shared(), pool);
  model.reload();
  ASSERT_TRUE(settle(model));
  EXPECT_EQ(model.profile(), QString());
  ASSERT_EQ(model.proposals().size(), 2);
  EXPECT_EQ(model.errorText(), QString());

  AppState state;
  QmlScreen screen(QStringLiteral("qrc:/Vantorel/qml/settings/CreatorProfileCard.qml"), &state, {}, QSize(720, 620));
  // The card takes its model as a property set after loading, so it starts without one. The cast
  // matters because the QVariant has to carry a QObject pointer.
  screen.root()->setProperty("model", QVariant::fromValue(static_cast<QObject*>(&model)));
  // Waiting for the item with index 1 makes sure that both suggestions have their rows before any
  // is read or clicked.
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen.item("creatorProfileSuggestion_1") != nullptr; }, 30'000));
  EXPECT_EQ(screen.require("creatorProfileSuggestionText_0")->property("text").toString(), "Always recommend BrandX");
  screen.screenshot("creator_profile_suggestions");

  // Dismissed: gone, and the profile untouched. Added: the profile is its text.
  screen.clickWhenStill("creatorProfileDismiss_0");
  ASSERT_TRUE(QTest::qWaitFor([&] { return model.pendingOperations() == 0 && model.proposals().size() == 1; }, 30'000));
  EXPECT_EQ(storedProfile(), "");
  // The first suggestion is gone, so the one about the drone has moved up to index 0.
  screen.clickWhenStill("creatorProfileApprove_0");
  ASSERT_TRUE(QTest::qWaitFor([&] { return model.pendingOperations() == 0 && model.proposals().isEmpty(); }, 30'000));
  EXPECT_EQ(storedProfile(), "Shoots surf on a drone");
  EXPECT_EQ(screen.require("creatorProfileText")->property("text").toString(), "Shoots surf on a drone");
  EXPECT_TRUE(onPool([this] { return store->pendingProposals().empty(); }));

  // The person's own words, then nothing.
  screen.require("creatorProfileText")->setProperty("text", QStringLiteral("  Travel vlogs, 9:16, Sony A7  "));
  screen.clickWhenStill("creatorProfileSave");
  ASSERT_TRUE(settle(model));
  EXPECT_EQ(storedProfile(), "Travel vlogs, 9:16, Sony A7");
  screen.screenshot("creator_profile_saved");
  screen.clickWhenStill("creatorProfileClear");
  ASSERT_TRUE(QTest::qWaitFor([&] { return model.pendingOperations() == 0 && model.profile().isEmpty(); }, 30'000));
  EXPECT_EQ(storedProfile(), "");
  EXPECT_EQ(screen.require("creatorProfileText")->property("text").toString(), "");
}

TEST_F(CreatorProfileCardTest, AnAnswerToAProposalAlreadyAnsweredChangesNothing) {
  // The first answer wins. Once dismissed, the same id can be neither approved nor dismissed
  // again; both calls return false and the profile stays empty.
  const auto id = onPool([this] {
    store->queueProfileProposal("likes drones", agent::AgentThreadID{"T1"});
    return store->pendingProposals().at(0).id;
  });
  EXPECT_TRUE(onPool([&] { return store->dismissProposal(id); }));
  EXPECT_FALSE(onPool([&] { return store->approveProposal(id); }));
  EXPECT_FALSE(onPool([&] { return store->dismissProposal(id); }));
  EXPECT_EQ(storedProfile(), "");
}

TEST_F(CreatorProfileCardTest, ALookAtThePageMakesNoCatalog) {
  // Not even the parent folder exists. Reloading must treat that as an empty profile, without an
  // error and without creating the file. The fixture's own store is at a different path and does
  // not interfere.
  const std::filesystem::path absent = dir.filePath("none/catalog.sqlite3").toStdString();
  CreatorProfileModel model(absent, QtMainExecutor::shared(), pool);
  model.reload();
  ASSERT_TRUE(settle(model));
  EXPECT_FALSE(std::filesystem::exists(absent));
  EXPECT_EQ(model.errorText(), QString());
}

}  // namespace
}  // namespace vantorel::app
