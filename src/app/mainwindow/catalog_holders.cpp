/*
 * Builds close and reopen hooks that bring the chat store back only if closing found it open.
 */
#include "app/mainwindow/catalog_holders.h"

#include <memory>

#include "app/director/chat_history_manager.h"

namespace vantorel::app {

CatalogLifecycle::Holder chatHistoryHolder(ChatHistoryManager& history, std::filesystem::path database) {
  // Shared between two separate closures: close writes the flag and reopen reads it later.
  auto wasOpen = std::make_shared<bool>(false);
  CatalogLifecycle::Holder holder;
  holder.name = "chat history";
  holder.close = [&history, wasOpen] {
    *wasOpen = history.hasStore();
    history.closeStore();
  };
  holder.reopen = [&history, wasOpen, database = std::move(database)] {
    if (*wasOpen) history.configure(database);
  };
  return holder;
}

}  // namespace vantorel::app
