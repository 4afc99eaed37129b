// The window's handlers of window events and of state changes, and the sharing state.
#include "app/mainwindow/content_view.h"

#include <QPointer>

#include <cmath>
#include <memory>

#include "app/library/folder_tree.h"
#include "app/library/library_page.h"
#include "app/library/library_view_model.h"
#include "app/library/sidebar_model.h"
#include "app/shell/app_state.h"
#include "app/shell/user_defaults.h"
#include "platform/concurrency/main_executor.h"

namespace vantorel::app {

namespace {

bool isBlank(const QString& text) { return text.trimmed().isEmpty(); }

const FolderNode* findFolder(const FolderNode& node, const std::string& id) {
  if (node.id == id && !node.asset) return &node;
  for (const FolderNode& child : node.children) {
    if (const FolderNode* found = findFolder(child, id)) return found;
  }
  return nullptr;
}

}  // namespace

void ContentView::wireHandlers() {
  AppState& s = state();
  // The settings: one notice for any of the window's keys, whoever wrote it.
  connect(&environment_.defaults->notifier(), &UserDefaultsNotifier::changed, this, [this](const QString& key) {
    if (key.startsWith(QLatin1String("settings.")) || key == QLatin1String("lastSourceBookmark")) emit settingsChanged();
  });
  connect(&s, &AppState::isScanningChanged, this, &ContentView::onIsScanningChanged);
  connect(&s, &AppState::currentViewChanged, this, &ContentView::onCurrentViewChanged);
  connect(libraryViewModel_.get(), &LibraryViewModel::debouncedSearchQueryChanged, this,
          &ContentView::onSearchQuerySettled);
  // The catalog changed: the statistic is counted again (the newest count stays).
  connect(&s, &AppState::assetsChanged, this, &ContentView::refreshFullyProcessedCount);
  connect(environment_.account, &MainWindowAccount::accessChanged, this, &ContentView::accountChanged);
  connect(environment_.account, &MainWindowAccount::userIdChanged, this, [this] {
    const std::optional<QString> id = environment_.account->userId();
    if (id == lastUserId_) return;
    lastUserId_ = id;
    refreshSharingState();
  });
  // The sidebar's share item of a folder row opens the share sheet with that folder's clips.
  connect(libraryPage_->sidebar(), &SidebarModel::shareFolderRequested, this,
          [this](const QString& folderID) { shareFolder(folderID); });
  if (environment_.savedChats) {
    connect(environment_.savedChats, &SavedChats::changed, this, &ContentView::savedChatsChanged);
  }
}

// --- Window measurement and live resize

void ContentView::updateTitlebarHeight(double height) {
  const double h = std::max(0.0, height);
  if (std::abs(h - titlebarHeight_) <= 0.5) return;
  titlebarHeight_ = h;
  emit viewStateChanged();
}

void ContentView::setLiveResizing(bool resizing) {
  if (isLiveResizing_ == resizing) return;
  isLiveResizing_ = resizing;
  emit viewStateChanged();
}

void ContentView::windowAppeared(double height) {
  post([this, height] {
    if (windowHeight_ != height) {
      windowHeight_ = height;
      emit viewStateChanged();
    }
    recomputePageSize();
  });
}

void ContentView::windowResized(double height) {
  // The window system here reports no start or end of a live resize: a resize starts one, and
  // the first quiet period after the last resize ends it.
  setLiveResizing(true);
  const std::uint64_t generation = ++resizeGeneration_;
  post([this, height] {
    if (windowHeight_ != height) {
      windowHeight_ = height;
      emit viewStateChanged();
    }
    recomputePageSize();
  });
  after(kLiveResizeSettle, [this, generation] {
    if (generation != resizeGeneration_) return;
    setLiveResizing(false);
    post([this] { recomputePageSize(); });
  });
}

void ContentView::screenParametersChanged() {
  setLiveResizing(true);
  // Every change schedules its own reset.
  after(kScreenChangeFreeze, [this] {
    setLiveResizing(false);
    recomputePageSize();
  });
}

// --- State changes

void ContentView::onIsScanningChanged() {
  const bool scanning = state().isScanning();
  if (scanning == lastIsScanning_) return;
  lastIsScanning_ = scanning;
  if (scanning) return;
  // A run ended.
  if (!state().errorMessage() && !state().assets().empty()) state().setCurrentView(ViewType::descriptions);
  libraryPage_->rebuildFolderTree();
}

void ContentView::onSearchQuerySettled() {
  const QString query = libraryViewModel_->debouncedSearchQuery();
  if (query == lastSearchQuery_) return;
  lastSearchQuery_ = query;
  if (!isBlank(query) && state().currentView() != ViewType::descriptions) {
    state().setCurrentView(ViewType::descriptions);
  }
  libraryViewModel_->setCurrentPage(0);
}

void ContentView::onCurrentViewChanged() {
  const ViewType view = state().currentView();
  if (view == lastView_) return;
  lastView_ = view;
  // The section menu opens with every visit of the settings page and closes on leaving it.
  state().setShowSettingsSectionMenu(view == ViewType::settings);
  if (view != ViewType::search) return;
  if (!hasPrewarmedSearchModels_) {
    hasPrewarmedSearchModels_ = true;
    emit viewStateChanged();
  }
  loadSearchHistoryOnce();
}

void ContentView::loadSearchHistoryOnce() {
  SavedChats* chats = environment_.savedChats;
  if (!chats || chats->didLoadSearchHistory()) return;
  chats->refreshThreadSummaries();
  const std::vector<ChatConversation>& list = chats->threadSummaries();
  const ChatConversation* open = nullptr;
  if (const std::optional<Uuid> last = Uuid::fromString(chats->lastActiveChatIDString().toStdString())) {
    for (const ChatConversation& c : list) {
      if (c.id == *last) {
        open = &c;
        break;
      }
    }
  }
  if (!open && !list.empty()) open = &list.front();
  if (open) {
    const ChatConversation chosen = *open;
    chats->selectConversation(chosen, state(), previewsRoot());
  }
  chats->setDidLoadSearchHistory(true);
}

// --- Sharing

bool ContentView::canShareFolders() const {
  return environment_.account->isSignedIn() && environment_.account->hasKey();
}

QStringList ContentView::sharedFolderIDs() const {
  QStringList ids;
  for (const auto& [key, count] : sharedFolderCounts_) ids.push_back(QString::fromStdString(key));
  return ids;
}

void ContentView::accountChanged() {
  SidebarModel* sidebar = libraryPage_->sidebar();
  sidebar->setCanShare(canShareFolders());
  emit sharingChanged();
}

void ContentView::setSharing(std::map<std::string, std::int64_t> folders, std::int64_t library) {
  sharedFolderCounts_ = std::move(folders);
  libraryShareCount_ = library;
  SidebarModel* sidebar = libraryPage_->sidebar();
  sidebar->setSharedFolderIDs(sharedFolderIDs());
  sidebar->setWholeLibraryShared(wholeLibraryShared());
  emit sharingChanged();
}

void ContentView::refreshSharingState(std::function<void()> done) {
  // Only the newest refresh writes: an older one that ends later (a signed-in refresh still
  // waiting on the network after a sign-out) must not bring back marks that were cleared.
  const std::uint64_t generation = ++sharingGeneration_;
  auto finish = std::make_shared<std::function<void()>>(std::move(done));
  const auto clear = [this, generation, finish] {
    if (generation == sharingGeneration_) setSharing({}, 0);
    if (*finish) (*finish)();
  };
  if (!canShareFolders() || !sharing_ || !sharing_->configure()) {
    clear();
    return;
  }
  QPointer<ContentView> weak(this);
  sharing_->refresh([weak, generation, finish] {
    if (!weak || !weak->sharing_) return;
    weak->sharing_->autoAddNewClips([weak, generation, finish](MainWindowSharing::Counts counts) {
      if (!weak) return;
      if (generation == weak->sharingGeneration_) weak->setSharing(std::move(counts.folders), counts.library);
      if (*finish) (*finish)();
    });
  });
}

void ContentView::shareFolder(const FolderNode& folder) {
  std::vector<catalogkit::VideoAsset> clips;
  for (const catalogkit::VideoAsset& clip : state().assets()) {
    if (folderContainsPath(folder.id, libraryFolderPath(clip))) clips.push_back(clip);
  }
  if (clips.empty()) return;
  presentShareSheet(ShareSheetPayload{Uuid::random(), std::move(clips), std::make_pair(folder.id, folder.title)});
}

void ContentView::openShareSheet(const QStringList& assetIds, const QString& folderID, const QString& folderTitle) {
  std::vector<catalogkit::VideoAsset> clips;
  for (const QString& text : assetIds) {
    const auto id = Uuid::fromString(text.toStdString());
    if (!id) continue;
    for (const catalogkit::VideoAsset& clip : state().assets()) {
      if (clip.id() == *id) {
        clips.push_back(clip);
        break;
      }
    }
  }
  if (clips.empty()) return;
  std::optional<std::pair<std::string, std::string>> preset;
  if (!folderID.isEmpty()) preset = std::make_pair(folderID.toStdString(), folderTitle.toStdString());
  presentShareSheet(ShareSheetPayload{Uuid::random(), std::move(clips), std::move(preset)});
}

void ContentView::presentShareSheet(ShareSheetPayload payload) {
  // Deferred: the sheet replaced may be the one whose button asked for this.
  if (shareSheet_) shareSheet_.release()->deleteLater();
  shareSheetPayload_ = std::move(payload);
  if (environment_.makeShareSheet) shareSheet_ = environment_.makeShareSheet(*shareSheetPayload_);
  emit shareSheetPayloadChanged();
}

void ContentView::shareFolder(const QString& folderID) {
  if (!canShareFolders()) return;
  if (const FolderNode* folder = findFolder(libraryViewModel_->folderTree(), folderID.toStdString())) {
    shareFolder(*folder);
  }
}

QObject* ContentView::openSharedPage() {
  sharedPage_.reset();
  if (environment_.makeSharedPage) sharedPage_ = environment_.makeSharedPage();
  return sharedPage_.get();
}

void ContentView::closeSharedPage(QObject* page) {
  // Only the page now open; a late close of an earlier visit's page leaves the new one alone.
  if (page && page == sharedPage_.get()) sharedPage_.release()->deleteLater();
}

void ContentView::dismissShareSheet() {
  if (!shareSheetPayload_) return;
  shareSheetPayload_.reset();
  // Deferred: the close comes from the sheet's own button.
  if (shareSheet_) shareSheet_.release()->deleteLater();
  emit shareSheetPayloadChanged();
  // The sheet may have shared something: the marks are read again.
  refreshSharingState();
}

QVariant ContentView::shareSheetPayloadValue() const {
  if (!shareSheetPayload_) return {};
  QVariantMap map;
  map.insert(QStringLiteral("id"), QString::fromStdString(shareSheetPayload_->id.toString()));
  QStringList ids;
  for (const auto& clip : shareSheetPayload_->assets) ids.push_back(QString::fromStdString(clip.id().toString()));
  map.insert(QStringLiteral("assetIDs"), ids);
  if (shareSheetPayload_->presetFolder) {
    map.insert(QStringLiteral("folderID"), QString::fromStdString(shareSheetPayload_->presetFolder->first));
    map.insert(QStringLiteral("folderTitle"), QString::fromStdString(shareSheetPayload_->presetFolder->second));
  }
  return map;
}

}  // namespace vantorel::app
