#pragma once

// The old director conversations: the chat tables of the catalog database and, older still, one
// JSON document in the user defaults, which is imported into the tables once. New conversations
// are agent threads; nothing here writes chat rows except that import. GUI thread only.

#include <QObject>

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "app/director/chat_history_records.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/log/logger.h"

namespace vantorel::app {

class UserDefaults;

class ChatHistoryManager final : public QObject {
  Q_OBJECT
 public:
  static constexpr std::string_view kLegacyKey = "video-montavo-conversations";

  // Over the standard user defaults; the legacy document is loaded before it is handed out.
  static ChatHistoryManager& shared();

  ChatHistoryManager(UserDefaults& defaults, catalogkit::CatalogStore::Options storeOptions = {},
                     std::shared_ptr<const Logging> logger = std::make_shared<Logger>(), QObject* parent = nullptr);

  const std::vector<ChatConversation>& conversations() const { return conversations_; }
  bool hasStore() const { return store_ != nullptr; }

  // A fresh store on the file (an unopenable file keeps the earlier store), then the import of
  // the legacy document and a reload.
  void configure(const std::filesystem::path& databaseURL);
  // The legacy document's conversations as the list, when it decodes; the key stays.
  void loadLegacyConversations();
  // Writes each conversation of the legacy document to the tables and removes the key only when
  // every one was written. When the agent threads' one-time import has already run, the written
  // conversations become threads at once (the history lists threads), and the key also waits
  // for that.
  void importLegacyConversations();
  // The list from the tables, newest first; an empty or failed read keeps the list.
  void reloadFromStore();
  // The conversation row and all its messages, in one transaction; false without a store or when
  // the write failed (the old rows are then kept).
  bool persist(const ChatConversation& conversation);
  void deleteConversation(const Uuid& conversationId);
  // Drops the store's connection (the catalog's files are about to go); configure opens anew.
  void closeStore() { store_.reset(); }

 signals:
  void conversationsChanged();

 private:
  void setConversations(std::vector<ChatConversation> conversations);
  std::optional<std::vector<ChatConversation>> legacyDocument() const;

  UserDefaults& defaults_;
  const catalogkit::CatalogStore::Options storeOptions_;
  const std::shared_ptr<const Logging> logger_;
  std::vector<ChatConversation> conversations_;
  std::unique_ptr<catalogkit::CatalogStore> store_;
};

}  // namespace vantorel::app
