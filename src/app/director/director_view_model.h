#pragma once

// The director chat panel's view model on the GUI thread: the transcript as a list model, the
// turn's typing, status and scroll state, the saved conversations with their paging, and the
// actions of the chat input, the rows and the history sidebar. The behaviour is the chat's
// (DirectorConversation); this object owns the agent session and hands the engine choice and
// research client to it, and adapts AppState, the user defaults and the frame store.

// The agent loop has a member named like Qt's "emit" keyword, which the moc'd files have defined.
#pragma push_macro("emit")
#undef emit
#include "app/director/director_agent_session.h"
#include "app/director/director_conversation.h"
#pragma pop_macro("emit")

#include <QAbstractListModel>
#include <QDateTime>
#include <QPointer>
#include <QStringList>
#include <QVariantList>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace vantorel::app {

class AppState;
class ChatHistoryManager;
class DirectorThumbnailStore;
class UserDefaults;

// The transcript, one row per message.
class SearchMessageListModel final : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role {
    IdRole = Qt::UserRole + 1,
    RoleRole,          // "user" or "assistant"
    TextRole,
    TimestampRole,
    IsErrorRole,
    ClipIDsRole,       // the clips' ids, upper-case
    SectionKeysRole,
    BeatRefCountRole,
    MissingCitationsRole,
  };

  explicit SearchMessageListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
  void setSource(const std::vector<SearchMessage>* messages) { messages_ = messages; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // The chat's changes, told after they happened.
  void reset();
  void appended(std::size_t index);
  void changed(std::size_t index);
  void removed(std::size_t index);

 private:
  const std::vector<SearchMessage>* messages_ = nullptr;
  int rows_ = 0;  // what the views were last told
};

class DirectorViewModel final : public QObject, private DirectorConversation::Observer {
  Q_OBJECT
  Q_PROPERTY(SearchMessageListModel* messages READ messages CONSTANT)
  Q_PROPERTY(int messageCount READ messageCount NOTIFY messagesChanged)
  Q_PROPERTY(bool isTyping READ isTyping NOTIFY isTypingChanged)
  Q_PROPERTY(QString searchStatus READ searchStatus NOTIFY searchStatusChanged)
  Q_PROPERTY(QString streamingMessageId READ streamingMessageId NOTIFY streamingMessageIdChanged)
  Q_PROPERTY(qint64 searchScrollTick READ searchScrollTick NOTIFY searchScrollTickChanged)
  Q_PROPERTY(QString currentConversationId READ currentConversationId NOTIFY currentConversationIdChanged)
  Q_PROPERTY(bool showHistory READ showHistory WRITE setShowHistory NOTIFY showHistoryChanged)
  Q_PROPERTY(qint64 historyPage READ historyPage WRITE setHistoryPage NOTIFY historyPageChanged)
  Q_PROPERTY(qint64 historyPageCount READ historyPageCount NOTIFY threadSummariesChanged)
  Q_PROPERTY(QVariantList pagedConversations READ pagedConversations NOTIFY pagedConversationsChanged)
  Q_PROPERTY(bool didLoadSearchHistory READ didLoadSearchHistory WRITE setDidLoadSearchHistory NOTIFY
                 didLoadSearchHistoryChanged)
  Q_PROPERTY(bool directorDotPulse READ directorDotPulse WRITE setDirectorDotPulse NOTIFY directorDotPulseChanged)
  Q_PROPERTY(QString lastActiveChatID READ lastActiveChatID CONSTANT)
  Q_PROPERTY(bool hasSession READ hasSession NOTIFY sessionChanged)
  // The running turn's question to the person before the online research sends it.
  Q_PROPERTY(bool hasPendingPermission READ hasPendingPermission NOTIFY pendingPermissionChanged)
  Q_PROPERTY(QString pendingPermissionQuestion READ pendingPermissionQuestion NOTIFY pendingPermissionChanged)

 public:
  static constexpr const char* kLastActiveChatKey = "director.lastActiveChatID";

  // What tests put in place of the process-wide services; each is optional.
  struct Environment {
    DirectorAgentSession::Environment session;
    UserDefaults* defaults = nullptr;          // default: UserDefaults::standard()
    ChatHistoryManager* chatHistory = nullptr;  // default: ChatHistoryManager::shared()
    DirectorThumbnailStore* thumbnails = nullptr;  // default: DirectorThumbnailStore::shared()
    DirectorClock* clock = nullptr;            // default: the wall clock and Qt timers
    MainExecutor* mainExecutor = nullptr;      // default: QtMainExecutor::shared()
    WorkerPool* pool = nullptr;                // default: WorkerPool::shared()
  };

  DirectorViewModel(PipelineService* service, std::filesystem::path databaseURL, QObject* parent = nullptr);
  DirectorViewModel(PipelineService* service, std::filesystem::path databaseURL, Environment environment,
                    QObject* parent = nullptr);
  ~DirectorViewModel() override;

  // The chat history on every call; the session once (a failure leaves none), then the parked
  // engine choice and research client, then the legacy import and the conversation list.
  void configureSession(const std::filesystem::path& databaseURL);
  // Parked until the session exists.
  void setEngineChoice(DirectorEngineChoice choice);
  void setResearchClient(std::shared_ptr<agent::ResearchClient> client);
  DirectorAgentSession* agentSession() const { return session_.get(); }
  const std::optional<DirectorEngineChoice>& pendingEngineChoice() const { return pendingEngineChoice_; }
  bool hasPendingResearchClient() const { return pendingResearchClientBuffered_; }

  DirectorConversation& conversation() { return *chat_; }
  SearchMessageListModel* messages() { return &model_; }
  int messageCount() const { return static_cast<int>(chat_->searchMessages().size()); }
  bool isTyping() const { return chat_->isTyping(); }
  QString searchStatus() const;
  QString streamingMessageId() const;
  qint64 searchScrollTick() const { return chat_->searchScrollTick(); }
  QString currentConversationId() const;
  bool showHistory() const { return chat_->showHistory(); }
  void setShowHistory(bool show) { chat_->setShowHistory(show); }
  qint64 historyPage() const { return chat_->historyPage(); }
  void setHistoryPage(qint64 page) { chat_->setHistoryPage(page); }
  qint64 historyPageCount() const { return chat_->historyPageCount(); }
  // {id, title, preview, timestamp} per conversation of the page.
  QVariantList pagedConversations() const;
  bool didLoadSearchHistory() const { return didLoadSearchHistory_; }
  void setDidLoadSearchHistory(bool loaded);
  bool directorDotPulse() const { return directorDotPulse_; }
  void setDirectorDotPulse(bool pulse);
  QString lastActiveChatID() const { return QString::fromStdString(chat_->lastActiveChatIDString()); }
  bool hasSession() const { return session_ != nullptr; }

  Q_INVOKABLE void send(const QString& text, vantorel::app::AppState* appState, const QString& previewsRoot);
  Q_INVOKABLE void stop() { chat_->stop(); }
  Q_INVOKABLE void retryTurn(const QString& messageId, vantorel::app::AppState* appState, const QString& previewsRoot);
  Q_INVOKABLE void newChat(vantorel::app::AppState* appState);
  void newChat(std::function<void()> afterReset) { chat_->newChat(std::move(afterReset)); }
  Q_INVOKABLE void refreshThreadSummaries() { chat_->refreshThreadSummaries(); }
  Q_INVOKABLE void selectConversation(const QString& conversationId, vantorel::app::AppState* appState,
                                      const QString& previewsRoot);
  Q_INVOKABLE void deleteConversation(const QString& conversationId, vantorel::app::AppState* appState);
  // Before the catalog's files are deleted: the running turn cancelled and the session let go
  // (its engine choice and research client kept for the next one).
  void closeSession();
  // After the catalog's files were deleted: the welcome message, and a new session and history
  // store over the new files.
  Q_INVOKABLE void resetToWelcome();
  Q_INVOKABLE void prewarmEngine();
  Q_INVOKABLE QStringList sceneSelection(const QString& messageId) const;
  Q_INVOKABLE void setSceneSelection(const QString& messageId, const QStringList& keys);
  Q_INVOKABLE QStringList clipSelection(const QString& messageId) const;
  Q_INVOKABLE void setClipSelection(const QString& messageId, const QStringList& clipIds);
  bool hasPendingPermission() const;
  QString pendingPermissionQuestion() const;
  // Allow or refuse the pending ask; a refusal sends nothing.
  Q_INVOKABLE void answerPermission(bool allow);

 signals:
  void messagesChanged();
  void isTypingChanged();
  void searchStatusChanged();
  void streamingMessageIdChanged();
  void searchScrollTickChanged();
  void currentConversationIdChanged();
  void showHistoryChanged();
  void historyPageChanged();
  void threadSummariesChanged();
  void pagedConversationsChanged();
  void selectionsChanged();
  void didLoadSearchHistoryChanged();
  void directorDotPulseChanged();
  void sessionChanged();
  void pendingPermissionChanged();

 private:
  class Clock;
  class Session;

  void messagesReset() override { model_.reset(); }
  void messageAppended(std::size_t index) override { model_.appended(index); }
  void messageChanged(std::size_t index) override { model_.changed(index); }
  void messageRemoved(std::size_t index) override { model_.removed(index); }
  void fieldsChanged(unsigned fields) override;
  std::shared_ptr<DirectorAppContext> context(AppState* appState);
  void createSession();

  PipelineService* const service_;
  std::filesystem::path databaseURL_;
  Environment environment_;
  std::unique_ptr<Clock> ownClock_;
  std::shared_ptr<DirectorAgentSession> session_;
  std::optional<DirectorEngineChoice> pendingEngineChoice_;
  std::shared_ptr<agent::ResearchClient> pendingResearchClient_;
  bool pendingResearchClientBuffered_ = false;
  bool didLoadSearchHistory_ = false;
  bool directorDotPulse_ = false;
  SearchMessageListModel model_;
  std::map<AppState*, std::shared_ptr<DirectorAppContext>> contexts_;
  std::shared_ptr<DirectorConversation> chat_;
};

}  // namespace vantorel::app
