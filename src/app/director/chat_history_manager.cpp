/*
 * Keeps the list of old chat conversations in memory and moves them from a user-defaults document
 * into the catalog's chat tables. The list can be filled from the document before a database is
 * known; configure then opens the store, imports the document and reloads the list from the
 * tables. Every change of the list goes through setConversations, which emits the signal. Store
 * failures are caught here, so callers see a kept list or a false result instead of an exception.
 */
#include "app/director/chat_history_manager.h"

#include <QString>

#include "app/chat/reply_text.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/agentstore/agent_event_store.h"
#include "catalogkit/agentstore/legacy_chat_migration.h"

namespace vantorel::app {

namespace {

const QString& legacyKey() {
  static const QString key = QString::fromUtf8(ChatHistoryManager::kLegacyKey.data(),
                                               static_cast<qsizetype>(ChatHistoryManager::kLegacyKey.size()));
  return key;
}

// Encodes one optional list for its table column. An absent list and an empty one both become
// "[]". Encoding can throw, for instance on a non-finite section time or text that is not valid
// UTF-8; the column then falls back to "[]", so the message itself is still saved.
template <typename T>
std::string columnText(const std::optional<std::vector<T>>& list) {
  try {
    return encodeColumn(list.value_or(std::vector<T>{}));
  } catch (const std::exception&) {
    return "[]";
  }
}

// What a message row keeps of a text: the answer without its finished thinking section; the
// whole text when the section never closes or nothing follows it.
std::string storedContent(const std::string& text) {
  const ThinkingSplit split = splitThinkingChannel(text);
  // An unclosed section has no answer to separate yet, so the text is kept whole.
  if (split.inProgress) return text;
  return split.answer.empty() ? text : split.answer;
}

}  // namespace

// The instance is created on first use and never deleted, so it stays valid during static
// destruction at exit. It has no store until configure is called.
ChatHistoryManager& ChatHistoryManager::shared() {
  static ChatHistoryManager* const instance = [] {
    auto* manager = new ChatHistoryManager(UserDefaults::standard());
    manager->loadLegacyConversations();
    return manager;
  }();
  return *instance;
}

ChatHistoryManager::ChatHistoryManager(UserDefaults& defaults, catalogkit::CatalogStore::Options storeOptions,
                                       std::shared_ptr<const Logging> logger, QObject* parent)
    : QObject(parent), defaults_(defaults), storeOptions_(std::move(storeOptions)), logger_(std::move(logger)) {}

void ChatHistoryManager::configure(const std::filesystem::path& databaseURL) {
  try {
    // The new store is fully built before the assignment, so a throwing constructor leaves the
    // earlier one in place.
    store_ = std::make_unique<catalogkit::CatalogStore>(databaseURL, logger_, storeOptions_);
  } catch (const std::exception& e) {
    logger_->warning([&] { return std::string("[ChatHistory] The catalog did not open: ") + e.what(); });
    return;
  }
  importLegacyConversations();
  // The import returns early when there is no document, so the tables must be read here as well.
  reloadFromStore();
}

// Reads the document as raw data first, then as a string converted to UTF-8. An absent document
// and an undecodable one both give nullopt, so the import stops before it could remove a key whose
// content it failed to read.
std::optional<std::vector<ChatConversation>> ChatHistoryManager::legacyDocument() const {
  std::optional<QByteArray> bytes = defaults_.dataValue(legacyKey());
  if (!bytes) {
    if (const auto text = defaults_.stringValue(legacyKey())) bytes = text->toUtf8();
  }
  if (!bytes) return std::nullopt;
  try {
    return decodeConversations(std::string_view(bytes->constData(), static_cast<std::size_t>(bytes->size())));
  } catch (const std::exception& e) {
    logger_->warning([&] { return std::string("[ChatHistory] The saved conversations do not decode: ") + e.what(); });
    return std::nullopt;
  }
}

void ChatHistoryManager::loadLegacyConversations() {
  if (auto document = legacyDocument()) setConversations(std::move(*document));
}

void ChatHistoryManager::importLegacyConversations() {
  if (!store_) return;
  const std::optional<std::vector<ChatConversation>> document = legacyDocument();
  if (!document || document->empty()) return;
  bool allWritten = true;
  std::vector<Uuid> written;
  for (const ChatConversation& conversation : *document) {
    // One failed write does not stop the rest. If the second of three fails, the first and third
    // are in the tables, but the key stays and the next import goes through all three again.
    if (persist(conversation)) {
      written.push_back(conversation.id);
    } else {
      allWritten = false;
    }
  }
  try {
    // Without the recorded migration the conversations stay as chat rows only, and that does not
    // hold back the removal of the key.
    if (store_->hasAgentMigration(std::string(catalogkit::kLegacyChatMigrationName))) {
      catalogkit::AgentEventStore::importLegacyConversations(*store_, written);
    }
  } catch (const std::exception& e) {
    logger_->warning([&] { return std::string("[ChatHistory] The saved conversations did not become threads: ") + e.what(); });
    // A failure here must keep the key too, although all the rows may already be written.
    allWritten = false;
  }
  // The document is the only copy until every conversation is in the tables (and threads).
  if (allWritten) defaults_.remove(legacyKey());
  reloadFromStore();
}

void ChatHistoryManager::reloadFromStore() {
  if (!store_) return;
  std::vector<catalogkit::CatalogStore::StoredChatConversation> rows;
  try {
    rows = store_->chatConversations();
  } catch (const std::exception&) {
    return;
  }
  std::vector<ChatConversation> fresh;
  for (const auto& row : rows) {
    std::vector<catalogkit::CatalogStore::StoredChatMessage> messages;
    try {
      messages = store_->chatMessages(row.id);
    } catch (const std::exception&) {
      // A conversation whose messages cannot be read is left out, and the others are still listed.
      continue;
    }
    ChatConversation conversation{row.id, row.title, {}, row.updatedAt, row.preview};
    for (const auto& message : messages) conversation.messages.push_back(makeHistoryMessage(message));
    fresh.push_back(std::move(conversation));
  }
  // Conversations shown from the legacy document stay while the tables hold none.
  if (!fresh.empty()) setConversations(std::move(fresh));
}

bool ChatHistoryManager::persist(const ChatConversation& conversation) {
  if (!store_) return false;
  // The single timestamp fills both time fields of the row; reloading takes it back from
  // updatedAt.
  const catalogkit::CatalogStore::StoredChatConversation row{conversation.id, conversation.title, conversation.preview,
                                                             conversation.timestamp, conversation.timestamp};
  std::vector<catalogkit::CatalogStore::StoredChatMessage> messages;
  messages.reserve(conversation.messages.size());
  for (const ChatHistoryMessage& m : conversation.messages) {
    // The text is stored without its finished thinking section, so a reloaded message can be
    // shorter than the one passed in.
    messages.push_back({m.id, conversation.id, std::string(toRaw(m.role)), storedContent(m.text),
                        columnText(m.assetIDs), columnText(m.sections), columnText(m.beatRefs), m.timestamp});
  }
  try {
    store_->replaceChatConversation(row, messages);
    return true;
  } catch (const std::exception& e) {
    logger_->warning([&] { return std::string("[ChatHistory] A conversation was not saved: ") + e.what(); });
    return false;
  }
}

void ChatHistoryManager::deleteConversation(const Uuid& conversationId) {
  // The list is filtered before the store is touched, so the conversation leaves the view even
  // when no store is open. An unknown id removes nothing but still emits the signal.
  std::vector<ChatConversation> kept = conversations_;
  std::erase_if(kept, [&](const ChatConversation& c) { return c.id == conversationId; });
  setConversations(std::move(kept));
  if (!store_) return;
  try {
    store_->deleteChatConversation(conversationId);
  } catch (const std::exception&) {
  }
}

void ChatHistoryManager::setConversations(std::vector<ChatConversation> conversations) {
  conversations_ = std::move(conversations);
  // Emitted after the assignment so that slots calling conversations() see the new list. There is
  // no comparison with the old one, so an equal list is announced too.
  emit conversationsChanged();
}

}  // namespace vantorel::app
