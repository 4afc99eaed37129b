// Sharing published clips into collections, the auto-add scopes, the clip lists, re-securing and
// removing a clip.
#include <algorithm>
#include <set>

#include "app/collections/collections_service.h"
#include "platform/foundation/text.h"
#include "app/library/folder_tree.h"
#include "app/pipeline/catalog_database_url.h"
#include "app/proxy/hls_proxy_publisher.h"
#include "catalogkit/data/file_url.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/concurrency/worker_pool.h"
#include "sync_core/collections/collection_key_engine.h"
#include "sync_core/collections/collection_rows.h"
#include "sync_core/hls/hls_cloud_client.h"

namespace vantorel::app {

namespace fs = std::filesystem;

namespace {

// The last non-empty "/" piece of a stream path; none when there is none.
std::optional<std::string> uploadIdOf(const std::string& path) {
  // Walks the pieces between slashes and keeps the latest non-empty one, so a trailing or doubled
  // slash changes nothing: "streams/u1/" yields "streams", then "u1", then an empty piece that is
  // passed over, and the answer is "u1". An empty path, or one of slashes only, leaves `last`
  // unset.
  std::optional<std::string> last;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) last = path.substr(start, end - start);
    start = end + 1;
  }
  return last;
}

// Deletes the replaced uploads no collection names any more, one after the other, then `done`.
void deleteUnnamed(QPointer<HLSProxyPublisher> publisher, std::string clipId, HLSPublishAccount account,
                   std::vector<sync_core::CatalogRecord::FileRef> refs, std::function<void()> done) {
  // Ends the chain. A publisher destroyed between two deletions ends it as well, with the
  // remaining references untouched, and `done` still runs so that the caller's own completion is
  // not lost.
  if (refs.empty() || !publisher) {
    if (done) done();
    return;
  }
  // The reference is copied out before the erase, because the shortened list moves into `next`
  // while `ref` still goes to the publisher.
  const sync_core::CatalogRecord::FileRef ref = refs.front();
  refs.erase(refs.begin());
  auto next = [publisher, clipId, account, refs = std::move(refs), done = std::move(done)]() mutable {
    deleteUnnamed(publisher, std::move(clipId), std::move(account), std::move(refs), std::move(done));
  };
  // The next deletion starts only from this one's completion, so two never run at once for the
  // clip. No result comes back here: the chain goes on to the following reference either way.
  publisher->deleteAwaitingUpload(clipId, ref, account, std::move(next));
}

}  // namespace

bool CollectionsService::folderScopeMatches(const std::string& scopeFolder, const catalogkit::VideoAsset& clip) {
  // Bounded at a separator: a "Trips" collection holds "Trips/Day 1", never "Trips2".
  return folderContainsPath(scopeFolder, libraryFolderPath(clip));
}

std::optional<catalogkit::SyncFileRefs> CollectionsService::readFileRefsAt(const fs::path& database,
                                                                           const Uuid& clipId) {
  // Opens a store for this one read, so the work closures can call it with just a path and no
  // service state. A database that cannot be opened or read gives the same none as one that throws
  // in the lookup; callers cannot tell these apart.
  try {
    catalogkit::CatalogStore store(database);
    return store.syncFileRefs(clipId);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

sync_core::SharedClipMeta CollectionsService::metaFor(const catalogkit::VideoAsset& clip, const std::string& uploadId,
                                                      const std::optional<std::string>& profile, bool hasThumb) {
  // The title is the file name without its last extension, so "Day.1.mov" becomes "Day.1". A clip
  // without a known duration is shared with 0, and one without a profile gets the default.
  const std::string fileName = catalogkit::urlLastPathComponent(clip.url);
  const std::string title = fs::path(fileName).stem().string();
  return sync_core::SharedClipMeta(title, clip.metadata.duration.value_or(0), uploadId,
                                   profile.value_or(kDefaultProfile), hasThumb);
}

// State of one shareClips call, held by shared_ptr so that it outlives each step's closures.
// `next` is the index of the first clip not yet taken, and `outcome` counts the clips already
// settled.
struct CollectionsService::ShareRun {
  std::vector<catalogkit::VideoAsset> clips;
  fs::path previewsRoot;
  std::string collectionId;
  std::stop_token stop;
  std::size_t next = 0;
  ShareOutcome outcome;
  std::function<void(ShareOutcome)> done;
};

void CollectionsService::shareClips(const std::vector<catalogkit::VideoAsset>& clips, const fs::path& previewsRoot,
                                    const std::string& collectionId, std::function<void(ShareOutcome)> done,
                                    std::stop_token stop) {
  // Everything is copied into the run, so the caller's vector, path and id may change or go away
  // while clips are still being shared. An empty clip list goes straight to the reload and reports
  // zero for all three counts.
  auto share = std::make_shared<ShareRun>();
  share->clips = clips;
  share->previewsRoot = previewsRoot;
  share->collectionId = collectionId;
  share->stop = stop;
  share->done = std::move(done);
  shareNext(std::move(share));
}

void CollectionsService::shareNext(std::shared_ptr<ShareRun> share) {
  // The stop test comes before the end test, so a run stopped after its last clip still ends here,
  // with the counts reached so far and without reloading the collection's clip list.
  if (share->stop.stop_requested()) {
    if (share->done) share->done(share->outcome);
    return;
  }
  // With the clips used up, the collection's list is loaded again so that it shows the new rows.
  // `done` waits for that load, and is called even when the load fails.
  if (share->next >= share->clips.size()) {
    loadClips(share->collectionId, [share] {
      if (share->done) share->done(share->outcome);
    });
    return;
  }
  // The index moves on before the work starts, so each clip gets one attempt per run, whatever its
  // verdict.
  const catalogkit::VideoAsset clip = share->clips[share->next++];
  const fs::path database = services_.catalogDatabase.empty() ? catalogDatabaseURL() : services_.catalogDatabase;
  auto engine = engine_;
  auto client = client_;
  // The work half uses only its captured copies and the run. Changes to the service happen in the
  // Apply it returns, which is handed the service as its argument.
  run([engine, client, clip, database, share]() -> Apply {
    enum class Verdict { shared, unpublished, failed, cancelled } verdict = Verdict::failed;
    std::optional<std::string> text;
    // Clip ids travel in lower case towards the engine; the listing comparisons elsewhere in this
    // class depend on the same form.
    const std::string clipId = clip.id().toLowerString();
    const auto refs = readFileRefsAt(database, clip.id());
    // No readable record, no stream reference, or a stream on another backend all mean there is
    // nothing to share yet. That is counted apart from a failure, because the summary gives the
    // user different advice for it.
    if (!refs || !refs->hlsProxy || refs->hlsProxy->backend != kStreamBackend) {
      verdict = Verdict::unpublished;
    } else if (const auto uploadId = uploadIdOf(refs->hlsProxy->path); !uploadId) {
      // A stream reference exists, but its path has no piece to serve as upload id. This counts as
      // failed without an error text.
      verdict = Verdict::failed;
    } else {
      try {
        // Thrown inside the try on purpose: the handler below turns it into the same "Couldn't
        // share" text as any other failure.
        if (!engine || !client) throw std::runtime_error("Not configured.");
        // The own row first: without it nothing, the poster included, is sealed for the target.
        const bool hasThumb =
            uploadPosterNow(engine->ownClipKey(clipId), *client, clip, clipId, *uploadId, share->previewsRoot);
        // Shared after the poster step, since the metadata sealed here states whether a thumbnail
        // exists.
        engine->shareClip(clipId, metaFor(clip, *uploadId, refs->hlsProxy->profile, hasThumb), share->collectionId);
        verdict = Verdict::shared;
      } catch (const CancellationError&) {
        // Cancellation is kept apart from failure: it adds to no count and ends the whole run in
        // the Apply below.
        verdict = Verdict::cancelled;
      } catch (const std::exception& e) {
        verdict = Verdict::failed;
        text = "Couldn't share " + catalogkit::urlLastPathComponent(clip.url) + ": " + e.what();
      }
    }
    // Takes one verdict into the counts, then starts the next clip, so clips are handled strictly
    // one after another. With three clips of which the second has no stream, the run ends with
    // shared 2, unpublished 1, failed 0.
    return [share, verdict, text](CollectionsService& s) {
      switch (verdict) {
        case Verdict::shared: ++share->outcome.shared; break;
        case Verdict::unpublished: ++share->outcome.unpublished; break;
        case Verdict::failed: ++share->outcome.failed; break;
        case Verdict::cancelled:
          // Returns without calling shareNext, so the clips after this one are left alone and the
          // list is not reloaded.
          if (share->done) share->done(share->outcome);
          return;
      }
      if (text) s.setLastError(text);
      s.shareNext(share);
    };
  });
}

// State of one auto-add pass. `collections` is a copy, so a refresh of the service's list during
// the pass cannot shift what `next` points at. `total` sums the clips shared over all collections.
struct CollectionsService::AutoAddRun {
  std::vector<sync_core::CollectionInfo> collections;
  std::vector<catalogkit::VideoAsset> clips;
  fs::path previewsRoot;
  std::stop_token stop;
  std::size_t next = 0;
  std::int64_t total = 0;
  std::function<void(std::int64_t)> done;
};

void CollectionsService::applyAutoAddScopes(const std::vector<catalogkit::VideoAsset>& clips,
                                            const fs::path& previewsRoot, std::function<void(std::int64_t)> done,
                                            std::stop_token stop) {
  // One pass at a time. A call during a running pass reports 0 at once and its clips are not
  // queued; two passes side by side could both find a clip missing and share it twice.
  if (isEnrolling_) {
    if (done) done(0);
    return;
  }
  isEnrolling_ = true;
  auto pass = std::make_shared<AutoAddRun>();
  pass->collections = collections_;
  pass->clips = clips;
  pass->previewsRoot = previewsRoot;
  pass->stop = stop;
  pass->done = std::move(done);
  autoAddNext(std::move(pass));
}

void CollectionsService::autoAddNext(std::shared_ptr<AutoAddRun> pass) {
  // Each way out of the pass goes through here. The flag is cleared before `done`, so the callback
  // may start another pass right away.
  const auto finish = [this, pass] {
    isEnrolling_ = false;
    if (pass->done) pass->done(pass->total);
  };
  // Runs through collections that need no listing without leaving the loop. The first one with
  // matching clips starts its work and returns; the callbacks call this method again, and `next`
  // tells it where to go on.
  while (pass->next < pass->collections.size()) {
    const sync_core::CollectionInfo& collection = pass->collections[pass->next++];
    if (!collection.isOwned) continue;
    // Tested for each owned collection, so a stop lets the current collection settle and keeps its
    // count, but starts no other.
    if (pass->stop.stop_requested()) return finish();
    std::vector<catalogkit::VideoAsset> matching;
    for (const catalogkit::VideoAsset& clip : pass->clips) {
      bool match = false;
      // These strings are the ones ScopeChoice::scopeType() produces. "manual", an unknown type,
      // or a category or folder scope without a reference matches no clip, so such a collection is
      // passed over below.
      if (collection.scopeType == "library") {
        match = true;
      } else if (collection.scopeType == "category" && collection.scopeRef) {
        match = catalogkit::toRaw(clip.category) == *collection.scopeRef;
      } else if (collection.scopeType == "folder" && collection.scopeRef) {
        match = folderScopeMatches(*collection.scopeRef, clip);
      }
      if (match) matching.push_back(clip);
    }
    if (matching.empty()) continue;
    auto engine = engine_;
    run([engine, pass, collectionId = collection.collectionID, matching = std::move(matching)]() -> Apply {
      std::optional<std::set<std::string>> present;
      try {
        if (!engine) throw std::runtime_error("Not configured.");
        std::set<std::string> ids;
        // The listing is turned into a set of ids, as each matching clip is looked up in it once.
        for (const sync_core::SharedClip& clip : engine->listClips(collectionId)) ids.insert(clip.clipID);
        present = std::move(ids);
      } catch (const std::exception&) {
        // Unknown content: sharing every match again would re-upload posters and rewrap every
        // clip; this collection waits for the next pass.
      }
      return [pass, collectionId, matching, present](CollectionsService& s) {
        // None means the listing failed; an empty set means the collection has no clips. Only the
        // second may lead to sharing every match.
        if (!present) return s.autoAddNext(pass);
        std::vector<catalogkit::VideoAsset> missing;
        for (const catalogkit::VideoAsset& clip : matching) {
          // Compares lower-case ids against the listing as it came. With matches A, B and C and a
          // listing of A and C, only B is shared, so repeating a pass adds nothing new.
          if (!present->contains(clip.id().toLowerString())) missing.push_back(clip);
        }
        if (missing.empty()) return s.autoAddNext(pass);
        // Reuses the ordinary share run, stop token included. A run that is stopped midway still
        // reports its partial count, which is added to the total before autoAddNext sees the stop.
        s.shareClips(
            missing, pass->previewsRoot, collectionId,
            [&s, pass](ShareOutcome outcome) {
              pass->total += outcome.shared;
              s.autoAddNext(pass);
            },
            pass->stop);
      };
    });
    // Must leave the loop here: going on would start the next collection while this one is still
    // using the same pass and its index.
    return;
  }
  finish();
}

// Answers how many people the automatic scopes reach. Member lists already held are used as they
// are, and only the missing ones are fetched. Category and manual collections are left out.
void CollectionsService::autoAddAudience(std::function<void(AutoAddAudience)> done) {
  std::vector<sync_core::CollectionInfo> targets;
  std::vector<std::string> missing;
  for (const sync_core::CollectionInfo& collection : collections_) {
    if (!collection.isOwned || (collection.scopeType != "folder" && collection.scopeType != "library")) continue;
    targets.push_back(collection);
    if (!membersByCollection_.contains(collection.collectionID)) missing.push_back(collection.collectionID);
  }
  auto engine = engine_;
  run([engine, targets, missing, done = std::move(done)]() -> Apply {
    std::vector<std::pair<std::string, std::vector<sync_core::CollectionMemberInfo>>> loaded;
    std::vector<std::string> failures;
    for (const std::string& id : missing) {
      // One try per collection, so a list that fails to load costs only its own entry and the
      // others still arrive.
      try {
        if (!engine) throw std::runtime_error("Not configured.");
        loaded.emplace_back(id, engine->listMembers(id));
      } catch (const std::exception& e) {
        failures.push_back(std::string("Couldn't load members: ") + e.what());
      }
    }
    return [targets, loaded = std::move(loaded), failures, done](CollectionsService& s) mutable {
      for (auto& [id, members] : loaded) {
        // Checked again, because the same list may have been published while this work ran; the
        // one already there is kept.
        if (!s.membersByCollection_.contains(id)) s.publishMembers(id, std::move(members));
      }
      for (const std::string& text : failures) s.setLastError(text);
      AutoAddAudience audience;
      for (const sync_core::CollectionInfo& collection : targets) {
        const auto entry = s.membersByCollection_.find(collection.collectionID);
        const auto n = entry == s.membersByCollection_.end() ? 0 : static_cast<std::int64_t>(entry->second.size());
        // Leaves out collections with no members as well as those whose list could not be loaded,
        // so an absent entry does not prove that nobody is there.
        if (n <= 0) continue;
        if (collection.scopeType == "library") {
          // The largest single list, not the sum, since one person may belong to several library
          // collections: lists of 3 and 5 members give 5, not 8.
          audience.libraryMembers = std::max(audience.libraryMembers, n);
        } else if (collection.scopeRef) {
          audience.folderMembers[*collection.scopeRef] = n;
        }
      }
      if (done) done(std::move(audience));
    };
  });
}

// Replaces the collection's clip list in two steps: the rows are published without posters, then
// loadPosters runs for them. `done` follows the posters.
void CollectionsService::loadClips(const std::string& collectionId, std::function<void()> done) {
  auto engine = engine_;
  run([engine, collectionId, done = std::move(done)]() -> Apply {
    std::vector<sync_core::SharedClip> clips;
    std::string error;
    try {
      if (!engine) throw std::runtime_error("Not configured.");
      clips = engine->listClips(collectionId);
    } catch (const std::exception& e) {
      error = e.what();
    }
    return [clips = std::move(clips), error, collectionId, done](CollectionsService& s) mutable {
      // The list shown before stays in place when loading fails; only the error text changes, and
      // `done` still runs.
      if (!error.empty()) {
        s.setLastError("Couldn't load clips: " + error);
        if (done) done();
        return;
      }
      // Plain byte order of the titles. The stable sort keeps clips with equal titles in the
      // engine's order, so they do not swap places between loads that list them alike.
      std::stable_sort(clips.begin(), clips.end(),
                       [](const auto& a, const auto& b) { return a.meta.title < b.meta.title; });
      std::vector<SharedClipItem> items;
      items.reserve(clips.size());
      for (sync_core::SharedClip& clip : clips) items.push_back({std::move(clip), std::nullopt});
      s.publishClips(collectionId, std::move(items));
      s.loadPosters(collectionId, [done] {
        // Pruning waits until the posters are in, and is only submitted here: `done` does not wait
        // for it.
        WorkerPool::shared().submit([] { prunePosterCache(kPosterCacheBudgetBytes); });
        if (done) done();
      });
    };
  });
}

void CollectionsService::removeClip(const std::string& clipId, const std::string& collectionId,
                                    std::function<void()> done) {
  auto engine = engine_;
  run([engine, clipId, collectionId, done = std::move(done)]() -> Apply {
    std::optional<std::string> text;
    try {
      if (!engine) throw std::runtime_error("Not configured.");
      engine->removeClip(clipId, collectionId);
    } catch (const sync_core::CollectionKeyError& e) {
      // A denied revocation means the clip is still shared, so its text says so and suggests a
      // retry. The handler for this type has to stand before the general one, which would lose the
      // error code.
      text = e.code() == sync_core::CollectionKeyError::Code::revocationDenied
                 ? std::string("Couldn't remove the clip — sync may have lapsed. It's still shared; try again after a sync.")
                 : std::string("Couldn't remove the clip: ") + e.what();
    } catch (const std::exception& e) {
      text = std::string("Couldn't remove the clip: ") + e.what();
    }
    // The id is lowered for the comparison with the listed ids below; the engine was given the
    // caller's spelling.
    return [text, clipId = text::asciiLowercased(clipId), collectionId, done](CollectionsService& s) {
      if (text) {
        s.setLastError(text);
      } else if (auto entry = s.clipsByCollection_.find(collectionId); entry != s.clipsByCollection_.end()) {
        std::erase_if(entry->second, [&](const SharedClipItem& item) { return item.clip.clipID == clipId; });
        emit s.clipsByCollectionChanged();
      }
      if (done) done();
    };
  });
}

void CollectionsService::resecureClip(const catalogkit::VideoAsset& clip, HLSProxyPublisher& publisher,
                                      const AuthManager& auth, const MacSyncKeyManager& keys,
                                      const sync_core::ProxyEncodingConfiguration& configuration,
                                      const fs::path& previewsRoot, std::function<void(bool)> done) {
  resecureClip(clip, publisher, HLSPublishAccount::of(auth, keys), configuration, previewsRoot, std::move(done));
}

void CollectionsService::resecureClip(const catalogkit::VideoAsset& clip, HLSProxyPublisher& publisher,
                                      const HLSPublishAccount& account,
                                      const sync_core::ProxyEncodingConfiguration& configuration,
                                      const fs::path& previewsRoot, std::function<void(bool)> done) {
  // Both objects may be destroyed while publishing runs, so the callbacks hold guarded pointers
  // and test them before use.
  QPointer<HLSProxyPublisher> publisherGuard(&publisher);
  QPointer<CollectionsService> self(this);
  // The order matters: publish a new upload and keep the old ones, point the shared rows at the
  // new one, then delete the old. Deleting earlier would leave rows naming a stream that is gone.
  publisher.publish(clip, account, configuration, HLSProxyPublisher::ReplacedUpload::keep,
                    [self, publisherGuard, account, clip, previewsRoot, done](bool ran) {
    // With the service gone there is nobody to report to, and `done` is not called.
    if (!self) return;
    CollectionsService& s = *self;
    // `ran` alone is not enough: a publish that ran may have ended in another phase than done.
    // Nothing has been rewrapped at this point, so the shared rows stay as they were.
    if (!ran || !publisherGuard || publisherGuard->phase().kind != HLSProxyPublisher::Phase::Kind::done) {
      s.setLastError("Re-secure failed during publish.");
      if (done) done(false);
      return;
    }
    // Also what earlier re-secures had to keep: the latest replaced reference alone would drop them.
    const std::vector<sync_core::CatalogRecord::FileRef> replaced =
        publisherGuard->replacedAwaitingDeletion(clip.id().toLowerString());
    const fs::path database = s.services_.catalogDatabase.empty() ? catalogDatabaseURL() : s.services_.catalogDatabase;
    auto engine = s.engine_;
    auto client = s.client_;
    s.run([engine, client, clip, previewsRoot, database, replaced, publisherGuard, account, done]() -> Apply {
      const std::string clipId = clip.id().toLowerString();
      // Read again from the catalog, because the `clip` captured before publishing does not carry
      // the new stream reference.
      const auto refs = readFileRefsAt(database, clip.id());
      const auto uploadId = refs && refs->hlsProxy ? uploadIdOf(refs->hlsProxy->path) : std::nullopt;
      if (!uploadId) {
        return [done](CollectionsService& s) {
          s.setLastError("Re-secure published but the new ref is missing.");
          if (done) done(false);
        };
      }
      std::string error;
      try {
        if (!engine || !client) throw std::runtime_error("Not configured.");
        const bool hasThumb = uploadPosterNow(engine->ownClipKey(clipId), *client, clip, clipId, *uploadId, previewsRoot);
        engine->reshareClip(clipId, metaFor(clip, *uploadId, refs->hlsProxy->profile, hasThumb));
      } catch (const std::exception& e) {
        error = e.what();
      }
      // A failed rewrap returns before any deletion, since the shared rows may still name the old
      // upload.
      if (!error.empty()) {
        return [error, done](CollectionsService& s) {
          s.setLastError("Re-secure re-published, but rewrapping failed: " + error);
          if (done) done(false);
        };
      }
      // The rewrap reaches the collections this user owns; another owner's collection may
      // still name an old upload, and deleting it would leave its members a dead stream.
      std::vector<sync_core::CatalogRecord::FileRef> unnamed;
      if (!replaced.empty()) {
        try {
          std::set<std::string> named;
          for (const sync_core::CollectionInfo& collection : engine->listCollections()) {
            for (const sync_core::SharedClip& shared : engine->listClips(collection.collectionID)) {
              // Goes through every listed collection, not just the owned ones, and collects the
              // upload ids that still serve this clip.
              if (shared.clipID == clipId) named.insert(shared.meta.uploadID);
            }
          }
          for (const sync_core::CatalogRecord::FileRef& ref : replaced) {
            const auto oldUpload = uploadIdOf(ref.path);
            // With replaced uploads u1 and u2 and a foreign collection still naming u1, only u2 is
            // deleted. A reference without an upload id cannot be checked and is therefore kept.
            if (oldUpload && !named.contains(*oldUpload)) unnamed.push_back(ref);
          }
        } catch (const std::exception&) {
          // One unreadable collection makes the set of names incomplete, so nothing is deleted in
          // this round.
          unnamed.clear();
        }
      }
      return [unnamed, clipId, publisherGuard, account, done](CollectionsService&) {
        // The re-secure already counts as done here: how the deletions turn out does not change
        // the `true` reported after them.
        deleteUnnamed(publisherGuard, clipId, account, unnamed, [done] {
          if (done) done(true);
        });
      };
    });
  });
}

}  // namespace vantorel::app
