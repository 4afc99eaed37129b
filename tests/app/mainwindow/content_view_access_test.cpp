// The source folder's bookmark and access across launches, the folder chooser's answers, the
// run's access check, and the reports of each, on real folders.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "app/mainwindow/content_view.h"
#include "app/mainwindow/source_folder_access.h"
#include "app/shell/app_state.h"
#include "main_window_fixture.h"
#include "player/wait_for.h"
#include "run_fakes.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using Response = ContentView::PanelResponse;
using testing::waitFor;

struct AccessWindow {
  std::shared_ptr<testing::RecordingCrashReporter> reporter = std::make_shared<testing::RecordingCrashReporter>();
  std::shared_ptr<testing::ScriptedRuns> runs = std::make_shared<testing::ScriptedRuns>();
  std::set<fs::path> refused;  // folders whose access is refused
  std::unique_ptr<testing::MainWindow> window;
  fs::path root;

  AccessWindow() {
    window = std::make_unique<testing::MainWindow>(false, false, testing::MainWindow::Count{},
                                                   [this](ContentView::Environment& e) {
                                                     e.runs = runs;
                                                     e.crashReporter = [this] { return reporter; };
                                                     e.startAccessing = [this](const fs::path& folder) {
                                                       return !refused.count(folder) &&
                                                              startAccessingSourceFolder(folder);
                                                     };
                                                   });
    root = fs::path(window->home.path().toStdString());
  }
  ContentView& view() { return *window->view; }
  fs::path folder(const std::string& name) {
    const fs::path p = root / name;
    fs::create_directories(p);
    return p;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& m : reporter->messages) out.push_back(m.text);
    return out;
  }
};

TEST(ContentViewAccess, AChosenFolderIsRestoredWithItsAccessByTheNextWindow) {
  AccessWindow w;
  const fs::path footage = w.folder("Holiday Footage");
  w.view().handleFolderChoice(Response::ok, footage);
  EXPECT_EQ(w.view().selectedFolder(), footage);
  EXPECT_EQ(w.view().selectedFolderPath(), QString::fromStdString(footage.string()));
  EXPECT_EQ(w.view().activeSecurityScopedURL(), footage);
  const std::optional<QByteArray> stored = w.view().lastSourceBookmarkData();
  ASSERT_TRUE(stored);

  std::unique_ptr<ContentView> next = w.window->makeView();
  EXPECT_FALSE(next->selectedFolder());
  next->restoreSecurityScope();
  EXPECT_EQ(next->selectedFolder(), footage);
  EXPECT_EQ(next->activeSecurityScopedURL(), footage);
  EXPECT_EQ(next->lastSourceBookmarkData(), stored);  // not stale: not rewritten
  // A second restore while access is held does nothing; a chosen folder is kept.
  next->restoreSecurityScope();
  std::unique_ptr<ContentView> third = w.window->makeView();
  const fs::path other = w.folder("Other");
  third->setSelectedFolder(other);
  third->restoreSecurityScope();
  EXPECT_EQ(third->selectedFolder(), other);
  EXPECT_EQ(third->activeSecurityScopedURL(), footage);
  ASSERT_EQ(w.reporter->messages.size(), 1u);  // only the choice's scope report
}

TEST(ContentViewAccess, AnotherFolderAtTheSamePathRewritesTheBookmarkAndAGoneOneGivesNoAccess) {
  AccessWindow w;
  const fs::path footage = w.folder("Footage");
  w.view().handleFolderChoice(Response::ok, footage);
  const QByteArray first = *w.view().lastSourceBookmarkData();

  // The folder is replaced: same path, a new inode.
  fs::rename(footage, w.root / "Footage.old");
  w.folder("Footage");
  std::unique_ptr<ContentView> next = w.window->makeView();
  next->restoreSecurityScope();
  EXPECT_EQ(next->activeSecurityScopedURL(), footage);
  const std::optional<QByteArray> rewritten = next->lastSourceBookmarkData();
  ASSERT_TRUE(rewritten);
  EXPECT_NE(*rewritten, first);
  EXPECT_EQ(resolveSourceBookmark(*rewritten).folder, footage);
  EXPECT_FALSE(resolveSourceBookmark(*rewritten).stale);

  // The folder is removed: no access, no report, the bookmark kept.
  fs::remove_all(footage);
  const std::size_t reports = w.reporter->messages.size();
  std::unique_ptr<ContentView> gone = w.window->makeView();
  gone->restoreSecurityScope();
  EXPECT_FALSE(gone->activeSecurityScopedURL());
  EXPECT_FALSE(gone->selectedFolder());
  EXPECT_EQ(gone->lastSourceBookmarkData(), rewritten);
  EXPECT_EQ(w.reporter->messages.size(), reports);
}

TEST(ContentViewAccess, ARefusedFolderEndsTheRunWithTheTwoTextsAndNoTask) {
  AccessWindow w;
  const fs::path footage = w.folder("Footage");
  w.refused.insert(footage);
  w.view().setSelectedFolder(footage);
  w.view().startScan();
  ASSERT_TRUE(waitFor([&] { return !w.view().processingTask(); }));
  AppState& s = w.window->state;
  EXPECT_EQ(s.scanStatus(), "Source folder access lost");
  EXPECT_EQ(s.errorMessage(),
            "Couldn't access the source folder. Click Browse to re-select it and restore permission.");
  EXPECT_FALSE(w.view().activeSecurityScopedURL());  // refused access is not recorded
  EXPECT_FALSE(w.view().processingControl());
  EXPECT_FALSE(s.isScanning());
  EXPECT_EQ(w.runs->releases, 0);
  ASSERT_EQ(w.reporter->messages.size(), 1u);
  EXPECT_EQ(w.reporter->messages[0].scope.level, "error");
  EXPECT_NE(w.reporter->messages[0].text.find("accessGranted=false"), std::string::npos);

  // Restore at launch refused: a warning, nothing held.
  std::unique_ptr<ContentView> next = w.window->makeView();
  next->restoreSecurityScope();
  EXPECT_FALSE(next->activeSecurityScopedURL());
  ASSERT_EQ(w.reporter->messages.size(), 2u);
  EXPECT_EQ(w.reporter->messages[1].scope.level, "warning");
  EXPECT_EQ(w.reporter->messages[1].text, "[SecurityScope] restore startAccessing FAILED for <path>");
}

TEST(ContentViewAccess, ARunOnTheFolderAlreadyHeldStartsNoNewAccess) {
  AccessWindow w;
  const fs::path footage = w.folder("Footage");
  w.view().handleFolderChoice(Response::ok, footage);
  const std::size_t reports = w.reporter->messages.size();
  w.view().startScan();
  ASSERT_TRUE(waitFor([&] { return !w.view().processingTask(); }));
  EXPECT_EQ(w.runs->releases, 1);  // the run went past the access check
  EXPECT_EQ(w.reporter->messages.size(), reports);
}

// Each row: the card's path before a cancelled chooser, and the selected folder after it.
TEST(ContentViewAccess, ACancelledChooserRestoresTheSelectionFromTheCardsPath) {
  struct Row {
    const char* name;
    bool chosenBefore;
    bool clearedBefore;  // "Analyze Folder" cleared the selection
    bool selectedAfter;
  };
  const std::vector<Row> rows = {
      {"nothing chosen yet", false, false, false},
      {"selection cleared, path kept", true, true, true},
      {"selection kept", true, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AccessWindow w;
    const fs::path footage = w.folder("Footage");
    if (row.chosenBefore) w.view().handleFolderChoice(Response::ok, footage);
    const auto held = w.view().activeSecurityScopedURL();
    const auto bookmark = w.view().lastSourceBookmarkData();
    if (row.clearedBefore) {
      w.view().setSelectedFolder(std::nullopt);
      EXPECT_FALSE(w.view().selectedFolderPath().isEmpty());  // the card keeps showing it
      // An accepted panel without a folder changes nothing.
      w.view().handleFolderChoice(Response::ok, std::nullopt);
      EXPECT_FALSE(w.view().selectedFolder());
    }
    w.view().handleFolderChoice(Response::cancel, std::nullopt);
    EXPECT_EQ(w.view().selectedFolder().has_value(), row.selectedAfter);
    if (row.selectedAfter) {
      EXPECT_EQ(*w.view().selectedFolder(), footage);
    }
    EXPECT_EQ(w.view().activeSecurityScopedURL(), held);
    EXPECT_EQ(w.view().lastSourceBookmarkData(), bookmark);
  }
}

TEST(ContentViewAccess, ReportsCarryTheirTextsAndLevelsWithoutPathsOrTheFolderName) {
  AccessWindow w;
  const fs::path footage = w.folder("Wedding of Anna");
  w.view().handleFolderChoice(Response::ok, footage);
  // A folder that cannot be bookmarked, while another is held: access to that one comes back.
  const fs::path missing = w.root / "Missing Trip.mov";
  w.view().persistSecurityScope(missing);
  EXPECT_EQ(w.view().activeSecurityScopedURL(), footage);
  // Paths outside the home folders and with spaces are left out all the same.
  const std::string longPath = "/srv/" + std::string(595, 'x') + "/Day one";
  w.view().persistSecurityScope(longPath);

  ASSERT_EQ(w.reporter->messages.size(), 3u);
  const auto& started = w.reporter->messages[0];
  EXPECT_EQ(started.text,
            "[SecurityScope] scope started for <folder>: accessGranted=true stale=false resolvedPath=<path>");
  EXPECT_EQ(started.scope.level, "info");
  const json::Value extra = started.scope.contexts.at("extra");
  EXPECT_EQ(extra.at("flow"), "persistSecurityScope");
  EXPECT_EQ(extra.at("stale"), false);

  const auto& failed = w.reporter->messages[1];
  EXPECT_EQ(failed.text, "[SecurityScope] bookmarkData creation FAILED for <path>");
  EXPECT_EQ(failed.scope.level, "error");
  EXPECT_EQ(failed.scope.contexts.at("extra").at("flow"), "persistSecurityScope");
  EXPECT_FALSE(failed.scope.contexts.at("extra").contains("stale"));

  EXPECT_EQ(w.reporter->messages[2].text, failed.text);

  for (const auto& m : w.reporter->messages) {
    const std::string all = m.text + m.scope.contexts.at("extra").dump();
    EXPECT_EQ(all.find("/home/"), std::string::npos) << all;
    EXPECT_EQ(all.find("Wedding"), std::string::npos) << all;
    EXPECT_EQ(all.find("Missing Trip"), std::string::npos) << all;
    EXPECT_EQ(all.find("/srv/"), std::string::npos) << all;
  }
}

// The access check itself, as the user the application runs as: root reads every folder, so a
// child dropped to an unprivileged user asks there.
bool accessibleAsUser(const fs::path& folder) {
  if (::geteuid() != 0) return startAccessingSourceFolder(folder);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(startAccessingSourceFolder(folder) ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "could not drop to an unprivileged user";
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(SourceFolderAccess, AFolderThatCannotBeReadOrSearchedGivesNoAccess) {
  QTemporaryDir dir;
  const fs::path base = dir.path().toStdString();
  fs::permissions(base, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  // The bits of the user who asks: the owner's, or the others' for the dropped child.
  const bool root = ::geteuid() == 0;
  const auto bits = [root](bool read, bool search) {
    fs::perms p = root ? fs::perms::owner_all : fs::perms::owner_write;
    if (read) p |= root ? fs::perms::others_read : fs::perms::owner_read;
    if (search) p |= root ? fs::perms::others_exec : fs::perms::owner_exec;
    return p;
  };
  struct Row {
    const char* name;
    bool read;
    bool search;
  };
  const std::vector<Row> rows = {
      {"readable", true, true},
      {"unreadable", false, true},
      {"not searchable", true, false},
  };
  for (const Row& row : rows) {
    const fs::path folder = base / row.name;
    fs::create_directories(folder);
    fs::permissions(folder, bits(row.read, row.search));
    EXPECT_EQ(accessibleAsUser(folder), row.read && row.search) << row.name;
  }
  EXPECT_FALSE(startAccessingSourceFolder(base / "absent"));
  for (const Row& row : rows) fs::permissions(base / row.name, fs::perms::owner_all);
}

}  // namespace
}  // namespace vantorel::app
