/*
 * Holds the library's filters, sort order, page and selection, and builds the folder tree with its
 * preview files. Setters store a value and send a signal; the filtered list itself is not stored
 * but worked out by filteredAssets from the clips passed in. A tree is built at once or on the
 * worker pool, and a generation number lets only the newest request take effect. Each tree taken
 * over starts a warm-up job that fills the image and file-size caches and replaces the previous
 * one. The pool jobs work on their own captures, while members change on the calling side or
 * through the main executor.
 */
#include "app/library/library_view_model.h"

#include <QCollator>
#include <QLocale>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <utility>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "app/library/clip_file_info.h"
#include "app/shell/app_theme.h"
#include "app/shell/card_image_cache.h"
#include "app/shell/qt_main_executor.h"
#include "catalogkit/data/file_url.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/foundation/text.h"

namespace vantorel::app {

using catalogkit::VideoAsset;

namespace {

// The cast matters where char is signed: a byte from 0x80 up would be negative there and pass as
// ASCII.
bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The text as the search compares it: lower case and without accents ("Café" reads "cafe"), so
// that a query typed without them finds the clip. ASCII, the common case, without the round
// trip through ICU.
std::string folded(std::string_view s) {
  if (isAscii(s)) {
    std::string out(s);
    for (char& c : out) c = asciiLower(c);
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  const icu::UnicodeString lower = icu::UnicodeString::fromUTF8(text::toLower(s));
  if (U_FAILURE(status)) return text::toLower(s);
  // Decomposition splits "é" into "e" and a combining accent, and the loop below leaves the accent
  // out. A letter without such a decomposition, like "ø", stays as it is. If ICU reports an error,
  // the text is only lower-cased and keeps its accents.
  const icu::UnicodeString decomposed = nfd->normalize(lower, status);
  if (U_FAILURE(status)) return text::toLower(s);
  icu::UnicodeString bare;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
    // Characters outside the basic plane take two UTF-16 units, so the step depends on the
    // character just read.
    i += U16_LENGTH(c);
  }
  std::string out;
  bare.toUTF8String(out);
  return out;
}

// Whether the folded field contains the (folded) needle; an ASCII field is searched in place,
// without a folded copy.
bool containsLowered(std::string_view field, const std::string& needle) {
  // Only the field is folded here; the needle must come folded already, or capitals and accents in
  // it would never match.
  if (!isAscii(field)) return folded(field).find(needle) != std::string::npos;
  if (needle.size() > field.size()) return false;
  const auto found = std::search(field.begin(), field.end(), needle.begin(), needle.end(),
                                 [](char a, char b) { return asciiLower(a) == b; });
  return found != field.end();
}

// Looks at the summary, then the tags, then the file name, and stops at the first hit. The needle
// has to lie within one of them; it is not matched across two tags.
bool matchesSearch(const VideoAsset& clip, const std::string& needle) {
  if (containsLowered(clip.insights.summary, needle)) return true;
  for (const std::string& tag : clip.insights.tags) {
    if (containsLowered(tag, needle)) return true;
  }
  return containsLowered(catalogkit::urlLastPathComponent(clip.url), needle);
}

}  // namespace

std::vector<CategoryCount> topCategoryCounts(const std::vector<VideoAsset>& clips) {
  // Only categories with at least one clip get an entry. The map's order also settles ties,
  // because the sort below is stable.
  std::map<VideoAsset::Category, std::int64_t> counts;
  for (const VideoAsset& clip : clips) ++counts[clip.category];
  std::vector<CategoryCount> out;
  for (const auto& [category, count] : counts) out.push_back({std::string(catalogkit::toRaw(category)), count, {}});
  std::stable_sort(out.begin(), out.end(), [](const CategoryCount& a, const CategoryCount& b) { return a.count > b.count; });
  const QVariantList gradients = AppTheme::value(QStringLiteral("categoryGradients")).toList();
  // Gradients go by rank, not by category, and the last one serves all further ranks: with 5
  // gradients, the sixth and seventh entries use index 4 as well. The check for an empty list is
  // needed because its size minus 1 would wrap around.
  for (std::size_t i = 0; i < out.size() && !gradients.isEmpty(); ++i) {
    const auto at = static_cast<qsizetype>(std::min<std::size_t>(i, static_cast<std::size_t>(gradients.size()) - 1));
    out[i].gradient = gradients[at].value<ThemeGradient>();
  }
  return out;
}

LibraryViewModel::LibraryViewModel(QObject* parent) : LibraryViewModel(Dependencies{}, parent) {}

LibraryViewModel::LibraryViewModel(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {
  // Fills in only what the caller left unset; the later code uses pool, executor and decoder
  // without checking them again.
  if (!deps_.pool) deps_.pool = &WorkerPool::shared();
  if (!deps_.mainExecutor) deps_.mainExecutor = &QtMainExecutor::shared();
  if (!deps_.decode) deps_.decode = [](const std::filesystem::path& file) { return loadThumbnail(file, 400); };
}

LibraryViewModel::~LibraryViewModel() {
  // The job captures no pointer to this object, so it is asked to stop and not waited for here.
  if (warmUp_.valid()) warmUp_.cancel();
}

// --- State.

void LibraryViewModel::setFilterCategory(std::optional<Clip::Category> category) {
  // The setters of this group do not compare with the old value: setting the same category again
  // still sends the signal, and LibraryPage answers it by going to the first page and filtering
  // anew.
  filterCategory_ = category;
  emit filterCategoryChanged();
}

void LibraryViewModel::setLocalOnly(bool localOnly) {
  localOnly_ = localOnly;
  emit localOnlyChanged();
}

void LibraryViewModel::setSortOrder(DescriptionSortOrder order) {
  sortOrder_ = order;
  emit sortOrderChanged();
}

void LibraryViewModel::setCurrentPage(int page) {
  // Only the lower end is limited, as the number of pages depends on a list not held here.
  // pagedAssets and LibraryPage::shownPage limit the upper end when they read it.
  currentPage_ = std::max(page, 0);
  emit currentPageChanged();
}

void LibraryViewModel::setDebouncedSearchQuery(const QString& query) {
  // Kept as typed; trimming and folding happen in filteredAssets.
  debouncedSearchQuery_ = query;
  emit debouncedSearchQueryChanged();
}

void LibraryViewModel::setSelectedFolderNode(std::optional<FolderNode> node) {
  selectedFolderNode_ = std::move(node);
  emit selectedFolderNodeChanged();
}

QString LibraryViewModel::filterCategoryRaw() const {
  return filterCategory_ ? QString::fromUtf8(catalogkit::toRaw(*filterCategory_)) : QString();
}

void LibraryViewModel::setFilterCategoryRaw(const QString& raw) {
  if (raw.isEmpty()) return setFilterCategory(std::nullopt);
  // An unknown text changes nothing and sends no signal, whereas an empty one clears the filter.
  if (const auto category = catalogkit::categoryFromRaw(raw.toStdString())) setFilterCategory(*category);
}

QString LibraryViewModel::sortOrderRaw() const { return QString::fromUtf8(toRaw(sortOrder_)); }

void LibraryViewModel::setSortOrderRaw(const QString& raw) {
  if (const auto order = descriptionSortOrderFromRaw(raw.toStdString())) setSortOrder(*order);
}

QString LibraryViewModel::selectedFolderID() const {
  return selectedFolderNode_ ? QString::fromStdString(selectedFolderNode_->id) : QString();
}

// --- Tree and warm-up.

LibraryViewModel::BuiltTree LibraryViewModel::buildTree(const std::vector<Clip>& clips,
                                                        const std::filesystem::path& previewsFolder) {
  // The previews are looked up for the nodes of the finished tree, so the tree comes first. The
  // background job repeats these two steps with a check for a newer request between them.
  BuiltTree built;
  built.tree = std::make_shared<const FolderNode>(buildFolderTree(clips));
  built.previews = ThumbnailCache::previewFiles(*built.tree, previewsFolder);
  return built;
}

void LibraryViewModel::rebuildFolderTree(const std::vector<Clip>& clips,
                                         const std::filesystem::path& previewsFolder) {
  // Copies the whole list, because the tree and the warm-up job need a shared one; callers that
  // hold a shared list avoid this with the other overload.
  rebuildFolderTree(std::make_shared<const std::vector<Clip>>(clips), previewsFolder, TreeBuild::now);
}

void LibraryViewModel::rebuildFolderTree(SharedClips clips, std::filesystem::path previewsFolder, TreeBuild how) {
  // Every request takes a new number, also one built at once, so a background build still running
  // becomes outdated. If request 5 arrives while job 4 runs, job 4 reads 5 from latestTree_ and
  // gives up, and its completion sees the mismatch and leaves the tree alone.
  const std::uint64_t generation = ++treeGeneration_;
  latestTree_->store(generation);
  if (how == TreeBuild::now) {
    // An outdated background build returns without clearing this mark, so it has to be cleared
    // here.
    pendingTree_ = 0;
    BuiltTree built = buildTree(*clips, previewsFolder);
    takeTree(std::move(built), std::move(clips), previewsFolder);
    return;
  }
  pendingTree_ = generation;
  // Kept as a local pointer because the completion needs the pool even when this object is gone by
  // then.
  WorkerPool* pool = deps_.pool;
  // The job reads the newest number through its own hold on latestTree_ and does not touch this
  // object, which may be destroyed meanwhile.
  pool->submit([clips, previewsFolder, generation, latest = latestTree_]() -> std::optional<BuiltTree> {
        if (latest->load() != generation) return std::nullopt;
        auto tree = std::make_shared<const FolderNode>(buildFolderTree(*clips));
        // The walk checks every preview on disk: not worth it for a list already replaced.
        if (latest->load() != generation) return std::nullopt;
        std::map<std::string, std::filesystem::path> previews = ThumbnailCache::previewFiles(*tree, previewsFolder);
        return BuiltTree{std::move(tree), std::move(previews)};
      })
      .onReady(*deps_.mainExecutor, [self = QPointer<LibraryViewModel>(this), pool, clips, previewsFolder,
                                     generation](Future<std::optional<BuiltTree>> done) mutable {
        std::optional<BuiltTree> built;
        try {
          built = done.get();
        } catch (const std::exception&) {
          // A tree that cannot be built (out of memory) leaves the old one.
        }
        // `self` turns null when the object is destroyed, so it is tested before its generation is
        // read. pendingTree_ stays untouched on this path, since it may already belong to a newer
        // request.
        if (!self || generation != self->treeGeneration_) {
          // A dropped tree (and perhaps the last hold of its list) is freed off the GUI thread too.
          pool->submit([dropped = std::move(built), list = std::move(clips)] {});
          return;
        }
        // Cleared even if the build failed; otherwise the request would seem to be pending for
        // good.
        self->pendingTree_ = 0;
        if (built) self->takeTree(std::move(*built), std::move(clips), previewsFolder);
      });
}

void LibraryViewModel::takeTree(BuiltTree built, SharedClips clips, const std::filesystem::path& previewsFolder) {
  // Tree and previews are both replaced before the signal, so that a listener does not meet a new
  // tree with old previews. The old ones are kept in locals until the signal has been delivered.
  std::shared_ptr<const FolderNode> previous = std::exchange(folderTree_, std::move(built.tree));
  std::map<std::string, std::filesystem::path> previousPreviews = thumbnailCache_.replacePreviewURLs(std::move(built.previews));
  emit folderTreeChanged();
  // The views have let go of the old tree by now; the last hold is freed on the pool.
  deps_.pool->submit([tree = std::move(previous), previews = std::move(previousPreviews)] {});
  startWarmUp(std::move(clips), previewsFolder);
}

void LibraryViewModel::startWarmUp(SharedClips clips, const std::filesystem::path& previewsFolder) {
  // A warm-up of an older list has nothing left to win: stop it rather than stack decoders.
  if (warmUp_.valid()) warmUp_.cancel();
  // The decoder is copied into the job, which may outlive this object.
  warmUp_ = deps_.pool->submit([clips = std::move(clips), previewsFolder, decode = deps_.decode](std::stop_token stop) {
    CardImageCache& images = CardImageCache::shared();
    for (const Clip& clip : *clips) {
      // Checked once per clip, so a cancelled job still finishes the clip it is on.
      if (stop.stop_requested()) return;
      // An image already in the cache is not decoded again, which makes a warm-up after a reload
      // cheap. A failed decode stores nothing and the loop goes on.
      if (const auto preview = firstPreviewFile(clip, previewsFolder); preview && !images.lookup(*preview)) {
        if (std::optional<QImage> image = decode(*preview); image && !image->isNull()) {
          images.store(*image, *preview);
        }
      }
      // Runs for clips without a preview too, so that their file sizes are prepared as well.
      warmFileSize(clip);
    }
  });
}

// Also true when no warm-up was ever started.
bool LibraryViewModel::warmUpFinished() const { return !warmUp_.valid() || warmUp_.isReady(); }

// --- Filtering, sorting and paging.

LibraryViewModel::ClipList LibraryViewModel::filteredAssets(const std::vector<Clip>& clips,
                                                            const IdSet& proxyClipIDs,
                                                            const IdSet& localOriginalIDs) const {
  const std::string query = text::trimWhitespaceAndNewlines(debouncedSearchQuery_.toStdString());
  // A query of blanks only gives an empty needle, which switches the search off instead of
  // matching nothing.
  const std::string needle = folded(query);
  std::string folderID;
  if (selectedFolderNode_) folderID = selectedFolderNode_->id;

  // The result points into `clips` and is valid only as long as that list is neither changed nor
  // destroyed.
  ClipList out;
  out.reserve(clips.size());
  for (const Clip& clip : clips) {
    // A clip has to pass every active filter. Local-only accepts a clip with a local original or
    // with a proxy.
    if (!needle.empty() && !matchesSearch(clip, needle)) continue;
    if (filterCategory_ && clip.category != *filterCategory_) continue;
    if (localOnly_ && !localOriginalIDs.contains(clip.id()) && !proxyClipIDs.contains(clip.id())) continue;
    if (selectedFolderNode_ && !folderContainsPath(folderID, libraryFolderPath(clip))) continue;
    out.push_back(&clip);
  }

  const auto byDate = [](const Clip* c) {
    // Clips without a date count as the oldest: they come last under newest first and first under
    // oldest first.
    return c->metadata.creationDate.value_or(TimePoint::min());
  };
  const auto byDuration = [](const Clip* c) {
    const double d = c->metadata.duration.value_or(0);
    // A NaN would break the consistent ordering that std::stable_sort requires, so it counts as 0,
    // like a missing duration.
    return std::isnan(d) ? 0.0 : d;
  };
  // All sorts are stable, and the descending ones compare with > instead of reversing the result,
  // so clips with equal keys keep the order of the clip list in both directions.
  switch (sortOrder_) {
    case DescriptionSortOrder::dateNewest:
      std::stable_sort(out.begin(), out.end(), [&](const Clip* a, const Clip* b) { return byDate(a) > byDate(b); });
      break;
    case DescriptionSortOrder::dateOldest:
      std::stable_sort(out.begin(), out.end(), [&](const Clip* a, const Clip* b) { return byDate(a) < byDate(b); });
      break;
    case DescriptionSortOrder::durationLongest:
      std::stable_sort(out.begin(), out.end(), [&](const Clip* a, const Clip* b) { return byDuration(a) > byDuration(b); });
      break;
    case DescriptionSortOrder::durationShortest:
      std::stable_sort(out.begin(), out.end(), [&](const Clip* a, const Clip* b) { return byDuration(a) < byDuration(b); });
      break;
    case DescriptionSortOrder::nameAZ:
    case DescriptionSortOrder::nameZA: {
      QCollator collator{QLocale()};
      collator.setCaseSensitivity(Qt::CaseInsensitive);
      // Digits are compared as characters, so "clip10" comes before "clip2".
      collator.setNumericMode(false);
      // Names once per clip. compare(), not sort keys: in the C locale Qt's keys ignore the
      // case setting.
      std::vector<std::pair<QString, const Clip*>> keyed;
      keyed.reserve(out.size());
      for (const Clip* c : out) keyed.emplace_back(QString::fromStdString(catalogkit::urlLastPathComponent(c->url)), c);
      const bool ascending = sortOrder_ == DescriptionSortOrder::nameAZ;
      std::stable_sort(keyed.begin(), keyed.end(), [&collator, ascending](const auto& a, const auto& b) {
        const int order = collator.compare(a.first, b.first);
        return ascending ? order < 0 : order > 0;
      });
      for (std::size_t i = 0; i < keyed.size(); ++i) out[i] = keyed[i].second;
      break;
    }
  }
  return out;
}

int LibraryViewModel::pageCount(std::size_t clipCount, int pageSize) {
  if (pageSize < 1) return 0;
  // Rounds up, so a partly filled page counts: 57 clips at 28 a page give 3 pages, 56 give 2 and
  // none give 0.
  return static_cast<int>(std::ceil(static_cast<double>(clipCount) / static_cast<double>(pageSize)));
}

LibraryViewModel::ClipList LibraryViewModel::pagedAssets(const ClipList& clips, int pageSize) const {
  if (clips.empty()) return {};
  pageSize = std::max(pageSize, 1);
  const int pages = pageCount(clips.size(), pageSize);
  const int lastPage = pages < 2 ? 0 : pages - 1;
  // The stored page is limited for this read only. Ten clips at 4 a page have last page 2, so a
  // stored 7 gives clips 8 and 9.
  const int page = std::min(std::max(currentPage_, 0), lastPage);
  const std::size_t begin = static_cast<std::size_t>(page) * static_cast<std::size_t>(pageSize);
  const std::size_t end = std::min(clips.size(), begin + static_cast<std::size_t>(pageSize));
  if (begin == 0 && end == clips.size()) return clips;
  return ClipList(clips.begin() + static_cast<std::ptrdiff_t>(begin), clips.begin() + static_cast<std::ptrdiff_t>(end));
}

// --- Selection.

void LibraryViewModel::setSelection(IdSet ids, std::optional<Uuid> anchor) {
  librarySelectedIDs_ = std::move(ids);
  emit librarySelectedIDsChanged();
  // The anchor follows after the first signal, so a directly connected listener of
  // librarySelectedIDsChanged still reads the old anchor.
  selectionAnchorID_ = anchor;
  emit selectionAnchorIDChanged();
}

void LibraryViewModel::setLibrarySelectedIDs(IdSet ids) {
  // Leaves the anchor alone, so a later range click still extends from the earlier one.
  librarySelectedIDs_ = std::move(ids);
  emit librarySelectedIDsChanged();
}

void LibraryViewModel::toggleSelection(const Uuid& id) {
  IdSet ids = librarySelectedIDs_;
  // erase returns 0 when the id was not selected, and only then is it added. The id becomes the
  // anchor in both cases, even when it has just been deselected.
  if (!ids.erase(id)) ids.insert(id);
  setSelection(std::move(ids), id);
}

void LibraryViewModel::selectAsset(const Uuid& id, const std::vector<Uuid>& orderedIDs, bool range, bool toggle) {
  // Saved before anything changes, so that restorePreTapSelection can undo this click; the other
  // selection methods save nothing.
  preTapSelection_ = librarySelectedIDs_;
  preTapAnchor_ = selectionAnchorID_;
  if (range && selectionAnchorID_) {
    const auto anchorAt = std::find(orderedIDs.begin(), orderedIDs.end(), *selectionAnchorID_);
    const auto clickedAt = std::find(orderedIDs.begin(), orderedIDs.end(), id);
    // Both ends must be in orderedIDs; this also makes high + 1 below a valid end. Otherwise the
    // click falls through to a toggle or a plain selection.
    if (anchorAt != orderedIDs.end() && clickedAt != orderedIDs.end()) {
      const auto [low, high] = std::minmax(anchorAt, clickedAt);
      // The range replaces the selection and leaves the anchor where it is, so the next range
      // click is measured from the same clip. In the order A B C D E with anchor D, a click on B
      // selects B, C and D.
      librarySelectedIDs_ = IdSet(low, high + 1);
      emit librarySelectedIDsChanged();
      return;
    }
  }
  if (toggle) return toggleSelection(id);
  setSelection(IdSet{id}, id);
}

// Passes copies, so the saved state stays and a second call gives the same result.
void LibraryViewModel::restorePreTapSelection() { setSelection(preTapSelection_, preTapAnchor_); }

std::vector<VideoAsset> LibraryViewModel::selectedAssets(const std::vector<Clip>& clips) const {
  std::vector<VideoAsset> out;
  // The result follows the order of `clips`, not of the id set, and selected ids without a clip in
  // the list are left out.
  for (const Clip& clip : clips) {
    if (librarySelectedIDs_.contains(clip.id())) out.push_back(clip);
  }
  return out;
}

std::string LibraryViewModel::displayDate(const Clip& clip) { return displayDateText(clip); }
std::string LibraryViewModel::formattedFileSize(const Clip& clip) { return formattedFileSizeText(clip); }

}  // namespace vantorel::app
