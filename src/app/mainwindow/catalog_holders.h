#pragma once

#include <filesystem>

#include "app/mainwindow/catalog_lifecycle.h"

namespace vantorel::app {

class ChatHistoryManager;

// The saved chats' store as a holder of the catalog: closed before the files go and opened again
// on the new catalog when it was open. `history` must outlive the registration.
CatalogLifecycle::Holder chatHistoryHolder(ChatHistoryManager& history, std::filesystem::path database);

}  // namespace vantorel::app
