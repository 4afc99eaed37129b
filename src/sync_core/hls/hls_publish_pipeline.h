#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/foundation/secret_bytes.h"
#include "platform/log/logger.h"
#include "sync_core/catalog_record.h"
#include "sync_core/collections/collection_key_engine.h"
#include "sync_core/hls/hls_authoring_service.h"
#include "sync_core/hls/hls_cloud_client.h"

namespace vantorel::sync_core {

// Publishes one clip as an encrypted stream: a fresh clip key and upload id, the stream authored
// into a private work folder, an optional encrypted poster, every file uploaded and the upload
// finalised, and the clip key wrapped into the user's own collection. Calls block and may run on
// several threads at once; separate publishes share nothing but the fields. The clip key never
// reaches a log, an error text or a file other than the encrypted outputs.
//
// Work folders are "hls-publish-<upload id>" in this user's private folder (0700); the first
// authoring of a process removes such folders left there by an earlier run.
class HLSPublishPipeline {
 public:
  struct Authored {
    std::string uploadID;  // a new random UUID, lower-case
    std::filesystem::path workDir;
    std::vector<HLSSegment> files;  // the authoring result's, then the poster's record
    SecretBytes clipKey;            // 16 bytes
    std::int64_t segmentCount = 0;
    bool reencoded = false;
    std::string entryName;  // "master.m3u8.enc" or "manifest.m3u8.enc"
  };
  struct Published {
    CatalogRecord::FileRef ref;
    std::string uploadID;
    std::int64_t segmentCount = 0;
    std::int64_t totalBytes = 0;  // every authored file, the poster included
    bool reencoded = false;
  };

  static constexpr const char* kWorkFolderPrefix = "hls-publish-";
  static constexpr const char* kBackend = "tigris";

  // `workRoot`: where work folders go (a private 0700 folder); none for privateWorkFolder().
  HLSPublishPipeline(std::shared_ptr<HLSPublishTransport> transport, std::shared_ptr<CollectionKeyEngine> collectionKeys,
                     double segmentDuration, std::optional<std::filesystem::path> workRoot = std::nullopt,
                     std::shared_ptr<const Logging> log = std::make_shared<Logger>());

  // Authors the clip (its id a UUID, lower-cased for every later use; std::invalid_argument
  // otherwise) into a new work folder the caller then owns. Throws CryptoBoxError randomFailed
  // (no folder yet) or the authoring error (the folder removed). A poster that cannot be read,
  // is empty or cannot be sealed is left out silently.
  Authored author(const std::filesystem::path& source, const std::string& clipId,
                  const std::optional<HLSLowRendition>& lowTarget, const std::optional<std::filesystem::path>& poster);

  // Uploads the main files, then the poster (its failure dropped), finalises and stores the clip
  // key. Never removes the work folder. An upload left unplayable (a failure before finalize
  // returned, or a key that could not be stored) is deleted best-effort: a failure of that
  // delete is logged, the original error is thrown.
  Published publishAuthored(const Authored& authored, const std::string& clipId, const std::string& deviceId,
                            std::stop_token stop = {});

  // author then publishAuthored; the work folder is removed whatever the outcome.
  Published publish(const std::filesystem::path& source, const std::string& clipId, const std::string& deviceId,
                    const std::optional<HLSLowRendition>& lowTarget, const std::optional<std::filesystem::path>& poster,
                    std::stop_token stop = {});

  // Deletes the upload behind a replaced "tigris" reference whose path has at least four
  // pieces (the last is the upload id); anything else is left alone. Its failure is thrown.
  void deleteReplaced(const CatalogRecord::FileRef& reference, const std::string& clipId, std::stop_token stop = {});

  // Removes "hls-publish-" folders in `root` that no pipeline of this process authored. Links
  // and files of that name are left alone.
  static void sweepStaleWorkFolders(const std::filesystem::path& root);

 private:
  std::optional<HLSSegment> sealPoster(const std::filesystem::path& poster, const SecretBytes& clipKey,
                                       const std::string& clipId, const std::filesystem::path& workDir) const;
  void deleteUnplayable(const std::string& clip, const std::string& uploadID, std::stop_token stop) const;

  std::shared_ptr<HLSPublishTransport> transport_;
  std::shared_ptr<CollectionKeyEngine> collectionKeys_;
  HLSAuthoringService authoring_;
  std::optional<std::filesystem::path> workRoot_;
  std::shared_ptr<const Logging> log_;
};

}  // namespace vantorel::sync_core
