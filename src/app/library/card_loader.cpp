/*
 * Gathers the size text and the frames of one clip card and paints a chosen frame scaled to cover
 * its item. A change of clip, paths or active flag bumps run_, which disowns the work in flight,
 * and queues one restart for the next event loop turn. The restart settles the file size first and
 * the frames after it, going from the cheapest source to the dearest. Callbacks carry the run they
 * were started for and a QPointer to the loader, so a late one finds itself outdated and does
 * nothing. Loaded frames reach the card through takeFrames, whose framesChanged signal makes
 * CardFrameItem repaint.
 */
#include "app/library/card_loader.h"

#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <set>
#include <system_error>

#include "app/director/director_thumbnail_store.h"
#include "app/library/library_value_types.h"
#include "app/shell/card_image_cache.h"
#include "app/shell/image_load_service.h"
#include "app/shell/qt_main_executor.h"
#include "platform/concurrency/worker_pool.h"

namespace vantorel::app {

namespace fs = std::filesystem;

namespace {

// Built on first use and shared by all loaders. setServices assigns into this same object, so a
// reference from services() sees the replaced functions too.
CardLoader::Services& currentServices() {
  static CardLoader::Services services = CardLoader::defaultServices();
  return services;
}

// Clip ids whose card has come on screen in this process; only grows. GUI thread only.
std::set<QString>& appearedIDs() {
  static std::set<QString> ids;
  return ids;
}

}  // namespace

CardLoader::Services CardLoader::defaultServices() {
  Services s;
  s.mainExecutor = &QtMainExecutor::shared();
  s.pool = &WorkerPool::shared();
  s.cacheLookup = [](const fs::path& file) { return CardImageCache::shared().lookup(file); };
  s.load = [](const fs::path& file, std::function<void(std::optional<QImage>)> done) {
    ImageLoadService::shared().load(file, std::move(done));
  };
  s.directorFrames = [](const Uuid& id) -> std::optional<QList<QImage>> {
    const auto& frames = DirectorThumbnailStore::shared().clipFrameDict();
    const auto found = frames.find(id);
    if (found == frames.end()) return std::nullopt;
    return found->second;
  };
  // The error_code overload turns a file that cannot be read into nullopt instead of an exception
  // on the worker thread.
  s.readSize = [](const fs::path& file) -> std::optional<std::string> {
    std::error_code ec;
    const std::uintmax_t bytes = fs::file_size(file, ec);
    if (ec) return std::nullopt;
    return formatByteCount(static_cast<std::int64_t>(bytes));
  };
  s.cachedSize = [](const fs::path& file) { return FileSizeCache::shared().lookup(file); };
  s.storeSize = [](const fs::path& file, const std::string& text) { FileSizeCache::shared().store(file, text); };
  // The timer has no receiver object, so it fires even when the card is gone; the callback must
  // check for that itself.
  s.after = [](std::chrono::milliseconds wait, std::function<void()> then) {
    QTimer::singleShot(wait, Qt::PreciseTimer, std::move(then));
  };
  return s;
}

void CardLoader::setServices(Services services) { currentServices() = std::move(services); }
const CardLoader::Services& CardLoader::services() { return currentServices(); }

CardLoader::CardLoader(QObject* parent) : QObject(parent), rawSize_(QString::fromUtf8(kNoValueText)) {}

CardLoader::~CardLoader() { cancel(); }

void CardLoader::setClipId(const QString& id) {
  if (id == clipId_) return;
  cancel();
  clipId_ = id;
  // A reused delegate starts clean: nothing of the clip it showed before stays.
  const bool hadFrames = !loadedFrames_.isEmpty();
  // takeFrames accepts only a longer list than the one held. Were these kept, a new clip with as
  // many frames or fewer would be refused and the old pictures would stay.
  loadedFrames_.clear();
  setRawSize(QString::fromUtf8(kNoValueText));
  setOriginalMissing(false);
  emit clipIdChanged();
  if (hadFrames) emit framesChanged();
  scheduleRestart();
}

void CardLoader::setFramePaths(const QStringList& paths) {
  if (paths == framePaths_) return;
  framePaths_ = paths;
  emit framePathsChanged();
  cancel();
  scheduleRestart();
}

void CardLoader::setFilePath(const QString& path) {
  if (path == filePath_) return;
  filePath_ = path;
  emit filePathChanged();
  cancel();
  scheduleRestart();
}

void CardLoader::setCompact(bool compact) {
  if (compact == compact_) return;
  compact_ = compact;
  emit compactChanged();
}

// On leaving the screen a restart may still be queued; it then finds active_ false and starts
// nothing.
void CardLoader::setActive(bool active) {
  if (active == active_) return;
  active_ = active;
  emit activeChanged();
  cancel();
  if (active_) scheduleRestart();
}

void CardLoader::setPreloadedFrames(QList<QImage> frames) {
  preloaded_ = std::move(frames);
  emit framesChanged();
}

// An index outside the list shows the nearest end: of 4 frames, index 7 gives the last and -1 the
// first. Without frames the image is null, which paint checks for.
QImage CardLoader::frame(int index) const {
  const QList<QImage>& frames = shownFrames();
  if (frames.isEmpty()) return {};
  return frames[std::clamp<qsizetype>(index, 0, frames.size() - 1)];
}

// The text read by this card wins, then the shared cache, then the placeholder. The cache step
// matters because restart skips the size read for a cached file and so leaves rawSize_ at the
// placeholder.
QString CardLoader::sizeText() const {
  if (rawSize_ != QString::fromUtf8(kNoValueText)) return rawSize_;
  if (!filePath_.isEmpty()) {
    if (const auto cached = services().cachedSize(fs::path(filePath_.toStdString()))) return QString::fromStdString(*cached);
  }
  return QString::fromUtf8(kNoValueText);
}

void CardLoader::setRawSize(const QString& text) {
  if (text == rawSize_) return;
  rawSize_ = text;
  emit sizeTextChanged();
}

void CardLoader::setOriginalMissing(bool missing) {
  if (missing == originalMissing_) return;
  originalMissing_ = missing;
  emit originalMissingChanged();
}

// The width is split into equal bands, one per frame: with 4 frames over 200, x = 130 gives 0.65 *
// 4 = 2.6, so frame 2. At x = 200 the product is 4, which the last clamp brings back to 3. The
// negated comparison also catches a NaN width, and no frames counts as one, giving 0.
int CardLoader::hoverFrameIndex(double x, int frameCount, double hoverWidth) {
  const int m = std::max(frameCount, 1);
  if (!(hoverWidth > 0) || std::isnan(x)) return 0;
  const double f = std::clamp(x / hoverWidth, 0.0, 1.0);
  return std::clamp(static_cast<int>(f * m), 0, m - 1);
}

bool CardLoader::takeEntrance(const QString& clipID) { return appearedIDs().insert(clipID).second; }

bool CardLoader::hasAppeared(const QString& clipID) { return appearedIDs().contains(clipID); }

// The remainder k runs from 0 to 5, so the delays are 0, 17, 33, 50, 67 or 83 ms. A string that is
// no valid id gets no delay.
int CardLoader::entranceDelayMs(const QString& clipID) {
  const std::optional<Uuid> id = Uuid::fromString(clipID.toStdString());
  if (!id) return 0;
  const std::size_t k = clipIdHash(*id) % 6;
  return static_cast<int>(std::lround(static_cast<double>(k) * 1000.0 / 60.0));
}

// --- The loading task.

// A delegate's properties change one binding at a time; the task starts once they all have.
void CardLoader::scheduleRestart() {
  // Several setters called in one turn share a single queued restart. The flag is cleared before
  // restart runs, so a change made from then on can queue another.
  if (restartQueued_) return;
  restartQueued_ = true;
  QMetaObject::invokeMethod(this, [this] {
    restartQueued_ = false;
    restart();
  }, Qt::QueuedConnection);
}

// The run number is taken after cancel has bumped it; taken before, every answer would look
// outdated. With no file path or a cached size there is nothing to read, and the frames start at
// once.
void CardLoader::restart() {
  cancel();
  if (!active_ || clipId_.isEmpty()) return;
  const std::uint64_t run = run_;
  if (filePath_.isEmpty() || services().cachedSize(fs::path(filePath_.toStdString()))) {
    loadFrames(run);
  } else {
    loadSize(run);
  }
}

void CardLoader::loadSize(std::uint64_t run) {
  setRawSize(QString::fromUtf8(kNoValueText));
  const fs::path file(filePath_.toStdString());
  const Services& s = services();
  // The computation finishes even when the card goes; a size it reads is cached either way.
  struct Size {
    std::optional<std::string> text;
    bool missing = false;
  };
  // The job holds copies of the path and the two functions, never the loader, which may be
  // destroyed while the pool works.
  s.pool->submit([file, readSize = s.readSize, storeSize = s.storeSize]() -> Size {
        Size size;
        size.text = readSize(file);
        if (size.text) {
          storeSize(file, *size.text);
        } else {
          std::error_code ec;
          // Missing means the lookup succeeded and found nothing. If the lookup itself fails, the
          // file is not reported as missing.
          size.missing = !fs::exists(file, ec) && !ec;
        }
        return size;
      })
      .onReady(*s.mainExecutor, [self = QPointer<CardLoader>(this), run](Future<Size> done) {
        if (!self || run != self->run_) return;
        Size size;
        // get() rethrows what the job threw. The default Size then stands: placeholder text, not
        // missing, and the frames are loaded all the same.
        try {
          size = done.get();
        } catch (const std::exception&) {
        }
        self->setOriginalMissing(size.missing);
        self->setRawSize(QString::fromStdString(size.text.value_or(std::string(kNoValueText))));
        self->loadFrames(run);
      });
}

std::vector<fs::path> CardLoader::pathsToLoad() const {
  std::vector<fs::path> paths;
  const qsizetype limit = compact_ ? 1 : 4;
  for (qsizetype i = 0; i < framePaths_.size() && i < limit; ++i) paths.emplace_back(framePaths_[i].toStdString());
  return paths;
}

std::optional<QList<QImage>> CardLoader::directorFrames() const {
  const std::optional<Uuid> id = Uuid::fromString(clipId_.toStdString());
  if (!id) return std::nullopt;
  std::optional<QList<QImage>> frames = services().directorFrames(*id);
  // An entry without frames has nothing to show: the card loads its own.
  if (!frames || frames->isEmpty()) return std::nullopt;
  const qsizetype limit = compact_ ? 1 : 4;
  if (frames->size() > limit) *frames = frames->mid(0, limit);
  return frames;
}

// Misses are skipped and the order is kept, so callers learn whether all paths hit by comparing
// the two sizes.
QList<QImage> CardLoader::cachePass(const std::vector<fs::path>& paths) const {
  QList<QImage> found;
  for (const fs::path& path : paths) {
    if (std::optional<QImage> image = services().cacheLookup(path)) found.push_back(std::move(*image));
  }
  return found;
}

void CardLoader::takeFrames(QList<QImage> frames) {
  // Never fewer than shown: a partial answer does not replace a fuller one.
  if (frames.isEmpty() || frames.size() <= loadedFrames_.size()) return;
  loadedFrames_ = std::move(frames);
  emit framesChanged();
}

void CardLoader::loadFrames(std::uint64_t run) {
  if (!preloaded_.isEmpty()) return;
  // The director has shown this clip: its store holds the frames already decoded.
  if (auto shown = directorFrames()) return takeFrames(std::move(*shown));
  std::vector<fs::path> paths = pathsToLoad();
  if (paths.empty()) return;
  QList<QImage> found = cachePass(paths);
  if (static_cast<std::size_t>(found.size()) == paths.size()) return takeFrames(std::move(found));

  // The wait gives loads already under way elsewhere time to fill the cache before this card
  // starts its own.
  services().after(std::chrono::milliseconds(80), [self = QPointer<CardLoader>(this), run, paths = std::move(paths)]() mutable {
    if (!self || run != self->run_) return;
    QList<QImage> again = self->cachePass(paths);
    const bool all = static_cast<std::size_t>(again.size()) == paths.size();
    self->takeFrames(std::move(again));
    // Only a full set ends here: the frames still missing are loaded, so a card never stays
    // short of frames that exist.
    if (all) return;
    // The director may have stored this clip's frames during the wait, so it is asked again before
    // any file is loaded.
    if (auto shown = self->directorFrames()) return self->takeFrames(std::move(*shown));
    self->loadFrom(run, std::move(paths), 0, {});
  });
}

// Loads one path, then calls itself from the callback with the next index, passing the growing
// list along. The frames are shown together at the end; an image that fails is left out, so 4
// paths with one failure give 3 frames. The director's store is checked before each load and ends
// the chain early if it has the clip.
void CardLoader::loadFrom(std::uint64_t run, std::vector<fs::path> paths, std::size_t next, QList<QImage> arrived) {
  if (run != run_) return;
  if (next >= paths.size()) return takeFrames(std::move(arrived));
  if (auto shown = directorFrames()) return takeFrames(std::move(*shown));
  // Copied out beforehand because paths is moved into the callback within the same call, and the
  // order in which arguments are evaluated is not fixed.
  const fs::path path = paths[next];
  services().load(path, [self = QPointer<CardLoader>(this), run, paths = std::move(paths), next,
                         arrived = std::move(arrived)](std::optional<QImage> image) mutable {
    if (!self || run != self->run_) return;  // cancelled, or the delegate shows another clip now
    if (image && !image->isNull()) arrived.push_back(std::move(*image));
    self->loadFrom(run, std::move(paths), next + 1, std::move(arrived));
  });
}

// --- The frame item.

CardFrameItem::CardFrameItem(QQuickItem* parent) : QQuickPaintedItem(parent) {}

// The old connection is cut first, or the previous loader would go on triggering repaints here.
// loader_ is a QPointer and turns null by itself when the loader is destroyed.
void CardFrameItem::setLoader(CardLoader* loader) {
  if (loader == loader_) return;
  disconnect(framesConnection_);
  loader_ = loader;
  if (loader_) {
    framesConnection_ = connect(loader_, &CardLoader::framesChanged, this, [this] {
      emit hasFrameChanged();
      update();
    });
  }
  emit loaderChanged();
  emit hasFrameChanged();
  update();
}

void CardFrameItem::setIndex(int index) {
  if (index == index_) return;
  index_ = index;
  emit indexChanged();
  update();
}

bool CardFrameItem::hasFrame() const { return loader_ && loader_->frameCount() > 0; }

void CardFrameItem::paint(QPainter* painter) {
  if (!loader_) return;
  const QImage image = loader_->frame(index_);
  // A null image has zero width and height, so this also guards the divisions below.
  if (image.isNull() || width() <= 0 || height() <= 0) return;
  // Aspect fill: scale to cover, centre, crop.
  const double scale = std::max(width() / image.width(), height() / image.height());
  const QSizeF drawn(image.width() * scale, image.height() * scale);
  const QRectF target((width() - drawn.width()) / 2, (height() - drawn.height()) / 2, drawn.width(), drawn.height());
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->setClipRect(QRectF(0, 0, width(), height()));
  painter->drawImage(target, image);
}

}  // namespace vantorel::app
