#pragma once

// The director chat's state and behaviour without Qt: the transcript, the running turn and the
// mapping of its agent events onto messages, the automatic and manual retry, the saved
// conversations (agent threads) with their paging, opening, deleting and new chats, and the
// per-message selections. Lives on the main thread; the turn's stream is read on a thread of its
// own, and every event and partial event of it reaches the main thread through the one FIFO main
// executor, tagged with its turn, so that nothing of an old turn changes the current one.
//
// Created as a shared_ptr (posted work holds it weakly).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "agentkit/agent_loop.h"
#include "app/director/chat_history_records.h"
#include "app/director/conversation_rebuild.h"
#include "app/director/partial_forwarding_event_store.h"
#include "app/director/search_message.h"
#include "catalogkit/agentstore/agent_event_store.h"
#include "platform/concurrency/main_executor.h"

namespace vantorel {
class WorkerPool;
}

namespace vantorel::app {

// What the chat uses of the agent session.
class DirectorSessionPort {
 public:
  virtual ~DirectorSessionPort() = default;
  // Main thread.
  virtual std::shared_ptr<agent::AgentLoop> agentLoop(const std::string& thread) = 0;
  virtual std::shared_ptr<agent::AgentLoop> currentLoop() = 0;
  virtual agent::DynamicContext makeDynamicContext() = 0;
  // Starts a turn id on the cloud engine's step context; empty for the on-device engine. The
  // returned function is called off the main thread.
  virtual std::function<void(const std::string& turnID)> turnBeginner() = 0;
  virtual std::shared_ptr<PartialForwardingEventStore> forwardingStore() = 0;
  virtual void setLibraryContext(std::int64_t lightweightCount, std::set<Uuid> proxyClipIDs) = 0;
  // The threads' store; its calls block on the database and are made off the main thread.
  virtual std::shared_ptr<catalogkit::AgentEventStore> eventStore() = 0;
  // The person's answer to a tool call that waits for it.
  virtual void resolvePermission(const Uuid& requestID, agent::PermissionDecision decision) = 0;
};

// The application state as the chat reads and writes it.
class DirectorAppContext {
 public:
  virtual ~DirectorAppContext() = default;
  virtual std::vector<catalogkit::VideoAsset> assets() const = 0;
  virtual std::set<Uuid> proxyClipIDs() const = 0;
  virtual void setSearchQuery(const std::string& text) = 0;
  virtual std::vector<std::string> recentQueries() const = 0;
  virtual void setRecentQueries(std::vector<std::string> queries) = 0;
};

// The time the chat stamps and waits by.
class DirectorClock {
 public:
  virtual ~DirectorClock() = default;
  virtual TimePoint now() = 0;
  // Runs `work` on the main thread once `seconds` have passed.
  virtual void after(double seconds, std::function<void()> work) = 0;
};

class DirectorConversation : public std::enable_shared_from_this<DirectorConversation> {
 public:
  static constexpr std::string_view kWelcomeText =
      "Hi! I'm Director. Tell me the story you want to cut and I will find clips and propose an edit plan.";
  static constexpr std::string_view kNotReadyText =
      "The assistant isn't ready \xE2\x80\x94 the catalog store could not be opened. Restart the app and try again.";
  static constexpr std::string_view kStoppedText = "Stopped.";
  static constexpr std::int64_t kConversationsPerPage = 6;

  // Which published fields a change touched.
  enum Field : unsigned {
    kMessages = 1u << 0,
    kTyping = 1u << 1,
    kStatus = 1u << 2,
    kStreaming = 1u << 3,
    kScroll = 1u << 4,
    kConversation = 1u << 5,
    kShowHistory = 1u << 6,
    kHistoryPage = 1u << 7,
    kThreadSummaries = 1u << 8,
    kSelections = 1u << 9,
    kPermission = 1u << 10,
  };

  // A tool call of the running turn that waits for the person's answer.
  struct PermissionAsk {
    Uuid requestID;
    std::string toolName;
    std::string question;  // what the online research would send; empty for any other tool
  };

  // Told on the main thread, after the change.
  struct Observer {
    virtual ~Observer() = default;
    virtual void messagesReset() {}
    virtual void messageAppended(std::size_t /*index*/) {}
    virtual void messageChanged(std::size_t /*index*/) {}
    virtual void messageRemoved(std::size_t /*index*/) {}
    virtual void fieldsChanged(unsigned /*fields*/) {}
  };

  // What the chat hands to the rest of the application.
  struct Hooks {
    std::function<void(const std::string&)> storeLastActiveChatID;
    std::function<void(const std::vector<catalogkit::SectionSearchResult>&, const std::vector<catalogkit::VideoAsset>&,
                       const std::string& previewsRoot)>
        prewarmThumbnails;
    std::function<void()> resetThumbnails;
    // Removes a legacy conversation of this id from the chat history and its table.
    std::function<void(const Uuid&)> deleteLegacyConversation;
  };

  DirectorConversation(MainExecutor& executor, WorkerPool& pool, DirectorClock& clock, Hooks hooks,
                       std::string lastActiveChatID);
  // Cancels the streams still read and waits for their readers.
  ~DirectorConversation();
  DirectorConversation(const DirectorConversation&) = delete;
  DirectorConversation& operator=(const DirectorConversation&) = delete;

  void setObserver(Observer* observer) { observer_ = observer; }
  // The session; none is the state of a catalog store that could not be opened.
  void setSession(std::shared_ptr<DirectorSessionPort> session);
  const std::shared_ptr<DirectorSessionPort>& session() const { return session_; }

  // --- published state
  const std::vector<SearchMessage>& searchMessages() const { return messages_; }
  bool isTyping() const { return isTyping_; }
  const std::optional<std::string>& searchStatus() const { return searchStatus_; }
  const std::optional<Uuid>& streamingMessageId() const { return streamingMessageId_; }
  std::int64_t searchScrollTick() const { return searchScrollTick_; }
  const std::optional<Uuid>& currentConversationId() const { return currentConversationId_; }
  const std::optional<agent::AgentThreadID>& currentThreadID() const { return currentThreadID_; }
  bool showHistory() const { return showHistory_; }
  void setShowHistory(bool show);
  std::int64_t historyPage() const { return historyPage_; }
  void setHistoryPage(std::int64_t page);
  const std::vector<ChatConversation>& threadSummaries() const { return threadSummaries_; }
  const std::map<Uuid, agent::AgentThreadID>& threadIDsByConversationID() const { return threadIDs_; }
  const std::string& lastActiveChatIDString() const { return lastActiveChatID_; }
  const std::unordered_map<Uuid, std::string>& agentRetryQueries() const { return retryQueries_; }
  const ScenePool& scenePool() const { return scenePool_; }
  const std::optional<PermissionAsk>& pendingPermission() const { return pendingPermission_; }
  // Answers the pending ask; nothing when none is pending.
  void answerPermission(agent::PermissionDecision decision);

  // --- conversations
  std::vector<ChatConversation> pagedConversations() const;
  std::int64_t historyPageCount() const;
  // Lists the threads off the main thread; `then` runs on the main thread once the list is in.
  void refreshThreadSummaries(std::function<void()> then = {});
  // `digests` (by thread, when read) give each row its message count and preview.
  static std::vector<ChatConversation> conversationsFromThreads(
      const std::vector<catalogkit::AgentEventStore::ThreadSummary>& summaries,
      std::map<Uuid, agent::AgentThreadID>& threadIDs, const std::map<std::string, ThreadDigest>& digests = {});
  void selectConversation(const ChatConversation& conversation, std::shared_ptr<DirectorAppContext> app,
                          const std::string& previewsRoot);
  void deleteConversation(const Uuid& id, std::function<void()> afterReset);
  void newChat(std::function<void()> afterReset);
  // After a catalog reset: the session is to be rebuilt by the caller.
  void resetToWelcome();
  void setLastActiveChatID(const std::string& text);
  void cancelRunningTurn();

  // --- selections
  std::set<std::string> sceneSelection(const Uuid& messageID) const;
  void setSceneSelection(const Uuid& messageID, std::set<std::string> keys);
  std::set<Uuid> clipSelection(const Uuid& messageID) const;
  void setClipSelection(const Uuid& messageID, std::set<Uuid> ids);

  // --- turns
  void send(const std::string& text, std::shared_ptr<DirectorAppContext> app, const std::string& previewsRoot);
  void stop();
  void retryTurn(const Uuid& messageID, std::shared_ptr<DirectorAppContext> app, const std::string& previewsRoot);

  // The partial events' way in, from any thread; the installed hook calls it with its turn.
  void receivePartialEvent(const agent::AgentEvent& event, std::uint64_t turn);
  std::uint64_t currentTurn() const { return turn_; }
  // Whether a stream of an earlier turn is still being read (tests).
  std::size_t openStreamCount() const;
  // How many turns' stream ends have reached the main thread (tests).
  std::uint64_t endedStreams() const { return endedStreams_; }

 private:
  struct Reader;
  struct Reasoning {
    std::string text;
    bool done = false;
  };

  SearchMessage makeMessage(SearchMessage::Role role, std::string text);
  static std::vector<SearchMessage> welcomeMessages(TimePoint now);
  void replaceMessages(std::vector<SearchMessage> messages);
  void appendMessage(SearchMessage message);
  std::optional<std::size_t> indexOf(const Uuid& id) const;
  void removeMessage(const Uuid& id);
  void changed(unsigned fields);
  void bumpScroll();

  void startTurn(const std::string& text, std::shared_ptr<DirectorAppContext> app, const std::string& previewsRoot);
  void runTurn(const agent::AgentThreadID& thread, const std::string& text);
  void onStreamEvent(std::uint64_t turn, const agent::AgentEvent& event, const std::string& userText);
  void onStreamEnded(std::uint64_t turn);
  void finishTurn(const agent::StopReason& reason);
  void handleTurnError(const agent::TypedAgentError& error, const std::string& userText);
  void countdownStep(std::uint64_t generation, std::int64_t n, Uuid messageID, std::string errorText,
                     std::string userText);
  void cancelAutoRetry();
  // Marks the current turn's reader (or every one) so that a turn not yet started never starts.
  void abandonReaders(bool all);

  void applyPartialEvent(const agent::AgentEvent& event);
  void handleEvent(const agent::AgentEvent& event, const std::string& userText);
  Uuid bubbleForEvent(const Uuid& eventID, bool isAnswer);
  std::string composeBubbleText(const Uuid& bubble) const;
  void renderBubble(const Uuid& bubble);
  void handleToolResult(const agent::ToolResultEvent& result);
  void attachPendingResults();
  bool hasPending() const;
  void appendDeliverableText(const std::string& text);
  void setMessageText(const Uuid& id, std::string text, bool isError);
  void mergeIntoBubble(const Uuid& id, const std::vector<catalogkit::VideoAsset>& clips,
                       const std::vector<catalogkit::SectionSearchResult>& sections,
                       const std::optional<std::vector<catalogkit::BeatRef>>& beatRefs,
                       const std::optional<std::string>& text, std::int64_t missing);
  void prewarmThumbnails(const std::string& previewsRoot);

  MainExecutor& executor_;
  WorkerPool& pool_;
  DirectorClock& clock_;
  const Hooks hooks_;
  Observer* observer_ = nullptr;
  std::shared_ptr<DirectorSessionPort> session_;

  std::string lastActiveChatID_;
  std::vector<SearchMessage> messages_;
  bool isTyping_ = false;
  std::optional<std::string> searchStatus_;
  std::optional<PermissionAsk> pendingPermission_;
  std::map<std::string, std::string> researchQuestions_;  // by call id, for the turn's asks
  std::optional<Uuid> streamingMessageId_;
  std::int64_t searchScrollTick_ = 0;
  std::optional<Uuid> currentConversationId_;
  bool showHistory_ = false;
  std::int64_t historyPage_ = 0;
  std::map<Uuid, std::set<std::string>> sceneSelections_;
  std::map<Uuid, std::set<Uuid>> clipSelections_;
  std::vector<ChatConversation> threadSummaries_;
  std::map<Uuid, agent::AgentThreadID> threadIDs_;

  // The running turn. `turn_` names it; events and partials of another turn are dropped.
  std::uint64_t turn_ = 0;
  bool turnRunning_ = false;  // set between startTurn and finishTurn or cancelRunningTurn
  std::optional<agent::AgentThreadID> currentThreadID_;
  std::vector<std::string> swallowUserEchoTexts_;
  std::unordered_map<Uuid, Uuid> eventBubbleIDs_;
  std::unordered_set<Uuid> finishedEventIDs_;  // of the current turn
  std::optional<Uuid> placeholderBubbleID_;
  std::optional<Uuid> lastAssistantBubbleID_;
  std::unordered_map<Uuid, Reasoning> bubbleReasoning_;
  std::unordered_map<Uuid, std::string> bubbleAnswer_;
  std::optional<Uuid> activeReasoningBubbleID_;
  std::vector<catalogkit::VideoAsset> turnPendingAssets_;
  std::vector<catalogkit::SectionSearchResult> turnPendingSections_;
  std::optional<std::vector<catalogkit::BeatRef>> turnPendingBeatRefs_;
  std::optional<std::string> turnPendingBeatText_;
  std::int64_t turnPendingMissing_ = 0;
  ScenePool scenePool_;
  std::unordered_map<Uuid, std::string> retryQueries_;
  bool autoRetryUsed_ = false;
  std::uint64_t autoRetryGeneration_ = 0;  // a countdown step of another generation ends
  // The message a countdown writes to and its error text, while a countdown runs.
  std::optional<std::pair<Uuid, std::string>> countdownMessage_;
  std::vector<catalogkit::VideoAsset> displayAssets_;
  std::weak_ptr<DirectorAppContext> lastAppState_;
  std::optional<std::string> lastPreviewsRoot_;
  std::uint64_t loadGeneration_ = 0;
  std::uint64_t endedStreams_ = 0;
  bool afterSummary_ = false;  // the last finished event was a summary or a user text after one  // a conversation load of another generation is dropped

  mutable std::mutex readersLock_;
  std::vector<std::shared_ptr<Reader>> readers_;  // guarded by readersLock_
};

}  // namespace vantorel::app
