// The collection key engine over rows a server could send. A store with a self collection, an
// owned collection with members, pins, clips, invites and a group, and a collection another
// account shares, is built once under fixed keys; each input edits fields of those rows, then
// fresh engines of both accounts list, open and rotate what they read. Every operation either
// returns values that keep the engine's rules or fails with an error of its own layers.
//
// Input: edits, each 4 bytes (table, row, field, length; length 255 clears an optional field)
// followed by `length` bytes of new field text.
#include "fuzz_target.h"

#include <string>
#include <vector>

#include "in_memory_collection_store.h"
#include "platform/crypto/crypto_error.h"
#include "platform/foundation/base64.h"
#include "platform/foundation/json.h"
#include "sync_core/collections/collection_key_engine.h"
#include "sync_core/crypto/crypto_box.h"

namespace {

namespace sc = vantorel::sync_core;
namespace crypto = vantorel::crypto;
using Store = sc::testing::InMemoryCollectionStore;
using Tables = Store::Tables;

const std::string kOwner = "0a000000-0000-4000-8000-00000000000a";
const std::string kOther = "0b000000-0000-4000-8000-00000000000b";
const std::string kClip = "7a8b9c0d-1e2f-4a3b-8c4d-5e6f7a8b9c0d";

crypto::SymmetricKey masterOf(std::uint8_t seed) {
  std::vector<std::uint8_t> raw(32);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(seed + i);
  return crypto::SymmetricKey(raw);
}

std::unique_ptr<sc::CollectionKeyEngine> engineOf(Store& store, const std::string& user) {
  return std::make_unique<sc::CollectionKeyEngine>(store.account(user),
                                                   masterOf(user == kOwner ? 1 : 2), user);
}

const Tables& baseline() {
  static const Tables tables = [] {
    auto store = Store::create();
    auto owner = engineOf(*store, kOwner);
    auto other = engineOf(*store, kOther);
    other->selfCollection();
    owner->storeOwnClipKey(std::vector<std::uint8_t>(16, 7), kClip);
    const auto id = owner->createCollection("Trip", "manual", std::nullopt);
    const auto otherKey = store->account(kOwner)->fetchPublicKey(kOther);
    const auto ownerKey = store->account(kOwner)->fetchPublicKey(kOwner);
    owner->addMember(kOther, *vantorel::base64Decode(otherKey->publicKey), id);
    const sc::SharedClipMeta meta("Harbour", 12.5, "0b1c2d3e-4f50-4617-8293-a4b5c6d7e8f9",
                                  "hls-aes128", true);
    owner->shareClip(kClip, meta, id);
    owner->addPendingInvite("a@b.c", id);
    owner->addGroupMember(kOther, owner->createGroup("Crew"));
    const auto theirs = other->createCollection("Theirs", "folder", "/x");
    other->addMember(kOwner, *vantorel::base64Decode(ownerKey->publicKey), theirs);
    owner->shareClip(kClip, meta, theirs);
    return store->withTables([](Tables& t) { return t; });
  }();
  return tables;
}

void setText(std::string& field, const std::string& text) { field = text; }
void setText(std::optional<std::string>& field, const std::string& text) { field = text; }
void setNumber(std::int64_t& field, const std::string& text) {
  field = text.empty() ? 0 : static_cast<std::int8_t>(text[0]);
}

// Applies one edit; `clear` empties an optional field instead.
void edit(Tables& t, std::uint8_t table, std::uint8_t row, std::uint8_t field, bool clear,
          const std::string& text) {
  auto optional = [&](std::optional<std::string>& f) { clear ? f.reset() : setText(f, text); };
  switch (table % 5) {
    case 0: {
      auto& r = t.collections[row % t.collections.size()];
      switch (field % 6) {
        case 0: setText(r.collectionId, text); break;
        case 1: setText(r.ownerUserId, text); break;
        case 2: setText(r.scopeType, text); break;
        case 3: setNumber(r.ckEpoch, text); break;
        case 4: r.deleted = !r.deleted; break;
        default: optional(r.nameBlob); break;
      }
      return;
    }
    case 1: {
      auto& r = t.members[row % t.members.size()];
      switch (field % 4) {
        case 0: setText(r.memberUserId, text); break;
        case 1: setText(r.wrappedCk, text); break;
        case 2: setNumber(r.ckEpoch, text); break;
        default: optional(r.ownerPinBlob); break;
      }
      return;
    }
    case 2: {
      auto& r = t.clips[row % t.clips.size()];
      switch (field % 4) {
        case 0: setText(r.clipId, text); break;
        case 1: setText(r.wrappedClipKey, text); break;
        case 2: setNumber(r.ckEpoch, text); break;
        default: optional(r.metaBlob); break;
      }
      return;
    }
    case 3: {
      auto& r = t.invites[row % t.invites.size()];
      if (field % 2 == 0) {
        setText(r.inviteeEmailHash, text);
      } else {
        optional(r.inviteeEmailEnc);
      }
      return;
    }
    default: {
      auto it = t.publicKeys.begin();
      std::advance(it, row % t.publicKeys.size());
      setText(it->second.publicKey, text);
      return;
    }
  }
}

template <typename F>
void tolerating(F&& f) {
  try {
    f();
  } catch (const sc::CollectionKeyError&) {
  } catch (const sc::ClipKeyError&) {
  } catch (const sc::CryptoBoxError&) {
  } catch (const crypto::CryptoError&) {
  } catch (const vantorel::json::JsonError&) {
  } catch (const sc::testing::StoreError&) {
  }
}

void exercise(Store& store, const std::string& user) {
  auto engine = engineOf(store, user);
  tolerating([&] {
    for (const auto& info : engine->listCollections()) {
      FUZZ_CHECK(info.scopeType != "self");
      // Owned needs the owner's seal as well: edited rows may name the user and still not be.
      FUZZ_CHECK(!info.isOwned || info.ownerUserId == user);
    }
  });
  const auto rows = store.withTables([](Tables& t) { return t.collections; });
  for (const auto& row : rows) {
    tolerating([&] {
      for (const auto& clip : engine->listClips(row.collectionId)) FUZZ_CHECK(clip.clipKey.size() == 16);
    });
    tolerating([&] {
      const auto members = engine->listMembers(row.collectionId);
      FUZZ_CHECK(members.size() <= store.withTables([](Tables& t) { return t.members.size(); }));
    });
    tolerating([&] {
      const auto clips = store.withTables([](Tables& t) { return t.clips.size(); });
      FUZZ_CHECK(static_cast<std::size_t>(engine->rotateKey(row.collectionId)) <= clips);
    });
  }
  tolerating([&] { FUZZ_CHECK(engine->clipKey(kClip).size() == 16); });
  tolerating([&] { engine->pendingInvites(); });
  tolerating([&] { engine->pinnedMemberKeys(); });
  tolerating([&] { engine->shareGroups(); });
}

}  // namespace

VANTOREL_FUZZ_TARGET(collection_engine) {
  if (size > 4096) return 0;
  Tables tables = baseline();
  std::size_t at = 0;
  while (at + 4 <= size) {
    const std::uint8_t length = data[at + 3];
    const bool clear = length == 255;
    const std::size_t n = clear ? 0 : std::min<std::size_t>(length, size - at - 4);
    edit(tables, data[at], data[at + 1], data[at + 2], clear,
         std::string(reinterpret_cast<const char*>(data + at + 4), n));
    at += 4 + n;
  }
  auto store = Store::create();
  store->withTables([&](Tables& t) { t = tables; });
  exercise(*store, kOwner);
  exercise(*store, kOther);
  return 0;
}
