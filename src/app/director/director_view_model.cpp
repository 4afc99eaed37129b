/*
 * Turns the calls of a Qt interface into calls on one shared DirectorConversation and turns that
 * conversation's observer callbacks back into list-model updates and property signals. Three small
 * adapters give the conversation what it needs: an AppState, a clock and an agent session, each
 * behind an interface. Text ids are parsed on the way in, and an id that does not parse makes the
 * call do nothing or return an empty list. The agent session can come and go while the
 * conversation stays. An engine choice or research client set while there is none is parked and
 * handed over when createSession succeeds, and closeSession parks both again.
 */
#include "app/director/director_view_model.h"

#include <QTimer>

#include <map>

#include "app/director/chat_history_manager.h"
#include "app/director/director_thumbnail_store.h"
#include "app/shell/app_state.h"
#include "app/shell/qt_main_executor.h"
#include "app/shell/user_defaults.h"
#include "platform/concurrency/worker_pool.h"

namespace vantorel::app {

namespace {

// No id becomes a null QString, which QML sees as an empty string.
QString uuidText(const std::optional<Uuid>& id) { return id ? QString::fromStdString(id->toString()) : QString(); }
// Text that is not a UUID gives nullopt, so callers must test the result before using it.
std::optional<Uuid> uuidOf(const QString& text) { return Uuid::fromString(text.toStdString()); }

// AppState as the chat sees it; it reads as gone once the AppState is.
class AppStateContext final : public DirectorAppContext {
 public:
  explicit AppStateContext(AppState* state) : state_(state) {}
  // With the AppState gone this is an empty list, so a caller cannot tell that apart from a
  // library without assets.
  std::vector<catalogkit::VideoAsset> assets() const override { return state_ ? state_->assets() : std::vector<catalogkit::VideoAsset>{}; }
  std::set<Uuid> proxyClipIDs() const override { return state_ ? state_->proxyClipIDs() : std::set<Uuid>{}; }
  void setSearchQuery(const std::string& text) override {
    // The query is dropped without notice when the AppState is gone.
    if (state_) state_->setSearchQuery(QString::fromStdString(text));
  }
  std::vector<std::string> recentQueries() const override {
    std::vector<std::string> out;
    if (state_) {
      for (const QString& q : state_->recentQueries()) out.push_back(q.toStdString());
    }
    return out;
  }
  void setRecentQueries(std::vector<std::string> queries) override {
    if (!state_) return;
    QStringList list;
    for (const auto& q : queries) list.push_back(QString::fromStdString(q));
    state_->setRecentQueries(list);
  }

 private:
  // QPointer turns null when the AppState is destroyed. That matters because others can hold this
  // context through a shared_ptr after the view model has erased its own entry.
  QPointer<AppState> state_;
};

}  // namespace

// The wall clock, with Qt timers on the view model's thread.
class DirectorViewModel::Clock final : public DirectorClock {
 public:
  explicit Clock(QObject* context) : context_(context) {}
  TimePoint now() override { return std::chrono::system_clock::now(); }
  void after(double seconds, std::function<void()> work) override {
    // The delay is cut to whole milliseconds: 2.5 s gives 2500 ms, 0.0015 s gives 1 ms. Because
    // context_ is passed along, the work runs on that object's thread and is discarded if the
    // object dies first.
    QTimer::singleShot(std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000)), context_, std::move(work));
  }

 private:
  QObject* const context_;
};

// The conversation's view of a DirectorAgentSession. It shares ownership, so the agent session
// stays alive as long as the conversation holds this adapter, even after the view model has reset
// its own pointer.
class DirectorViewModel::Session final : public DirectorSessionPort {
 public:
  explicit Session(std::shared_ptr<DirectorAgentSession> session) : session_(std::move(session)) {}
  std::shared_ptr<agent::AgentLoop> agentLoop(const std::string& thread) override { return session_->agentLoop(thread); }
  std::shared_ptr<agent::AgentLoop> currentLoop() override { return session_->loop(); }
  agent::DynamicContext makeDynamicContext() override { return session_->makeDynamicContext(); }
  // Without a step provider the result is an empty std::function, which must be tested before the
  // call, since calling it throws. Otherwise the function keeps the provider found now and does
  // not look it up again for later turns.
  std::function<void(const std::string&)> turnBeginner() override {
    auto provider = session_->stepProvider();
    if (!provider) return {};
    return [provider](const std::string& turnID) { provider->resetTurn(turnID); };
  }
  std::shared_ptr<PartialForwardingEventStore> forwardingStore() override { return session_->forwardingStore(); }
  void setLibraryContext(std::int64_t count, std::set<Uuid> proxies) override {
    // The count and the proxy ids are set before the refresh starts, so they are already in place
    // while the asset list is still being renewed.
    session_->setLightweightCount(count);
    session_->setProxyClipIDs(std::move(proxies));
    (void)session_->refreshSearchAssets();  // not awaited: a tool call meanwhile gets the list as it was
  }
  std::shared_ptr<catalogkit::AgentEventStore> eventStore() override { return session_->eventStore(); }
  void resolvePermission(const Uuid& requestID, agent::PermissionDecision decision) override {
    session_->permissionBroker()->resolve(requestID, decision);
  }

 private:
  const std::shared_ptr<DirectorAgentSession> session_;
};

// --- list model

int SearchMessageListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

// The row is checked against the live message list and not against rows_. The list changes before
// the views are told, so after a removal a view may still ask for the old last row, which then
// gets an invalid QVariant instead of a read past the end.
QVariant SearchMessageListModel::data(const QModelIndex& index, int role) const {
  if (!messages_ || !index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= messages_->size()) {
    return {};
  }
  const SearchMessage& m = (*messages_)[static_cast<std::size_t>(index.row())];
  switch (role) {
    case IdRole: return QString::fromStdString(m.id.toString());
    case RoleRole: return m.role == SearchMessage::Role::user ? QStringLiteral("user") : QStringLiteral("assistant");
    case Qt::DisplayRole:
    case TextRole: return QString::fromStdString(m.text);
    case TimestampRole:
      return QDateTime::fromMSecsSinceEpoch(
          std::chrono::duration_cast<std::chrono::milliseconds>(m.timestamp.time_since_epoch()).count());
    case IsErrorRole: return m.isError;
    case ClipIDsRole: {
      QStringList ids;
      // A message without assets gives an empty list and not an invalid value, so delegates can
      // read its length directly. The section keys below work the same way.
      if (m.assets) {
        for (const auto& c : *m.assets) ids.push_back(QString::fromStdString(c.id().toString()));
      }
      return ids;
    }
    case SectionKeysRole: {
      QStringList keys;
      if (m.sections) {
        for (const auto& s : *m.sections) keys.push_back(QString::fromStdString(s.key()));
      }
      return keys;
    }
    case BeatRefCountRole: return m.beatRefs ? static_cast<int>(m.beatRefs->size()) : 0;
    case MissingCitationsRole: return static_cast<qint64>(m.missingCitations);
    default: return {};
  }
}

// Qt::DisplayRole is answered by data() but has no name here, so QML delegates reach the text
// through "text".
QHash<int, QByteArray> SearchMessageListModel::roleNames() const {
  return {{IdRole, "messageId"},      {RoleRole, "role"},          {TextRole, "text"},
          {TimestampRole, "timestamp"}, {IsErrorRole, "isError"},    {ClipIDsRole, "clipIds"},
          {SectionKeysRole, "sectionKeys"}, {BeatRefCountRole, "beatRefCount"}, {MissingCitationsRole, "missingCitations"}};
}

void SearchMessageListModel::reset() {
  beginResetModel();
  // The count is taken afresh from the source between the begin and end calls, which also corrects
  // any difference between rows_ and the list. Without a source the model is empty.
  rows_ = messages_ ? static_cast<int>(messages_->size()) : 0;
  endResetModel();
}

// The message is already in the list when this runs. rows_ must grow between begin and end,
// because Qt expects rowCount() to give the old count before the insertion and the new one after
// it: with 3 rows, index 3 is announced as row 3 and rows_ becomes 4.
void SearchMessageListModel::appended(std::size_t index) {
  const int row = static_cast<int>(index);
  beginInsertRows({}, row, row);
  ++rows_;
  endInsertRows();
}

void SearchMessageListModel::changed(std::size_t index) {
  // The parameter hides the inherited index() method, hence the explicit this. No roles are listed
  // in the signal, which tells views to read every role of the row again.
  const QModelIndex at = this->index(static_cast<int>(index));
  emit dataChanged(at, at);
}

// The message has already left the list, so the index is its former position, which is also its
// row in the views until endRemoveRows.
void SearchMessageListModel::removed(std::size_t index) {
  const int row = static_cast<int>(index);
  beginRemoveRows({}, row, row);
  --rows_;
  endRemoveRows();
}

// --- view model

DirectorViewModel::DirectorViewModel(PipelineService* service, std::filesystem::path databaseURL, QObject* parent)
    : DirectorViewModel(service, std::move(databaseURL), Environment{}, parent) {}

DirectorViewModel::DirectorViewModel(PipelineService* service, std::filesystem::path databaseURL,
                                     Environment environment, QObject* parent)
    : QObject(parent), service_(service), databaseURL_(std::move(databaseURL)), environment_(std::move(environment)) {
  // Gaps in the environment are filled before anything below uses it, since the hooks copy these
  // pointers and the conversation takes references to the executor, pool and clock.
  if (!environment_.defaults) environment_.defaults = &UserDefaults::standard();
  if (!environment_.chatHistory) environment_.chatHistory = &ChatHistoryManager::shared();
  if (!environment_.thumbnails) environment_.thumbnails = &DirectorThumbnailStore::shared();
  if (!environment_.mainExecutor) environment_.mainExecutor = &QtMainExecutor::shared();
  if (!environment_.pool) environment_.pool = &WorkerPool::shared();
  if (!environment_.clock) {
    // The clock uses this view model as its timer context, so its pending timers end with the view
    // model.
    ownClock_ = std::make_unique<Clock>(this);
    environment_.clock = ownClock_.get();
  }
  DirectorConversation::Hooks hooks;
  UserDefaults* defaults = environment_.defaults;
  // The hooks capture the service pointers and not the view model, so they do not depend on its
  // lifetime. The services themselves must outlive the conversation.
  hooks.storeLastActiveChatID = [defaults](const std::string& id) {
    defaults->setValue(QString::fromLatin1(kLastActiveChatKey), QString::fromStdString(id));
  };
  DirectorThumbnailStore* thumbnails = environment_.thumbnails;
  hooks.prewarmThumbnails = [thumbnails](const auto& sections, const auto& clips, const std::string& root) {
    thumbnails->prewarm(sections, clips, root);
  };
  hooks.resetThumbnails = [thumbnails] { thumbnails->reset(); };
  ChatHistoryManager* history = environment_.chatHistory;
  hooks.deleteLegacyConversation = [history](const Uuid& id) { history->deleteConversation(id); };
  // A missing value is read as an empty string, which is what the conversation then gets as its
  // last active chat.
  const std::string lastActive =
      defaults->stringValue(QString::fromLatin1(kLastActiveChatKey)).value_or(QString()).toStdString();
  chat_ = std::make_shared<DirectorConversation>(*environment_.mainExecutor, *environment_.pool, *environment_.clock,
                                                 std::move(hooks), lastActive);
  // The model keeps a bare pointer to the conversation's message list. Source and row count are
  // set before the observer is registered, so the first callback finds a model that already
  // matches the list.
  model_.setSource(&chat_->searchMessages());
  model_.reset();
  chat_->setObserver(this);
}

DirectorViewModel::~DirectorViewModel() {
  // The observer is removed before the cancel, so changes made by cancelling do not emit signals
  // from an object that is being destroyed.
  chat_->setObserver(nullptr);
  chat_->cancelRunningTurn();
}

QString DirectorViewModel::searchStatus() const {
  return chat_->searchStatus() ? QString::fromStdString(*chat_->searchStatus()) : QString();
}
QString DirectorViewModel::streamingMessageId() const { return uuidText(chat_->streamingMessageId()); }
QString DirectorViewModel::currentConversationId() const { return uuidText(chat_->currentConversationId()); }

QVariantList DirectorViewModel::pagedConversations() const {
  QVariantList out;
  for (const ChatConversation& c : chat_->pagedConversations()) {
    out.push_back(QVariantMap{
        {QStringLiteral("id"), QString::fromStdString(c.id.toString())},
        {QStringLiteral("title"), QString::fromStdString(c.title)},
        {QStringLiteral("preview"), QString::fromStdString(c.preview)},
        {QStringLiteral("messageCount"), static_cast<qlonglong>(c.messageCount())},
        {QStringLiteral("timestamp"),
         QDateTime::fromMSecsSinceEpoch(
             std::chrono::duration_cast<std::chrono::milliseconds>(c.timestamp.time_since_epoch()).count())}});
  }
  return out;
}

// Setting the value it already has emits nothing, which keeps two-way bindings from triggering
// each other.
void DirectorViewModel::setDidLoadSearchHistory(bool loaded) {
  if (loaded == didLoadSearchHistory_) return;
  didLoadSearchHistory_ = loaded;
  emit didLoadSearchHistoryChanged();
}

void DirectorViewModel::setDirectorDotPulse(bool pulse) {
  if (pulse == directorDotPulse_) return;
  directorDotPulse_ = pulse;
  emit directorDotPulseChanged();
}

// One call can carry several changes as bits, and each set bit emits its own signal.
void DirectorViewModel::fieldsChanged(unsigned fields) {
  using C = DirectorConversation;
  if (fields & C::kMessages) emit messagesChanged();
  if (fields & C::kTyping) emit isTypingChanged();
  if (fields & C::kStatus) emit searchStatusChanged();
  if (fields & C::kStreaming) emit streamingMessageIdChanged();
  if (fields & C::kScroll) emit searchScrollTickChanged();
  if (fields & C::kConversation) emit currentConversationIdChanged();
  if (fields & C::kShowHistory) emit showHistoryChanged();
  if (fields & C::kHistoryPage) emit historyPageChanged();
  if (fields & C::kThreadSummaries) emit threadSummariesChanged();
  // The visible page depends on both the page number and the summaries. When both bits are set,
  // the list is still announced once, after the signals of its two sources.
  if (fields & (C::kHistoryPage | C::kThreadSummaries)) emit pagedConversationsChanged();
  if (fields & C::kSelections) emit selectionsChanged();
  if (fields & C::kPermission) emit pendingPermissionChanged();
}

bool DirectorViewModel::hasPendingPermission() const { return chat_->pendingPermission().has_value(); }

QString DirectorViewModel::pendingPermissionQuestion() const {
  const auto& ask = chat_->pendingPermission();
  return ask ? QString::fromStdString(ask->question) : QString();
}

void DirectorViewModel::answerPermission(bool allow) {
  chat_->answerPermission(allow ? agent::PermissionDecision::granted : agent::PermissionDecision::denied);
}

// A null AppState gives a null context, which is passed on to the conversation as it is.
std::shared_ptr<DirectorAppContext> DirectorViewModel::context(AppState* appState) {
  if (!appState) return nullptr;
  // One context per AppState while it lives: the automatic retry holds it weakly.
  auto& slot = contexts_[appState];
  if (!slot) {
    slot = std::make_shared<AppStateContext>(appState);
    // Connected only when the entry is created, so there is one connection per AppState. The entry
    // has to go with the AppState: a later one at the same address would otherwise get a context
    // whose pointer is already null. The address serves only as a key here and is not
    // dereferenced.
    connect(appState, &QObject::destroyed, this, [this, appState] { contexts_.erase(appState); });
  }
  return slot;
}

void DirectorViewModel::configureSession(const std::filesystem::path& databaseURL) {
  databaseURL_ = databaseURL;
  environment_.chatHistory->configure(databaseURL);
  // A live session stays on the path it was opened with; a new path reaches it only when a session
  // is next created. After a failed creation session_ is still null, so calling this again
  // retries.
  if (session_) return;
  createSession();
}

void DirectorViewModel::createSession() {
  try {
    // If the constructor throws, session_ stays null and the parked values are untouched, ready
    // for the next attempt. They are taken out only after this succeeds.
    session_ = std::make_shared<DirectorAgentSession>(service_, databaseURL_, environment_.session);
  } catch (const std::exception&) {
    return;
  }
  if (pendingEngineChoice_) session_->setEngineChoice(*std::exchange(pendingEngineChoice_, std::nullopt));
  // The flag, and not the pointer, tells whether a client is parked, because null is a value that
  // can be parked too.
  if (pendingResearchClientBuffered_) {
    session_->setResearchClient(std::exchange(pendingResearchClient_, nullptr));
    pendingResearchClientBuffered_ = false;
  }
  // The conversation gets the session only after the engine choice and research client are in it,
  // so no turn can start on a session still lacking them.
  chat_->setSession(std::make_shared<Session>(session_));
  emit sessionChanged();
  // The import may finish after the view model is gone. The weak pointer lets the callback do
  // nothing then, and does not keep the conversation alive.
  std::weak_ptr<DirectorConversation> weak = chat_;
  session_->migrateLegacyChats().onReady(*environment_.mainExecutor, [weak](auto) {
    if (const auto chat = weak.lock()) chat->refreshThreadSummaries();
  });
}

void DirectorViewModel::setEngineChoice(DirectorEngineChoice choice) {
  if (session_) {
    session_->setEngineChoice(std::move(choice));
  } else {
    // Only the last choice made before the session exists is kept.
    pendingEngineChoice_ = std::move(choice);
  }
}

void DirectorViewModel::setResearchClient(std::shared_ptr<agent::ResearchClient> client) {
  if (session_) {
    session_->setResearchClient(std::move(client));
  } else {
    pendingResearchClient_ = std::move(client);
    pendingResearchClientBuffered_ = true;
  }
}

void DirectorViewModel::send(const QString& text, AppState* appState, const QString& previewsRoot) {
  chat_->send(text.toStdString(), context(appState), previewsRoot.toStdString());
}

void DirectorViewModel::retryTurn(const QString& messageId, AppState* appState, const QString& previewsRoot) {
  if (const auto id = uuidOf(messageId)) chat_->retryTurn(*id, context(appState), previewsRoot.toStdString());
}

void DirectorViewModel::newChat(AppState* appState) {
  // The conversation runs the callback, so the AppState is held weakly. This covers both a null
  // argument and an AppState destroyed in the meantime.
  QPointer<AppState> state(appState);
  chat_->newChat([state] {
    if (state) state->setSearchQuery(QString());
  });
}

void DirectorViewModel::selectConversation(const QString& conversationId, AppState* appState,
                                           const QString& previewsRoot) {
  const auto id = uuidOf(conversationId);
  if (!id) return;
  ChatConversation conversation;
  conversation.id = *id;
  // The stored summary supplies the title, messages and other fields. An id that is not among the
  // summaries is still selected, with a conversation that carries only that id.
  for (const auto& c : chat_->threadSummaries()) {
    if (c.id == *id) conversation = c;
  }
  chat_->selectConversation(conversation, context(appState), previewsRoot.toStdString());
}

void DirectorViewModel::deleteConversation(const QString& conversationId, AppState* appState) {
  const auto id = uuidOf(conversationId);
  if (!id) return;
  QPointer<AppState> state(appState);
  chat_->deleteConversation(*id, [state] {
    if (state) state->setSearchQuery(QString());
  });
}

void DirectorViewModel::resetToWelcome() {
  // Closing comes first because it parks the engine choice and research client that createSession
  // below hands to the new session. If that creation fails, they stay parked and hasSession()
  // stays false.
  closeSession();
  chat_->resetToWelcome();
  // The old session's connections pointed at deleted files: a new session over the new ones.
  environment_.chatHistory->configure(databaseURL_);
  createSession();
}

void DirectorViewModel::closeSession() {
  // The turn is cancelled while the conversation still has its session, and also when there is
  // none. A second call therefore does no more than cancel.
  chat_->cancelRunningTurn();
  if (session_) {
    if (!pendingEngineChoice_) pendingEngineChoice_ = session_->engineChoice();
    if (!pendingResearchClientBuffered_) {
      pendingResearchClient_ = session_->researchClient();
      // Set even when the session had no client, so that the next session is explicitly given null
      // as well.
      pendingResearchClientBuffered_ = true;
    }
    // The conversation's adapter also owns the agent session, so both references must be dropped;
    // resetting session_ alone would keep the session and its database use alive.
    chat_->setSession(nullptr);
    session_.reset();
    emit sessionChanged();
  }
}

void DirectorViewModel::prewarmEngine() {
  // Does nothing without a session or when the chosen engine is a cloud one.
  if (!session_ || session_->engineChoice().isCloud()) return;
  (void)session_->engine(Uuid::random().toString());
}

QStringList DirectorViewModel::sceneSelection(const QString& messageId) const {
  QStringList out;
  if (const auto id = uuidOf(messageId)) {
    for (const auto& key : chat_->sceneSelection(*id)) out.push_back(QString::fromStdString(key));
  }
  return out;
}

void DirectorViewModel::setSceneSelection(const QString& messageId, const QStringList& keys) {
  const auto id = uuidOf(messageId);
  if (!id) return;
  // The set drops repeated keys: "a", "b", "a" is stored as two keys. An empty list stores an
  // empty selection.
  std::set<std::string> set;
  for (const QString& k : keys) set.insert(k.toStdString());
  chat_->setSceneSelection(*id, std::move(set));
}

QStringList DirectorViewModel::clipSelection(const QString& messageId) const {
  QStringList out;
  if (const auto id = uuidOf(messageId)) {
    for (const auto& clip : chat_->clipSelection(*id)) out.push_back(QString::fromStdString(clip.toString()));
  }
  return out;
}

void DirectorViewModel::setClipSelection(const QString& messageId, const QStringList& clipIds) {
  const auto id = uuidOf(messageId);
  if (!id) return;
  std::set<Uuid> set;
  for (const QString& c : clipIds) {
    // A clip id that does not parse is skipped and the rest are kept, so three ids with one
    // malformed store two. A malformed message id, by contrast, leaves the stored selection as it
    // was.
    if (const auto clip = uuidOf(c)) set.insert(*clip);
  }
  chat_->setClipSelection(*id, std::move(set));
}

}  // namespace vantorel::app
