/*
 * Turns the window's library, app state, page and account into the values and commands a library
 * page binds to. Getters read their sources afresh, and the sources' signals are merged into one
 * changed signal that refreshes every bound property. Commands write to the view model, the state
 * or the window, and new values come back through the signals of those objects. Two sets of ids
 * run through the code: the listed ones, which are the whole filtered list over all its pages, and
 * the selected ones, which may include clips the list hides.
 */
#include "app/mainwindow/library_page_state.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "app/library/clip_file_info.h"
#include "app/library/library_page.h"
#include "app/library/library_view_model.h"
#include "app/mainwindow/content_view.h"
#include "app/shell/app_state.h"

namespace vantorel::app {

namespace {

// Gives nullopt for text that is not a valid id; the callers then do nothing or return an empty
// URL.
std::optional<Uuid> idOf(const QString& text) { return Uuid::fromString(text.toStdString()); }

// Digits are written without grouping whatever the locale: "1234", not "1,234".
QString number(std::int64_t value) { return QString::number(value); }

}  // namespace

// The window and its page are kept by reference, so both must outlive this object.
LibraryPageState::LibraryPageState(ContentView& window, QObject* parent)
    : QObject(parent), window_(window), page_(window.libraryPage()) {
  LibraryViewModel& library = window_.libraryViewModel();
  AppState& state = window_.state();
  // One lambda without parameters fits signals of any signature. With this as the context object,
  // Qt drops the connections when this object is destroyed.
  const auto notify = [this] { emit changed(); };
  connect(&page_, &LibraryPage::filteredChanged, this, notify);
  connect(&library, &LibraryViewModel::librarySelectedIDsChanged, this, notify);
  connect(&library, &LibraryViewModel::selectedFolderNodeChanged, this, notify);
  connect(&library, &LibraryViewModel::filterCategoryChanged, this, notify);
  connect(&library, &LibraryViewModel::debouncedSearchQueryChanged, this, notify);
  connect(&library, &LibraryViewModel::currentPageChanged, this, notify);
  connect(&state, &AppState::failedTasksChanged, this, notify);
  connect(&state, &AppState::clipFailuresChanged, this, notify);
  connect(&window_, &ContentView::sharingChanged, this, notify);
  connect(&window_.account(), &MainWindowAccount::accessChanged, this, notify);
}

// Searches the catalog in order and answers a pointer into the state's own clips. Use it at once
// and do not keep it past a change of the catalog.
const catalogkit::VideoAsset* LibraryPageState::clipOf(const Uuid& id) const {
  for (const catalogkit::VideoAsset& clip : window_.state().assets()) {
    if (clip.id() == id) return &clip;
  }
  return nullptr;
}

// --- Header and toolbar

int LibraryPageState::listedCount() const { return page_.filteredCount(); }

// A clip whose description failed is listed but not indexed: it is counted apart.
QString LibraryPageState::subtitle() const {
  const AppState::ClipFailures& failures = window_.state().clipFailures();
  std::int64_t failed = 0;
  // Only failures among the listed clips count, so the failed number cannot exceed the listed one.
  for (const Uuid& id : page_.filteredIDs()) failed += failures.contains(id) ? 1 : 0;
  // With 12 clips listed and 2 of them failed the text reads "10 videos analyzed and indexed · 2
  // failed". Zero takes the plural, and without failures the second part is left out.
  const std::int64_t indexed = listedCount() - failed;
  QString text = number(indexed) +
                 (indexed == 1 ? QStringLiteral(" video analyzed and indexed") : QStringLiteral(" videos analyzed and indexed"));
  if (failed > 0) text += QStringLiteral(" \u00b7 ") + number(failed) + QStringLiteral(" failed");
  return text;
}

int LibraryPageState::selectedCount() const {
  // Counts ids in the selection set, so it can be higher than the number of clips
  // selectedListedClips returns.
  return static_cast<int>(window_.libraryViewModel().librarySelectedIDs().size());
}

QString LibraryPageState::dragLabel() const {
  return QStringLiteral("Drag ") + number(selectedCount()) + QStringLiteral(" to NLE");
}

bool LibraryPageState::showShare() const { return selectedCount() >= 1 && window_.canShareFolders(); }

QString LibraryPageState::shareLabel() const { return QStringLiteral("Share ") + number(selectedCount()); }

bool LibraryPageState::allListedSelected() const {
  const auto& selected = window_.libraryViewModel().librarySelectedIDs();
  const std::vector<Uuid>& listed = page_.filteredIDs();
  // all_of is true for an empty list, so "select all" is disabled when nothing is listed.
  return std::all_of(listed.begin(), listed.end(), [&](const Uuid& id) { return selected.count(id) > 0; });
}

bool LibraryPageState::hasFolderFilter() const {
  return window_.libraryViewModel().selectedFolderNode().has_value();
}

QString LibraryPageState::folderTitle() const {
  const auto& node = window_.libraryViewModel().selectedFolderNode();
  return node ? QString::fromStdString(node->title) : QString();
}

int LibraryPageState::folderSharedCount() const {
  const auto& node = window_.libraryViewModel().selectedFolderNode();
  if (!node) return 0;
  const auto& counts = window_.sharedFolderCounts();
  // An entry of 0 wins over the library count. With 5 people on the library, a folder whose entry
  // is 0 shows 0, and a folder without an entry shows 5.
  if (const auto it = counts.find(node->id); it != counts.end()) return static_cast<int>(it->second);
  return window_.libraryShareCount() >= 1 ? static_cast<int>(window_.libraryShareCount()) : 0;
}

QString LibraryPageState::folderSharedHelp() const {
  const int k = folderSharedCount();
  return QStringLiteral("Shared with ") + number(k) + (k == 1 ? QStringLiteral(" person") : QStringLiteral(" people"));
}

bool LibraryPageState::showWarningDetails() const { return !window_.state().failedTasks().empty(); }

std::vector<catalogkit::VideoAsset> LibraryPageState::selectedListedClips() const {
  const auto& selected = window_.libraryViewModel().librarySelectedIDs();
  // Indexing the catalog once avoids a search through all clips for each selected id. The pointers
  // stay good because the catalog is not changed in this function.
  std::unordered_map<std::string, const catalogkit::VideoAsset*> byId;
  const auto& clips = window_.state().assets();
  byId.reserve(clips.size());
  for (const catalogkit::VideoAsset& clip : clips) byId.emplace(clip.id().toString(), &clip);
  std::vector<catalogkit::VideoAsset> out;
  for (const Uuid& id : page_.filteredIDs()) {
    if (!selected.count(id)) continue;
    // A listed id whose clip is no longer in the catalog is skipped. The result holds copies, so
    // it can outlive the catalog's own clips.
    if (const auto it = byId.find(id.toString()); it != byId.end()) out.push_back(*it->second);
  }
  return out;
}

QList<QUrl> LibraryPageState::selectedURLs() const {
  QList<QUrl> urls;
  for (const catalogkit::VideoAsset& clip : selectedListedClips()) {
    // Only clips with a local file can be handed to another application.
    if (const auto path = clipFilePath(clip)) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path->string())));
  }
  return urls;
}

void LibraryPageState::shareSelection() {
  ContentView::ShareSheetPayload payload;
  // Each request gets a new id, so sharing the same clips twice gives two distinct payloads.
  payload.id = Uuid::random();
  // Selected clips that the filters hide are not part of the share.
  payload.assets = selectedListedClips();
  window_.presentShareSheet(std::move(payload));
}

void LibraryPageState::selectAllListed() {
  LibraryViewModel& library = window_.libraryViewModel();
  // Clips selected outside the list stay selected.
  LibraryViewModel::IdSet ids = library.librarySelectedIDs();
  for (const Uuid& id : page_.filteredIDs()) ids.insert(id);
  // The finished set is handed over in one call instead of one per clip.
  library.setLibrarySelectedIDs(std::move(ids));
}

void LibraryPageState::uncheckAll() {
  // Empties the whole selection, including clips outside the list.
  window_.libraryViewModel().setLibrarySelectedIDs({});
}

void LibraryPageState::clearFolderFilter() { window_.libraryViewModel().setSelectedFolderNode(std::nullopt); }

void LibraryPageState::dismissWarning() { window_.state().setWarningMessage(std::nullopt); }

void LibraryPageState::showFailures() { emit failuresRequested(); }

// --- Grid

bool LibraryPageState::libraryEmpty() const { return window_.state().assets().empty(); }

bool LibraryPageState::showClearFilters() const {
  const LibraryViewModel& library = window_.libraryViewModel();
  // The folder filter is not considered here, nor reset by clearFilters; it has its own pair,
  // hasFolderFilter and clearFolderFilter.
  return library.filterCategory().has_value() || !library.debouncedSearchQuery().isEmpty();
}

void LibraryPageState::clearFilters() {
  LibraryViewModel& library = window_.libraryViewModel();
  library.setFilterCategory(std::nullopt);
  library.setDebouncedSearchQuery(QString());
}

void LibraryPageState::select(const QString& clipID, int modifiers) {
  const std::optional<Uuid> id = idOf(clipID);
  if (!id) return;
  const bool range = (modifiers & Qt::ShiftModifier) != 0;
  // On macOS, Qt by default reports the Command key as ControlModifier. Both flags may be set at
  // once, and selectAsset receives them as they are.
  const bool toggle = (modifiers & Qt::ControlModifier) != 0;
  window_.libraryViewModel().selectAsset(*id, page_.filteredIDs(), range, toggle);
}

void LibraryPageState::toggleSelection(const QString& clipID) {
  if (const std::optional<Uuid> id = idOf(clipID)) window_.libraryViewModel().toggleSelection(*id);
}

void LibraryPageState::open(const QString& clipID) {
  // Done before the detail opens, so the selection is already back to its earlier state by then.
  window_.libraryViewModel().restorePreTapSelection();
  window_.openDetail(clipID, window_.detailSeekTime());
}

QUrl LibraryPageState::fileURL(const QString& clipID) const {
  const std::optional<Uuid> id = idOf(clipID);
  const catalogkit::VideoAsset* clip = id ? clipOf(*id) : nullptr;
  // An invalid id, an unknown clip and a clip without a local file all end in an empty URL.
  if (!clip) return {};
  const auto path = clipFilePath(*clip);
  return path ? QUrl::fromLocalFile(QString::fromStdString(path->string())) : QUrl();
}

// --- Pagination bar

LibraryPageState::Paging LibraryPageState::paging() const {
  // Example: 45 clips at 20 a page give 3 pages and a last index of 2. A current page of 7 is
  // clamped to 2, so first is 40 and end is 60.
  Paging p;
  p.total = listedCount();
  // A page size of 0 or less counts as 1, which keeps the division below valid.
  const std::int64_t size = std::max(1, window_.pageSize());
  const auto pages = static_cast<std::int64_t>(std::ceil(static_cast<double>(p.total) / static_cast<double>(size)));
  // An empty list has 0 pages but is still shown as "Page 1 of 1".
  p.shownPages = std::max<std::int64_t>(pages, 1);
  // Stays 0 for no pages, because std::clamp is undefined when its upper bound is below the lower
  // one.
  const std::int64_t last = pages < 2 ? 0 : pages - 1;
  p.index = std::clamp<std::int64_t>(window_.libraryViewModel().currentPage(), 0, last);
  p.first = p.index * size;
  // May lie past the total on the last page; showingText cuts it back.
  p.end = (p.index + 1) * size;
  return p;
}

QString LibraryPageState::showingText() const {
  const Paging p = paging();
  // first counts from zero, hence the + 1. Page 3 of 45 clips at 20 a page reads 41–45 of 45. The
  // min with the total makes an empty list read 0–0 of 0, not 1–0.
  return QStringLiteral("Showing ") + number(std::min(p.first + 1, p.total)) + QChar(0x2013) +
         number(std::min(p.end, p.total)) + QStringLiteral(" of ") + number(p.total);
}

QString LibraryPageState::pageText() const {
  const Paging p = paging();
  return QStringLiteral("Page ") + number(p.index + 1) + QStringLiteral(" of ") + number(p.shownPages);
}

// The previous button reads the raw page, so a page past the end steps down one at a time.
bool LibraryPageState::canGoPrevious() const { return window_.libraryViewModel().currentPage() > 0; }

bool LibraryPageState::canGoNext() const {
  const Paging p = paging();
  // Uses the clamped index, so a stored page past the end counts as the last page and there is no
  // next one.
  return p.index < p.shownPages - 1;
}

void LibraryPageState::previousPage() {
  LibraryViewModel& library = window_.libraryViewModel();
  // Checked here as well as in canGoPrevious, since QML can call this whatever the button shows.
  // The stored page therefore never steps below 0.
  if (library.currentPage() > 0) library.setCurrentPage(library.currentPage() - 1);
}

void LibraryPageState::nextPage() {
  // Keeps a stored page that is at or past the last one from being pushed further out.
  if (!canGoNext()) return;
  LibraryViewModel& library = window_.libraryViewModel();
  library.setCurrentPage(library.currentPage() + 1);
}

}  // namespace vantorel::app
