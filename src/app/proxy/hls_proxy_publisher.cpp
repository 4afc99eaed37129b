/*
 * Publishes a clip as an HLS stream in two halves: the calling GUI thread checks the account and
 * gathers settings, then a pool job finds or transcodes a source, uploads it and writes the new
 * stream reference to the catalog. The job works on copies and returns to the publisher only
 * through the main executor, with phases first and the outcome last. One publish runs at a time
 * per instance. A stream that was replaced but kept is remembered until a delete call removes its
 * upload and drops the reference, and those deletes follow the same route from pool to executor.
 */
#include "app/proxy/hls_proxy_publisher.h"

#include <QPointer>

#include <algorithm>
#include <cstdio>

#include "app/account/auth_manager.h"
#include "app/backend/supabase_collection_key_backend.h"
#include "app/collections/collections_service.h"
#include "app/pipeline/catalog_database_url.h"
#include "app/shell/qt_main_executor.h"
#include "app/shell/user_defaults.h"
#include "app/sync/icloud_file_backend.h"
#include "app/sync/mac_file_sync_manager.h"
#include "app/sync/mac_sync_key_manager.h"
#include "catalogkit/data/catalog_configuration.h"
#include "catalogkit/data/device_identity.h"
#include "catalogkit/data/file_url.h"
#include "catalogkit/data/sync_file_refs.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/backend/auth_client.h"
#include "platform/backend/rest_client.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/foundation/text.h"
#include "platform/foundation/user_folders.h"
#include "sync_core/collections/collection_key_engine.h"
#include "sync_core/hls/hls_cloud_client.h"
#include "sync_core/hls/hls_publish_pipeline.h"
#include "sync_core/proxy/proxy_transcode_service.h"

namespace vantorel::app {

namespace fs = std::filesystem;
using sync_core::CatalogRecord;

namespace {

void standardOutput(const std::string& line) {
  // The newline is joined to the text first, so the line goes out in a single call, and the flush
  // makes it appear at once even when output is buffered.
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::function<std::string()> tokenProviderFor(const HLSProxyPublisherServices& services,
                                              const HLSPublishAccount& account, const std::string& baseURL) {
  if (services.accessToken) return [token = services.accessToken, account] { return token(account); };
  // The provider does not keep the client alive by itself. A token requested after the last owner
  // has let go throws, and the caller's job handles that like any other failure.
  std::weak_ptr<backend::AuthClient> weak = account.supabase;
  return [weak, baseURL] {
    const auto supabase = weak.lock();
    if (!supabase) throw std::runtime_error("Not signed in.");
    return CollectionsService::accessToken(*supabase, baseURL);
  };
}

// Returns the last non-empty segment between slashes. For "a/b//" the loop keeps "a", then "b",
// then skips the empty pieces and returns "b"; an empty path or one of slashes alone gives none.
std::optional<std::string> uploadIdOf(const std::string& path) {
  std::optional<std::string> last;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) last = path.substr(start, end - start);
    start = end + 1;
  }
  return last;
}

// A relative path from the catalog joined to `root` only when it stays inside.
std::optional<fs::path> insideFolder(const fs::path& root, const std::string& relative) {
  const fs::path part(relative);
  if (relative.empty() || part.is_absolute() || part.has_root_name()) return std::nullopt;
  // Compares whole segments, so a name like "a..b" passes, while "x/../y" is refused even though
  // it would end up inside the root.
  for (const fs::path& piece : part) {
    if (piece == "..") return std::nullopt;
  }
  return root / part;
}

std::string failureText(const std::exception& error) {
  const std::string text = error.what();
  // A failed phase always carries some text to show, even when the exception has none.
  return text.empty() ? std::string("Publishing failed.") : text;
}

}  // namespace

// Copies what a publish needs, so the pool job does not reach into the auth manager or the key
// manager from another thread. A missing user or key stays empty here and is turned into a failed
// phase by publish.
HLSPublishAccount HLSPublishAccount::of(const AuthManager& auth, const MacSyncKeyManager& keys) {
  HLSPublishAccount account;
  if (auth.userId()) account.userId = auth.userId()->toStdString();
  account.supabase = auth.supabase();
  if (keys.cryptoBox()) account.catalogKey = keys.cryptoBox()->key();
  return account;
}

// What the pool job hands to finish. A failure never comes with a replaced reference: the early
// exits pass none and the job's catch block clears it.
struct HLSProxyPublisher::Outcome {
  std::string clipId;
  std::optional<Phase> failure;
  std::optional<CatalogRecord::FileRef> replaced;
};

HLSProxyPublisher::HLSProxyPublisher(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {}

HLSProxyPublisher::~HLSProxyPublisher() = default;

void HLSProxyPublisher::setPhase(Phase phase) {
  // Setting an equal phase emits nothing. Failed phases compare by text too, so a change of
  // message does emit.
  if (phase_ == phase) return;
  phase_ = std::move(phase);
  emit phaseChanged();
}

void HLSProxyPublisher::publish(const catalogkit::VideoAsset& clip, const AuthManager& auth,
                                const MacSyncKeyManager& keys, const sync_core::ProxyEncodingConfiguration& configuration,
                                ReplacedUpload replaced, std::function<void(bool)> done) {
  publish(clip, HLSPublishAccount::of(auth, keys), configuration, replaced, std::move(done));
}

void HLSProxyPublisher::publish(const catalogkit::VideoAsset& clip, const HLSPublishAccount& account,
                                const sync_core::ProxyEncodingConfiguration& configuration, ReplacedUpload replaced,
                                std::function<void(bool)> done) {
  if (inFlight_ || phase_.isWorking()) {
    if (done) done(false);
    return;
  }
  // Set before any other step, and cleared only in finish, so each path from here on must end
  // there.
  inFlight_ = true;
  // Forgets only the latest reference. Kept uploads from earlier publishes remain in
  // awaitingDeletion_ and can still be deleted from there.
  lastReplacedRef_.reset();
  if (!account.userId) {
    // This runs finish directly, so `done(true)` is called before publish returns. The empty clip
    // id is not read, because there is no replaced reference.
    finish({{}, Phase::failed("Not signed in"), std::nullopt}, done);
    return;
  }
  if (!account.catalogKey) {
    finish({{}, Phase::failed("Sync key not available on this device"), std::nullopt}, done);
    return;
  }

  // Defaults, database path and folder backend are settled here on the calling thread, and the job
  // receives only the results.
  UserDefaults& defaults = services_.defaults ? *services_.defaults : UserDefaults::standard();
  const bool abr = defaults.boolValue(kABRKey).value_or(true);
  const fs::path database = services_.catalogDatabase.empty() ? catalogDatabaseURL() : services_.catalogDatabase;
  auto materialize = services_.materialize;
  if (!materialize) {
    std::shared_ptr<ICloudFileBackend> icloud = MacFileSyncManager::makeFolderBackend(defaults);
    materialize = [icloud](const CatalogRecord::FileRef& ref, std::stop_token stop) {
      // An empty hash in the catalog means there is none to compare, so it is passed on as no
      // value.
      return icloud->resolveVerifiedFile(ref.path, ref.sha256.empty() ? std::nullopt : std::optional(ref.sha256),
                                         stop);
    };
  }
  MainExecutor& executor = services_.mainExecutor ? *services_.mainExecutor : QtMainExecutor::shared();
  // The guarded pointer turns null when the publisher is destroyed. The job only passes it along;
  // it is read in the tasks posted to the main executor.
  auto target = std::make_shared<QPointer<HLSProxyPublisher>>(this);
  // Phases reported by the worker, applied in order on the GUI thread.
  auto report = [target, &executor](Phase phase) {
    executor.post([target, phase = std::move(phase)]() mutable {
      if (HLSProxyPublisher* publisher = *target) publisher->setPhase(std::move(phase));
    });
  };
  // A copy, because the publisher may be destroyed while the job is still using the services.
  const Services services = services_;

  // The executor is captured by reference, so an injected one has to outlive the job.
  WorkerPool::shared().submit([=, &executor, materialize = std::move(materialize)]() {
    const auto print = services.printLine ? services.printLine : standardOutput;
    const std::string clipId = clip.id().toLowerString();
    const std::string userId = text::asciiLowercased(*account.userId);
    Outcome outcome;
    outcome.clipId = clipId;
    // Declared outside the try block so that the clean-up below runs after success and failure
    // alike.
    std::optional<fs::path> workDir;
    try {
      fs::path root = services.workRoot.empty() ? privateWorkFolder("HLSProxyPublish") : services.workRoot;
      // The random name gives each publish its own folder, so removing it at the end cannot touch
      // the files of another one. The path is stored before the folder is created, which lets the
      // clean-up also cover a half-finished creation.
      workDir = root / (std::string(kWorkFolderPrefix) + Uuid::random().toLowerString());
      fs::create_directories(*workDir);
      // The folder may hold an unencrypted transcode of the clip, so access is limited to its
      // owner.
      fs::permissions(*workDir, fs::perms::owner_all, fs::perm_options::replace);

      // The source: a verified iCloud proxy when there is one, else a fresh transcode.
      std::optional<CatalogRecord::FileRef> proxyRef;
      try {
        // The store is open only for this read, not during the long transcode and upload. If the
        // read fails, the clip is treated as having no proxy and the original is transcoded.
        catalogkit::CatalogStore store(database);
        proxyRef = store.syncFileRefs(clip.id()).proxy;
      } catch (const std::exception&) {
        proxyRef.reset();
      }
      std::optional<fs::path> source;
      if (proxyRef) {
        print("[HLSPublish] proxy ref: path=" + proxyRef->path + " backend=" + proxyRef->backend +
              " profile=" + proxyRef->profile.value_or("nil") +
              " playable=" + (proxyRef->isPlayable() ? "true" : "false"));
        if (proxyRef->backend == kMaterializableBackend && proxyRef->isPlayable()) {
          std::optional<fs::path> local;
          try {
            // An exception and an empty result count the same: neither ends the publish, they only
            // lead to a transcode.
            local = materialize(*proxyRef, {});
          } catch (const std::exception&) {
            local.reset();
          }
          if (local) {
            print("[HLSPublish] source = materialized proxy " + local->string());
            source = *local;
          } else {
            print("[HLSPublish] proxy materialize FAILED (download timeout / sha mismatch) — transcoding instead");
          }
        }
      } else {
        print("[HLSPublish] no proxy ref for " + clip.id().toString() + " — transcoding original with proxy params");
      }
      // Reached without a source when there is no proxy reference, when it is on another backend
      // or not playable, or when no verified copy could be had. With a materialized proxy this
      // block is skipped and the transcoding phase is never reported.
      if (!source) {
        report({Phase::Kind::transcoding, {}});
        const fs::path output = *workDir / kTranscodeName;
        const auto original = catalogkit::pathFromFileUrl(clip.url);
        // Thrown errors in this job end in the outer catch, where their text becomes that of the
        // failed phase.
        if (!original) throw std::runtime_error("The clip's original file could not be found.");
        if (services.transcode) {
          services.transcode(*original, output, configuration);
        } else {
          sync_core::ProxyTranscodeService().transcode(*original, output, configuration);
        }
        print("[HLSPublish] source = fresh transcode " + output.string());
        source = output;
      }

      report({Phase::Kind::authoring, {}});
      const std::string baseURL = services.streamingAPIBaseURL.empty() ? std::string(catalogkit::kMakerApiBaseUrl)
                                                                       : services.streamingAPIBaseURL;
      auto client = std::make_shared<sync_core::HLSCloudClient>(baseURL, tokenProviderFor(services, account, baseURL));
      std::unique_ptr<sync_core::CollectionKeyBackend> backend =
          services.keyBackend ? services.keyBackend(account, userId)
                              : std::make_unique<SupabaseCollectionKeyBackend>(backend::restClientFor(account.supabase), userId);
      // The key can be dereferenced without a check because publish has already refused an account
      // that lacks one.
      auto engine = std::make_shared<sync_core::CollectionKeyEngine>(std::move(backend), *account.catalogKey, userId);
      sync_core::HLSPublishPipeline pipeline(client, engine, kSegmentDurationSeconds);

      report({Phase::Kind::uploading, {}});
      std::optional<sync_core::HLSLowRendition> low;
      // Without the setting the second rendition is left out and the pipeline gets none; the
      // default is on.
      if (abr) low = sync_core::HLSLowRendition{kLowLongEdge, kLowBitrate};
      std::optional<fs::path> thumbnail;
      if (!clip.insights.previewImagePaths.empty()) {
        // A preview path that leaves the Previews folder gives no thumbnail, and the publish goes
        // on without one.
        thumbnail = insideFolder(database.parent_path() / "Previews", clip.insights.previewImagePaths.front());
      }
      const std::string deviceId = catalogkit::DeviceIdentity::current().value_or("");
      const sync_core::HLSPublishPipeline::Published published =
          pipeline.publish(*source, clipId, deviceId, low, thumbnail);

      report({Phase::Kind::publishingKey, {}});
      {
        // Opened only after the upload has succeeded, so a failed upload leaves the catalog naming
        // the old stream. The references are read afresh here, since the set read at the start may
        // have changed in the meantime.
        catalogkit::CatalogStore store(database);
        // Strict read: a stored text that does not decode must not be replaced by a set holding
        // only the new stream (the thumbnail, previews and proxy would be lost).
        const std::string stored = store.syncFilesJSON(clip.id().toString());
        catalogkit::SyncFileRefs refs;
        // A text that does not parse throws, which ends the publish as failed before anything is
        // written. An empty text starts from an empty set.
        if (!stored.empty()) refs = catalogkit::SyncFileRefs::fromJson(nlohmann::json::parse(stored));
        // Taken before the next line overwrites it; this is the only record of the old stream once
        // the catalog has been updated.
        outcome.replaced = refs.hlsProxy;
        refs.hlsProxy = published.ref;
        if (const auto json = refs.jsonString()) store.updateSyncFiles(clip.id(), *json);
      }
      // The old upload is deleted only after the catalog has stopped naming it. A failed delete
      // does not fail the publish, and the reference is dropped either way, so with deleteNow
      // nothing is added to the awaiting list.
      if (outcome.replaced && replaced == ReplacedUpload::deleteNow) {
        try {
          pipeline.deleteReplaced(*outcome.replaced, clipId);
        } catch (const std::exception&) {
        }
        outcome.replaced.reset();
      }
    } catch (const std::exception& error) {
      outcome.failure = Phase::failed(failureText(error));
      // The error may have come after the old reference was noted but before the catalog was
      // updated. That stream may then still be the current one, so it must not be offered for
      // deletion.
      outcome.replaced.reset();
    }
    if (workDir) {
      std::error_code ignored;
      fs::remove_all(*workDir, ignored);
    }
    // Posted after all phase reports, so the final phase is set last. If the publisher is gone by
    // then, `done` is not called.
    executor.post([target, outcome = std::move(outcome), done]() {
      if (HLSProxyPublisher* publisher = *target) publisher->finish(outcome, done);
    });
  });
}

void HLSProxyPublisher::finish(const Outcome& outcome, const std::function<void(bool)>& done) {
  if (outcome.replaced) {
    lastReplacedRef_ = outcome.replaced;
    // The same clip and reference are listed only once, so a repeated outcome does not ask for a
    // second delete of one upload.
    const bool known = std::ranges::any_of(awaitingDeletion_, [&](const AwaitingUpload& a) {
      return a.clipId == outcome.clipId && a.ref == *outcome.replaced;
    });
    if (!known) awaitingDeletion_.push_back({outcome.clipId, *outcome.replaced});
  }
  // Cleared before the signal and the callback: a slot of phaseChanged or `done` then sees the
  // finished state and may start the next publish from there.
  inFlight_ = false;
  setPhase(outcome.failure ? *outcome.failure : Phase{Phase::Kind::done, {}});
  if (done) done(true);
}

void HLSProxyPublisher::deleteReplacedUpload(const std::string& clipId, const AuthManager& auth,
                                             std::function<void()> done) {
  // Filled by hand without the catalog key, which a delete does not use, so it also works on a
  // device that has no sync key.
  HLSPublishAccount account;
  if (auth.userId()) account.userId = auth.userId()->toStdString();
  account.supabase = auth.supabase();
  deleteReplacedUpload(clipId, account, std::move(done));
}

void HLSProxyPublisher::deleteReplacedUpload(const std::string& clipId, const HLSPublishAccount& account,
                                             std::function<void()> done) {
  if (!lastReplacedRef_) {
    if (done) done();
    return;
  }
  // Only the reference of the latest publish is tried here; older kept ones go through
  // deleteAwaitingUpload.
  deleteUpload(clipId, *lastReplacedRef_, account, std::move(done));
}

void HLSProxyPublisher::deleteAwaitingUpload(const std::string& clipId, const CatalogRecord::FileRef& ref,
                                             const HLSPublishAccount& account, std::function<void()> done) {
  // Never an upload this publisher did not replace: the current stream may be the one named.
  const std::string id = text::asciiLowercased(clipId);
  // Publish records clip ids in lower case, so the given id is lowered before comparing, and both
  // id and reference have to match.
  const auto awaiting = [&](const AwaitingUpload& a) { return a.clipId == id && a.ref == ref; };
  if (!std::ranges::any_of(awaitingDeletion_, awaiting)) {
    if (done) done();
    return;
  }
  deleteUpload(clipId, ref, account, std::move(done));
}

std::vector<CatalogRecord::FileRef> HLSProxyPublisher::replacedAwaitingDeletion(const std::string& clipId) const {
  // Lowered for the same reason; an upper-case id would otherwise find nothing.
  const std::string id = text::asciiLowercased(clipId);
  std::vector<CatalogRecord::FileRef> refs;
  for (const AwaitingUpload& awaiting : awaitingDeletion_) {
    if (awaiting.clipId == id) refs.push_back(awaiting.ref);
  }
  return refs;
}

void HLSProxyPublisher::deleteUpload(const std::string& clipId, const CatalogRecord::FileRef& ref,
                                     const HLSPublishAccount& account, std::function<void()> done) {
  // Only references on the stream backend name an upload this client can delete. For others,
  // `done` is called at once and no request is sent.
  if (ref.backend != kStreamBackend) {
    if (done) done();
    return;
  }
  const auto uploadId = uploadIdOf(ref.path);
  if (!uploadId) {
    if (done) done();
    return;
  }
  // A copy, because `ref` may point at lastReplacedRef_ itself, which the next publish resets
  // while this job is still waiting or running.
  const CatalogRecord::FileRef sent = ref;
  const std::string baseURL = services_.streamingAPIBaseURL.empty() ? std::string(catalogkit::kMakerApiBaseUrl)
                                                                    : services_.streamingAPIBaseURL;
  auto client = std::make_shared<sync_core::HLSCloudClient>(baseURL, tokenProviderFor(services_, account, baseURL));
  MainExecutor& executor = services_.mainExecutor ? *services_.mainExecutor : QtMainExecutor::shared();
  auto target = std::make_shared<QPointer<HLSProxyPublisher>>(this);
  const std::string id = text::asciiLowercased(clipId);
  WorkerPool::shared().submit([client, id, uploadId = *uploadId, sent, target, &executor, done = std::move(done)]() {
    try {
      // An error is swallowed and the reference is forgotten all the same, so nothing here tries
      // the delete again.
      client->deleteUpload(id, uploadId);
    } catch (const std::exception&) {
    }
    executor.post([target, id, sent, done]() {
      if (HLSProxyPublisher* publisher = *target) {
        // A publish since then has already replaced the reference with its own.
        if (publisher->lastReplacedRef_ == sent) publisher->lastReplacedRef_.reset();
        // Entries for other clips or with another reference stay, including any that a publish
        // added while the delete was running.
        std::erase_if(publisher->awaitingDeletion_,
                      [&](const AwaitingUpload& a) { return a.clipId == id && a.ref == sent; });
      }
      // Outside the check on the publisher, so a delete reports its end even when the publisher
      // has been destroyed, unlike a publish.
      if (done) done();
    });
  });
}

}  // namespace vantorel::app
