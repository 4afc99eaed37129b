/*
 * Keeps the client side of shared collections: it builds a key engine and a streaming client for
 * one account, then runs engine and network calls off the GUI thread and publishes what they
 * return. configure() has to succeed first, since the operations take their engine from it and
 * report "Not configured." or an empty result without one. An operation copies the engine_ pointer
 * on the GUI thread, works on that copy inside a job given to run(), and returns a closure that
 * run() applies to the service back on the main executor. Jobs therefore carry results and error
 * texts by value and leave the service's members to the closures. Operations that change
 * membership or add a collection chain into loadMembers() or refresh(), so their callback comes
 * after the reload.
 */
#include "app/collections/collections_service.h"

#include <algorithm>
#include <system_error>

#include "app/account/auth_manager.h"
#include "app/account/supabase_token_provider.h"
#include "app/backend/supabase_collection_key_backend.h"
#include "app/pipeline/catalog_database_url.h"
#include "app/shell/qt_main_executor.h"
#include "app/shell/user_defaults.h"
#include "app/sync/mac_sync_key_manager.h"
#include "catalogkit/data/catalog_configuration.h"
#include "platform/backend/auth_client.h"
#include "platform/backend/rest_client.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/crypto/sha256.h"
#include "platform/foundation/base64.h"
#include "platform/foundation/text.h"
#include "sync_core/collections/collection_key_engine.h"
#include "sync_core/collections/collection_rows.h"
#include "sync_core/crypto/clip_key_service.h"
#include "sync_core/hls/hls_cloud_client.h"

namespace vantorel::app {

namespace {

constexpr std::size_t kX25519PublicKeyBytes = 32;


using sync_core::CollectionKeyError;

// Hex SHA-256 of the catalog key, so that configure() can tell a changed key from the same one by
// comparing two strings, without the service keeping a second copy of the key itself.
std::string keyFingerprintOf(const crypto::SymmetricKey& key) {
  return crypto::sha256(key.bytes()).hexString();
}

}  // namespace

// Takes a snapshot of both managers. Whatever is absent stays empty rather than failing here;
// configure() is where an incomplete account is turned down. The user id keeps its original letter
// case at this point.
CollectionsAccount CollectionsAccount::of(const AuthManager& auth, const MacSyncKeyManager& keys) {
  CollectionsAccount account;
  if (auth.userId()) account.userId = auth.userId()->toStdString();
  account.supabase = auth.supabase();
  if (keys.cryptoBox()) account.catalogKey = keys.cryptoBox()->key();
  return account;
}

CollectionsService::CollectionsService(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {}

CollectionsService::~CollectionsService() = default;

std::string CollectionsService::accessToken(backend::AuthClient& supabase, const std::string& serviceURL,
                                            std::stop_token stop) {
  return accessTokenFor(supabase, serviceURL, std::move(stop));
}

bool CollectionsService::configure(const AuthManager& auth, const MacSyncKeyManager& keys) {
  return configure(CollectionsAccount::of(auth, keys));
}

// Ends in one of three ways: an incomplete account drops engine and client and returns false, an
// unchanged account returns true without touching anything, and a new account or key rebuilds both
// and empties the lists. An injected key backend stands in for a missing hosted-backend client,
// but user id and catalog key are needed in either case.
bool CollectionsService::configure(const CollectionsAccount& account) {
  const bool hasBackend = account.supabase || services_.keyBackend;
  if (!account.userId || !account.catalogKey || !hasBackend) {
    // Jobs already running hold their own shared_ptr to the engine, so resetting it here does not
    // pull it from under them. With engine_ null, the next complete account always takes the
    // rebuild path.
    engine_.reset();
    client_.reset();
    userId_.clear();
    keyFingerprint_.clear();
    return false;
  }
  // Lower-cased once, here, and used in that form for the comparison, the stored setting, the
  // backend and the engine. "AB-1" followed by "ab-1" is thus the same account and keeps its
  // engine.
  const std::string userId = text::asciiLowercased(*account.userId);
  const std::string fingerprint = keyFingerprintOf(*account.catalogKey);
  // The same account may come back with another catalog key (sync turned off and on, a
  // recovery): an engine over the old key could unwrap nothing, so the key decides as well.
  if (engine_ && userId_ == userId && keyFingerprint_ == fingerprint) return true;

  UserDefaults& defaults = services_.defaults ? *services_.defaults : UserDefaults::standard();
  const QString lowered = QString::fromStdString(userId);
  // The last account is kept in the defaults, so a switch is noticed across launches too. With no
  // stored value there is nothing to compare and the cache stays; another catalog key for the same
  // account does not clear it either.
  if (const auto last = defaults.stringValue(kLastAccountKey); last && *last != lowered) {
    // clearPosterCache() throws on filesystem errors. They are swallowed because a poster cache
    // problem must not keep the account from being configured.
    try {
      clearPosterCache();
    } catch (const std::exception&) {
    }
  }
  defaults.setValue(kLastAccountKey, lowered);

  userId_ = userId;
  keyFingerprint_ = fingerprint;
  std::unique_ptr<sync_core::CollectionKeyBackend> backend =
      services_.keyBackend ? services_.keyBackend(account, userId)
                           : std::make_unique<SupabaseCollectionKeyBackend>(backend::restClientFor(account.supabase), userId);
  engine_ = std::make_shared<sync_core::CollectionKeyEngine>(std::move(backend), *account.catalogKey, userId);

  const std::string baseURL = services_.streamingAPIBaseURL.empty() ? std::string(catalogkit::kMakerApiBaseUrl)
                                                                    : services_.streamingAPIBaseURL;
  std::function<std::string()> token = services_.accessToken;
  if (!token) {
    // The client stores this closure for as long as it lives. A weak pointer keeps it from
    // extending the life of the sign-in client; once that is gone, asking for a token throws and
    // the request fails as not signed in.
    std::weak_ptr<backend::AuthClient> weak = account.supabase;
    token = [weak, baseURL] {
      const auto supabase = weak.lock();
      if (!supabase) throw std::runtime_error("Not signed in.");
      return accessToken(*supabase, baseURL);
    };
  }
  // The look-ups and streams carry the session's token: a streaming API off the backend's own
  // host gets no client at all.
  if (services_.accessToken || (account.supabase && isOnBackendHost(account.supabase->projectURL(), baseURL))) {
    client_ = std::make_shared<sync_core::HLSCloudClient>(baseURL, std::move(token));
  } else {
    // Without a client the engine's operations still work, and configure() still returns true.
    // Code that needs look-ups has to check client_ for null, as resolvePendingInvites() does.
    client_.reset();
  }

  // All lists are emptied before the first signal goes out, and engine_, client_ and userId_ are
  // already the new ones. A directly connected slot that reads several lists at once therefore
  // sees nothing of the previous account. Filling them again is left to the caller, through
  // refresh() and the loaders.
  collections_.clear();
  clipsByCollection_.clear();
  membersByCollection_.clear();
  pendingInvites_.clear();
  shareGroups_.clear();
  emit collectionsChanged();
  emit clipsByCollectionChanged();
  emit membersByCollectionChanged();
  emit pendingInvitesChanged();
  emit shareGroupsChanged();
  setLastError(std::nullopt);
  return true;
}

// Call it on the service's own thread, because pending_ is a plain int changed without a lock.
// `work` must catch its own exceptions: if one escaped, the post below would be skipped and
// pending_ would never come down again. The executor is captured by reference and has to outlive
// the job.
void CollectionsService::run(std::function<Apply()> work) {
  ++pending_;
  MainExecutor& executor = services_.mainExecutor ? *services_.mainExecutor : QtMainExecutor::shared();
  // The QPointer sits behind a shared_ptr so the worker only moves the handle and never reads the
  // pointer. Whether the service still exists is tested on the main executor, in the posted
  // closure.
  auto target = std::make_shared<QPointer<CollectionsService>>(this);
  WorkerPool::shared().submit([work = std::move(work), target, &executor]() mutable {
    Apply apply = work();
    executor.post([target = std::move(target), apply = std::move(apply)]() mutable {
      if (CollectionsService* service = *target) {
        // Counted down before the closure is applied. When that closure starts a follow-up job, as
        // createCollection() does with refresh(), the count goes from 1 to 0 and back to 1 within
        // one posted call, so code waiting for 0 between events does not stop too early.
        --service->pending_;
        if (apply) apply(*service);
      }
    });
  });
}

// Signals on a change only: the same failure twice in a row emits once. Passing nullopt clears the
// text.
void CollectionsService::setLastError(std::optional<std::string> text) {
  if (lastError_ == text) return;
  lastError_ = std::move(text);
  emit lastErrorChanged();
}

void CollectionsService::setPendingInvites(std::vector<sync_core::PendingInvite> invites) {
  pendingInvites_ = std::move(invites);
  emit pendingInvitesChanged();
}

void CollectionsService::setShareGroups(std::vector<sync_core::ShareGroupInfo> groups) {
  shareGroups_ = std::move(groups);
  emit shareGroupsChanged();
}

void CollectionsService::setRefreshing(bool value) {
  if (isRefreshing_ == value) return;
  isRefreshing_ = value;
  emit isRefreshingChanged();
}

// Replaces the collection's whole entry, creating it when there is none; nothing is merged with
// the earlier items.
void CollectionsService::publishClips(const std::string& collectionId, std::vector<SharedClipItem> items) {
  clipsByCollection_[collectionId] = std::move(items);
  emit clipsByCollectionChanged();
}

void CollectionsService::publishMembers(const std::string& collectionId,
                                        std::vector<sync_core::CollectionMemberInfo> members) {
  // The signed-in user's own row is left out, so the published list holds the other people: rows
  // for me, A and B become A and B. The match relies on userId_ being lower-cased by configure().
  std::erase_if(members, [this](const sync_core::CollectionMemberInfo& m) { return m.userID == userId_; });
  membersByCollection_[collectionId] = std::move(members);
  emit membersByCollectionChanged();
}

void CollectionsService::refresh(std::function<void()> done) {
  setRefreshing(true);
  // Copied on the GUI thread, since configure() may replace engine_ while the job runs. A null
  // engine is not turned away here but inside the job, so `done` arrives asynchronously in that
  // case as well.
  auto engine = engine_;
  run([engine, done = std::move(done)]() -> Apply {
    std::vector<sync_core::CollectionInfo> list;
    std::string error;
    try {
      if (!engine) throw std::runtime_error("Not configured.");
      list = engine->listCollections();
    } catch (const std::exception& e) {
      error = e.what();
    }
    return [engine, list = std::move(list), error, done](CollectionsService& s) mutable {
      // A listing of the account configured before is not this account's.
      if (engine != s.engine_) {
        if (done) done();
        return;
      }
      if (error.empty()) {
        // Names compare byte by byte, so "Zoo" comes before "apple". A collection without a name
        // counts as an empty string and sorts first; equal names keep the order in which the
        // engine listed them.
        std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
          return a.name.value_or("") < b.name.value_or("");
        });
        s.collections_ = std::move(list);
        emit s.collectionsChanged();
      } else {
        s.setLastError("Couldn't load collections: " + error);
      }
      s.setRefreshing(false);
      if (done) done();
    };
  });
}

// On failure the list published earlier stays as it was and only lastError changes. `done` is
// called in both cases and carries no result, so callers that need to know must look at lastError.
void CollectionsService::loadMembers(const std::string& collectionId, std::function<void()> done) {
  auto engine = engine_;
  run([engine, collectionId, done = std::move(done)]() -> Apply {
    std::vector<sync_core::CollectionMemberInfo> members;
    std::string error;
    try {
      if (!engine) throw std::runtime_error("Not configured.");
      members = engine->listMembers(collectionId);
    } catch (const std::exception& e) {
      error = e.what();
    }
    return [members = std::move(members), error, collectionId, done](CollectionsService& s) mutable {
      if (error.empty()) {
        s.publishMembers(collectionId, std::move(members));
      } else {
        s.setLastError("Couldn't load members: " + error);
      }
      if (done) done();
    };
  });
}

// Turns stored invites into people who can be added now. Each one passes through an account
// look-up, a key check and a comparison with earlier verified keys; an invite that drops out on
// the way is missing from the pairs given to `done`, yet still appears in pendingInvites_.
void CollectionsService::resolvePendingInvites(
    std::function<void(std::vector<std::pair<sync_core::PendingInvite, ResolvedInvitee>>)> done) {
  auto engine = engine_;
  auto client = client_;
  run([engine, client, done = std::move(done)]() -> Apply {
    std::vector<sync_core::PendingInvite> invites;
    try {
      if (!engine) throw std::runtime_error("Not configured.");
      invites = engine->pendingInvites();
    } catch (const std::exception&) {
      invites.clear();
    }
    std::vector<std::pair<sync_core::PendingInvite, ResolvedInvitee>> resolved;
    std::optional<std::string> lastFailure;
    for (const sync_core::PendingInvite& invite : invites) {
      std::optional<sync_core::HLSCloudClient::ResolvedMember> member;
      try {
        if (!client) throw std::runtime_error("Not configured.");
        member = client->resolveMember(invite.email);
      } catch (const std::exception& e) {
        // One failed look-up does not stop the others. Only the latest text is kept: if the first
        // and second of three invites fail, the second's message is shown and the third may still
        // resolve.
        lastFailure = std::string("Lookup failed: ") + e.what();
        continue;
      }
      // No account at that address is the normal state of a waiting invite, so it is passed over
      // without an error text.
      if (!member) continue;
      // The same rule as a fresh look-up: an X25519 key is 32 bytes, nothing else is a key.
      const auto key = base64Decode(member->x25519PubBase64);
      if (!key || key->size() != kX25519PublicKeyBytes) continue;
      ResolvedInvitee invitee{member->userId, invite.email,
                              sync_core::ClipKeyService::fingerprint(*key, member->userId), *key};
      try {
        // An invitee whose key has changed is still returned, with keyHistory and the older
        // fingerprint filled in, so a view can show both. Refusing to share with such a key is the
        // task of addResolvedMember().
        const auto check = engine->checkMemberKey(member->userId, *key, invite.email);
        invitee.keyHistory = check.history;
        invitee.verifiedFingerprint = check.verifiedFingerprint;
      } catch (const std::exception&) {
        continue;  // unknown history: not offered as ready
      }
      resolved.emplace_back(invite, std::move(invitee));
    }
    return [invites = std::move(invites), resolved = std::move(resolved), lastFailure,
            done](CollectionsService& s) mutable {
      s.pendingInvites_ = std::move(invites);
      emit s.pendingInvitesChanged();
      if (lastFailure) s.setLastError(lastFailure);
      if (done) done(std::move(resolved));
    };
  });
}

void CollectionsService::createCollection(const std::string& name, const std::string& scopeType,
                                          const std::optional<std::string>& scopeRef,
                                          std::function<void(std::optional<std::string>)> done) {
  auto engine = engine_;
  run([engine, name, scopeType, scopeRef, done = std::move(done)]() -> Apply {
    std::string id;
    std::string error;
    try {
      if (!engine) throw std::runtime_error("Not configured.");
      id = engine->createCollection(name, scopeType, scopeRef);
    } catch (const std::exception& e) {
      error = e.what();
    }
    return [id, error, done](CollectionsService& s) {
      if (!error.empty()) {
        s.setLastError("Couldn't create the collection: " + error);
        if (done) done(std::nullopt);
        return;
      }
      // The id is handed over after the list has been reloaded, so a caller can look the
      // collection up at once. If that reload fails, `done` still gets the id, because the
      // collection does exist; the listing error ends up in lastError.
      s.refresh([id, done] {
        if (done) done(id);
      });
    };
  });
}

// Removing a member also involves replacing the collection key, and the two can succeed
// separately. The error code tells the cases apart, so the text can say whether access is already
// gone or still in place.
void CollectionsService::removeMember(const std::string& memberUserId, const std::string& collectionId,
                                      std::function<void()> done) {
  auto engine = engine_;
  run([engine, memberUserId, collectionId, done = std::move(done)]() -> Apply {
    std::optional<std::string> text;
    bool clear = false;
    bool removed = false;
    try {
      if (!engine) throw std::runtime_error("Not configured.");
      engine->removeMember(memberUserId, collectionId, true);
      removed = true;
    } catch (const CollectionKeyError& e) {
      // The removal went through but the new key did not. The rotation is tried once more on its
      // own, without repeating the removal; if that works, the whole operation counts as a success
      // and an earlier error text is cleared.
      if (e.code() == CollectionKeyError::Code::rotationConflict) {
        try {
          engine->rotateKey(collectionId);
          clear = true;
          removed = true;
        } catch (const std::exception&) {
          text = "Access removed, but the key rotation is contended — reopen this sheet to retry.";
        }
      } else if (e.code() == CollectionKeyError::Code::revocationDenied) {
        text = "Couldn't remove access — sync may have lapsed. They still have access; try again after a sync.";
      } else {
        text = std::string("Couldn't remove the member: ") + e.what();
      }
    } catch (const std::exception& e) {
      text = std::string("Couldn't remove the member: ") + e.what();
    }
    // `removed` is set only past the null check above, so the engine can be used here. Even a
    // successful rotation may have left members out, and their number becomes the message: 1 gives
    // "1 member couldn't be re-secured", 2 gives "2 members couldn't be re-secured".
    if (removed) {
      const std::size_t n = engine->lastRotationUnpinned().size();
      if (n > 0) {
        text = std::to_string(n) + " member" + (n == 1 ? "" : "s") +
               " couldn't be re-secured (key changed or tampered) — remove and re-add them after verifying "
               "their fingerprint.";
      }
    }
    return [text, clear, collectionId, done](CollectionsService& s) {
      // Clearing comes first so that a message about members left out survives a successful retry.
      // A plain success sets neither value and leaves the previous lastError alone.
      if (clear) s.setLastError(std::nullopt);
      if (text) s.setLastError(text);
      // Reloaded after failures too, since a partly completed removal may have changed the
      // membership. `done` is passed on and runs after that reload.
      s.loadMembers(collectionId, done);
    };
  });
}

void CollectionsService::inviteByEmail(const std::string& email, const std::string& collectionId,
                                       std::function<void()> done) {
  // The wrapper is never empty, even when `done` is, which is why the check is made inside it.
  inviteByEmail(email, collectionId, std::function<void(bool)>([done = std::move(done)](bool) {
                  if (done) done();
                }));
}

void CollectionsService::inviteByEmail(const std::string& email, const std::string& collectionId,
                                       std::function<void(bool)> done) {
  auto engine = engine_;
  run([engine, email, collectionId, done = std::move(done)]() -> Apply {
    std::string error;
    std::vector<sync_core::PendingInvite> invites;
    try {
      if (!engine) throw std::runtime_error("Not configured.");
      engine->addPendingInvite(email, collectionId);
    } catch (const std::exception& e) {
      error = e.what();
    }
    // Read back only once the invite is stored. A failure of this second call does not count
    // against the invite: `done` still gets true.
    if (error.empty()) {
      try {
        invites = engine->pendingInvites();
      } catch (const std::exception&) {
        invites.clear();
      }
    }
    return [error, invites = std::move(invites), done](CollectionsService& s) mutable {
      if (error.empty()) {
        s.pendingInvites_ = std::move(invites);
        emit s.pendingInvitesChanged();
      } else {
        s.setLastError("Couldn't save the invite: " + error);
      }
      if (done) done(error.empty());
    };
  });
}

// Follows the same steps as storing an invite: create, read the list again, publish. `done` gets
// the new id even when the second read failed, and nullopt only when the creation itself did.
void CollectionsService::createGroup(const std::string& name, std::function<void(std::optional<std::string>)> done) {
  auto engine = engine_;
  run([engine, name, done = std::move(done)]() -> Apply {
    std::string error;
    std::string id;
    std::vector<sync_core::ShareGroupInfo> groups;
    try {
      if (!engine) throw std::runtime_error("Not configured.");
      id = engine->createGroup(name);
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (error.empty()) {
      try {
        groups = engine->shareGroups();
      } catch (const std::exception&) {
        groups.clear();
      }
    }
    return [error, id, groups = std::move(groups), done](CollectionsService& s) mutable {
      if (!error.empty()) {
        s.setLastError("Couldn't create the group: " + error);
        if (done) done(std::nullopt);
        return;
      }
      s.shareGroups_ = std::move(groups);
      emit s.shareGroupsChanged();
      if (done) done(id);
    };
  });
}

// `shown` is handed to the engine as it is. On success the outcome is held back until the members
// have been reloaded, so a view that reacts to `done` already has the new list when that reload
// succeeded.
void CollectionsService::shareWithGroup(const std::string& groupId, const std::string& collectionId,
                                        std::function<void(GroupShare)> done,
                                        std::optional<std::vector<std::string>> shown) {
  auto engine = engine_;
  run([engine, groupId, collectionId, shown = std::move(shown), done = std::move(done)]() -> Apply {
    std::string error;
    GroupShare share;
    try {
      if (!engine) throw std::runtime_error("Not configured.");
      auto result = engine->shareWithGroup(groupId, collectionId, shown);
      share = {result.added, std::move(result.skipped), false, std::move(result.removed)};
    } catch (const std::exception& e) {
      error = e.what();
    }
    return [error, share = std::move(share), collectionId, done](CollectionsService& s) {
      if (!error.empty()) {
        s.setLastError("Couldn't add the group: " + error);
        // Zero added alone would be ambiguous, because a share that ran may also add nobody. The
        // third value, `failed`, marks the one that did not run.
        if (done) done({0, {}, true});
        return;
      }
      s.loadMembers(collectionId, [share, done] {
        if (done) done(share);
      });
    };
  });
}

void CollectionsService::addResolvedMember(const ResolvedInvitee& invitee, const std::string& collectionId,
                                           std::function<void(bool)> done) {
  auto engine = engine_;
  run([engine, invitee, collectionId, done = std::move(done)]() -> Apply {
    std::string error;
    try {
      if (!engine) throw std::runtime_error("Not configured.");
      // Checked again here, whatever the panel showed: a key other than the one verified before
      // is never wrapped to.
      if (engine->checkMemberKey(invitee.userId, invitee.verifiedPub, invitee.email).history ==
          sync_core::CollectionKeyEngine::MemberKeyHistory::changed) {
        // Thrown so that it takes the same path as other failures: nothing is added, `done` gets
        // false, and the text appears after "Couldn't add", the address and a colon.
        throw std::runtime_error(kKeyChangedText);
      }
      engine->addMember(invitee.userId, invitee.verifiedPub, collectionId, invitee.email);
    } catch (const std::exception& e) {
      error = e.what();
    }
    return [error, email = invitee.email, collectionId, done](CollectionsService& s) {
      if (!error.empty()) {
        s.setLastError("Couldn't add " + email + ": " + error);
        if (done) done(false);
        return;
      }
      // From here on the member has been added, so `done` reports true even if reloading the list
      // fails.
      s.loadMembers(collectionId, [done] {
        if (done) done(true);
      });
    };
  });
}

}  // namespace vantorel::app
