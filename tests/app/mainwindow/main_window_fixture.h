/*
 * Builds a main window for tests without real sign-in, sharing, proxy, chat or pipeline work
 * behind it. MainWindow owns the fakes, a temporary home folder and the defaults file, and hands
 * pointers to them to the ContentView through its Environment. Tests set values on the fakes,
 * whose signals or stored callbacks drive the window, and then read back what the fakes recorded.
 * Time and asynchronous work move only on request: runTimers fires captured timers, finishOldest
 * ends a sharing refresh, and settle drains posted work.
 */
#pragma once

#include <QPointer>

#include "app/collections/share_to_collection_sheet.h"
#include "app/collections/shared_with_me_view.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/mainwindow/content_view.h"
#include "app/pipeline/pipeline_service.h"
#include "app/proxy/proxy_folder_access.h"
#include "app/shell/app_state.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/cloud/api_client.h"
#include "catalogkit/pipeline/service_bundle.h"
#include "platform/concurrency/worker_pool.h"
#include "posted_work.h"

namespace vantorel::app::testing {

// The account, set by the test; every change notifies as the real one does.
class FakeAccount final : public MainWindowAccount {
 public:
  bool isSignedIn() const override { return signedIn_; }
  std::optional<QString> userId() const override { return userId_; }
  bool hasKey() const override { return key_; }
  std::shared_ptr<catalogkit::APIClient> apiClient() const override { return client_; }
  HostedBackend hostedBackend() const override { return {}; }

  // All three fields are set before either signal goes out, so a slot on accessChanged already
  // reads the new user id. Passing withKey as false gives an account that is signed in but has no
  // key.
  void signIn(const QString& id, bool withKey) {
    signedIn_ = true;
    key_ = withKey;
    userId_ = id;
    emit accessChanged();
    emit userIdChanged();
  }
  void signOut() {
    signedIn_ = false;
    key_ = false;
    userId_.reset();
    emit accessChanged();
    emit userIdChanged();
  }
  // Replaces the client without emitting a signal, so the new value is seen only when apiClient()
  // is next called.
  void setClient(bool present) {
    client_ = present ? std::make_shared<catalogkit::APIClient>("https://api.example.invalid", nullptr) : nullptr;
  }

 private:
  bool signedIn_ = false;
  bool key_ = false;
  std::optional<QString> userId_;
  std::shared_ptr<catalogkit::APIClient> client_;
};

// Collections whose refresh and auto-add pass wait until the test lets them end.
class DelayedSharing final : public MainWindowSharing {
 public:
  // Counts every call, including those answered with false through configureAnswer.
  bool configure() override {
    ++configures;
    return configureAnswer;
  }
  void refresh(std::function<void()> done) override { refreshes.push_back(std::move(done)); }
  void autoAddNewClips(std::function<void(Counts)> done) override { autoAdds.push_back(std::move(done)); }

  // Ends the oldest waiting refresh, then its auto-add pass with these counts.
  void finishOldest(Counts counts) {
    ASSERT_FALSE(refreshes.empty());
    // The callback is moved out and erased before it runs, because it may call refresh() again and
    // push into the same vector.
    auto refresh = std::move(refreshes.front());
    refreshes.erase(refreshes.begin());
    refresh();
    // The refresh callback has to request its auto-add pass before it returns; otherwise nothing
    // may be waiting here. A failed ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_FALSE(autoAdds.empty());
    // Takes the newest entry, since the refresh that just ended pushed its pass to the back.
    // Passes already waiting from elsewhere stay in place.
    auto autoAdd = std::move(autoAdds.back());
    autoAdds.pop_back();
    autoAdd(std::move(counts));
  }

  bool configureAnswer = true;
  int configures = 0;
  std::vector<std::function<void()>> refreshes;
  std::vector<std::function<void(Counts)>> autoAdds;
};

// Reports the folders the test put in the public list. Adding an origin folder succeeds without
// changing that list, and granted folders are ignored.
class FakeFolderAccess final : public ProxyFolderAccess {
 public:
  QStringList needsAccessFolders() const override { return folders; }
  bool addOriginFolder(const QString&) override { return true; }
  void noteGrantedFolders(const QStringList&) override {}
  QStringList folders;
};

class FakeProxy final : public MainWindowProxy {
 public:
  ProxyFolderAccess* folderAccess() override { return &access; }
  bool hasStoredAccount() const override { return stored; }
  void runProxyPass(bool force) override { passes.push_back(force); }
  FakeFolderAccess access;
  bool stored = false;
  // The force flag of each runProxyPass call, in call order, so the size is also the number of
  // passes.
  std::vector<bool> passes;
};

// Saved conversations held in memory, with the director's rules for deleting one.
class FakeSavedChats final : public SavedChats {
 public:
  const std::vector<ChatConversation>& threadSummaries() const override { return list; }
  std::optional<Uuid> currentConversationId() const override { return current; }
  bool showHistory() const override { return show; }
  void setShowHistory(bool s) override {
    show = s;
    emit changed();
  }
  int historyPage() const override { return page; }
  void setHistoryPage(int p) override {
    page = p;
    emit changed();
  }
  bool didLoadSearchHistory() const override { return didLoad; }
  void setDidLoadSearchHistory(bool loaded) override { didLoad = loaded; }
  QString lastActiveChatIDString() const override { return lastActive; }
  // Only counted: the list stays as it is and changed() is not emitted.
  void refreshThreadSummaries() override { ++refreshes; }
  void selectConversation(const ChatConversation& c, AppState&, const std::filesystem::path& previews) override {
    current = c.id;
    selected.push_back(c.title);
    previewsRoot = previews;
    emit changed();
  }
  void deleteConversation(const ChatConversation& c, std::function<void()> onCurrentDeleted) override {
    std::erase_if(list, [&](const ChatConversation& x) { return x.id == c.id; });
    // The selection is cleared before the callback runs, so the callback already sees no current
    // conversation. Deleting a conversation that is not current skips the callback.
    if (current == c.id) {
      current.reset();
      onCurrentDeleted();
    }
    // Rounds up to pages of six, with at least one page even for an empty list. With 7 chats and
    // page 1 showing, deleting one leaves 6, (6 + 5) / 6 gives 1 page, and page falls back to 0.
    const int pages = std::max(1, static_cast<int>((list.size() + 5) / 6));
    page = std::min(page, pages - 1);
    emit changed();
  }

  // Replaces the list with chats titled "Chat 1" up to the count, each with a fresh random id. The
  // current id and the page are left alone, and changed() is emitted once at the end.
  void fill(int count) {
    list.clear();
    for (int i = 0; i < count; ++i) {
      ChatConversation c;
      c.id = Uuid::random();
      c.title = "Chat " + std::to_string(i + 1);
      c.preview = "About clip " + std::to_string(i + 1);
      list.push_back(c);
    }
    emit changed();
  }

  std::vector<ChatConversation> list;
  std::optional<Uuid> current;
  bool show = false;
  int page = 0;
  bool didLoad = false;
  QString lastActive;
  int refreshes = 0;
  std::vector<std::string> selected;
  std::filesystem::path previewsRoot;
};

// A task queue that never runs: the window only configures the service.
class IdleQueue final : public PipelineService::TaskQueue {
 public:
  Future<catalogkit::QueueResult> start(std::shared_ptr<const catalogkit::VideoProcessingPipeline>,
                                        std::filesystem::path, catalogkit::VideoProcessingPipeline::Options,
                                        std::weak_ptr<catalogkit::PipelineProgressReporting>) override {
    // The future still completes, with a default result from the worker pool, so code waiting on
    // it is not left hanging.
    return WorkerPool::shared().submit([] { return catalogkit::QueueResult{}; });
  }
  void enqueue(const std::vector<std::filesystem::path>&, const std::filesystem::path&, const std::filesystem::path&) override {}
  void cancel() override {}
  Future<void> cancelAndWait() override {
    return WorkerPool::shared().submit([] {});
  }
};

// The main window's state over a user defaults file and catalog folder of its own, with the
// fakes above and the test's timers.
struct MainWindow {
  struct Timer {
    std::chrono::milliseconds delay;
    std::function<void()> action;
  };

  using Count = std::function<std::int64_t(const std::filesystem::path&)>;

  using Customize = std::function<void(ContentView::Environment&)>;

  // The "shared" page's states, one per visit, null once released.
  std::vector<QPointer<QObject>> sharedPages;
  // The share sheets made, one per payload, null once released.
  std::vector<QPointer<ShareToCollectionSheet>> shareSheets;

  // The order matters: the folder and defaults must exist before the service, and the service
  // before the view. The lambdas set up here and in makeView capture this, so the object must stay
  // at one address.
  explicit MainWindow(bool withSharing = true, bool withChats = true, Count count = {}, Customize customize = {})
      : withSharing_(withSharing), withChats_(withChats), count_(std::move(count)), customize_(std::move(customize)) {
    EXPECT_TRUE(home.isValid());
    folder = std::filesystem::path(home.path().toStdString()) / "Vantorel" / "VideoCatalog";
    std::filesystem::create_directories(folder);
    defaults = std::make_unique<UserDefaults>(home.filePath("Vantorel.json"));
    PipelineService::Environment pe;
    pe.queue = std::make_shared<IdleQueue>();
    pe.defaults = defaults.get();
    pe.unloadAllModels = [] {};
    // Records each configuration and whether a client came with it, then returns an empty bundle.
    pe.makeServices = [this](const catalogkit::CatalogConfiguration& c, std::shared_ptr<catalogkit::APIClient> client,
                             std::shared_ptr<catalogkit::JobStatusProviding>) {
      configured.push_back({c, client != nullptr});
      return catalogkit::ServiceBundle{};
    };
    service = std::make_unique<PipelineService>(std::move(pe));
    // Drops whatever was recorded while the service was being constructed, so that configured
    // starts with what the view causes.
    configured.clear();
    view = makeView();
    settle();
  }

  // Another window over the same defaults, catalog, state and fakes (as at the next launch).
  std::unique_ptr<ContentView> makeView() {
    ContentView::Environment e;
    e.state = &state;
    e.account = &account;
    e.service = service.get();
    e.hasPrewarmedSearchModels = false;
    e.proxy = &proxy;
    e.savedChats = withChats_ ? &chats : nullptr;
    e.defaults = defaults.get();
    e.databaseURL = folder / "catalog.sqlite3";
    e.countFullyProcessed = count_;
    if (withSharing_) {
      e.makeSharing = [this](CollectionsService&) -> std::unique_ptr<MainWindowSharing> {
        auto s = std::make_unique<DelayedSharing>();
        // Points at the sharing object of the window that asked last. That window owns it, so the
        // pointer is usable only while its owner lives.
        sharing = s.get();
        return s;
      };
    }
    // Timers are stored instead of started; their actions run only from runTimers.
    e.after = [this](std::chrono::milliseconds delay, QObject*, std::function<void()> action) {
      timers.push_back({delay, std::move(action)});
    };
    e.makeSharedPage = [this]() -> std::unique_ptr<QObject> {
      auto page = std::make_unique<SharedWithMeView>(SharedWithMeView::Services{});
      // A QPointer turns null when the page is destroyed, which lets a test check its release
      // while the window holds the ownership.
      sharedPages.emplace_back(page.get());
      return page;
    };
    e.makeShareSheet = [this](const ContentView::ShareSheetPayload& payload) -> std::unique_ptr<QObject> {
      std::optional<ShareToCollectionSheet::Folder> preset;
      if (payload.presetFolder) preset = ShareToCollectionSheet::Folder{payload.presetFolder->first, payload.presetFolder->second};
      auto sheet = std::make_unique<ShareToCollectionSheet>(payload.assets, folder / "Previews", std::move(preset));
      shareSheets.emplace_back(sheet.get());
      return sheet;
    };
    // Runs last, so a test can override any entry set above.
    if (customize_) customize_(e);
    return std::make_unique<ContentView>(std::move(e));
  }

  // Waits until the posted work and the worker pool's answers have run.
  void settle() { EXPECT_TRUE(drainPostedWork()) << "the worker pool's work did not end within 30 s"; }
  // Runs the timers that are due after `elapsed`, in order of their delays.
  void runTimers(std::chrono::milliseconds elapsed) {
    // Due timers are taken out before any action runs, because an action may schedule another and
    // so change the vector. Such a new timer keeps its full delay and waits for a later call.
    std::vector<Timer> due;
    for (auto it = timers.begin(); it != timers.end();) {
      if (it->delay <= elapsed) {
        due.push_back(std::move(*it));
        it = timers.erase(it);
      } else {
        it->delay -= elapsed;
        ++it;
      }
    }
    // The stable sort keeps timers with equal delays in the order they were scheduled.
    std::stable_sort(due.begin(), due.end(), [](const Timer& a, const Timer& b) { return a.delay < b.delay; });
    for (Timer& t : due) t.action();
  }

  struct Configured {
    catalogkit::CatalogConfiguration configuration;
    bool withClient = false;
  };

  // Members are destroyed in reverse order, so the view goes first, then the service, then the
  // fakes, state and defaults they point to. The temporary folder outlives them all; keep this
  // order when adding members.
  QTemporaryDir home;
  std::filesystem::path folder;
  std::unique_ptr<UserDefaults> defaults;
  AppState state;
  FakeAccount account;
  FakeProxy proxy;
  FakeSavedChats chats;
  DelayedSharing* sharing = nullptr;
  std::vector<Configured> configured;
  std::vector<Timer> timers;
  std::unique_ptr<PipelineService> service;
  std::unique_ptr<ContentView> view;

 private:
  bool withSharing_ = true;
  bool withChats_ = true;
  Count count_;
  Customize customize_;
};

}  // namespace vantorel::app::testing
