/*
 * Keeps the state of one chat and maps the agent loop's events onto its messages. send() starts a
 * turn or steers the running one; startTurn() resets the per-turn state and runTurn() opens a
 * reader thread, which posts events back to the executor. There they fill message bubbles, tool
 * results are attached or held as pending, and finishTurn() closes the turn. Turn numbers and
 * generation counters let late callbacks of an older turn, load or countdown be dropped. The
 * reader list has a lock; the other chat state has none and is changed on the executor's side, not
 * by reader threads.
 */
#include "app/director/director_conversation.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <condition_variable>
#include <iterator>

#include "agentkit/research_tool.h"
#include "app/director/agent_error_presentation.h"
#include "catalogkit/search/search_stage.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/foundation/text.h"

namespace vantorel::app {

using text::toLower;
using text::toUpper;
using text::trimWhitespaceAndNewlines;

namespace {

using agent::AgentEvent;
using catalogkit::BeatRef;
using catalogkit::SectionSearchResult;
using catalogkit::VideoAsset;

std::string thinkingText() { return catalogkit::SearchStage::thinking().displayText(); }

bool blank(std::string_view text) { return trimWhitespaceAndNewlines(text).empty(); }

// A message with empty text still has content when one of these lists is filled; finishTurn()
// checks this before it relabels or removes the placeholder.
bool hasNoLists(const SearchMessage& m) { return !hasAny(m.assets) && !hasAny(m.sections) && !hasAny(m.beatRefs); }

// Blank, or a thinking block with nothing after it.
bool isBlankOrThinkingOnly(std::string_view text) {
  const std::string t = trimWhitespaceAndNewlines(text);
  if (t.empty()) return true;
  if (!t.starts_with("<think>")) return false;
  const std::size_t close = t.find("</think>");
  // An unclosed block is still reasoning, so no answer has begun.
  if (close == std::string::npos) return true;
  // The closing tag is eight characters long: "<think>a</think> b" leaves " b", which is not
  // blank, so the result is false.
  return blank(std::string_view(t).substr(close + 8));
}

}  // namespace

// One turn's stream, read on a thread of its own until it ends.
struct DirectorConversation::Reader {
  // Stopped or replaced before its turn could start on the loop: it starts none.
  std::atomic<bool> abandoned = false;
  // Guards ended. The abandoned flag is atomic instead, because it is set and read without this
  // mutex.
  std::mutex mutex;
  // The _any variant is needed for the wait that takes a stop token.
  std::condition_variable_any changed;
  bool ended = false;
  // Declared last, so it is destroyed first: its destructor stops and joins the thread while the
  // mutex and the condition still exist.
  std::jthread thread;

  // The flag changes under the mutex, so a waiter cannot miss the notification between its check
  // and its sleep.
  void end() {
    std::lock_guard lock(mutex);
    ended = true;
    changed.notify_all();
  }
  bool isEnded() {
    std::lock_guard lock(mutex);
    return ended;
  }
  // Returns the value of ended: false means that a stop was requested while the stream was still
  // open.
  bool waitEnded(std::stop_token stop) {
    std::unique_lock lock(mutex);
    return changed.wait(lock, stop, [this] { return ended; });
  }
};

DirectorConversation::DirectorConversation(MainExecutor& executor, WorkerPool& pool, DirectorClock& clock, Hooks hooks,
                                           std::string lastActiveChatID)
    : executor_(executor),
      pool_(pool),
      clock_(clock),
      hooks_(std::move(hooks)),
      lastActiveChatID_(std::move(lastActiveChatID)),
      messages_(welcomeMessages(clock.now())) {}

DirectorConversation::~DirectorConversation() {
  // The list is swapped out so that the joins run without readersLock_. All readers are asked to
  // stop before the first join, since one of them may be waiting for another. A join can last
  // until an open stream has closed.
  std::vector<std::shared_ptr<Reader>> readers;
  {
    std::lock_guard lock(readersLock_);
    readers.swap(readers_);
  }
  for (auto& reader : readers) reader->thread.request_stop();
  for (auto& reader : readers) {
    if (reader->thread.joinable()) reader->thread.join();
  }
}

// Null is allowed: startTurn() then answers with kNotReadyText, and selectConversation() does
// nothing.
void DirectorConversation::setSession(std::shared_ptr<DirectorSessionPort> session) { session_ = std::move(session); }

// --- messages

SearchMessage DirectorConversation::makeMessage(SearchMessage::Role role, std::string text) {
  SearchMessage m;
  m.id = Uuid::random();
  m.role = role;
  m.text = std::move(text);
  m.timestamp = clock_.now();
  return m;
}

std::vector<SearchMessage> DirectorConversation::welcomeMessages(TimePoint now) {
  SearchMessage m;
  m.id = Uuid::random();
  m.text = std::string(kWelcomeText);
  m.timestamp = now;
  return {std::move(m)};
}

// Takes the k flags joined with |, so one call can report several fields that changed together.
void DirectorConversation::changed(unsigned fields) {
  if (observer_) observer_->fieldsChanged(fields);
}

void DirectorConversation::bumpScroll() {
  ++searchScrollTick_;
  changed(kScroll);
}

// As in the other list edits, messages_ changes before the observer hears of it, so a callback
// that reads the list sees the new state.
void DirectorConversation::replaceMessages(std::vector<SearchMessage> messages) {
  messages_ = std::move(messages);
  if (observer_) observer_->messagesReset();
  changed(kMessages);
}

void DirectorConversation::appendMessage(SearchMessage message) {
  messages_.push_back(std::move(message));
  if (observer_) observer_->messageAppended(messages_.size() - 1);
  changed(kMessages);
}

// The index holds until the list next changes, so callers look it up again instead of storing it.
// An empty result is normal for a message that a chat switch or a retry has taken away.
std::optional<std::size_t> DirectorConversation::indexOf(const Uuid& id) const {
  for (std::size_t i = 0; i < messages_.size(); ++i) {
    if (messages_[i].id == id) return i;
  }
  return std::nullopt;
}

void DirectorConversation::removeMessage(const Uuid& id) {
  const auto at = indexOf(id);
  if (!at) return;
  messages_.erase(messages_.begin() + static_cast<std::ptrdiff_t>(*at));
  // The observer gets the index the message had before the erase.
  if (observer_) observer_->messageRemoved(*at);
  changed(kMessages);
}

void DirectorConversation::setMessageText(const Uuid& id, std::string text, bool isError) {
  const auto at = indexOf(id);
  // Timers and late turn steps may name a message that is gone; for them this does nothing.
  if (!at) return;
  messages_[*at].text = std::move(text);
  messages_[*at].isError = isError;
  if (observer_) observer_->messageChanged(*at);
  changed(kMessages);
  bumpScroll();
}

// --- published setters

void DirectorConversation::setShowHistory(bool show) {
  if (show == showHistory_) return;
  showHistory_ = show;
  changed(kShowHistory);
}

void DirectorConversation::setHistoryPage(std::int64_t page) {
  // Negative pages become 0. There is no upper limit here: a page past the end gives an empty list
  // in pagedConversations(), and deleteConversation() pulls the page back when the list shrinks.
  page = std::max<std::int64_t>(page, 0);
  if (page == historyPage_) return;
  historyPage_ = page;
  changed(kHistoryPage);
}

void DirectorConversation::setLastActiveChatID(const std::string& text) {
  lastActiveChatID_ = text;
  if (hooks_.storeLastActiveChatID) hooks_.storeLastActiveChatID(text);
}

// --- conversations

std::vector<ChatConversation> DirectorConversation::pagedConversations() const {
  const auto count = static_cast<std::int64_t>(threadSummaries_.size());
  const std::int64_t start = historyPage_ * kConversationsPerPage;
  if (start >= count) return {};
  // The last page may be short: with 10 per page and 23 conversations, page 2 runs from 20 to 23,
  // and page 3 has already returned empty above.
  const std::int64_t end = std::min(start + kConversationsPerPage, count);
  return {threadSummaries_.begin() + start, threadSummaries_.begin() + end};
}

std::int64_t DirectorConversation::historyPageCount() const {
  const auto count = static_cast<std::int64_t>(threadSummaries_.size());
  // Rounds up: with 10 per page, 23 conversations give (23 + 9) / 10 = 3 pages. An empty list
  // still counts as one page.
  return std::max<std::int64_t>(1, (count + kConversationsPerPage - 1) / kConversationsPerPage);
}

std::vector<ChatConversation> DirectorConversation::conversationsFromThreads(
    const std::vector<catalogkit::AgentEventStore::ThreadSummary>& summaries,
    std::map<Uuid, agent::AgentThreadID>& threadIDs, const std::map<std::string, ThreadDigest>& digests) {
  std::vector<ChatConversation> out;
  out.reserve(summaries.size());
  for (const auto& summary : summaries) {
    ChatConversation c;
    // A raw id that does not parse as a Uuid gets a random one, and then the threadIDs entry made
    // below is the way back to its thread.
    c.id = Uuid::fromString(summary.id.rawValue).value_or(Uuid::random());
    c.title = summary.title.empty() ? "Director" : summary.title;
    c.timestamp = summary.updatedAt;
    // A thread without a digest keeps the default preview and count.
    if (const auto digest = digests.find(summary.id.rawValue); digest != digests.end()) {
      c.preview = digest->second.latestAnswer;
      // Opened, the conversation shows the greeting ahead of its messages.
      c.shownMessages = digest->second.messages + 1;
    }
    threadIDs[c.id] = summary.id;
    out.push_back(std::move(c));
  }
  return out;
}

// Lists and digests the threads on the pool, then applies the result on the executor. The then
// callback runs at once without a session and after a successful load; it does not run when the
// load throws or this object is gone.
void DirectorConversation::refreshThreadSummaries(std::function<void()> then) {
  if (!session_) {
    if (then) then();
    return;
  }
  std::weak_ptr<DirectorConversation> weak = weak_from_this();
  using Listed = std::pair<std::vector<catalogkit::AgentEventStore::ThreadSummary>, std::map<std::string, ThreadDigest>>;
  // The job captures the store and not this object, whose fields have no lock.
  pool_.submit([store = session_->eventStore()] {
         Listed listed;
         listed.first = store->listThreads();
         for (const auto& summary : listed.first) {
           // Every thread's events are read on each refresh, work that grows with the whole
           // history and so stays off the executor.
           listed.second[summary.id.rawValue] = threadDigest(store->loadEvents(summary.id));
         }
         return listed;
       })
      .onReady(executor_, [weak, then = std::move(then)](auto future) {
        const auto self = weak.lock();
        if (!self) return;
        Listed listed;
        try {
          // get() throws again what the job threw; the early return then keeps the list shown
          // before.
          listed = future.get();
        } catch (const std::exception&) {
          return;
        }
        // The list and the id map are replaced together, because random ids handed out for one
        // list mean nothing in the next.
        std::map<Uuid, agent::AgentThreadID> map;
        self->threadSummaries_ = conversationsFromThreads(listed.first, map, listed.second);
        self->threadIDs_ = std::move(map);
        self->changed(kThreadSummaries);
        if (then) then();
      });
}

void DirectorConversation::selectConversation(const ChatConversation& conversation,
                                              std::shared_ptr<DirectorAppContext> app,
                                              const std::string& previewsRoot) {
  if (!session_) return;
  // Stopped before the load: with turnRunning_ false, events still queued for that turn are
  // dropped and cannot land in the chat being opened.
  cancelRunningTurn();
  if (hooks_.resetThumbnails) hooks_.resetThumbnails();
  setLastActiveChatID(conversation.id.toString());
  // The thread the list found: one stored under another spelling of the id must open as itself.
  const auto known = threadIDs_.find(conversation.id);
  const agent::AgentThreadID thread =
      known != threadIDs_.end() ? known->second : agent::AgentThreadID{conversation.id.toString()};
  std::vector<VideoAsset> clips = app ? app->assets() : std::vector<VideoAsset>{};
  // Drops a load that was overtaken: if chat A is picked as generation 1 and chat B as 2, A's
  // result comes back with 1, no longer matches, and is ignored.
  const std::uint64_t generation = ++loadGeneration_;
  std::weak_ptr<DirectorConversation> weak = weak_from_this();
  // Held weakly, so a slow load does not keep the app context alive.
  std::weak_ptr<DirectorAppContext> weakApp = app;
  pool_.submit([store = session_->eventStore(), thread, clips] {
         return rebuildChatMessages(store->loadEvents(thread), clips);
       })
      .onReady(executor_, [weak, weakApp, generation, thread, clips, id = conversation.id, previewsRoot](auto future) {
        const auto self = weak.lock();
        if (!self || generation != self->loadGeneration_) return;
        std::vector<SearchMessage> messages;
        try {
          // After a failed load the list stays empty and the chat opens with the greeting alone.
          messages = future.get();
        } catch (const std::exception&) {
        }
        // The greeting opened the conversation as it opens every chat, ahead of its first message.
        std::vector<SearchMessage> shown = welcomeMessages(messages.empty() ? self->clock_.now() : messages.front().timestamp);
        shown.insert(shown.end(), std::make_move_iterator(messages.begin()), std::make_move_iterator(messages.end()));
        self->replaceMessages(std::move(shown));
        // From here on, startTurn() continues this thread instead of making a new one.
        self->currentThreadID_ = thread;
        self->currentConversationId_ = id;
        self->showHistory_ = false;
        self->isTyping_ = false;
        self->streamingMessageId_.reset();
        self->searchStatus_.reset();
        if (const auto app = weakApp.lock()) app->setSearchQuery("");
        self->changed(kConversation | kShowHistory | kTyping | kStreaming | kStatus);
        self->bumpScroll();
        // The pool is rebuilt from the loaded messages, so a later beat sheet can find the scenes
        // this chat has already shown.
        self->scenePool_.clear();
        for (const auto& m : self->messages_) {
          if (m.sections) {
            for (const auto& s : *m.sections) self->scenePool_.put(s);
          }
        }
        self->displayAssets_ = clips;
        // Comes last because it reads the new messages and matches clip references against
        // displayAssets_.
        self->prewarmThumbnails(previewsRoot);
      });
}

// Stops the thread's turn, leaves the chat if it is the open one, deletes the thread on the pool
// and then refreshes the list. The page is clamped last, when the new count is known.
void DirectorConversation::deleteConversation(const Uuid& id, std::function<void()> afterReset) {
  const auto known = threadIDs_.find(id);
  const agent::AgentThreadID thread = known != threadIDs_.end() ? known->second : agent::AgentThreadID{id.toString()};
  if (currentThreadID_ && *currentThreadID_ == thread) cancelRunningTurn();
  if (hooks_.deleteLegacyConversation) hooks_.deleteLegacyConversation(id);
  if (currentConversationId_ == id) newChat(std::move(afterReset));
  std::weak_ptr<DirectorConversation> weak = weak_from_this();
  auto clamp = [weak] {
    const auto self = weak.lock();
    if (!self) return;
    // With 10 per page and 21 conversations, page 2 holds one entry; once that is deleted, 20
    // remain on two pages and the page becomes 1.
    self->setHistoryPage(std::min(self->historyPage_, std::max<std::int64_t>(self->historyPageCount() - 1, 0)));
  };
  if (!session_) {
    refreshThreadSummaries(clamp);
    return;
  }
  pool_.submit([store = session_->eventStore(), thread] { store->deleteThread(thread); })
      .onReady(executor_, [weak, clamp](auto) {
        // Runs whether or not the delete succeeded, so the list shows what the store really holds.
        if (const auto self = weak.lock()) self->refreshThreadSummaries(clamp);
      });
}

void DirectorConversation::newChat(std::function<void()> afterReset) {
  // Must come before the messages are replaced: it ends the turn and any countdown that still
  // refers to them.
  cancelRunningTurn();
  if (hooks_.resetThumbnails) hooks_.resetThumbnails();
  // A conversation still loading for selectConversation() would otherwise replace the greeting
  // when it arrives.
  ++loadGeneration_;
  replaceMessages(welcomeMessages(clock_.now()));
  currentConversationId_.reset();
  currentThreadID_.reset();
  showHistory_ = false;
  isTyping_ = false;
  streamingMessageId_.reset();
  searchStatus_.reset();
  historyPage_ = 0;
  changed(kConversation | kShowHistory | kTyping | kStreaming | kStatus | kHistoryPage);
  // The callback runs once the visible fields are reset and announced, but before the scene pool,
  // the retry texts and the stored chat id are cleared.
  if (afterReset) afterReset();
  scenePool_.clear();
  retryQueries_.clear();
  setLastActiveChatID("");
}

// Does less than newChat(): it does not stop a turn, and it leaves the history page and the stored
// chat id as they are.
void DirectorConversation::resetToWelcome() {
  ++loadGeneration_;
  replaceMessages(welcomeMessages(clock_.now()));
  currentConversationId_.reset();
  currentThreadID_.reset();
  changed(kConversation);
}

// Ends the turn at once on this side, without finishTurn(): pending results are not attached and
// the thread list is not refreshed.
void DirectorConversation::cancelRunningTurn() {
  cancelAutoRetry();
  // Comes before the loop's cancel. A reader still waiting its turn sees the flag and starts
  // nothing; one already reading is ended by the cancel.
  abandonReaders(true);
  if (isTyping_ && session_) {
    if (const auto loop = session_->currentLoop()) loop->cancel();
  }
  // From now on the turn's late events are ignored, and the end of its stream is merely counted.
  turnRunning_ = false;
  isTyping_ = false;
  streamingMessageId_.reset();
  searchStatus_.reset();
  researchQuestions_.clear();
  // The permission flag is reported only when there was an ask to withdraw.
  const unsigned asked = pendingPermission_ ? kPermission : 0u;
  pendingPermission_.reset();
  changed(kTyping | kStreaming | kStatus | asked);
}

// Collects what the newest assistant message shows, adds clips its beats refer to, and passes the
// lot to the hook.
void DirectorConversation::prewarmThumbnails(const std::string& previewsRoot) {
  if (!hooks_.prewarmThumbnails) return;
  const SearchMessage* last = nullptr;
  for (auto it = messages_.rbegin(); it != messages_.rend(); ++it) {
    if (it->role == SearchMessage::Role::assistant) {
      last = &*it;
      break;
    }
  }
  std::vector<SectionSearchResult> sections;
  std::vector<VideoAsset> clips;
  std::vector<BeatRef> beatRefs;
  if (last) {
    if (last->sections) sections = *last->sections;
    if (last->beatRefs) beatRefs = *last->beatRefs;
    if (hasAny(last->assets)) {
      clips = *last->assets;
    } else if (!beatRefs.empty()) {
      // Beats without clips of their own borrow those of the newest message that has some.
      for (auto it = messages_.rbegin(); it != messages_.rend(); ++it) {
        if (hasAny(it->assets)) {
          clips = *it->assets;
          break;
        }
      }
    }
  }
  std::vector<std::string> refs;
  for (const auto& r : beatRefs) {
    if (r.type == "clip") refs.push_back(toLower(r.ref));
  }
  if (!refs.empty()) {
    // Clips already collected are remembered, so the search through displayAssets_ adds none of
    // them twice.
    std::unordered_set<Uuid> held;
    for (const auto& c : clips) held.insert(c.id());
    std::vector<VideoAsset> extra;
    for (const auto& c : displayAssets_) {
      if (held.count(c.id())) continue;
      const std::string stem = clipStemKey(c);
      for (const auto& ref : refs) {
        // Either text may contain the other: the reference "harbor" matches the stem
        // "harbor_take2", and so does "harbor_take2.mov". The break keeps a clip that matches two
        // references from being added twice.
        if (stem.find(ref) != std::string::npos || ref.find(stem) != std::string::npos) {
          extra.push_back(c);
          break;
        }
      }
    }
    clips.insert(clips.end(), extra.begin(), extra.end());
  }
  if (sections.empty() && clips.empty()) return;
  hooks_.prewarmThumbnails(sections, clips, previewsRoot);
}

// --- selections

std::set<std::string> DirectorConversation::sceneSelection(const Uuid& messageID) const {
  // Returned as a copy, so an edit takes effect through setSceneSelection(), which also tells the
  // observer.
  const auto it = sceneSelections_.find(messageID);
  return it == sceneSelections_.end() ? std::set<std::string>{} : it->second;
}

void DirectorConversation::setSceneSelection(const Uuid& messageID, std::set<std::string> keys) {
  sceneSelections_[messageID] = std::move(keys);
  changed(kSelections);
}

std::set<Uuid> DirectorConversation::clipSelection(const Uuid& messageID) const {
  const auto it = clipSelections_.find(messageID);
  return it == clipSelections_.end() ? std::set<Uuid>{} : it->second;
}

void DirectorConversation::setClipSelection(const Uuid& messageID, std::set<Uuid> ids) {
  clipSelections_[messageID] = std::move(ids);
  changed(kSelections);
}

// --- turns

void DirectorConversation::send(const std::string& text, std::shared_ptr<DirectorAppContext> app,
                                const std::string& previewsRoot) {
  const std::string trimmed = trimWhitespaceAndNewlines(text);
  // Text of nothing but whitespace is ignored, before the recent queries are touched.
  if (trimmed.empty()) return;
  if (app) {
    app->setSearchQuery("");
    std::vector<std::string> recent = app->recentQueries();
    recent.insert(recent.begin(), trimmed);
    // Newest first: with six entries already there, the new one goes in front and the oldest drops
    // out.
    if (recent.size() > 6) recent.resize(6);
    app->setRecentQueries(std::move(recent));
  }
  // A message sent during a turn steers that turn. No placeholder, turn number or reader is made,
  // and the selections stay.
  if (isTyping_ && session_ && turnRunning_) {
    // The loop reports user messages back as events. This one is shown right here, so
    // handleEvent() has to swallow its echo.
    swallowUserEchoTexts_.push_back(trimmed);
    appendMessage(makeMessage(SearchMessage::Role::user, trimmed));
    bumpScroll();
    if (const auto loop = session_->currentLoop()) loop->steer(trimmed);
    return;
  }
  sceneSelections_.clear();
  clipSelections_.clear();
  changed(kSelections);
  // Shown before startTurn(), which puts the answer's placeholder below it. A retry calls
  // startTurn() directly, as its question is already in the chat.
  appendMessage(makeMessage(SearchMessage::Role::user, trimmed));
  startTurn(trimmed, std::move(app), previewsRoot);
}

// The flag is read just before and just after a reader starts the loop. It does not end a stream
// that is already being read, so callers cancel the loop as well.
void DirectorConversation::abandonReaders(bool all) {
  std::lock_guard lock(readersLock_);
  if (all) {
    for (auto& reader : readers_) reader->abandoned = true;
  } else if (!readers_.empty()) {
    readers_.back()->abandoned = true;  // the current turn's
  }
}

void DirectorConversation::answerPermission(agent::PermissionDecision decision) {
  if (!pendingPermission_) return;
  // The id is copied and the ask withdrawn before the session is told, so a second answer to the
  // same ask returns at the check above.
  const Uuid id = pendingPermission_->requestID;
  pendingPermission_.reset();
  changed(kPermission);
  if (session_) session_->resolvePermission(id, decision);
}

// Unlike cancelRunningTurn(), this leaves the turn marked as running. Its end still arrives as an
// event or as the closing of the stream, and finishTurn() then keeps the results and labels an
// empty answer as stopped.
void DirectorConversation::stop() {
  if (!isTyping_ || !session_) return;
  // Before the loop's cancel: a turn still waiting for the previous stream then never starts.
  abandonReaders(false);
  if (const auto loop = session_->currentLoop()) loop->cancel();
}

void DirectorConversation::startTurn(const std::string& text, std::shared_ptr<DirectorAppContext> app,
                                     const std::string& previewsRoot) {
  if (!session_) {
    appendMessage(makeMessage(SearchMessage::Role::assistant, std::string(kNotReadyText)));
    return;
  }
  // A countdown of an earlier turn must not run its text again once this one has started.
  cancelAutoRetry();
  // A chat without a thread gets a random id here, and the conversation id below is parsed from
  // the same text, so both agree for a new chat.
  const agent::AgentThreadID thread = currentThreadID_.value_or(agent::AgentThreadID{Uuid::random().toString()});
  currentThreadID_ = thread;
  if (!currentConversationId_) {
    currentConversationId_ = Uuid::fromString(thread.rawValue);
    changed(kConversation);
  }
  setLastActiveChatID(thread.rawValue);
  // The question is already on screen, also on a retry, so the loop's echo of it must not be
  // shown.
  swallowUserEchoTexts_.push_back(text);
  eventBubbleIDs_.clear();
  finishedEventIDs_.clear();
  lastAssistantBubbleID_.reset();
  activeReasoningBubbleID_.reset();
  turnPendingAssets_.clear();
  turnPendingSections_.clear();
  turnPendingBeatRefs_.reset();
  turnPendingBeatText_.reset();
  turnPendingMissing_ = 0;
  autoRetryUsed_ = false;
  afterSummary_ = false;
  // Tool results and thumbnails are matched against this copy, so clips that join the library
  // during the turn are not found until the next one.
  displayAssets_ = app ? app->assets() : std::vector<VideoAsset>{};
  lastAppState_ = app;
  lastPreviewsRoot_ = previewsRoot;
  // An empty answer stands in until the first reasoning or answer event takes it over in
  // bubbleForEvent(). An error may fill it instead, and finishTurn() deals with one left unused.
  SearchMessage placeholder = makeMessage(SearchMessage::Role::assistant, "");
  placeholderBubbleID_ = placeholder.id;
  const Uuid placeholderID = placeholder.id;
  appendMessage(std::move(placeholder));
  isTyping_ = true;
  streamingMessageId_ = placeholderID;
  searchStatus_ = thinkingText();
  changed(kTyping | kStreaming | kStatus);
  bumpScroll();
  session_->setLibraryContext(static_cast<std::int64_t>(displayAssets_.size()),
                              app ? app->proxyClipIDs() : std::set<Uuid>{});
  // The new number makes events still queued from earlier turns stale.
  ++turn_;
  turnRunning_ = true;
  runTurn(thread, text);
}

// Takes what it needs from the session before the thread starts, so the reader never touches this
// object's fields and reaches it only through callbacks posted to the executor.
void DirectorConversation::runTurn(const agent::AgentThreadID& thread, const std::string& text) {
  if (!session_) return;
  std::shared_ptr<agent::AgentLoop> loop = session_->agentLoop(thread.rawValue);
  agent::DynamicContext context = session_->makeDynamicContext();
  auto beginTurn = session_->turnBeginner();
  std::shared_ptr<PartialForwardingEventStore> store = session_->forwardingStore();
  const std::uint64_t turn = turn_;

  auto reader = std::make_shared<Reader>();
  std::shared_ptr<Reader> previous;
  {
    std::lock_guard lock(readersLock_);
    // Ended readers are only about to return; joining them here is brief.
    for (auto it = readers_.begin(); it != readers_.end();) {
      if ((*it)->isEnded()) {
        // Joining with the lock held cannot deadlock, because reader threads do not take
        // readersLock_.
        if ((*it)->thread.joinable()) (*it)->thread.join();
        it = readers_.erase(it);
      } else {
        // Ends as the newest reader still open. That one has itself waited for the one before it,
        // so waiting for this single reader keeps the streams one at a time.
        previous = *it;
        ++it;
      }
    }
    // Appended last, since abandonReaders(false) takes the back of the list for the current turn.
    readers_.push_back(reader);
  }
  std::weak_ptr<DirectorConversation> weak = weak_from_this();
  // A plain pointer is enough for the thread, as the destructor joins it; the executor has to
  // outlive this conversation.
  MainExecutor* executor = &executor_;
  // A shared pointer here could become the last owner and make the thread join itself. The
  // previous reader is shared, because it may leave the list while this thread still waits for it.
  Reader* self = reader.get();
  reader->thread = std::jthread([weak, executor, self, previous, loop, thread, text, context = std::move(context),
                                 beginTurn = std::move(beginTurn), store, turn](std::stop_token stop) mutable {
    auto post = [weak, executor, turn, text](const AgentEvent& event) {
      executor->post([weak, turn, event, text] {
        if (const auto s = weak.lock()) s->onStreamEvent(turn, event, text);
      });
    };
    // A shared on-device loop refuses a turn while the previous turn's stream is open.
    if (previous && !previous->waitEnded(stop)) {
      // Reached when the destructor requests a stop, so nobody is left to be told. Each way out of
      // the thread calls end(), since a following reader may be waiting for it.
      self->end();
      return;
    }
    // Checked after the wait, during which the user may have pressed stop. The posted end lets
    // finishTurn() close a turn that never ran.
    if (self->abandoned) {
      self->end();
      executor->post([weak, turn] {
        if (const auto s = weak.lock()) s->onStreamEnded(turn);
      });
      return;
    }
    // Set after the wait, when the previous stream no longer occupies the loop.
    loop->setDynamicContext(std::move(context));
    if (beginTurn) beginTurn(Uuid::random().toString());
    // Finished events are taken where the loop writes them, on its thread, like the partials:
    // the stream's own copies reach this thread later than the partials that follow them.
    store->setHandlers(
        [weak, executor, turn](const AgentEvent& event) {
          // Partials go to receivePartialEvent() and finished events, through post, to
          // onStreamEvent(). Both carry the turn number, so the executor side can tell stale ones
          // apart.
          executor->post([weak, turn, event] {
            if (const auto s = weak.lock()) s->receivePartialEvent(event, turn);
          });
        },
        post);
    std::optional<agent::AgentEventStream> stream;
    try {
      stream.emplace(loop->run(thread, text));
      // A stop that came between the check above and the start has already missed this turn.
      if (self->abandoned) stream->cancel();
    } catch (const std::exception& e) {
      // A loop that fails to start is shown like an error event. No stream exists then, so the end
      // posted below finishes the turn.
      post(AgentEvent::make(agent::TypedAgentError(agent::TypedAgentError::EngineFailure{e.what()})));
    }
    if (stream) {
      // Read only to its end, which tells that the loop is free for another turn.
      try {
        while (stream->next(stop)) {
        }
      } catch (const CancellationError&) {
        // The cancelled turn still ends; its stream must close before the loop takes another.
        while (stream->next()) {
        }
      }
      // Closed before end(), which allows the next reader to call run() on the loop.
      stream.reset();
    }
    self->end();
    // Posted after the turn's events: if one of them already ended the turn, onStreamEnded() finds
    // it finished and does no more than count.
    executor->post([weak, turn] {
      if (const auto s = weak.lock()) s->onStreamEnded(turn);
    });
  });
}

// A reader still waiting for the previous stream counts as open too.
std::size_t DirectorConversation::openStreamCount() const {
  std::lock_guard lock(readersLock_);
  return static_cast<std::size_t>(std::count_if(readers_.begin(), readers_.end(),
                                                [](const auto& r) { return !r->isEnded(); }));
}

void DirectorConversation::onStreamEvent(std::uint64_t turn, const AgentEvent& event, const std::string& userText) {
  if (turn != turn_ || !turnRunning_) return;
  // Recorded before the event is handled, so a partial of the same event that arrives later is
  // refused.
  finishedEventIDs_.insert(event.id);
  handleEvent(event, userText);
}

void DirectorConversation::onStreamEnded(std::uint64_t turn) {
  ++endedStreams_;
  if (turn != turn_ || !turnRunning_ || !isTyping_) return;
  // The stream closed with no turn end seen, so the turn is finished as aborted.
  finishTurn(agent::StopReason{agent::StopReason::Aborted{}});
}

void DirectorConversation::receivePartialEvent(const AgentEvent& event, std::uint64_t turn) {
  // A partial of another turn, or of an event whose finished form is shown, is stale.
  if (turn != turn_ || !turnRunning_ || finishedEventIDs_.count(event.id)) return;
  applyPartialEvent(event);
}

// Citations that could not be resolved count as pending even when nothing else is, so that their
// number reaches the message.
bool DirectorConversation::hasPending() const {
  return !turnPendingAssets_.empty() || !turnPendingSections_.empty() || turnPendingBeatRefs_ ||
         turnPendingBeatText_ || turnPendingMissing_ > 0;
}

// Works in a fixed order: place pending results, settle the placeholder, reset the turn's fields,
// then refresh thumbnails and the thread list, which read the final state.
void DirectorConversation::finishTurn(const agent::StopReason& reason) {
  if (hasPending()) {
    // Results came but no answer did, so the placeholder becomes the bubble that carries them.
    if (!lastAssistantBubbleID_ && placeholderBubbleID_) {
      lastAssistantBubbleID_ = placeholderBubbleID_;
      placeholderBubbleID_.reset();
      if (turnPendingBeatText_) {
        setMessageText(*lastAssistantBubbleID_, *turnPendingBeatText_, false);
        turnPendingBeatText_.reset();
      }
    }
    attachPendingResults();
  }
  // Still set only when nothing took the placeholder over. An aborted turn then shows kStoppedText
  // in it; after any other end the empty bubble is removed.
  if (placeholderBubbleID_) {
    const Uuid id = *placeholderBubbleID_;
    placeholderBubbleID_.reset();
    if (const auto at = indexOf(id); at && messages_[*at].text.empty() && hasNoLists(messages_[*at])) {
      if (std::holds_alternative<agent::StopReason::Aborted>(reason.value)) {
        setMessageText(id, std::string(kStoppedText), false);
      } else {
        removeMessage(id);
      }
    }
  }
  isTyping_ = false;
  streamingMessageId_.reset();
  searchStatus_.reset();
  activeReasoningBubbleID_.reset();
  turnRunning_ = false;
  // A turn that ended took its unanswered ask with it (the broker cancelled the wait).
  researchQuestions_.clear();
  const unsigned asked = pendingPermission_ ? kPermission : 0u;
  pendingPermission_.reset();
  changed(kTyping | kStreaming | kStatus | asked);
  bumpScroll();
  if (lastPreviewsRoot_) prewarmThumbnails(*lastPreviewsRoot_);
  refreshThreadSummaries();
}

void DirectorConversation::handleTurnError(const agent::TypedAgentError& error, const std::string& userText) {
  const AgentErrorPresentation shown = presentation(error);
  std::optional<Uuid> target;
  if (placeholderBubbleID_) {
    target = placeholderBubbleID_;
    placeholderBubbleID_.reset();
  } else if (lastAssistantBubbleID_) {
    // An answer bubble is reused only while it is blank. If it has text, the error gets a message
    // of its own and the partial answer stays.
    if (const auto at = indexOf(*lastAssistantBubbleID_); at && blank(messages_[*at].text)) target = lastAssistantBubbleID_;
  }
  if (!target) {
    SearchMessage m = makeMessage(SearchMessage::Role::assistant, "");
    target = m.id;
    appendMessage(std::move(m));
  }
  lastAssistantBubbleID_ = target;
  // The error flag is set for retryable errors alone, the ones whose question is kept in
  // retryQueries_.
  setMessageText(*target, shown.message, shown.isRetryable);
  if (shown.isRetryable) retryQueries_[*target] = userText;
  if (shown.retryAfterSeconds && !autoRetryUsed_) {
    autoRetryUsed_ = true;
    // Whole seconds between 1 and 3600: 2.4 becomes 2, 0.2 rounds to 0 and is raised to 1, and
    // 7200 is cut to 3600.
    const auto seconds = static_cast<std::int64_t>(std::round(std::min(*shown.retryAfterSeconds, 3600.0)));
    // Must precede the next two lines: it empties countdownMessage_ and raises the generation that
    // the new countdown has to carry.
    cancelAutoRetry();
    countdownMessage_ = std::pair{*target, shown.message};
    countdownStep(autoRetryGeneration_, std::max<std::int64_t>(seconds, 1), *target, shown.message, userText);
  }
}

void DirectorConversation::cancelAutoRetry() {
  // Timers cannot be withdrawn here; a waiting step compares its generation with this one and
  // gives up.
  ++autoRetryGeneration_;
  // A countdown stopped before its retry leaves the error with its retry action, not a promise.
  if (const auto shown = std::exchange(countdownMessage_, std::nullopt)) setMessageText(shown->first, shown->second, true);
}

void DirectorConversation::countdownStep(std::uint64_t generation, std::int64_t n, Uuid messageID, std::string errorText,
                                         std::string userText) {
  if (generation != autoRetryGeneration_) return;
  // A countdown from 2 shows "Retrying in 2s", a second later 1s, and the step with 0 falls
  // through to the retry. The error flag is off meanwhile.
  if (n >= 1) {
    setMessageText(messageID, errorText + " Retrying in " + std::to_string(n) + "s\xE2\x80\xA6", false);
    std::weak_ptr<DirectorConversation> weak = weak_from_this();
    clock_.after(1.0, [weak, generation, n, messageID, errorText = std::move(errorText),
                       userText = std::move(userText)]() mutable {
      if (const auto self = weak.lock()) self->countdownStep(generation, n - 1, messageID, std::move(errorText), std::move(userText));
    });
    return;
  }
  // Emptied before the retry, whose cancelAutoRetry() would otherwise write the error text back.
  countdownMessage_.reset();
  const auto app = lastAppState_.lock();
  // With another turn running, or without the app context or previews root, the error stays and is
  // marked for a retry by hand.
  if (isTyping_ || !app || !lastPreviewsRoot_) {
    setMessageText(messageID, errorText, true);
    return;
  }
  // Entered here as well, since an error can name a delay without being marked retryable, and
  // retryTurn() does nothing without an entry.
  retryQueries_[messageID] = userText;
  retryTurn(messageID, app, *lastPreviewsRoot_);
}

void DirectorConversation::retryTurn(const Uuid& messageID, std::shared_ptr<DirectorAppContext> app,
                                     const std::string& previewsRoot) {
  const auto it = retryQueries_.find(messageID);
  if (it == retryQueries_.end() || isTyping_) return;
  // Copied first, because the erase below destroys the stored text.
  const std::string text = it->second;
  retryQueries_.erase(it);
  cancelAutoRetry();
  // The error bubble goes and the question stays, so the new answer follows the old question.
  removeMessage(messageID);
  startTurn(text, std::move(app), previewsRoot);
}

// --- event mapping

Uuid DirectorConversation::bubbleForEvent(const Uuid& eventID, bool isAnswer) {
  // Partials and the finished form share an event id, so they all write to one bubble.
  if (const auto it = eventBubbleIDs_.find(eventID); it != eventBubbleIDs_.end()) return it->second;
  Uuid bubble = eventID;
  // An answer joins the reasoning before it, giving "<think>...</think>answer" in one message.
  // Otherwise the turn's first event takes the placeholder, and a later one opens a bubble under
  // its own id.
  if (isAnswer && activeReasoningBubbleID_) {
    bubble = *activeReasoningBubbleID_;
  } else if (placeholderBubbleID_) {
    bubble = *placeholderBubbleID_;
    placeholderBubbleID_.reset();
  }
  eventBubbleIDs_[eventID] = bubble;
  // Stays active until a tool result or the end of the turn, so an answer after a tool call does
  // not join reasoning from before it.
  if (!isAnswer) activeReasoningBubbleID_ = bubble;
  lastAssistantBubbleID_ = bubble;
  streamingMessageId_ = bubble;
  changed(kStreaming);
  return bubble;
}

std::string DirectorConversation::composeBubbleText(const Uuid& bubble) const {
  const auto answer = bubbleAnswer_.find(bubble);
  const std::string answerText = answer == bubbleAnswer_.end() ? std::string() : answer->second;
  const auto reasoning = bubbleReasoning_.find(bubble);
  if (reasoning != bubbleReasoning_.end() && !reasoning->second.text.empty()) {
    // Finished reasoning "a" with answer "b" gives "<think>a</think>b"; while it is still being
    // written, the text is "<think>a" with the block left open.
    return "<think>" + reasoning->second.text + (reasoning->second.done ? "</think>" : "") + answerText;
  }
  return answerText;
}

// Writes the whole text anew from the stored reasoning and answer, and creates the message under
// the bubble's id when the list has none.
void DirectorConversation::renderBubble(const Uuid& bubble) {
  std::string text = composeBubbleText(bubble);
  if (const auto at = indexOf(bubble)) {
    messages_[*at].role = SearchMessage::Role::assistant;
    messages_[*at].text = std::move(text);
    if (observer_) observer_->messageChanged(*at);
    changed(kMessages);
  } else {
    SearchMessage m;
    m.id = bubble;
    m.text = std::move(text);
    m.timestamp = clock_.now();
    appendMessage(std::move(m));
  }
  bumpScroll();
}

void DirectorConversation::applyPartialEvent(const AgentEvent& event) {
  if (!isTyping_) return;
  if (const auto* r = std::get_if<AgentEvent::Reasoning>(&event.payload)) {
    const Uuid bubble = bubbleForEvent(event.id, false);
    // A partial is taken as the whole text so far, so it replaces the earlier one. False keeps the
    // thinking block open.
    bubbleReasoning_[bubble] = Reasoning{r->text, false};
    renderBubble(bubble);
  } else if (const auto* a = std::get_if<AgentEvent::AssistantText>(&event.payload)) {
    const Uuid bubble = bubbleForEvent(event.id, true);
    bubbleAnswer_[bubble] = a->text;
    renderBubble(bubble);
  }
}

void DirectorConversation::handleEvent(const AgentEvent& event, const std::string& userText) {
  const auto& payload = event.payload;
  // After a summary the loop writes the turn's texts again for the model; the chat shows them once.
  const bool afterSummary = afterSummary_;
  // Stays set through the user messages right after a summary and is cleared by the first event of
  // another kind. For Summary, UserMessage, UserMessage, Reasoning, both user messages are
  // skipped.
  afterSummary_ = std::holds_alternative<AgentEvent::Summary>(payload) ||
                  (afterSummary && std::holds_alternative<AgentEvent::UserMessage>(payload));
  if (const auto* user = std::get_if<AgentEvent::UserMessage>(&payload)) {
    if (afterSummary) return;
    // One echo is used up per event, so the same text sent twice is swallowed twice. A user
    // message that was not sent from here is shown.
    const auto echo = std::find(swallowUserEchoTexts_.begin(), swallowUserEchoTexts_.end(), user->text);
    if (echo != swallowUserEchoTexts_.end()) {
      swallowUserEchoTexts_.erase(echo);
      return;
    }
    SearchMessage m;
    m.id = event.id;
    m.role = SearchMessage::Role::user;
    m.text = user->text;
    m.timestamp = clock_.now();
    appendMessage(std::move(m));
    bumpScroll();
  } else if (const auto* answer = std::get_if<AgentEvent::AssistantText>(&payload)) {
    // Thinking blocks are cut from the answer, because the bubble's reasoning comes from the
    // Reasoning events.
    std::string cleaned = removeThinkingBlocks(answer->text);
    const Uuid bubble = bubbleForEvent(event.id, true);
    bubbleAnswer_[bubble] = std::move(cleaned);
    renderBubble(bubble);
    // Results that arrived before there was a bubble can be placed now.
    attachPendingResults();
  } else if (const auto* reasoning = std::get_if<AgentEvent::Reasoning>(&payload)) {
    const Uuid bubble = bubbleForEvent(event.id, false);
    bubbleReasoning_[bubble] = Reasoning{reasoning->text, true};
    renderBubble(bubble);
  } else if (const auto* call = std::get_if<agent::ToolCallEvent>(&payload)) {
    if (call->name == agent::ResearchOnlineTool::name) {
      try {
        // Kept by call id, because the question is looked up that way when the permission request
        // for this call arrives.
        researchQuestions_[call->callID] =
            agent::decodeArguments<agent::ResearchOnlineTool::Params>(call->argumentsJSON.str()).question;
      } catch (const std::exception&) {
        // Undecodable arguments never run, so nothing is asked for them.
      }
    }
    searchStatus_ = catalogkit::SearchStage::toolCall(call->name).displayText();
    changed(kStatus);
  } else if (const auto* ask = std::get_if<agent::PermissionRequestEvent>(&payload)) {
    const auto question = researchQuestions_.find(ask->callID);
    pendingPermission_ = PermissionAsk{ask->requestID, ask->toolName,
                                       question == researchQuestions_.end() ? std::string() : question->second};
    changed(kPermission);
  } else if (const auto* resolution = std::get_if<agent::PermissionResolutionEvent>(&payload)) {
    // A resolution for another request leaves the ask on screen.
    if (pendingPermission_ && pendingPermission_->requestID == resolution->requestID) {
      pendingPermission_.reset();
      changed(kPermission);
    }
  } else if (const auto* result = std::get_if<agent::ToolResultEvent>(&payload)) {
    // What the model writes after a tool result starts a new bubble instead of joining the
    // reasoning before the call.
    activeReasoningBubbleID_.reset();
    searchStatus_ = thinkingText();
    changed(kStatus);
    handleToolResult(*result);
  } else if (const auto* error = std::get_if<agent::TypedAgentError>(&payload)) {
    handleTurnError(*error, userText);
  } else if (const auto* end = std::get_if<AgentEvent::TurnEnd>(&payload)) {
    activeReasoningBubbleID_.reset();
    finishTurn(end->reason);
  }
}

void DirectorConversation::handleToolResult(const agent::ToolResultEvent& result) {
  if (!result.uiPayload || result.isError) return;
  const ClipIndex index = makeClipIndex(displayAssets_);
  // Without a bubble to attach to, results are kept as pending until an answer or the end of the
  // turn places them.
  const bool canAttach = lastAssistantBubbleID_ && indexOf(*lastAssistantBubbleID_);
  const std::string& kind = result.uiPayload->kind;
  const std::string& data = result.uiPayload->data;
  // Turns a payload that cannot be decoded into an empty result, so the tool's output is skipped
  // and the turn goes on. The type_identity argument names the type to decode.
  auto decode = [&]<typename T>(std::type_identity<T>) -> std::optional<T> {
    try {
      return agent::decodeArguments<T>(data);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  if (kind == "clip_list") {
    const auto payload = decode(std::type_identity<catalogkit::ClipListPayload>{});
    if (!payload) return;
    auto clips = resolveClipList(payload->clips, index);
    if (canAttach) {
      mergeIntoBubble(*lastAssistantBubbleID_, clips.items, {}, std::nullopt, std::nullopt, clips.missing);
    } else {
      turnPendingAssets_.insert(turnPendingAssets_.end(), clips.items.begin(), clips.items.end());
      turnPendingMissing_ += clips.missing;
    }
  } else if (kind == "scene_list") {
    const auto payload = decode(std::type_identity<catalogkit::SceneListPayload>{});
    if (!payload) return;
    auto sections = sectionsFromSceneList(payload->clipStem, payload->scenes, index);
    // Pooled whether or not they can be attached now, since a later beat sheet or other
    // deliverable looks up its scenes there.
    for (const auto& s : sections.items) scenePool_.put(s);
    if (canAttach) {
      mergeIntoBubble(*lastAssistantBubbleID_, {}, sections.items, std::nullopt, std::nullopt, sections.missing);
    } else {
      turnPendingSections_.insert(turnPendingSections_.end(), sections.items.begin(), sections.items.end());
      turnPendingMissing_ += sections.missing;
    }
  } else if (kind == "deliver_beatsheet") {
    const auto payload = decode(std::type_identity<catalogkit::BeatsheetPayload>{});
    if (!payload) return;
    std::vector<BeatRef> refs = beatRefsFromBeatSheet(payload->beats);
    std::vector<SectionSearchResult> sections = sectionsForSceneBeats(refs, scenePool_);
    std::string header = beatSheetHeader(payload->brief, payload->platform, payload->target_duration_seconds);
    if (canAttach) {
      mergeIntoBubble(*lastAssistantBubbleID_, {}, sections, refs, header, 0);
    } else {
      turnPendingSections_.insert(turnPendingSections_.end(), sections.begin(), sections.end());
      // A sheet without references leaves the pending ones in place, while its header replaces the
      // pending text.
      if (!refs.empty()) turnPendingBeatRefs_ = std::move(refs);
      turnPendingBeatText_ = std::move(header);
    }
  } else if (kind == "deliver_script" || kind == "deliver_storyboard" || kind == "deliver_content_plan") {
    std::optional<std::string> text = deliverableText(kind, data);
    std::vector<BeatRef> refs = beatRefsFromDeliverable(kind, data);
    if (!refs.empty()) {
      std::vector<SectionSearchResult> sections = sectionsForSceneBeats(refs, scenePool_);
      if (canAttach) {
        mergeIntoBubble(*lastAssistantBubbleID_, {}, sections, refs, text.value_or(""), 0);
      } else {
        turnPendingSections_.insert(turnPendingSections_.end(), sections.begin(), sections.end());
        turnPendingBeatRefs_ = std::move(refs);
        turnPendingBeatText_ = text.value_or("");
      }
    } else if (text) {
      // Text without references goes to the end of the bubble; mergeIntoBubble() would drop it
      // where an answer already stands.
      appendDeliverableText(*text);
    }
  }
}

void DirectorConversation::attachPendingResults() {
  if (!hasPending() || !lastAssistantBubbleID_) return;
  mergeIntoBubble(*lastAssistantBubbleID_, turnPendingAssets_, turnPendingSections_, turnPendingBeatRefs_,
                  turnPendingBeatText_, turnPendingMissing_);
  // Cleared after the merge, which takes these fields by reference, so a second call does not add
  // them again.
  turnPendingAssets_.clear();
  turnPendingSections_.clear();
  turnPendingBeatRefs_.reset();
  turnPendingBeatText_.reset();
  turnPendingMissing_ = 0;
}

void DirectorConversation::appendDeliverableText(const std::string& text) {
  if (lastAssistantBubbleID_) {
    if (const auto at = indexOf(*lastAssistantBubbleID_)) {
      const SearchMessage& m = messages_[*at];
      // An existing answer is kept and the text follows after an empty line. The error flag stays
      // as it was.
      setMessageText(m.id, blank(m.text) ? text : m.text + "\n\n" + text, m.isError);
      return;
    }
  }
  // With no bubble yet, several deliverables are joined in the same way: "A" and then "B" wait as
  // "A", an empty line, "B".
  turnPendingBeatText_ = turnPendingBeatText_ ? *turnPendingBeatText_ + "\n\n" + text : text;
}

void DirectorConversation::mergeIntoBubble(const Uuid& id, const std::vector<VideoAsset>& clips,
                                           const std::vector<SectionSearchResult>& sections,
                                           const std::optional<std::vector<BeatRef>>& beatRefs,
                                           const std::optional<std::string>& text, std::int64_t missing) {
  const auto at = indexOf(id);
  if (!at) return;
  SearchMessage& m = messages_[*at];
  mergeCitations(m, clips, sections);
  // The text is used only where no answer stands yet, so it cannot overwrite one.
  if (text && isBlankOrThinkingOnly(m.text)) {
    const std::string trimmed = trimWhitespaceAndNewlines(m.text);
    if (trimmed.starts_with("<think>")) {
      const std::size_t close = trimmed.find("</think>");
      // Keeps the reasoning and closes it if needed: "<think>plan" becomes "<think>plan</think>"
      // followed by the text.
      m.text = (close == std::string::npos ? trimmed + "</think>" : trimmed.substr(0, close + 8)) + *text;
    } else {
      m.text = *text;
    }
  }
  // New references replace the old ones, an empty list leaves them alone, and the missing count
  // adds up over several results.
  if (beatRefs && !beatRefs->empty()) m.beatRefs = *beatRefs;
  m.missingCitations += missing;
  if (observer_) observer_->messageChanged(*at);
  changed(kMessages);
  bumpScroll();
}

}  // namespace vantorel::app
