/*
 * Feeds the chat page from a view model: a row model for each message a view asks for, plus the
 * page's scrolling, searches and actions. Changes in the view model or its message list lead to
 * one refresh, which updates the existing rows, drops those whose message is gone and then decides
 * whether to scroll. A row turns its message into a presentation and keeps a beat sheet or scene
 * grid alive between updates. Selections live in the conversation under the message id, and rows
 * reach them through a binding. Signals from rows come back to the page, which sends, retries or
 * passes them on.
 */
#include "app/chat/director_page_model.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QLocale>
#include <QPointer>
#include <QTimer>

#include "app/chat/chat_page_rules.h"
#include "app/director/director_view_model.h"
#include "app/export/scene_drag_export_controller.h"
#include "app/export/scene_results_grid_model.h"
#include "app/library/library_grid_model.h"
#include "app/library/library_value_types.h"
#include "app/shell/app_state.h"
#include "app/shell/notification_hub.h"
#include "catalogkit/data/file_url.h"
#include "platform/foundation/dates.h"

namespace vantorel::app {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

std::optional<Uuid> uuidOf(const QString& text) { return Uuid::fromString(text.toStdString()); }

// Holds at most one pending action: a new start replaces the action and restarts the delay.
class QtDebounceTimer final : public DebounceTimer {
 public:
  QtDebounceTimer() {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      // The action is taken out before it runs, so it can call start again without its new action
      // being cleared afterwards.
      if (auto action = std::exchange(action_, nullptr)) action();
    });
  }
  void start(std::chrono::milliseconds delay, std::function<void()> action) override {
    action_ = std::move(action);
    timer_.start(delay);
  }
  void stop() override {
    timer_.stop();
    // Dropping the action also frees what it captured, not just the chance to run it.
    action_ = nullptr;
  }

 private:
  QTimer timer_;
  std::function<void()> action_;
};

}  // namespace

std::unique_ptr<DebounceTimer> makeSingleShotDebounceTimer() { return std::make_unique<QtDebounceTimer>(); }

RowMessage rowMessage(const SearchMessage& message) {
  RowMessage out;
  out.id = q(message.id.toString());
  out.isUser = message.role == SearchMessage::Role::user;
  out.content = message.text;
  out.timestamp = message.timestamp;
  out.results = message.assets;
  // Scenes are handed on only with beats, where the sheet needs them. Without beats the scene grid
  // takes them straight from the message.
  if (hasAny(message.beatRefs)) out.sectionResults = message.sections;
  out.beatRefs = message.beatRefs;
  out.isError = message.isError;
  return out;
}

bool showsSceneGrid(const SearchMessage& message) { return hasAny(message.sections) && !hasAny(message.beatRefs); }

std::optional<std::string> streamingStatus(const SearchMessage& message, const std::optional<Uuid>& streamingId,
                                           const std::optional<std::string>& status) {
  // An empty streaming id equals no message id, so without a running stream no message gets a
  // status.
  if (streamingId != message.id) return std::nullopt;
  return status.value_or("Thinking...");
}

MessageRowModel::MessageRowModel(const SearchMessage& message, std::optional<std::string> status,
                                 ChatSelectionBinding selection, Context context, QObject* parent)
    : QObject(parent), message_(message), status_(std::move(status)), selection_(std::move(selection)),
      context_(std::move(context)) {
  // Builds the first presentation without emitting changed, as nobody can be connected yet.
  rebuild();
}

MessageRowModel::~MessageRowModel() = default;

void MessageRowModel::update(const SearchMessage& message, std::optional<std::string> status) {
  message_ = message;
  status_ = std::move(status);
  rebuild();
  emit changed();
}

// Derives everything the row shows from the stored message and status. It runs on construction and
// on each update, so it has to cope with being repeated: child models are reused where possible,
// and the grid's signals are held back while it is filled.
void MessageRowModel::rebuild() {
  MessageRowInput in;
  in.isUser = isUser();
  // The input only views the text, here and for the status below, so message_ and status_ must
  // stay unchanged until the presentation is made.
  in.text = message_.text;
  if (status_) in.streamingStatus = *status_;
  in.resultCount = message_.assets ? message_.assets->size() : 0;
  in.sectionCount = message_.sections ? message_.sections->size() : 0;
  in.beatRefCount = message_.beatRefs ? message_.beatRefs->size() : 0;
  in.isError = message_.isError;
  in.missingCitations = message_.missingCitations;
  const MessageRowPresentation p = presentMessageRow(in);
  // The values are matched by position, so their order has to follow the fields of the
  // presentation.
  presentation_ = {p.showStatus,       p.reasoning,        p.reasoningInProgress, p.showMarkdown,
                   p.cleanedAnswer,    p.showBeatSheet,    p.showClipResults,     p.showDivider,
                   p.showSceneResults, p.showRetry,        p.copyText,            p.missingLine};

  // The beat sheet keeps its view state while its reply stays the same.
  if (p.showBeatSheet && context_.services.defaults && context_.services.dialog) {
    // A sheet is rebuilt when there is none, or when its cleaned text or its references differ. An
    // update that changes only the status therefore leaves the person's state in the sheet alone.
    if (!beatSheet_ || beatSheetText_ != p.cleanedAnswer || beatSheetRefs_ != *message_.beatRefs) {
      BeatSheetModel::Inputs inputs;
      inputs.text = p.cleanedAnswer;
      // The whole catalog when known, else the reply's own clips.
      const auto* all = context_.allAssets ? &context_.allAssets() : nullptr;
      // An empty catalog counts as unknown, so the reply's own clips are used then too.
      inputs.assets = all && !all->empty() ? *all : message_.assets.value_or(std::vector<catalogkit::VideoAsset>{});
      inputs.sections = rowMessage(message_).sectionResults.value_or(std::vector<catalogkit::SectionSearchResult>{});
      inputs.beatRefs = *message_.beatRefs;
      inputs.previewsRoot = context_.previewsRoot;
      beatSheet_ = std::make_unique<BeatSheetModel>(std::move(inputs), selection_, context_.services);
      beatSheetText_ = p.cleanedAnswer;
      beatSheetRefs_ = *message_.beatRefs;
      connect(beatSheet_.get(), &BeatSheetModel::videoTapped, this, &MessageRowModel::videoTapped);
      connect(beatSheet_.get(), &BeatSheetModel::refineRequested, this, &MessageRowModel::refineRequested);
    }
  } else {
    // The remembered text and references may stay, because the missing sheet alone forces a new
    // one next time.
    beatSheet_.reset();
  }

  if (p.showSceneResults && showsSceneGrid(message_) && context_.makeSceneExports) {
    // The grid and its exports are made once, on the first update with scenes to show. Later
    // updates only give the same grid new sections.
    if (!sceneGrid_) {
      sceneExports_ = context_.makeSceneExports();
      // The grid's Export asks the page's chooser for a folder when none is kept.
      if (ChatFolderChooser* chooser = context_.services.chooser) {
        sceneExports_->setFolderAsk([chooser = QPointer<ChatFolderChooser>(chooser)](
                                        const QString& prompt, const QString& message, const QString& start,
                                        SceneDragExportController::FolderAnswer answered) {
          // The guarded pointer becomes null when the chooser is destroyed. False tells the caller
          // that no question was asked and the answer will not come from here.
          if (!chooser || !chooser->available()) return false;
          chooser->ask(prompt, message, start, std::move(answered));
          return true;
        });
      }
      sceneGrid_ = std::make_unique<SceneResultsGridModel>(*sceneExports_, context_.services.store);
      sceneGrid_->setPreviewsRoot(context_.previewsRoot);
      // Only the user's changes go back: the grid's echo of this rebuild would notify the page,
      // which updates this row again, which rebuilds the grid again, without end.
      connect(sceneGrid_.get(), &SceneResultsGridModel::selectionChanged, this, [this] {
        if (rebuilding_) return;
        // The comparison stops a selection that is already stored from being written again.
        if (sceneGrid_->selectedSceneIDs() != selection_.scenes()) selection_.setScenes(sceneGrid_->selectedSceneIDs());
      });
      connect(sceneGrid_.get(), &SceneResultsGridModel::videoTapped, this, &MessageRowModel::videoTapped);
    }
    // The old value is kept and put back rather than set to false, so a nested rebuild does not
    // lift the guard of the outer one.
    const bool wasRebuilding = std::exchange(rebuilding_, true);
    sceneGrid_->setSections(*message_.sections);
    QStringList keys;
    for (const std::string& key : selection_.scenes()) keys.push_back(q(key));
    // The selection is taken from the binding after the sections are set, and written to the grid
    // only when it differs.
    if (keys != sceneGrid_->selectedSceneIDList()) sceneGrid_->setSelectedSceneIDList(keys);
    rebuilding_ = wasRebuilding;
  }
}

QString MessageRowModel::timeText() const {
  const QDateTime time = QDateTime::fromMSecsSinceEpoch(dates::toMillis(message_.timestamp));
  return QLocale::system().toString(time.time(), QLocale::ShortFormat);
}

QObject* MessageRowModel::beatSheet() const { return beatSheet_.get(); }
// The grid can outlive the moment it is shown, so the view gets null while the presentation has no
// scenes to show, though the object is kept for later.
QObject* MessageRowModel::sceneGrid() const { return presentation_.showSceneResults ? sceneGrid_.get() : nullptr; }

std::vector<Uuid> MessageRowModel::resultIDs() const {
  std::vector<Uuid> out;
  if (message_.assets)
    for (const auto& clip : *message_.assets) out.push_back(clip.id());
  return out;
}

QVariantList MessageRowModel::clips() const {
  QVariantList out;
  // Besides hiding the cards this protects the dereference below: clip results are shown only with
  // a count above 0, which needs a present list.
  if (!presentation_.showClipResults) return out;
  const auto selected = selection_.clips();
  const auto proxies = context_.proxyClipIDs ? context_.proxyClipIDs() : std::set<Uuid>{};
  for (const auto& clip : *message_.assets) {
    const auto path = catalogkit::pathFromFileUrl(clip.url);
    QVariantMap card;
    card["clipId"] = q(clip.id().toString());
    // A clip whose address is no local path is named by its relative path, and its file path stays
    // empty.
    card["fileName"] = q(path ? path->filename().string() : clip.relativePath);
    card["filePath"] = path ? q(path->string()) : QString();
    card["summary"] = q(clip.insights.summary);
    card["framePaths"] = LibraryGridModel::framePaths(clip, context_.previewsRoot, true);
    card["selected"] = selected.contains(clip.id());
    // A proxy is reported only when the clip's own file is absent; with the file there the card
    // says false even if a proxy exists.
    card["hasProxy"] = !clip.fileExists() && proxies.contains(clip.id());
    // A result carries what the agent read; the duration the library shows is the catalog's.
    std::optional<double> duration = clip.metadata.duration;
    if (!duration && context_.allAssets) {
      for (const auto& listed : context_.allAssets()) {
        if (listed.id() == clip.id()) {
          duration = listed.metadata.duration;
          break;
        }
      }
    }
    card["durationText"] = q(clipDurationText(duration));
    out.push_back(card);
  }
  return out;
}

QString MessageRowModel::clipCountText() const {
  return q(clipResultsHeader(resultIDs(), selection_.clips()).countText);
}

// Counts files that can be dragged, not selected ids. With two clips selected, one of them without
// a local path, there is one file and no pill.
bool MessageRowModel::showDragPill() const { return selectedClipUrls().size() > 1; }

QList<QUrl> MessageRowModel::selectedClipUrls() const {
  QList<QUrl> out;
  if (!message_.assets) return out;
  const auto selected = selection_.clips();
  for (const auto& clip : *message_.assets) {
    // The walk follows the results, so the files come in result order, and selected clips of other
    // replies are left out.
    if (!selected.contains(clip.id())) continue;
    if (auto path = catalogkit::pathFromFileUrl(clip.url)) out.push_back(QUrl::fromLocalFile(q(path->string())));
  }
  return out;
}

QString MessageRowModel::dragPillText() const { return q(beatDragChipText(static_cast<std::size_t>(selectedClipUrls().size()))); }

bool MessageRowModel::selectAllEnabled() const { return clipResultsHeader(resultIDs(), selection_.clips()).selectAllEnabled; }
bool MessageRowModel::uncheckAllEnabled() const {
  return clipResultsHeader(resultIDs(), selection_.clips()).uncheckAllEnabled;
}

void MessageRowModel::copy() const {
  // Returning early leaves the clipboard's present content alone when there is nothing to copy.
  if (presentation_.copyText.empty()) return;
  if (QClipboard* board = QGuiApplication::clipboard()) {
    board->clear();
    board->setText(q(presentation_.copyText));
  }
}

void MessageRowModel::toggleClip(const QString& clipId) {
  const auto id = uuidOf(clipId);
  if (!id) return;
  auto set = selection_.clips();
  // erase returns how many ids it removed, so 0 means the clip was not selected and is added now.
  if (!set.erase(*id)) set.insert(*id);
  selection_.setClips(std::move(set));
  emit changed();
}

void MessageRowModel::selectAllClips() {
  auto set = selection_.clips();
  // The app:: prefix is needed: inside the class the plain name finds this member, which takes no
  // arguments.
  app::selectAllClips(resultIDs(), set);
  selection_.setClips(std::move(set));
  emit changed();
}

void MessageRowModel::uncheckAllClips() {
  auto set = selection_.clips();
  app::uncheckAllClips(resultIDs(), set);
  selection_.setClips(std::move(set));
  emit changed();
}

// --- The page

DirectorPageModel::DirectorPageModel(DirectorViewModel& viewModel, AppState& state, MessageRowModel::Context context,
                                     QObject* parent)
    : QObject(parent), viewModel_(viewModel), state_(state), context_(std::move(context)) {
  // This has to happen before any row is made, because each row gets its own copy of the context
  // and would keep a null chooser.
  if (!context_.services.chooser) context_.services.chooser = &folderChooser_;
  auto refresh = [this] { refreshRows(); };
  connect(&viewModel_, &DirectorViewModel::messagesChanged, this, refresh);
  connect(&viewModel_, &DirectorViewModel::searchStatusChanged, this, refresh);
  connect(&viewModel_, &DirectorViewModel::streamingMessageIdChanged, this, refresh);
  connect(&viewModel_, &DirectorViewModel::selectionsChanged, this, refresh);
  SearchMessageListModel* list = viewModel_.messages();
  connect(list, &QAbstractItemModel::dataChanged, this, refresh);
  connect(list, &QAbstractItemModel::rowsInserted, this, refresh);
  connect(list, &QAbstractItemModel::rowsRemoved, this, refresh);
  connect(list, &QAbstractItemModel::modelReset, this, refresh);
  connect(&state_, &AppState::recentQueriesChanged, this, &DirectorPageModel::recentChanged);
  if (context_.scrollTimer) {
    scrollTimer_ = context_.scrollTimer;
  } else {
    ownTimer_ = makeSingleShotDebounceTimer();
    scrollTimer_ = ownTimer_.get();
  }
  // The count, last text and typing state are recorded at the start, so the first refresh does not
  // take messages already there for new ones and scroll.
  const auto& messages = viewModel_.conversation().searchMessages();
  messageCount_ = messages.size();
  if (!messages.empty()) lastText_ = messages.back().text;
  wasTyping_ = viewModel_.isTyping();
  connect(&NotificationHub::shared(), &NotificationHub::thinkingBlockCollapsed, this, [this] {
    // After the fold's own layout pass, so the last message's height is final; the pending
    // delayed scroll stays.
    const auto& list = viewModel_.conversation().searchMessages();
    if (list.empty()) return;
    const QString last = q(list.back().id.toString());
    // The id is fixed now and the signal sent from the event loop. With the page as context, Qt
    // drops the queued call if the page is destroyed first.
    QMetaObject::invokeMethod(this, [this, last] { emit scrollToMessageRequested(last); }, Qt::QueuedConnection);
  });
  connect(&viewModel_, &DirectorViewModel::searchScrollTickChanged, this, &DirectorPageModel::scrollToLast);
  connect(&viewModel_, &DirectorViewModel::isTypingChanged, this, &DirectorPageModel::typingChanged);
}

DirectorPageModel::~DirectorPageModel() {
  // The timer may be the caller's and outlive the page.
  if (scrollTimer_) scrollTimer_->stop();
}

void DirectorPageModel::scrollToLast() {
  const auto& list = viewModel_.conversation().searchMessages();
  if (!list.empty()) emit scrollToMessageRequested(q(list.back().id.toString()));
}

void DirectorPageModel::scrollToLastAfter(std::chrono::milliseconds delay) {
  const auto& list = viewModel_.conversation().searchMessages();
  if (list.empty()) return;
  // The message that was last when the change happened, even if another has come since.
  const QString last = q(list.back().id.toString());
  QPointer<DirectorPageModel> self(this);
  // With the page's own timer a new start replaces the waiting scroll, so a burst of text changes
  // ends in one scroll after the last of them.
  scrollTimer_->start(delay, [self, last] {
    if (self) emit self->scrollToMessageRequested(last);
  });
}

void DirectorPageModel::typingChanged() {
  const bool typing = viewModel_.isTyping();
  // A signal without a real change is ignored, so it can't restart the scroll that follows the end
  // of a turn.
  if (typing == wasTyping_) return;
  wasTyping_ = typing;
  // The header's dot pulses while a turn runs.
  viewModel_.setDirectorDotPulse(typing);
  // This shares the timer with the scrolls during streaming, so the scroll at the end of a turn
  // takes the place of one still waiting.
  if (!typing) scrollToLastAfter(kTurnEndScrollDelay);
}

void DirectorPageModel::setChooser(QObject* chooser) {
  if (chooser == folderChooser_.chooser()) return;
  folderChooser_.setChooser(chooser);
  emit chooserChanged();
}

namespace {
std::optional<std::string> statusFor(const DirectorConversation& chat, const SearchMessage& message) {
  return streamingStatus(message, chat.streamingMessageId(), chat.searchStatus());
}
}  // namespace

// Rows are made when first asked for and then found by id, so repeated calls give the same object
// as long as its message stays. Text that is no id, or an id not in the conversation, gives null
// and stores nothing.
MessageRowModel* DirectorPageModel::rowModel(const QString& messageId) {
  if (auto it = rows_.find(messageId); it != rows_.end()) return it->second.get();
  const auto id = uuidOf(messageId);
  if (!id) return nullptr;
  DirectorConversation& chat = viewModel_.conversation();
  for (const SearchMessage& m : chat.searchMessages()) {
    if (m.id != *id) continue;
    // The binding looks up the view model and its conversation on each call. Once the view model
    // is gone reads give an empty set and writes do nothing.
    QPointer<DirectorViewModel> vm(&viewModel_);
    const Uuid mid = m.id;
    ChatSelectionBinding binding{
        [vm, mid] { return vm ? vm->conversation().clipSelection(mid) : std::set<Uuid>{}; },
        [vm, mid](std::set<Uuid> s) {
          if (vm) vm->conversation().setClipSelection(mid, std::move(s));
        },
        [vm, mid] { return vm ? vm->conversation().sceneSelection(mid) : std::set<std::string>{}; },
        [vm, mid](std::set<std::string> s) {
          if (vm) vm->conversation().setSceneSelection(mid, std::move(s));
        }};
    // The row is owned by rows_ and also has the page as parent, which keeps the QML engine from
    // taking ownership of a returned object. On destruction rows_ goes first and each row leaves
    // its parent's child list, so none is deleted twice.
    auto row = std::make_unique<MessageRowModel>(m, statusFor(chat, m), std::move(binding), context_, this);
    connect(row.get(), &MessageRowModel::videoTapped, this, &DirectorPageModel::videoTapped);
    connect(row.get(), &MessageRowModel::refineRequested, this, &DirectorPageModel::refine);
    connect(row.get(), &MessageRowModel::retryRequested, this, [this, messageId] {
      viewModel_.retryTurn(messageId, &state_, previewsRootText());
    });
    MessageRowModel* raw = row.get();
    rows_.emplace(messageId, std::move(row));
    return raw;
  }
  return nullptr;
}

QObject* DirectorPageModel::row(const QString& messageId) { return rowModel(messageId); }

void DirectorPageModel::refreshRows() {
  DirectorConversation& chat = viewModel_.conversation();
  std::set<QString> present;
  for (const SearchMessage& m : chat.searchMessages()) {
    const QString id = q(m.id.toString());
    present.insert(id);
    // Messages without a row are skipped here; theirs is made from the current message when a view
    // asks.
    if (auto it = rows_.find(id); it != rows_.end()) it->second->update(m, statusFor(chat, m));
  }
  // Rows of messages gone (another conversation opened) go once the views let go of them.
  for (auto it = rows_.begin(); it != rows_.end();) {
    if (present.contains(it->first)) {
      ++it;
      continue;
    }
    // Ownership is released before the entry is erased, since erasing a filled pointer would
    // destroy the row at once, while views may still be bound to it.
    it->second.release()->deleteLater();
    it = rows_.erase(it);
  }
  // Sent before the scroll requests below, so directly connected views learn of the new messages
  // before they are asked to scroll to one.
  emit messagesChanged();

  const auto& list = chat.searchMessages();
  std::optional<std::string> lastText;
  if (!list.empty()) lastText = list.back().text;
  const bool countChanged = list.size() != messageCount_;
  // No messages is an empty optional and differs from a last message with empty text, so going
  // from one to the other counts as a change.
  const bool textChanged = lastText != lastText_;
  messageCount_ = list.size();
  lastText_ = std::move(lastText);
  // A changed count scrolls at once, a changed last text only while a turn runs and after a delay.
  // A new message during a turn can cause both.
  if (countChanged) scrollToLast();
  if (textChanged && viewModel_.isTyping() && !list.empty()) scrollToLastAfter(kStreamScrollDelay);
}

// Gives -1 both for text that is no id and for an id not in the list.
int DirectorPageModel::indexOfMessage(const QString& messageId) const {
  const auto id = uuidOf(messageId);
  if (!id) return -1;
  const auto& list = viewModel_.conversation().searchMessages();
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].id == *id) return static_cast<int>(i);
  }
  return -1;
}

// The counterpart of the empty state: with 0 or 1 messages the empty state shows, from 2 on the
// new chat action does.
bool DirectorPageModel::showsNewChat() const { return viewModel_.conversation().searchMessages().size() >= 2; }

bool DirectorPageModel::showsEmptyState() const {
  return app::showsEmptyState(viewModel_.conversation().searchMessages().size());
}

QStringList DirectorPageModel::popularSearches() const {
  QStringList out;
  for (const std::string& s : app::popularSearches()) out.push_back(q(s));
  return out;
}

QStringList DirectorPageModel::recentSearches() const { return state_.recentQueries().mid(0, kRecentSearchesShown); }

bool DirectorPageModel::showRecentCard() const {
  // The list counted here is already cut to six, so the card appears exactly when that cut list is
  // full.
  return app::showsRecentCard(static_cast<std::size_t>(recentSearches().size()));
}

void DirectorPageModel::send(const QString& text) { viewModel_.send(text, &state_, previewsRootText()); }

void DirectorPageModel::sendSearchQuery() { send(state_.searchQuery()); }

void DirectorPageModel::refine(const QString& notes) {
  // Blank notes are sent too: trimming leaves them empty and the message then asks for a fresh
  // beat sheet.
  send(q(refineMessage(trimmedRefineNotes(notes.toStdString()))));
}

void DirectorPageModel::stop() {
  // Before its loop exists a turn has nothing to cancel yet.
  DirectorAgentSession* session = viewModel_.agentSession();
  // The session is tested before its loop, as there may be none yet; in these cases the call does
  // nothing and the turn goes on.
  if (viewModel_.isTyping() && session && session->loop()) viewModel_.stop();
}

void DirectorPageModel::newChat() { viewModel_.newChat(&state_); }

void DirectorPageModel::setHistoryShown(bool shown) { viewModel_.setShowHistory(shown); }

}  // namespace vantorel::app
