/*
 * Turns the app state's failed tasks into one list row per file with a summary text, and hands
 * reveal and open requests to the desktop. Each change of the failed tasks runs reload, which
 * replaces rows and summary together. A request comes back in as path text and has to pass
 * actionableFile before one of the shared actions is called.
 */
#include "app/library/processing_failures_model.h"

#include <set>
#include <system_error>

#include "app/shell/app_state.h"
#include "app/shell/desktop_files.h"

namespace vantorel::app {

using catalogkit::FailedTask;
using catalogkit::FailureSeverity;

std::vector<FailedTask> uniqueTasks(const std::vector<FailedTask>& tasks) {
  std::set<std::string> seen;
  std::vector<FailedTask> out;
  for (const FailedTask& task : tasks) {
    // Paths and bare names share one set. Tasks with the paths "/a/x.mov" and "/a/x.mov" and a
    // third with no path but the name "x.mov" give two rows, while two pathless tasks of the same
    // name give one.
    if (seen.insert(task.filePath.empty() ? task.fileName : task.filePath).second) out.push_back(task);
  }
  return out;
}

std::string failuresSummaryText(const std::vector<FailedTask>& unique) {
  std::int64_t failed = 0;
  std::int64_t degraded = 0;
  for (const FailedTask& task : unique) ++(task.severity == FailureSeverity::failed ? failed : degraded);
  std::string text;
  if (failed > 0) text = std::to_string(failed) + " failed";
  if (degraded > 0) text += (text.empty() ? "" : " \u00B7 ") + std::to_string(degraded) + " degraded";
  return text;
}

namespace {

// Built on first use and shared by every model in the process, so setActions changes what all of
// them do.
ProcessingFailuresModel::Actions& actions() {
  static ProcessingFailuresModel::Actions current = ProcessingFailuresModel::defaultActions();
  return current;
}

}  // namespace

ProcessingFailuresModel::Actions ProcessingFailuresModel::defaultActions() {
  return {[](const std::filesystem::path& file) { revealInFileManager(file); },
          [](const std::filesystem::path& file) { openWithDefaultApplication(file); }};
}

void ProcessingFailuresModel::setActions(Actions replacement) { actions() = std::move(replacement); }

ProcessingFailuresModel::ProcessingFailuresModel(QObject* parent) : QAbstractListModel(parent) {}

QObject* ProcessingFailuresModel::appStateObject() const { return state_.data(); }

void ProcessingFailuresModel::setAppStateObject(QObject* object) {
  // A null object or one of another type fails the cast and leaves the attached state as it is.
  if (auto* state = qobject_cast<AppState*>(object)) attach(*state);
}

void ProcessingFailuresModel::attach(AppState& state) {
  // Without this the former state would still trigger reload, and attaching the same state twice
  // would reload twice per change.
  if (state_) disconnect(state_, nullptr, this, nullptr);
  state_ = &state;
  connect(state_, &AppState::failedTasksChanged, this, &ProcessingFailuresModel::reload);
  reload();
}

void ProcessingFailuresModel::reload() {
  beginResetModel();
  // The state is null before attach and again once it has been destroyed; the list is then empty.
  unique_ = state_ ? uniqueTasks(state_->failedTasks()) : std::vector<FailedTask>{};
  summary_ = failuresSummaryText(unique_);
  endResetModel();
  emit summaryChanged();
}

int ProcessingFailuresModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(unique_.size());
}

QVariant ProcessingFailuresModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const FailedTask& task = unique_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case FileNameRole:
      return QString::fromStdString(task.fileName);
    case FilePathRole:
      return QString::fromStdString(task.filePath);
    case HasPathRole:
      return !task.filePath.empty();
    case StageLabelRole:
      return QString::fromUtf8(catalogkit::displayName(task.taskType));
    case ErrorRole:
      return QString::fromStdString(task.error);
    case IsDegradedRole:
      return task.severity == FailureSeverity::degraded;
    default:
      return {};
  }
}

QHash<int, QByteArray> ProcessingFailuresModel::roleNames() const {
  return {{FileNameRole, "fileName"},     {FilePathRole, "filePath"}, {HasPathRole, "hasPath"},
          {StageLabelRole, "stageLabel"}, {ErrorRole, "error"},       {IsDegradedRole, "isDegraded"}};
}

std::optional<std::filesystem::path> ProcessingFailuresModel::actionableFile(const QString& filePath) const {
  const std::string path = filePath.toStdString();
  if (path.empty()) return std::nullopt;
  bool listed = false;
  // Compares exact text, so another spelling of the same file's path is refused.
  for (const FailedTask& task : unique_) listed = listed || task.filePath == path;
  if (!listed) return std::nullopt;
  std::error_code ec;
  // With the error code, a missing or unreadable path gives false instead of throwing.
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  return std::filesystem::path(path);
}

bool ProcessingFailuresModel::reveal(const QString& filePath) {
  const auto file = actionableFile(filePath);
  if (file) actions().reveal(*file);
  // True means the file was handed over, not that the desktop call succeeded.
  return file.has_value();
}

bool ProcessingFailuresModel::open(const QString& filePath) {
  const auto file = actionableFile(filePath);
  if (file) actions().open(*file);
  return file.has_value();
}

}  // namespace vantorel::app
