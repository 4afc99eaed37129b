/*
 * Moves preview images between the local previews folder and the cloud file store in two passes.
 * Each pass reads the catalog's entries, picks the clips that need work, hands them to a small
 * pool of threads, and writes to the catalog from the calling thread once the pool has finished.
 * The pool's threads share no result data: each clip has its own slot, and an empty slot means
 * there is nothing to record. Uploading reuses stored files that still exist and sends the rest;
 * downloading writes files under the previews folder and records their relative paths.
 */
#include "app/sync/preview_file_passes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/clouddrive/cloud_drive_container.h"

namespace vantorel::app {

namespace fs = std::filesystem;
using catalogkit::SyncFileRefs;

namespace {

// A reference may name another backend; such a file counts as not stored here, so the upload pass
// replaces it and the download pass ignores it.
bool isStored(const sync_core::CatalogRecord::FileRef& ref) { return ref.backend == PreviewFilePasses::kBackendId; }

// The number of frames a clip should have in the store: 10 local previews give 8, 3 give 3.
std::size_t frameCount(const PreviewFilePasses::Entry& clip) {
  return std::min<std::size_t>(clip.previews.size(), PreviewFilePasses::kFrameLimit);
}

// Runs work(i) for i in [0, count) in order of i, at most `limit` at once; an index not started
// when the stop is asked for is left out. Returns when every started one has finished.
template <typename Work>
void runLimited(std::size_t count, int limit, std::stop_token stop, Work work) {
  std::atomic<std::size_t> next{0};
  const auto worker = [&] {
    while (!stop.stop_requested()) {
      const std::size_t i = next.fetch_add(1);
      // The counter runs past count by up to one per worker, so this test has to come before the
      // index is used.
      if (i >= count) return;
      work(i);
    }
  };
  // Declared after the counter and the lambda, so it is destroyed first: the jthread destructors
  // join here while both are still alive. That join is what makes the function wait.
  std::vector<std::jthread> workers;
  const std::size_t n = std::min<std::size_t>(count, static_cast<std::size_t>(limit));
  // The caller is a worker too, so the loop starts at 1: 3 items with a limit of 6 give n = 3, two
  // new threads plus the caller. With no items nothing runs.
  for (std::size_t w = 1; w < n; ++w) workers.emplace_back(worker);
  if (n > 0) worker();
}

// Writes to a hidden sibling, then renames it over the target, so a reader never meets a
// half-written frame under the final name. For "0.jpg" the sibling is ".0.jpg.partial"; being in
// the same folder keeps the rename within one file system.
bool writeAtomically(const fs::path& file, const std::vector<std::uint8_t>& data) {
  const fs::path temporary = file.parent_path() / ("." + file.filename().string() + ".partial");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // A failed open or write leaves the stream in a failed state, so this one test covers both as
    // well as the flush.
    if (!out.flush()) {
      std::error_code ec;
      fs::remove(temporary, ec);
      return false;
    }
  }
  std::error_code ec;
  // Runs after the inner block so that the stream is closed first. An existing target is replaced.
  fs::rename(temporary, file, ec);
  if (ec) fs::remove(temporary, ec);
  return !ec;
}

}  // namespace

PreviewFileCatalog PreviewFileCatalog::of(std::shared_ptr<catalogkit::CatalogSyncAdapter> adapter) {
  // The three functions each hold a share of the adapter, so it lives as long as any copy of them
  // does.
  return {
      .allFileRefs = [adapter] { return adapter->allFileRefs(); },
      .setSyncFileRefs = [adapter](const Uuid& id, const SyncFileRefs& refs) { adapter->setSyncFileRefs(id, refs); },
      .setPreviews = [adapter](const Uuid& id, const std::vector<std::string>& paths) { adapter->setPreviews(id, paths); },
  };
}

PreviewFilePasses::PreviewFilePasses(PreviewFileCatalog catalog, PreviewFileServices services, fs::path previewsFolder)
    : catalog_(std::move(catalog)), services_(std::move(services)), previewsFolder_(std::move(previewsFolder)) {}

// Judges by the references alone, without asking the store whether the files exist. A deep sweep
// therefore takes in each clip with local frames, and uploadClipFiles then checks the files
// themselves.
bool PreviewFilePasses::needsPreviewUpload(const Entry& clip, bool deepSweep) {
  if (clip.previews.empty()) return false;
  if (deepSweep) return true;
  if (!clip.refs.thumbnail || !isStored(*clip.refs.thumbnail)) return true;
  const auto& previews = clip.refs.previews;
  const std::size_t have = previews ? previews->size() : 0;
  // With 10 local previews 8 references are enough, while 7 bring the clip back into the pass.
  if (have < frameCount(clip)) return true;
  return previews && std::any_of(previews->begin(), previews->end(), [](const FileRef& r) { return !isStored(r); });
}

// Local frames, even a single one, rule a clip out, so the download pass never replaces frames
// that a clip already has.
bool PreviewFilePasses::needsPreviewDownload(const Entry& clip) {
  if (!clip.previews.empty()) return false;
  const auto& previews = clip.refs.previews;
  if (previews && std::any_of(previews->begin(), previews->end(), isStored)) return true;
  return clip.refs.thumbnail && isStored(*clip.refs.thumbnail);
}

void PreviewFilePasses::uploadPreviewFiles(std::stop_token stop) {
  if (!services_.isAvailable()) return;
  const double now = services_.now ? services_.now()
                                   : std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A missing stamp counts as 0, which makes the first run a deep one. A stamp of 1000000 makes
  // the next sweep due from 1086400 on.
  const bool deep = now - services_.lastDeepSweep().value_or(0) >= kDeepSweepIntervalSeconds;
  if (deep) services_.setLastDeepSweep(now);

  std::vector<Entry> candidates;
  for (auto& clip : catalog_.allFileRefs()) {
    if (needsPreviewUpload(clip, deep)) candidates.push_back(std::move(clip));
  }
  if (candidates.empty()) return;

  // Sized up front: each worker assigns its own element and the vector never grows, so no lock is
  // needed. Slots of clips not started after a stop stay empty and are skipped below.
  std::vector<std::optional<std::pair<Uuid, SyncFileRefs>>> results(candidates.size());
  runLimited(candidates.size(), kParallelClips, stop, [&](std::size_t i) { results[i] = uploadClipFiles(candidates[i]); });
  for (const auto& result : results) {
    if (result) catalog_.setSyncFileRefs(result->first, result->second);
  }
}

// None for an index past the end, a path that cannot be joined to the folder, or a file that
// cannot be opened or read. An empty file gives an empty vector, which is not none.
std::optional<std::vector<std::uint8_t>> PreviewFilePasses::readLocalFrame(const Entry& clip, std::size_t index) const {
  if (index >= clip.previews.size()) return std::nullopt;
  const auto file = clouddrive::joinRelativePath(previewsFolder_, clip.previews[index]);
  if (!file) return std::nullopt;
  std::ifstream in(*file, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

// A success clears the notice, so an earlier failure's message goes away with the next file that
// is stored. Exceptions from the upload end here and do not reach the worker threads.
std::optional<PreviewFilePasses::FileRef> PreviewFilePasses::store(const std::vector<std::uint8_t>& data,
                                                                   const std::string& owner, const std::string& name) {
  if (!services_.isAvailable()) {
    services_.setStorageNotice(kUnavailableNotice);
    return std::nullopt;
  }
  const auto engine = services_.makeSyncFileStore();
  if (!engine) return std::nullopt;
  try {
    auto ref = engine->upload(data, owner, name);
    services_.setStorageNotice(std::nullopt);
    return ref;
  } catch (const std::exception&) {
    services_.setStorageNotice(kStoreFailedNotice);
    return std::nullopt;
  }
}

// Without an engine the answer is false, the same as for a missing file.
bool PreviewFilePasses::storedFileExists(const FileRef& ref) {
  const auto engine = services_.makeSyncFileStore();
  return engine && engine->exists(ref);
}

std::optional<std::pair<Uuid, SyncFileRefs>> PreviewFilePasses::uploadClipFiles(const Entry& clip) {
  const std::string owner = clip.id.toLowerString();
  // Changes go into a copy, which is compared with the original at the end to tell whether the
  // catalog needs a write.
  SyncFileRefs working = clip.refs;
  const auto engine = services_.makeSyncFileStore();
  // A stored frame is known by its object name: sealed, or plain as stored before sealing.
  const auto names = [&](const FileRef& ref, const std::string& name) {
    return ref.path == owner + "/" + name || (engine && ref.path == engine->objectName(owner, name));
  };

  const bool thumbnailStored = working.thumbnail && isStored(*working.thumbnail) && storedFileExists(*working.thumbnail);
  if (!thumbnailStored) {
    // The thumbnail is the first frame's bytes as they are.
    if (const auto data = readLocalFrame(clip, 0)) {
      // The old reference is replaced only after a successful upload; otherwise it stays as it
      // was.
      if (auto ref = store(*data, owner, "thumbnail.jpg")) working.thumbnail = std::move(*ref);
    }
  }

  std::vector<FileRef> stored;
  if (working.previews) {
    std::copy_if(working.previews->begin(), working.previews->end(), std::back_inserter(stored), isStored);
  }
  std::vector<FileRef> frames;
  for (std::size_t i = 0; i < frameCount(clip); ++i) {
    const std::string name = std::to_string(i) + ".jpg";
    // Matched by object name and not by list position: frame 2 is found as "2.jpg" under the owner
    // wherever its reference stands, so a list with gaps does not cause a second upload.
    const auto found = std::find_if(stored.begin(), stored.end(), [&](const FileRef& ref) { return names(ref, name); });
    if (found != stored.end() && storedFileExists(*found)) {
      // The list is rebuilt in frame order, whether a reference is reused or new.
      frames.push_back(*found);
      continue;
    }
    const auto data = readLocalFrame(clip, i);
    if (!data) continue;
    if (auto ref = store(*data, owner, name)) frames.push_back(std::move(*ref));
  }
  // An absent list stays absent when nothing could be stored: no write for no change.
  if (working.previews || !frames.empty()) working.previews = std::move(frames);

  if (working == clip.refs) return std::nullopt;
  return std::make_pair(clip.id, std::move(working));
}

int PreviewFilePasses::downloadPreviewFiles(std::stop_token stop) {
  struct Candidate {
    Uuid id;
    std::vector<FileRef> sources;
  };
  std::vector<Candidate> candidates;
  for (const auto& clip : catalog_.allFileRefs()) {
    if (!needsPreviewDownload(clip)) continue;
    Candidate candidate{clip.id, {}};
    if (clip.refs.previews) {
      std::copy_if(clip.refs.previews->begin(), clip.refs.previews->end(), std::back_inserter(candidate.sources),
                   isStored);
    }
    // The thumbnail stands in only when no preview frame is stored; it then becomes the clip's
    // single frame, 0.jpg.
    if (candidate.sources.empty() && clip.refs.thumbnail && isStored(*clip.refs.thumbnail)) {
      candidate.sources.push_back(*clip.refs.thumbnail);
    }
    candidates.push_back(std::move(candidate));
  }
  if (candidates.empty()) return 0;

  std::vector<std::optional<std::pair<Uuid, std::vector<std::string>>>> results(candidates.size());
  runLimited(candidates.size(), kParallelClips, stop,
             [&](std::size_t i) { results[i] = downloadClipFiles(candidates[i].id, candidates[i].sources); });
  int count = 0;
  for (const auto& result : results) {
    if (!result) continue;
    catalog_.setPreviews(result->first, result->second);
    // Counts clips, not files: a clip with one restored frame out of eight adds 1.
    ++count;
  }
  return count;
}

std::optional<std::pair<Uuid, std::vector<std::string>>> PreviewFilePasses::downloadClipFiles(
    const Uuid& clip, const std::vector<FileRef>& sources) {
  // The folder is named by the parsed id, never by text from a record.
  const std::string relativeFolder = "Synced/" + clip.toLowerString();
  const auto folder = clouddrive::joinRelativePath(previewsFolder_, relativeFolder);
  if (!folder) return std::nullopt;
  std::error_code ec;
  // The error is not looked at here: without the folder the writes below fail, no path is
  // collected and the result is none.
  fs::create_directories(*folder, ec);

  std::vector<std::string> paths;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (!isStored(sources[i])) continue;
    const auto engine = services_.makeSyncFileStore();
    if (!engine) continue;
    std::optional<std::vector<std::uint8_t>> data;
    try {
      data = engine->download(sources[i]);
    } catch (const std::exception&) {
      // One failed frame does not end the clip. Files keep their source index, so if source 1 of
      // three fails, the paths end in 0.jpg and 2.jpg.
      continue;
    }
    if (!data) continue;
    const std::string name = std::to_string(i) + ".jpg";
    // Catalog paths are relative to the previews folder, the form readLocalFrame joins again. A
    // path is added only once its file is in place.
    if (writeAtomically(*folder / name, *data)) paths.push_back(relativeFolder + "/" + name);
  }
  if (paths.empty()) return std::nullopt;
  return std::make_pair(clip, std::move(paths));
}

}  // namespace vantorel::app
