#include "sync_core/collections/collection_key_engine.h"

#include <algorithm>
#include <stdexcept>

#include "platform/foundation/base64.h"
#include "platform/foundation/text.h"
#include "platform/foundation/uuid.h"

namespace vantorel::sync_core {

namespace {

constexpr const char* kSelfScope = "self";

bool isAcceptedScope(const std::string& scopeType) {
  return scopeType == "manual" || scopeType == "category" || scopeType == "folder" ||
         scopeType == "library";
}

bool isEpochConflict(const CollectionKeyError& e) {
  return e.code() == CollectionKeyError::Code::epochConflict;
}

}  // namespace

template <typename F>
auto CollectionKeyEngine::call(Lock& lock, F&& f) -> decltype(f()) {
  lock.unlock();
  struct Relock {
    Lock& lock;
    ~Relock() { lock.lock(); }
  } relock{lock};
  return f();
}

CollectionKeyEngine::CollectionKeyEngine(std::unique_ptr<CollectionKeyBackend> backend,
                                         crypto::SymmetricKey masterKey, std::string userId)
    : backend_(std::move(backend)), service_(std::move(masterKey)), userId_(std::move(userId)) {}

std::vector<std::string> CollectionKeyEngine::lastRotationUnpinned() const {
  std::lock_guard lock(strand_);
  return lastRotationUnpinned_;
}

std::optional<std::int64_t> CollectionKeyEngine::cachedEpoch(const std::string& collectionId) const {
  std::lock_guard lock(strand_);
  const auto it = ckCache_.find(collectionId);
  if (it == ckCache_.end()) return std::nullopt;
  return it->second.epoch;
}

bool CollectionKeyEngine::hasCachedSelfCollection() const {
  std::lock_guard lock(strand_);
  return cached_.has_value();
}

crypto::X25519PublicKey CollectionKeyEngine::ownPublicKey() const {
  return service_.identityPrivateKey(kIdentityVersion).publicKey();
}

std::string CollectionKeyEngine::ownFingerprint() const {
  return ClipKeyService::fingerprint(ownPublicKey(), userId_);
}

crypto::SymmetricKey CollectionKeyEngine::unwrapMemberRow(const CollectionMemberRow& row,
                                                          const std::string& collectionId,
                                                          std::int64_t epoch) const {
  const auto wrap = decodeRowBlob(row.wrappedCk);
  return service_.unwrapKey(wrap, collectionId, userId_, epoch, kIdentityVersion);
}

// --- Self collection and collection keys.

CollectionKeyEngine::SelfCollection CollectionKeyEngine::selfCollection() {
  Lock lock(strand_);
  return selfCollectionLocked(lock);
}

CollectionKeyEngine::SelfCollection CollectionKeyEngine::selfCollectionLocked(Lock& lock) {
  if (cached_) return *cached_;
  // The user id is bound into every wrap: refuse one that cannot be before the first write.
  ClipKeyService::makeAAD({userId_});
  const auto publicKey = ownPublicKey();
  call(lock, [&] { backend_->upsertPublicKey(base64Encode(publicKey), kIdentityVersion); });

  std::string collectionId;
  std::int64_t epoch = 1;
  if (auto row = call(lock, [&] { return backend_->fetchSelfCollection(); })) {
    collectionId = row->collectionId;
    epoch = row->ckEpoch;
  } else {
    const CollectionRow fresh{Uuid::random().toLowerString(), userId_, kSelfScope, std::nullopt, 1,
                              false, std::nullopt};
    if (call(lock, [&] { return backend_->insertCollection(fresh); })) {
      collectionId = fresh.collectionId;
    } else {
      // Another device or task created it meanwhile: adopt theirs.
      auto theirs = call(lock, [&] { return backend_->fetchSelfCollection(); });
      if (!theirs) throw CollectionKeyError::noCollection();
      collectionId = theirs->collectionId;
      epoch = theirs->ckEpoch;
    }
  }

  std::optional<crypto::SymmetricKey> ck;
  if (auto member = call(lock, [&] { return backend_->fetchOwnMember(collectionId); })) {
    ck = unwrapMemberRow(*member, collectionId, member->ckEpoch);
  } else {
    auto fresh = ClipKeyService::newCollectionKey();
    const auto wrap = ClipKeyService::wrapKey(fresh, publicKey, collectionId, userId_, epoch);
    const CollectionMemberRow row{collectionId, userId_, base64Encode(wrap), epoch, std::nullopt};
    if (call(lock, [&] { return backend_->insertMember(row); })) {
      ck = std::move(fresh);
    } else {
      auto theirs = call(lock, [&] { return backend_->fetchOwnMember(collectionId); });
      if (!theirs) throw CollectionKeyError::noCollection();
      ck = unwrapMemberRow(*theirs, collectionId, theirs->ckEpoch);
    }
  }
  // An overlapping call of this engine may have resolved it meanwhile; both hold the same
  // collection, and the first result stays.
  if (!cached_) cached_ = SelfCollection{collectionId, epoch, std::move(*ck)};
  return *cached_;
}

CollectionKeyEngine::SelfCollectionInfo CollectionKeyEngine::selfCollectionInfo() {
  const auto self = selfCollection();
  return {self.collectionId, self.ckEpoch};
}

crypto::SymmetricKey CollectionKeyEngine::collectionKey(const std::string& collectionId,
                                                        std::int64_t epoch) {
  Lock lock(strand_);
  return collectionKeyLocked(lock, collectionId, epoch);
}

crypto::SymmetricKey CollectionKeyEngine::collectionKeyLocked(Lock& lock,
                                                              const std::string& collectionId,
                                                              std::int64_t epoch) {
  if (const auto it = ckCache_.find(collectionId); it != ckCache_.end() && it->second.epoch == epoch) {
    return it->second.ck;
  }
  if (cached_ && cached_->collectionId == collectionId && cached_->ckEpoch == epoch) return cached_->ck;
  const auto row = call(lock, [&] { return backend_->fetchOwnMember(collectionId); });
  if (!row || row->ckEpoch != epoch) throw CollectionKeyError::noMemberWrap(collectionId);
  auto ck = unwrapMemberRow(*row, collectionId, epoch);
  ckCache_.insert_or_assign(collectionId, CachedKey{epoch, ck});
  return ck;
}

std::optional<CollectionRow> CollectionKeyEngine::findCollection(const std::string& collectionId) {
  Lock lock(strand_);
  return findCollectionLocked(lock, collectionId);
}

std::optional<CollectionRow> CollectionKeyEngine::findCollectionLocked(
    Lock& lock, const std::string& collectionId) {
  const auto rows = call(lock, [&] { return backend_->fetchCollections(); });
  for (const auto& row : rows) {
    if (row.collectionId == collectionId && !row.deleted) return row;
  }
  return std::nullopt;
}

void CollectionKeyEngine::withEpochRetry(const std::string& collectionId,
                                         const std::function<void()>& operation) {
  try {
    operation();
    return;
  } catch (const CollectionKeyError& e) {
    if (!isEpochConflict(e)) throw;
  }
  {
    std::lock_guard lock(strand_);
    ckCache_.erase(collectionId);
  }
  operation();
}

// --- Collections.

std::string CollectionKeyEngine::createCollection(const std::string& name,
                                                  const std::string& scopeType,
                                                  const std::optional<std::string>& scopeRef) {
  if (!isAcceptedScope(scopeType)) throw std::invalid_argument("unknown collection scope type");
  Lock lock(strand_);
  selfCollectionLocked(lock);
  const std::string id = Uuid::random().toLowerString();
  auto ck = ClipKeyService::newCollectionKey();
  const CollectionRow row{id,    userId_, scopeType,
                          scopeRef, 1,    false,
                          base64Encode(sealCollectionName(name, ck, id, 1))};
  if (!call(lock, [&] { return backend_->insertCollection(row); })) {
    throw CollectionKeyError::noCollection();
  }
  const auto wrap = ClipKeyService::wrapKey(ck, ownPublicKey(), id, userId_, 1);
  const CollectionMemberRow member{id, userId_, base64Encode(wrap), 1, std::nullopt};
  if (!call(lock, [&] { return backend_->insertMember(member); })) {
    throw CollectionKeyError::noCollection();
  }
  ckCache_.insert_or_assign(id, CachedKey{1, std::move(ck)});
  return id;
}

std::vector<CollectionInfo> CollectionKeyEngine::listCollections() {
  Lock lock(strand_);
  selfCollectionLocked(lock);
  const auto rows = call(lock, [&] { return backend_->fetchCollections(); });
  std::vector<CollectionInfo> out;
  for (const auto& row : rows) {
    if (row.scopeType == kSelfScope || row.deleted) continue;
    std::optional<std::string> name;
    if (row.nameBlob) {
      if (auto blob = base64Decode(*row.nameBlob)) {
        try {
          const auto ck = collectionKeyLocked(lock, row.collectionId, row.ckEpoch);
          name = openCollectionName(*blob, ck, row.collectionId, row.ckEpoch);
        } catch (const std::exception&) {
          // No wrap at this epoch, a blob that does not open: listed without a name.
        }
      }
    }
    out.push_back({row.collectionId, row.ownerUserId, row.ownerUserId == userId_, std::move(name),
                   row.scopeType, row.scopeRef, row.ckEpoch});
  }
  return out;
}

void CollectionKeyEngine::deleteCollection(const std::string& collectionId) {
  Lock lock(strand_);
  call(lock, [&] { backend_->setCollectionDeleted(collectionId, true); });
  ckCache_.erase(collectionId);
}

}  // namespace vantorel::sync_core
