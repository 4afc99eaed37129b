// Posters of shared clips: made and uploaded by the owner, fetched, decrypted and cached on disk
// by members.
#include <QBuffer>
#include <QImageWriter>
#include <QSaveFile>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <set>

#include "app/collections/collections_service.h"
#include "platform/foundation/user_folders.h"
#include "platform/log/logger.h"
#include "sync_core/collections/collection_key_engine.h"
#include "sync_core/hls/hls_cloud_client.h"

namespace vantorel::app {

namespace fs = std::filesystem;

namespace {

// Empty, undecodable and null images all give nullopt, which lets fetchPoster treat a damaged
// cache file as a miss.
std::optional<QImage> decodeImage(const QByteArray& bytes) {
  QImage image;
  if (bytes.isEmpty() || !image.loadFromData(bytes) || image.isNull()) return std::nullopt;
  return image;
}

// The previews root joined with a relative path from the catalog, only when it stays inside.
std::optional<fs::path> insideFolder(const fs::path& root, const std::string& relative) {
  const fs::path part(relative);
  // Joining an absolute path would discard `root` altogether. The root name test also catches a
  // Windows drive-relative path such as "C:x", which is not absolute.
  if (relative.empty() || part.is_absolute() || part.has_root_name()) return std::nullopt;
  for (const fs::path& piece : part) {
    // Compares whole path components, so "a..b" passes while "a/../b" is refused although it would
    // end up inside.
    if (piece == "..") return std::nullopt;
  }
  return root / part;
}

// Posters are decrypted pictures of other people's clips: they are kept only in a folder of this
// user's own with mode 0700, never through a link or in another user's folder.
std::optional<fs::path> privatePosterFolder() {
  const fs::path caches = userCacheFolder();
  std::error_code ignored;
  fs::create_directories(caches, ignored);
  const fs::path folder = caches / CollectionsService::kPosterFolderName;
  // The result of this call decides; an error from creating the parent folder above is ignored.
  if (!ensurePrivateDirectory(folder)) return std::nullopt;
  return folder;
}

}  // namespace

fs::path CollectionsService::posterCacheDirectory() {
  privatePosterFolder();
  return userCacheFolder() / kPosterFolderName;
}

// An absent folder is no error here, but this overload of remove_all throws when a removal fails,
// so callers must expect a filesystem_error.
void CollectionsService::clearPosterCache() { fs::remove_all(userCacheFolder() / kPosterFolderName); }

// The upload id is part of the name, so a new upload of the same clip misses the old cached
// picture and is fetched afresh.
std::optional<fs::path> CollectionsService::posterFile(const sync_core::SharedClip& clip) {
  // Both ids come from other people's rows: only canonical UUIDs may name a file.
  const auto clipId = sync_core::canonicalLowerUuid(clip.clipID);
  const auto uploadId = sync_core::canonicalLowerUuid(clip.meta.uploadID);
  // Ids must already equal their canonical form. One in capitals is refused and not folded, so the
  // file name uses exactly the id the clip carries.
  if (!clipId || *clipId != clip.clipID || !uploadId || *uploadId != clip.meta.uploadID) return std::nullopt;
  const auto folder = privatePosterFolder();
  if (!folder) return std::nullopt;
  return *folder / (clip.clipID + "-" + clip.meta.uploadID + ".jpg");
}

std::optional<QByteArray> CollectionsService::thumbnailJPEG(const QImage& image) {
  if (image.isNull()) return std::nullopt;
  const std::int64_t width = image.width();
  const std::int64_t height = image.height();
  const std::int64_t longSide = std::max(width, height);
  // Integer arithmetic keeps 4000 x 3000 at exactly 512 x 384.
  std::int64_t targetWidth = width;
  std::int64_t targetHeight = height;
  // Smaller images keep their size and are not enlarged.
  if (longSide > kPosterLongSide) {
    targetWidth = width * kPosterLongSide / longSide;
    targetHeight = height * kPosterLongSide / longSide;
  }
  // A very long strip can round to nothing: 10000 x 10 gives a height of 10 * 512 / 10000 = 0,
  // which becomes 1 so that scaling still has an image to make.
  targetWidth = std::max<std::int64_t>(targetWidth, 1);
  targetHeight = std::max<std::int64_t>(targetHeight, 1);
  QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  if (rgb.isNull()) return std::nullopt;
  if (targetWidth != width || targetHeight != height) {
    // The target already carries the proportions, so Qt is told to ignore them and deliver exactly
    // the computed size.
    rgb = rgb.scaled(static_cast<int>(targetWidth), static_cast<int>(targetHeight), Qt::IgnoreAspectRatio,
                     Qt::SmoothTransformation);
  }
  if (rgb.isNull()) return std::nullopt;
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly)) return std::nullopt;
  QImageWriter writer(&buffer, "jpg");
  writer.setQuality(kPosterJpegQuality);
  if (!writer.write(rgb) || bytes.isEmpty()) return std::nullopt;
  return bytes;
}

// Uses the first preview image as the poster. A missing preview, a bad path, a failed load or
// encoding and any std::exception from sealing or upload all end as false, so a caller sees one
// kind of failure.
bool CollectionsService::uploadPosterNow(const crypto::SymmetricKey& clipKey, sync_core::HLSCloudClient& client,
                                         const catalogkit::VideoAsset& clip, const std::string& clipId,
                                         const std::string& uploadId, const fs::path& previewsRoot) {
  try {
    const auto& previews = clip.insights.previewImagePaths;
    if (previews.empty()) return false;
    const auto file = insideFolder(previewsRoot, previews.front());
    if (!file) return false;
    QImage image;
    if (!image.load(QString::fromStdString(file->string()))) return false;
    const auto jpeg = thumbnailJPEG(image);
    if (!jpeg) return false;
    const auto* begin = reinterpret_cast<const std::uint8_t*>(jpeg->constData());
    // The clip id goes into the encryption along with the key; fetchPoster must pass the same id
    // to decrypt.
    const std::vector<std::uint8_t> sealed =
        sync_core::HLSThumb::encrypt(std::span(begin, static_cast<std::size_t>(jpeg->size())), clipKey.bytes(), clipId);
    client.uploadThumb(clipId, uploadId, sealed);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void CollectionsService::uploadPoster(const catalogkit::VideoAsset& clip, const std::string& clipId,
                                      const std::string& uploadId, const fs::path& previewsRoot,
                                      std::function<void(bool)> done) {
  auto engine = engine_;
  auto client = client_;
  // The job holds its own captures and not `this`. The service is reached only through the
  // argument of the returned Apply.
  run([engine, client, clip, clipId, uploadId, previewsRoot, done = std::move(done)]() -> Apply {
    bool stored = false;
    try {
      // uploadPosterNow handles its own exceptions, so the catch below is there for ownClipKey.
      // Without an engine or client `stored` stays false and `done` is still told.
      stored = engine && client &&
               uploadPosterNow(engine->ownClipKey(clipId), *client, clip, clipId, uploadId, previewsRoot);
    } catch (const std::exception&) {
      // Not the user's clip, or its key unreadable: no poster.
    }
    return [stored, done](CollectionsService&) {
      if (done) done(stored);
    };
  });
}

// Tries the disk cache first, then the network, and stores what it downloaded. Nullopt stands for
// every failure, so one bad poster does not disturb the others of a load.
std::optional<QImage> CollectionsService::fetchPoster(const sync_core::SharedClip& clip,
                                                      sync_core::HLSCloudClient& client, std::stop_token stop) {
  try {
    const auto file = posterFile(clip);
    const auto prefix = clip.checkedPublishedPrefix();
    // Checked before the cache is read, so a clip without a valid published prefix gets no picture
    // even if one is stored.
    if (!file || !prefix) return std::nullopt;
    {
      std::ifstream in(*file, std::ios::binary);
      if (in) {
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A file that does not decode falls through to the download, which then replaces it.
        if (auto image = decodeImage(QByteArray::fromStdString(bytes))) return image;
      }
    }
    // The session comes first because its token is needed to fetch the segment.
    const sync_core::HLSPlaybackSession session =
        client.playbackSession(clip.clipID, clip.meta.durationSeconds, stop);
    const std::string sealed = client.fetchSegment(*prefix + sync_core::HLSThumb::fileName, session.token, stop);
    const auto* begin = reinterpret_cast<const std::uint8_t*>(sealed.data());
    // Clips whose metadata version is below the authenticated one may still carry the older poster
    // form. From that version on it is refused, so that a newer clip cannot be served in the older
    // form.
    const auto olderForm = clip.meta.v < sync_core::SharedClipMeta::kAuthenticatedPosterVersion
                               ? sync_core::HLSThumb::OlderForm::accepted
                               : sync_core::HLSThumb::OlderForm::refused;
    const std::vector<std::uint8_t> jpeg =
        sync_core::HLSThumb::decrypt(std::span(begin, sealed.size()), clip.clipKey, clip.clipID, olderForm);
    const QByteArray bytes(reinterpret_cast<const char*>(jpeg.data()), static_cast<qsizetype>(jpeg.size()));
    // QSaveFile writes to a temporary file and puts it in place on commit, so a broken write does
    // not leave half a poster under the final name. A failed store does not lose the picture: the
    // bytes in memory are decoded and returned all the same.
    QSaveFile out(QString::fromStdString(file->string()));
    if (out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size()) {
      out.commit();
    } else {
      out.cancelWriting();
    }
    return decodeImage(bytes);
  } catch (const sync_core::HLSThumb::PosterRefusedError& error) {
    // Refusals are logged, while other failures stay silent. This handler must stand before the
    // general one, as handlers are tried in order.
    Logger::log(Logger::Level::warning, std::string("[Collections] ") + error.what());
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Keeps the newest files and removes the rest once the running total passes the budget. All
// entries are gathered before the first removal, so the folder does not change while it is being
// listed.
void CollectionsService::prunePosterCache(std::int64_t budgetBytes) {
  struct Entry {
    fs::path path;
    fs::file_time_type modified;
    std::int64_t size;
  };
  std::vector<Entry> entries;
  const auto folder = privatePosterFolder();
  if (!folder) return;
  std::error_code error;
  fs::directory_iterator it(*folder, error);
  if (error) return;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return;
    std::error_code entryError;
    if (!it->is_regular_file(entryError) || entryError) continue;
    const std::uintmax_t size = it->file_size(entryError);
    if (entryError) continue;
    fs::file_time_type modified = it->last_write_time(entryError);
    // A file whose date cannot be read counts as the oldest and is among the first to go.
    if (entryError) modified = fs::file_time_type::min();
    entries.push_back({it->path(), modified, static_cast<std::int64_t>(size)});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.modified > b.modified; });
  std::int64_t total = 0;
  for (const Entry& entry : entries) {
    // Removed files stay in the total, so everything older goes too. With a budget of 100 and
    // sizes 60, 50 and 30 from newest to oldest, the totals are 60, 110 and 140: the last two are
    // removed, although 60 and 30 would have fitted.
    total += entry.size;
    if (total > budgetBytes) {
      std::error_code ignored;
      fs::remove(entry.path, ignored);
    }
  }
}

// Shared by the queue entries and jobs of one loadPosters call. `remaining` counts clips queued
// but not yet applied, and reaching zero triggers applyPosters.
struct CollectionsService::PosterRun {
  std::string collectionId;
  std::size_t remaining = 0;
  std::map<std::string, QImage> images;  // by item identity
  std::function<void()> done;
};

// `done` is called on every path, at once when there is no client, no such collection, no clips or
// nothing to fetch.
void CollectionsService::loadPosters(const std::string& collectionId, std::function<void()> done) {
  const auto entry = clipsByCollection_.find(collectionId);
  if (entry == clipsByCollection_.end() || entry->second.empty() || !client_) {
    if (done) done();
    return;
  }
  auto posters = std::make_shared<PosterRun>();
  posters->collectionId = collectionId;
  posters->done = std::move(done);
  for (const SharedClipItem& item : entry->second) {
    if (item.poster || !item.clip.meta.hasThumb) continue;
    posterQueue_.emplace_back(posters, item.clip);
    ++posters->remaining;
  }
  if (posters->remaining == 0) {
    if (posters->done) posters->done();
    return;
  }
  // Starts only after the loop has counted every clip, so `remaining` cannot reach zero while
  // clips are still being queued.
  pumpPosters();
}

void CollectionsService::pumpPosters() {
  // One limit for the whole service: overlapping loads share the four slots.
  while (postersInFlight_ < kPosterFetchesInFlight && !posterQueue_.empty()) {
    auto [posters, clip] = std::move(posterQueue_.front());
    posterQueue_.pop_front();
    ++postersInFlight_;
    auto client = client_;
    run([client, clip, posters]() -> Apply {
      std::optional<QImage> image = client ? fetchPoster(clip, *client) : std::nullopt;
      // The id must be built just as the item's own id() is, since applyPosters looks images up by
      // that.
      return [posters, image = std::move(image), id = clip.collectionID + "/" + clip.clipID](CollectionsService& s) {
        // The slot is given back before pumpPosters runs, or the next clip in the queue would find
        // none free. A failed fetch still lowers `remaining`, so the load finishes and `done` is
        // reached.
        --s.postersInFlight_;
        if (image) posters->images[id] = *image;
        if (--posters->remaining == 0) s.applyPosters(*posters);
        s.pumpPosters();
      };
    });
  }
}

void CollectionsService::applyPosters(const PosterRun& posters) {
  // The list may have been reloaded meanwhile: apply by identity to items still without one.
  if (!posters.images.empty()) {
    const auto entry = clipsByCollection_.find(posters.collectionId);
    if (entry != clipsByCollection_.end()) {
      for (SharedClipItem& item : entry->second) {
        // An overlapping load may have set this poster already; the first one stays.
        if (item.poster) continue;
        if (const auto found = posters.images.find(item.id()); found != posters.images.end()) {
          item.poster = found->second;
        }
      }
      // Sent once for the whole load and not per picture.
      emit clipsByCollectionChanged();
    }
  }
  // Runs after the signal, and also when no image arrived or the collection has gone.
  if (posters.done) posters.done();
}

}  // namespace vantorel::app
