// The source folder's bookmark and access, and the reports of both.
#include <unistd.h>

#include <string_view>

#include "app/mainwindow/content_view.h"
#include "app/mainwindow/source_folder_access.h"
#include "app/shell/app_state.h"
#include "platform/system/folder_bookmark.h"

namespace vantorel::app {

namespace fs = std::filesystem;

QByteArray createSourceBookmark(const fs::path& folder) {
  const auto bookmark = system::FolderBookmark::make(folder);
  if (!bookmark) throw SourceBookmarkError("The folder cannot be bookmarked: it is not an existing folder.");
  const std::string bytes = bookmark->encode();
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

ResolvedSourceBookmark resolveSourceBookmark(const QByteArray& data) {
  const auto bookmark =
      system::FolderBookmark::decode(std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
  if (!bookmark) throw SourceBookmarkError("The stored folder bookmark cannot be read.");
  const auto resolved = bookmark->resolve();
  if (!resolved) throw SourceBookmarkError("The bookmarked folder is gone.");
  return {resolved->folder, resolved->stale};
}

bool startAccessingSourceFolder(const fs::path& folder) {
  return system::canReadFolder(folder) && ::access(folder.c_str(), R_OK | X_OK) == 0;
}

namespace {

QString pathText(const fs::path& p) { return QString::fromStdString(p.string()); }

// A folder path in a report: the redaction ends a path at its first space and keeps paths
// outside the home roots, so the user's folder would show in part; it never goes out.
std::string reportedPath(const fs::path&) { return "<path>"; }

}  // namespace

void ContentView::setSelectedFolder(std::optional<fs::path> folder) {
  // Clearing the selection leaves the card's path, from which a cancelled chooser restores it.
  if (folder) selectedFolderPath_ = pathText(*folder);
  selectedFolder_ = std::move(folder);
  emit scannerChanged();
}

void ContentView::sendScopeReport(CrashLevel level, const std::string& message, const char* flow,
                                  std::optional<bool> stale) {
  const std::shared_ptr<CrashReporting> client = environment_.crashReporter ? environment_.crashReporter() : nullptr;
  if (!client) return;
  CrashExtras extras{{"flow", json::Value(flow)}};
  if (stale) extras.emplace("stale", json::Value(*stale));
  client->captureMessage(redactForCrashReport(message),
                         [&](CrashScope& scope) { scrubContextValues(scope, level, extras); });
}

void ContentView::restoreSecurityScope() {
  if (activeSecurityScopedURL_) return;
  const std::optional<QByteArray> data = lastSourceBookmarkData();
  if (!data) return;
  ResolvedSourceBookmark resolved;
  try {
    resolved = resolveSourceBookmark(*data);
  } catch (const std::exception&) {
    return;  // no access; the bookmark stays for a later choice to replace
  }
  if (!environment_.startAccessing(resolved.folder)) {
    sendScopeReport(CrashLevel::warning, "[SecurityScope] restore startAccessing FAILED for " + reportedPath(resolved.folder),
                    "restore", resolved.stale);
    return;
  }
  activeSecurityScopedURL_ = resolved.folder;
  if (!selectedFolder_) setSelectedFolder(resolved.folder);
  if (resolved.stale) {
    try {
      setLastSourceBookmarkData(createSourceBookmark(resolved.folder));
    } catch (const std::exception&) {
      setLastSourceBookmarkData(std::nullopt);
    }
  }
}

void ContentView::handleFolderChoice(PanelResponse response, const std::optional<fs::path>& url) {
  if (response == PanelResponse::ok) {
    if (!url) return;
    activeSecurityScopedURL_.reset();
    setSelectedFolder(*url);
    persistSecurityScope(*url);
    return;
  }
  // Cancelled: the folder shown in the card stays the one of the next run.
  if (!selectedFolderPath_.isEmpty()) selectedFolder_ = fs::path(selectedFolderPath_.toStdString());
}

void ContentView::persistSecurityScope(const fs::path& url) {
  const std::optional<fs::path> previous = activeSecurityScopedURL_;
  activeSecurityScopedURL_.reset();  // stopping access holds nothing to give back here

  QByteArray bookmark;
  try {
    bookmark = createSourceBookmark(url);
  } catch (const std::exception&) {
    sendScopeReport(CrashLevel::error, "[SecurityScope] bookmarkData creation FAILED for " + reportedPath(url),
                    "persistSecurityScope", std::nullopt);
    if (previous && previous->string() != url.string()) {
      environment_.startAccessing(*previous);
      activeSecurityScopedURL_ = previous;
    }
    return;
  }
  setLastSourceBookmarkData(bookmark);

  ResolvedSourceBookmark resolved;
  try {
    resolved = resolveSourceBookmark(bookmark);
  } catch (const std::exception&) {
    sendScopeReport(CrashLevel::error, "[SecurityScope] bookmark resolution FAILED for " + reportedPath(url),
                    "persistSecurityScope", std::nullopt);
    return;
  }
  const bool granted = environment_.startAccessing(resolved.folder);
  // The folder's own name stays out of the report.
  sendScopeReport(granted ? CrashLevel::info : CrashLevel::error,
                  std::string("[SecurityScope] scope started for <folder>: accessGranted=") +
                      (granted ? "true" : "false") + " stale=" + (resolved.stale ? "true" : "false") +
                      " resolvedPath=" + reportedPath(resolved.folder),
                  "persistSecurityScope", resolved.stale);
  // A refused folder is not recorded: the run that asked ends as having no access.
  if (granted) activeSecurityScopedURL_ = resolved.folder;
  if (resolved.stale) {
    try {
      setLastSourceBookmarkData(createSourceBookmark(resolved.folder));
    } catch (const std::exception&) {
      setLastSourceBookmarkData(std::nullopt);
    }
  }
}

}  // namespace vantorel::app
