#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/chat/beat_sheet_model.h"
#include "app/chat/chat_folder_chooser.h"
#include "app/director/search_message.h"

namespace vantorel::app {

class AppState;
class DirectorThumbnailStore;
class DirectorViewModel;
class SceneDragExportController;
class SceneResultsGridModel;

// A message as its row reads it: the id as upper-case text, the role, and the scene sections only
// when the message carries beat references (they are then the beat sheet's material; otherwise
// the grid under the row shows them).
struct RowMessage {
  QString id;
  bool isUser = false;
  std::string content;
  TimePoint timestamp{};
  std::optional<std::vector<catalogkit::VideoAsset>> results;
  std::optional<std::vector<catalogkit::SectionSearchResult>> sectionResults;
  std::optional<std::vector<catalogkit::BeatRef>> beatRefs;
  bool isError = false;
};
RowMessage rowMessage(const SearchMessage& message);
// Whether the scene grid goes under the row: sections and no beat references.
bool showsSceneGrid(const SearchMessage& message);
// What the row shows as its status: the turn's status, or "Thinking..." while it has none, on the
// message being streamed; nothing on every other message.
std::optional<std::string> streamingStatus(const SearchMessage& message, const std::optional<Uuid>& streamingId,
                                           const std::optional<std::string>& status);

// The page's one delayed scroll: a new start replaces the pending one, so a burst scrolls once.
class DebounceTimer {
 public:
  virtual ~DebounceTimer() = default;
  virtual void start(std::chrono::milliseconds delay, std::function<void()> action) = 0;
  virtual void stop() = 0;
};
// The page's own: a Qt single-shot timer on the GUI thread.
std::unique_ptr<DebounceTimer> makeSingleShotDebounceTimer();

// One message row of the director chat: which presentation the message gets (status line,
// reasoning, beat sheet, Markdown, clip results, scene results, retry, copy, missing citations),
// the clip results' header and cards, and the beat sheet and scene grid under it. Updated by the
// page as the message streams; the selections are the message's own, through the binding.
class MessageRowModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString messageId READ messageId CONSTANT)
  Q_PROPERTY(bool isUser READ isUser NOTIFY changed)
  Q_PROPERTY(QString text READ text NOTIFY changed)
  Q_PROPERTY(QString timeText READ timeText NOTIFY changed)
  Q_PROPERTY(bool showStatus READ showStatus NOTIFY changed)
  Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
  Q_PROPERTY(bool hasReasoning READ hasReasoning NOTIFY changed)
  Q_PROPERTY(QString reasoning READ reasoning NOTIFY changed)
  Q_PROPERTY(bool reasoningInProgress READ reasoningInProgress NOTIFY changed)
  Q_PROPERTY(bool showMarkdown READ showMarkdown NOTIFY changed)
  Q_PROPERTY(QString cleanedAnswer READ cleanedAnswer NOTIFY changed)
  Q_PROPERTY(QObject* beatSheet READ beatSheet NOTIFY changed)
  Q_PROPERTY(bool showClipResults READ showClipResults NOTIFY changed)
  Q_PROPERTY(QVariantList clips READ clips NOTIFY changed)
  Q_PROPERTY(QString clipCountText READ clipCountText NOTIFY changed)
  Q_PROPERTY(bool showDragPill READ showDragPill NOTIFY changed)
  Q_PROPERTY(QList<QUrl> selectedClipUrls READ selectedClipUrls NOTIFY changed)
  Q_PROPERTY(QString dragPillText READ dragPillText NOTIFY changed)
  Q_PROPERTY(bool selectAllEnabled READ selectAllEnabled NOTIFY changed)
  Q_PROPERTY(bool uncheckAllEnabled READ uncheckAllEnabled NOTIFY changed)
  Q_PROPERTY(bool showDivider READ showDivider NOTIFY changed)
  Q_PROPERTY(QObject* sceneGrid READ sceneGrid NOTIFY changed)
  Q_PROPERTY(bool showRetry READ showRetry NOTIFY changed)
  Q_PROPERTY(QString copyText READ copyText NOTIFY changed)
  Q_PROPERTY(QString missingLine READ missingLine NOTIFY changed)

 public:
  struct Context {
    std::filesystem::path previewsRoot;
    std::function<const std::vector<catalogkit::VideoAsset>&()> allAssets;
    std::function<std::set<Uuid>()> proxyClipIDs;
    BeatSheetModel::Services services;
    // Makes the scene grid's own export controller; none: no scene grid.
    std::function<std::unique_ptr<SceneDragExportController>()> makeSceneExports;
    // The page's delayed scroll; none: a single-shot timer of its own.
    DebounceTimer* scrollTimer = nullptr;
  };

  MessageRowModel(const SearchMessage& message, std::optional<std::string> status, ChatSelectionBinding selection,
                  Context context, QObject* parent = nullptr);
  ~MessageRowModel() override;

  // The message as it now reads, and the status when it is the reply being produced.
  void update(const SearchMessage& message, std::optional<std::string> status);
  // The selection changed from elsewhere.
  void selectionChanged() { emit changed(); }

  QString messageId() const { return QString::fromStdString(message_.id.toString()); }
  bool isUser() const { return message_.role == SearchMessage::Role::user; }
  QString text() const { return QString::fromStdString(message_.text); }
  QString timeText() const;
  bool showStatus() const { return presentation_.showStatus; }
  QString statusText() const { return QString::fromStdString(status_.value_or("")); }
  bool hasReasoning() const { return presentation_.reasoning.has_value(); }
  QString reasoning() const { return QString::fromStdString(presentation_.reasoning.value_or("")); }
  bool reasoningInProgress() const { return presentation_.reasoningInProgress; }
  bool showMarkdown() const { return presentation_.showMarkdown; }
  QString cleanedAnswer() const { return QString::fromStdString(presentation_.cleanedAnswer); }
  QObject* beatSheet() const;
  BeatSheetModel* beatSheetModel() const { return beatSheet_.get(); }
  bool showClipResults() const { return presentation_.showClipResults; }
  QVariantList clips() const;
  QString clipCountText() const;
  bool showDragPill() const;
  QList<QUrl> selectedClipUrls() const;
  QString dragPillText() const;
  bool selectAllEnabled() const;
  bool uncheckAllEnabled() const;
  bool showDivider() const { return presentation_.showDivider; }
  QObject* sceneGrid() const;
  bool showRetry() const { return presentation_.showRetry; }
  QString copyText() const { return QString::fromStdString(presentation_.copyText); }
  QString missingLine() const { return QString::fromStdString(presentation_.missingLine); }

  Q_INVOKABLE void copy() const;
  Q_INVOKABLE void retry() { emit retryRequested(); }
  Q_INVOKABLE void toggleClip(const QString& clipId);
  Q_INVOKABLE void selectAllClips();
  Q_INVOKABLE void uncheckAllClips();
  Q_INVOKABLE void tapClip(const QString& clipId, double seconds = 0) { emit videoTapped(clipId, seconds); }

 signals:
  void changed();
  void retryRequested();
  void videoTapped(const QString& clipId, double seconds);
  void refineRequested(const QString& notes);

 private:
  struct Presentation {
    bool showStatus = false;
    std::optional<std::string> reasoning;
    bool reasoningInProgress = false;
    bool showMarkdown = false;
    std::string cleanedAnswer;
    bool showBeatSheet = false;
    bool showClipResults = false;
    bool showDivider = false;
    bool showSceneResults = false;
    bool showRetry = false;
    std::string copyText;
    std::string missingLine;
  };
  void rebuild();
  std::vector<Uuid> resultIDs() const;

  SearchMessage message_;
  std::optional<std::string> status_;
  ChatSelectionBinding selection_;
  Context context_;
  Presentation presentation_;
  std::unique_ptr<BeatSheetModel> beatSheet_;
  std::string beatSheetText_;
  std::vector<catalogkit::BeatRef> beatSheetRefs_;
  std::unique_ptr<SceneDragExportController> sceneExports_;
  std::unique_ptr<SceneResultsGridModel> sceneGrid_;
  bool rebuilding_ = false;
};

// The director page over the window's one DirectorViewModel: a row model per message, the
// empty state's cards, the page's sends (typed, a suggestion, a refine), stop, and where the list
// scrolls: at once for a new message, the view model's request or a folded reasoning block;
// 0.2 s after the last update of the reply being written, and 0.12 s after the turn's end, both
// through one timer so that a burst of updates scrolls once.
class DirectorPageModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool showsEmptyState READ showsEmptyState NOTIFY messagesChanged)
  Q_PROPERTY(bool showsNewChat READ showsNewChat NOTIFY messagesChanged)
  Q_PROPERTY(QStringList popularSearches READ popularSearches CONSTANT)
  Q_PROPERTY(QStringList recentSearches READ recentSearches NOTIFY recentChanged)
  Q_PROPERTY(bool showRecentCard READ showRecentCard NOTIFY recentChanged)
  Q_PROPERTY(QString previewsRoot READ previewsRootText CONSTANT)
  // The page's folder chooser, asked by a beat sheet's export button when no folder is stored.
  Q_PROPERTY(QObject* chooser READ chooser WRITE setChooser NOTIFY chooserChanged)

 public:
  DirectorPageModel(DirectorViewModel& viewModel, AppState& state, MessageRowModel::Context context,
                    QObject* parent = nullptr);
  ~DirectorPageModel() override;

  static constexpr std::chrono::milliseconds kTurnEndScrollDelay{120};
  static constexpr std::chrono::milliseconds kStreamScrollDelay{200};

  Q_INVOKABLE QObject* row(const QString& messageId);
  MessageRowModel* rowModel(const QString& messageId);
  // The list position of a message, -1 when it is not in the conversation.
  Q_INVOKABLE int indexOfMessage(const QString& messageId) const;
  bool showsEmptyState() const;
  // From the second message on.
  bool showsNewChat() const;
  QStringList popularSearches() const;
  QStringList recentSearches() const;
  bool showRecentCard() const;
  QString previewsRootText() const { return QString::fromStdString(context_.previewsRoot.string()); }
  QObject* chooser() const { return folderChooser_.chooser(); }
  void setChooser(QObject* chooser);

  // The input's text, a suggestion and a refine go out the same way.
  Q_INVOKABLE void send(const QString& text);
  Q_INVOKABLE void sendSearchQuery();
  Q_INVOKABLE void refine(const QString& notes);
  // Cancels the running turn through its agent loop; nothing without a turn, a session or a loop.
  Q_INVOKABLE void stop();
  // The conversation cleared and the input's text with it.
  Q_INVOKABLE void newChat();
  Q_INVOKABLE void setHistoryShown(bool shown);

 signals:
  void messagesChanged();
  void recentChanged();
  // A clip to open in the detail overlay, by id: the window re-reads it from the catalog.
  void videoTapped(const QString& clipId, double seconds);
  // The list brings this message's bottom into view, at once and without animation.
  void scrollToMessageRequested(const QString& messageId);
  void chooserChanged();

 private:
  void refreshRows();
  void typingChanged();
  void scrollToLast();
  void scrollToLastAfter(std::chrono::milliseconds delay);

  DirectorViewModel& viewModel_;
  AppState& state_;
  ChatFolderChooser folderChooser_;  // before the rows: their beat sheets ask it
  MessageRowModel::Context context_;
  std::map<QString, std::unique_ptr<MessageRowModel>> rows_;
  std::unique_ptr<DebounceTimer> ownTimer_;
  DebounceTimer* scrollTimer_ = nullptr;
  std::size_t messageCount_ = 0;
  std::optional<std::string> lastText_;
  bool wasTyping_ = false;
};

}  // namespace vantorel::app
