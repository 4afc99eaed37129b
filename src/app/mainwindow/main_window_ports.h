#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/director/chat_history_records.h"
#include "platform/foundation/uuid.h"

namespace vantorel::backend {
class RestClient;
class RealtimeChannels;
}  // namespace vantorel::backend

namespace vantorel::catalogkit {
class APIClient;
}

namespace vantorel::app {

class AppState;
class ProxyFolderAccess;

// The account as the main window reads it, each value at the time of use: the sign-in, the user
// id, the catalog key and the clients of the processing API and the hosted backend.
class MainWindowAccount : public QObject {
  Q_OBJECT

 public:
  struct HostedBackend {
    std::shared_ptr<const backend::RestClient> rest;
    std::shared_ptr<backend::RealtimeChannels> realtime;
  };

  using QObject::QObject;
  virtual bool isSignedIn() const = 0;
  virtual std::optional<QString> userId() const = 0;
  virtual bool hasKey() const = 0;
  virtual std::shared_ptr<catalogkit::APIClient> apiClient() const = 0;
  virtual HostedBackend hostedBackend() const = 0;

 signals:
  // The sign-in or the catalog key changed.
  void accessChanged();
  void userIdChanged();
};

// The collections the sidebar's sharing marks come from.
class MainWindowSharing {
 public:
  struct Counts {
    std::map<std::string, std::int64_t> folders;  // folder key -> count
    std::int64_t library = 0;
  };
  virtual ~MainWindowSharing() = default;
  // Whether an engine for the signed-in account with its catalog key is ready.
  virtual bool configure() = 0;
  virtual void refresh(std::function<void()> done) = 0;
  // Applies the owned collections' auto-add scopes and answers the counts.
  virtual void autoAddNewClips(std::function<void(Counts)> done) = 0;
};

// The proxy worker as the access banner needs it.
class MainWindowProxy {
 public:
  virtual ~MainWindowProxy() = default;
  virtual ProxyFolderAccess* folderAccess() = 0;
  // Whether the sync coordinator holds the account and key manager it was last wired with.
  virtual bool hasStoredAccount() const = 0;
  virtual void runProxyPass(bool force) = 0;
};

// The director's saved conversations as the saved-chat column and the search page's first visit
// use them. The director's view model implements it; until then the window has none.
class SavedChats : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  virtual const std::vector<ChatConversation>& threadSummaries() const = 0;
  virtual std::optional<Uuid> currentConversationId() const = 0;
  virtual bool showHistory() const = 0;
  virtual void setShowHistory(bool show) = 0;
  virtual int historyPage() const = 0;
  virtual void setHistoryPage(int page) = 0;
  virtual bool didLoadSearchHistory() const = 0;
  virtual void setDidLoadSearchHistory(bool loaded) = 0;
  virtual QString lastActiveChatIDString() const = 0;
  virtual void refreshThreadSummaries() = 0;
  virtual void selectConversation(const ChatConversation& conversation, AppState& state,
                                  const std::filesystem::path& previewsRoot) = 0;
  // Runs `onCurrentDeleted` only when the deleted conversation was the current one, as part of
  // starting a new chat; clamps the page afterwards.
  virtual void deleteConversation(const ChatConversation& conversation, std::function<void()> onCurrentDeleted) = 0;

 signals:
  // Any of the values above changed.
  void changed();
};

}  // namespace vantorel::app
