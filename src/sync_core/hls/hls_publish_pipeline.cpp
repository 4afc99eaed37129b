/*
 * Takes a source clip to a finalised encrypted upload and a catalog reference to it. author makes
 * the key, the upload id and a work folder with the encrypted files; publishAuthored uploads them,
 * finalises, stores the key and builds the reference; publish runs both and clears the folder. A
 * registry shared by the whole process and guarded by its mutex tells the sweep which work folders
 * are in use. The order in publishAuthored matters: finalize lists only files whose upload
 * succeeded, and the key is stored last, with a failure up to that point leading to deletion of
 * the upload.
 */
#include "sync_core/hls/hls_publish_pipeline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <stdexcept>

#include "platform/crypto/random.h"
#include "platform/crypto/sha256.h"
#include "platform/foundation/user_folders.h"
#include "platform/foundation/uuid.h"
#include "sync_core/collections/collection_models.h"
#include "sync_core/crypto/crypto_box.h"
#include "sync_core/hls/hls_authoring_error.h"

namespace vantorel::sync_core {
namespace {

namespace fs = std::filesystem;

// Work folders this process made (kept from the sweep), and the roots already swept.
struct WorkFolders {
  std::mutex mutex;
  std::set<std::string> authored;
  std::set<std::string> swept;

  static WorkFolders& shared() {
    static WorkFolders folders;
    return folders;
  }
};

// Gives one spelling of the id to authoring, poster sealing, the transport and the key store,
// whichever case the caller used.
std::string canonicalClipId(const std::string& clipId) {
  const auto id = Uuid::fromString(clipId);
  if (!id) throw std::invalid_argument("The clip id is not a UUID.");
  return id->toLowerString();
}

void removeQuietly(const fs::path& folder) {
  // The error_code form reports a failed removal without throwing, which matters because this runs
  // in a destructor and inside catch blocks that must rethrow the first error.
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

// Empty pieces are skipped, so "a//b/c/" gives a, b and c, and a trailing slash does not change
// which piece is last.
std::vector<std::string> pathPieces(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > start) out.push_back(path.substr(start, end - start));
    if (slash == std::string::npos) return out;
    start = slash + 1;
  }
}

// Written beside its final name and renamed over it, so the name never holds part of the bytes.
bool writeAtomically(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
  const fs::path partial = file.string() + ".partial";
  // O_TRUNC clears what an earlier attempt left under the partial name, and O_NOFOLLOW makes the
  // open fail if that name is a symbolic link.
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // The bytes are flushed to disk before the rename, so the final name is not given to data that
  // is still only in memory. A write that stopped early shows up here as a short count.
  const bool ok = written == bytes.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(partial.c_str(), file.c_str()) != 0) {
    ::unlink(partial.c_str());
    return false;
  }
  return true;
}

}  // namespace

HLSPublishPipeline::HLSPublishPipeline(std::shared_ptr<HLSPublishTransport> transport,
                                       std::shared_ptr<CollectionKeyEngine> collectionKeys, double segmentDuration,
                                       std::optional<fs::path> workRoot, std::shared_ptr<const Logging> log)
    : transport_(std::move(transport)), collectionKeys_(std::move(collectionKeys)), authoring_(segmentDuration),
      workRoot_(std::move(workRoot)), log_(std::move(log)) {}

void HLSPublishPipeline::sweepStaleWorkFolders(const fs::path& root) {
  auto& folders = WorkFolders::shared();
  std::error_code error;
  for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(kWorkFolderPrefix, 0) != 0) continue;
    std::error_code statError;
    // is_directory follows links, so a link to a folder passes the first test and needs the second
    // to be skipped.
    if (!it->is_directory(statError) || it->is_symlink(statError)) continue;
    {
      // Held for the lookup only, so a slow removal does not block other threads that are
      // authoring. The lookup compares path text, so root has to be spelled as author spelled it.
      std::lock_guard lock(folders.mutex);
      if (folders.authored.count(it->path().string())) continue;
    }
    removeQuietly(it->path());
  }
}

// Each failure returns nullopt instead of throwing, so a bad poster cannot stop the clip. The hash
// and size in the record are those of the sealed bytes, which are what gets uploaded, not those of
// the image.
std::optional<HLSSegment> HLSPublishPipeline::sealPoster(const fs::path& poster, const SecretBytes& clipKey,
                                                         const std::string& clipId, const fs::path& workDir) const {
  std::ifstream in(poster, std::ios::binary);
  if (!in) return std::nullopt;
  const std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || image.empty()) return std::nullopt;
  std::vector<std::uint8_t> sealed;
  try {
    sealed = HLSThumb::encrypt(image, clipKey.bytes(), clipId);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!writeAtomically(workDir / HLSThumb::fileName, sealed)) return std::nullopt;
  // Sealed with AES-GCM like a playlist: no IV of its own.
  return HLSSegment{HLSThumb::fileName, 0, std::vector<std::uint8_t>(16, 0), crypto::sha256(sealed).hexString(),
                    static_cast<std::int64_t>(sealed.size())};
}

HLSPublishPipeline::Authored HLSPublishPipeline::author(const fs::path& source, const std::string& clipId,
                                                        const std::optional<HLSLowRendition>& lowTarget,
                                                        const std::optional<fs::path>& poster) {
  const std::string clip = canonicalClipId(clipId);
  const fs::path root = workRoot_ ? *workRoot_ : privateWorkFolder();
  auto& folders = WorkFolders::shared();
  bool sweep = false;
  {
    std::lock_guard lock(folders.mutex);
    // insert reports true just for the first call with this root, so one thread sweeps it and
    // later ones go straight on without waiting.
    sweep = folders.swept.insert(root.string()).second;
  }
  if (sweep) sweepStaleWorkFolders(root);

  Authored authored;
  authored.uploadID = Uuid::random().toLowerString();
  authored.workDir = root / (kWorkFolderPrefix + authored.uploadID);
  authored.clipKey = SecretBytes::zeroed(16);
  // Runs before the folder is registered or made, so a failure here leaves nothing to remove.
  if (crypto::fillRandomBytes(authored.clipKey.mutableBytes()) != 0) throw CryptoBoxError::randomFailed();
  {
    std::lock_guard lock(folders.mutex);
    // Registered before authoring creates the folder, so a sweep on another thread cannot find it
    // unregistered and delete it.
    folders.authored.insert(authored.workDir.string());
  }

  EncryptedHLSResult result;
  try {
    result = authoring_.author(source, clip, authored.clipKey.bytes(), authored.workDir, false, lowTarget);
    // The folder may have been made with the process's umask: narrow it to this user.
    ::chmod(authored.workDir.c_str(), 0700);
  } catch (...) {
    // Removes whatever authoring had written, since the caller gets no Authored from which to
    // learn the folder's path.
    removeQuietly(authored.workDir);
    throw;
  }
  authored.files = std::move(result.files);
  if (poster) {
    if (auto record = sealPoster(*poster, authored.clipKey, clip, authored.workDir)) {
      authored.files.push_back(std::move(*record));
    }
  }
  authored.segmentCount = result.segmentCount;
  authored.reencoded = result.reencoded;
  authored.entryName = std::move(result.entryName);
  return authored;
}

// Called while another exception is being handled: a std::exception from the delete ends here as a
// warning, so the caller's throw still passes on the first error.
void HLSPublishPipeline::deleteUnplayable(const std::string& clip, const std::string& uploadID,
                                          std::stop_token stop) const {
  try {
    transport_->deleteUpload(clip, uploadID, stop);
  } catch (const std::exception& e) {
    log_->warning([&] {
      return "Could not delete the unplayable stream upload " + uploadID + ": " + std::string(e.what());
    });
  }
}

HLSPublishPipeline::Published HLSPublishPipeline::publishAuthored(const Authored& authored, const std::string& clipId,
                                                                  const std::string& deviceId, std::stop_token stop) {
  const std::string clip = canonicalClipId(clipId);
  // Authored is a plain struct that a caller can fill in, so its id is checked before the
  // transport sees it.
  if (!Uuid::fromString(authored.uploadID)) throw std::invalid_argument("The upload id is not a UUID.");

  std::vector<HLSSegment> main;
  std::optional<HLSSegment> posterRecord;
  // The poster is split off by name so that its upload can fail alone. A second record with that
  // name is dropped.
  for (const auto& file : authored.files) {
    if (file.name != HLSThumb::fileName) {
      main.push_back(file);
    } else if (!posterRecord) {
      posterRecord = file;
    }
  }

  std::string prefix;
  try {
    transport_->upload(clip, authored.uploadID, main, authored.workDir, stop);
    std::vector<HLSSegment> finalizeList = main;
    if (posterRecord) {
      // This inner try keeps a poster failure from the outer catch, which would delete the whole
      // upload. The record joins finalizeList only after its upload has returned.
      try {
        transport_->upload(clip, authored.uploadID, {*posterRecord}, authored.workDir, stop);
        finalizeList.push_back(*posterRecord);
      } catch (const std::exception&) {
        // Published without its poster.
      }
    }
    prefix = transport_->finalize(clip, authored.uploadID, finalizeList, stop);
    // Inside the same try as the upload, because a finalised stream whose key was not stored could
    // not be played and has to be deleted too.
    collectionKeys_->storeOwnClipKey(authored.clipKey.bytes(), clip);
  } catch (...) {
    deleteUnplayable(clip, authored.uploadID, stop);
    throw;
  }

  const HLSSegment* entry = nullptr;
  for (const auto& file : authored.files) {
    if (file.name == authored.entryName) {
      entry = &file;
      break;
    }
  }
  if (!entry) throw HLSAuthoringError::malformedManifest();

  // The reference combines the prefix returned by finalize with the hash and size of the entry
  // playlist alone; the size of the whole set goes into totalBytes.
  Published published;
  published.ref.path = prefix;
  published.ref.sha256 = entry->sha256;
  published.ref.size = entry->size;
  published.ref.backend = kBackend;
  published.ref.profile = authored.entryName == hls_files::kSealedMasterPlaylist ? "hls-aes128-abr" : "hls-aes128";
  published.ref.generatorDeviceId = deviceId;
  published.uploadID = authored.uploadID;
  published.segmentCount = authored.segmentCount;
  // Sums the authored files, so a poster counts even when its upload failed.
  for (const auto& file : authored.files) published.totalBytes += file.size;
  published.reencoded = authored.reencoded;
  return published;
}

HLSPublishPipeline::Published HLSPublishPipeline::publish(const fs::path& source, const std::string& clipId,
                                                          const std::string& deviceId,
                                                          const std::optional<HLSLowRendition>& lowTarget,
                                                          const std::optional<fs::path>& poster, std::stop_token stop) {
  const Authored authored = author(source, clipId, lowTarget, poster);
  // Built only once author has succeeded, as author cleans up after its own failures. It is
  // declared after authored and so destroyed before it, which keeps the folder reference valid.
  struct Remove {
    const fs::path& folder;
    ~Remove() { removeQuietly(folder); }
  } remove{authored.workDir};
  return publishAuthored(authored, clipId, deviceId, stop);
}

void HLSPublishPipeline::deleteReplaced(const CatalogRecord::FileRef& reference, const std::string& clipId,
                                        std::stop_token stop) {
  const auto pieces = pathPieces(reference.path);
  // "a/b/c/id" has four pieces and is deleted by its last one; "a/b/id" has three and is left
  // alone. The clip id is parsed only after this test, so a reference that is skipped cannot throw
  // over a bad id.
  if (reference.backend != kBackend || pieces.size() < 4) return;
  transport_->deleteUpload(canonicalClipId(clipId), pieces.back(), stop);
}

}  // namespace vantorel::sync_core
