/*
 * Joins the tree page to the app state and the library view model, which can arrive in either
 * order. Each setter and the end of QML construction call tryAttach(), which does its work once
 * all of them are in place: it builds the row model, connects the signals and fills in the
 * figures. From then on rows_ marks the page as attached. Tree changes refresh rows and
 * statistics, while clip changes refresh the categories and, if the count moved, the statistics.
 */
#include "app/library/tree_navigator_model.h"

#include <QVariantMap>

#include "app/library/library_value_types.h"
#include "app/library/library_view_model.h"
#include "app/shell/app_state.h"

namespace vantorel::app {

TreeNavigatorModel::TreeNavigatorModel(QObject* parent) : QObject(parent) {}

TreeNavigatorModel::~TreeNavigatorModel() = default;

QObject* TreeNavigatorModel::viewModelObject() const { return viewModel_.data(); }
QObject* TreeNavigatorModel::appStateObject() const { return state_.data(); }

void TreeNavigatorModel::setViewModelObject(QObject* object) {
  if (rows_) return;  // set once
  // An object of another type casts to null, which leaves the page unattached and waiting.
  viewModel_ = qobject_cast<LibraryViewModel*>(object);
  tryAttach();
}

void TreeNavigatorModel::setAppStateObject(QObject* object) {
  if (rows_) return;
  state_ = qobject_cast<AppState*>(object);
  tryAttach();
}

void TreeNavigatorModel::componentComplete() {
  complete_ = true;
  tryAttach();
}

void TreeNavigatorModel::attach(AppState& state, LibraryViewModel& viewModel) {
  if (rows_) return;
  state_ = &state;
  viewModel_ = &viewModel;
  complete_ = true;
  tryAttach();
}

void TreeNavigatorModel::tryAttach() {
  if (rows_ || !complete_ || !state_ || !viewModel_) return;
  TreeRowModel::Providers providers;
  providers.duration = [](const catalogkit::VideoAsset& clip) { return clipDurationText(clip.metadata.duration); };
  providers.size = [](const catalogkit::VideoAsset& clip) { return LibraryViewModel::formattedFileSize(clip); };
  providers.date = [](const catalogkit::VideoAsset& clip) { return LibraryViewModel::displayDate(clip); };
  // The lambda holds its own QPointer, which turns null if the state is destroyed before the row
  // model asks again.
  providers.failure = [state = state_](const catalogkit::VideoAsset& clip) -> std::optional<QString> {
    if (!state) return std::nullopt;
    const auto found = state->clipFailures().find(clip.id());
    return found == state->clipFailures().end() ? std::nullopt : std::optional<QString>(found->second);
  };
  // The row model keeps a reference to expanded_, which is declared before rows_ and so is
  // destroyed after it.
  rows_ = std::make_unique<TreeRowModel>(expanded_, viewModel_->thumbnailCache(), std::move(providers));
  connect(rows_.get(), &TreeRowModel::assetSelected, this, [this](const catalogkit::VideoAsset& clip) {
    emit assetSelected(QString::fromStdString(clip.id().toString()));
  });
  rows_->setTree(viewModel_->sharedFolderTree());
  connect(viewModel_, &LibraryViewModel::folderTreeChanged, this, [this] {
    rows_->setTree(viewModel_->sharedFolderTree());
    refreshStats();
  });
  connect(state_, &AppState::assetsChanged, this, &TreeNavigatorModel::clipsChanged);
  // A failure changes no clip count, but countText shares this signal and its numbers shift
  // between organized and failed.
  connect(state_, &AppState::clipFailuresChanged, this, [this] {
    rows_->refreshClipTexts();
    emit assetCountChanged();
  });
  // Records the starting count, so that clipsChanged() refreshes the statistics only on a real
  // difference.
  lastAssetCount_ = assetCount();
  recountCategories();
  emit attached();
  emit assetCountChanged();
  refreshStats();  // the page comes on screen
}

std::int64_t TreeNavigatorModel::assetCount() const {
  return state_ ? static_cast<std::int64_t>(state_->assets().size()) : 0;
}

// As the library counts: a clip whose description failed is listed but not organized.
QString TreeNavigatorModel::countText() const {
  std::int64_t failed = 0;
  if (state_) {
    // Goes through the listed clips, not the failure map, so a failure of an unlisted clip is not
    // subtracted. With 5 clips and 1 failed, the text is "4 videos organized · 1 failed".
    for (const catalogkit::VideoAsset& clip : state_->assets()) failed += state_->clipFailures().contains(clip.id()) ? 1 : 0;
  }
  const std::int64_t organized = assetCount() - failed;
  QString text = QString::number(organized) +
                 (organized == 1 ? QStringLiteral(" video organized") : QStringLiteral(" videos organized"));
  if (failed > 0) text += QStringLiteral(" \u00b7 ") + QString::number(failed) + QStringLiteral(" failed");
  return text;
}

void TreeNavigatorModel::refreshStats() {
  if (!viewModel_) return;
  cachedStats_ = computeStats(viewModel_->folderTree());
  emit statsChanged();
}

void TreeNavigatorModel::clipsChanged() {
  // Runs before the count test, since a clip's categories can change while the number of clips
  // stays the same.
  recountCategories();
  const std::int64_t count = assetCount();
  if (count == lastAssetCount_) return;
  lastAssetCount_ = count;
  emit assetCountChanged();
  refreshStats();
}

// Needs state_ to be set: tryAttach() has checked it, and clipsChanged() runs on the state's own
// signal. Percentages are taken against the count of all clips, not the sum of the three entries
// shown.
void TreeNavigatorModel::recountCategories() {
  QVariantList top;
  const std::int64_t clips = assetCount();
  for (const CategoryCount& entry : topCategoryCounts(state_->assets())) {
    if (top.size() == 3) break;
    const double percentage = categoryPercentage(entry.count, clips);
    top.push_back(QVariantMap{{QStringLiteral("name"), QString::fromStdString(entry.name)},
                              {QStringLiteral("count"), static_cast<qint64>(entry.count)},
                              {QStringLiteral("percentage"), percentage},
                              {QStringLiteral("fraction"), categoryBarFraction(percentage)},
                              {QStringLiteral("gradient"), QVariant::fromValue(entry.gradient)}});
  }
  topCategories_ = std::move(top);
  emit topCategoriesChanged();
}

}  // namespace vantorel::app
