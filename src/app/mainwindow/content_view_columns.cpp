// The saved-chat column beside the sidebar and the settings-section column's flag.
#include "app/mainwindow/content_view.h"

#include <QDateTime>

#include <algorithm>
#include <chrono>

#include "app/shell/app_state.h"

namespace vantorel::app {

// Serves the saved-chat column from environment_.savedChats, which may be null: reads then give
// defaults (hidden, page 0 of 1, no rows) and the column's actions do nothing. The list and the
// page number live in that object, so nothing is cached here. Pages count from zero. Row ids go
// out as text and come back through conversation(), which finds the entry in the same list before
// it is opened or deleted.
bool ContentView::showHistory() const { return environment_.savedChats && environment_.savedChats->showHistory(); }

int ContentView::historyPage() const { return environment_.savedChats ? environment_.savedChats->historyPage() : 0; }

int ContentView::historyPageCount() const {
  const std::size_t count = environment_.savedChats ? environment_.savedChats->threadSummaries().size() : 0;
  // Rounds up, with one page as the minimum. At 10 per page, 21 chats give (21 + 9) / 10 = 3; an
  // empty list still gives 1, so nextHistoryPage() can subtract one without going negative.
  return std::max(1, static_cast<int>((count + kConversationsPerPage - 1) / kConversationsPerPage));
}

std::vector<ChatConversation> ContentView::historyPageConversations() const {
  if (!environment_.savedChats) return {};
  const std::vector<ChatConversation>& all = environment_.savedChats->threadSummaries();
  const int page = environment_.savedChats->historyPage();
  // Must come before the cast below, which would turn a negative page into a huge offset.
  if (page < 0) return {};
  const std::size_t begin = static_cast<std::size_t>(page) * kConversationsPerPage;
  // A page past the end of the list yields no rows; this also keeps begin below end for the copy.
  if (begin >= all.size()) return {};
  const std::size_t end = std::min(all.size(), begin + kConversationsPerPage);
  return {all.begin() + static_cast<std::ptrdiff_t>(begin), all.begin() + static_cast<std::ptrdiff_t>(end)};
}

QVariantList ContentView::historyPageConversationsValue() const {
  QVariantList rows;
  const std::optional<Uuid> current = environment_.savedChats ? environment_.savedChats->currentConversationId()
                                                              : std::nullopt;
  for (const ChatConversation& c : historyPageConversations()) {
    QVariantMap row;
    row.insert(QStringLiteral("id"), QString::fromStdString(c.id.toString()));
    row.insert(QStringLiteral("title"), QString::fromStdString(c.title));
    row.insert(QStringLiteral("preview"), QString::fromStdString(c.preview));
    row.insert(QStringLiteral("isCurrent"), current && *current == c.id);
    row.insert(QStringLiteral("messageCount"), static_cast<int>(c.messageCount()));
    row.insert(QStringLiteral("timestamp"),
               QDateTime::fromMSecsSinceEpoch(
                   std::chrono::duration_cast<std::chrono::milliseconds>(c.timestamp.time_since_epoch()).count()));
    rows.push_back(row);
  }
  return rows;
}

QString ContentView::currentConversationIdText() const {
  const std::optional<Uuid> current = environment_.savedChats ? environment_.savedChats->currentConversationId()
                                                              : std::nullopt;
  return current ? QString::fromStdString(current->toString()) : QString();
}

// The pointer refers into the list savedChats holds, so it is valid only until that list changes.
// Null means unreadable id text or no match.
const ChatConversation* ContentView::conversation(const QString& id) const {
  if (!environment_.savedChats) return nullptr;
  const std::optional<Uuid> wanted = Uuid::fromString(id.toStdString());
  if (!wanted) return nullptr;
  for (const ChatConversation& c : environment_.savedChats->threadSummaries()) {
    if (c.id == *wanted) return &c;
  }
  return nullptr;
}

void ContentView::closeHistory() {
  if (environment_.savedChats) environment_.savedChats->setShowHistory(false);
}

void ContentView::selectConversation(const QString& id) {
  if (const ChatConversation* c = conversation(id)) {
    // Copied because the call may change the list that c points into.
    const ChatConversation chosen = *c;
    environment_.savedChats->selectConversation(chosen, state(), previewsRoot());
  }
}

void ContentView::deleteConversation(const QString& id) {
  if (const ChatConversation* c = conversation(id)) {
    const ChatConversation doomed = *c;
    environment_.savedChats->deleteConversation(doomed, [this] { state().setSearchQuery(QString()); });
  }
}

void ContentView::previousHistoryPage() {
  if (!environment_.savedChats) return;
  environment_.savedChats->setHistoryPage(std::max(0, historyPage() - 1));
}

void ContentView::nextHistoryPage() {
  if (!environment_.savedChats) return;
  // Stops at the last page: with 3 pages, page 2 gives min(3, 2) = 2.
  environment_.savedChats->setHistoryPage(std::min(historyPage() + 1, historyPageCount() - 1));
}

void ContentView::closeSettingsSectionMenu() { state().setShowSettingsSectionMenu(false); }

}  // namespace vantorel::app
