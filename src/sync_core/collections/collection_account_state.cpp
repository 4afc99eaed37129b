/*
 * Turns an account's collection state into one sealed text and back, and answers look-ups on it.
 * Sealing serialises the state to JSON, seals the bytes and encodes them as base64; opening undoes
 * these steps in reverse, so both need the same master key and user id. The look-ups give a
 * default for an id the state does not hold. seq is only stored and range-checked here; raising
 * and comparing it is left to the callers.
 */
#include "sync_core/collections/collection_account_state.h"

#include <nlohmann/json.hpp>

#include "platform/foundation/base64.h"
#include "platform/foundation/json.h"
#include "sync_core/crypto/clip_key_service.h"

namespace vantorel::sync_core {

namespace {

using nlohmann::json;

// Goes into both sealing and opening, so the parts and their order must match on both sides;
// raising kFormat changes this as well as the "v" field.
std::vector<std::string> aadOf(std::string_view userId) {
  return {std::string(userId), std::to_string(CollectionAccountState::kFormat), "collectionstate"};
}

// nlohmann's own get<std::int64_t> casts a fraction or a number past 2^63 unchecked; the
// foundation's reader refuses both.
std::int64_t integerAt(const json& object, std::string_view key) {
  // Spelled out in full because plain json means nlohmann::json in this file.
  return vantorel::json::required<std::int64_t>(object, key);
}

std::int64_t nonNegativeAt(const json& object, std::string_view key) {
  const auto n = integerAt(object, key);
  if (n < 0) throw ClipKeyError::malformedBlob();
  return n;
}

}  // namespace

std::int64_t CollectionAccountState::epochOf(const std::string& collectionId) const {
  const auto it = collections.find(collectionId);
  return it == collections.end() ? 0 : it->second.epoch;
}

bool CollectionAccountState::isDeleted(const std::string& collectionId) const {
  const auto it = collections.find(collectionId);
  return it != collections.end() && it->second.deleted;
}

// A removed member still gives a non-null result, with removed set. The pointer leads into the
// members map: it survives inserts, but not erasing the entry or its collection.
const CollectionAccountState::Member* CollectionAccountState::memberOf(const std::string& collectionId,
                                                                       const std::string& memberUserId) const {
  const auto it = collections.find(collectionId);
  if (it == collections.end()) return nullptr;
  const auto member = it->second.members.find(memberUserId);
  return member == it->second.members.end() ? nullptr : &member->second;
}

std::vector<std::uint8_t> CollectionAccountState::plaintext() const {
  // nlohmann's default object keeps its keys sorted, so equal states give equal bytes.
  json all = json::object();
  for (const auto& [id, c] : collections) {
    json members = json::object();
    for (const auto& [member, m] : c.members) members[member] = {{"removed", m.removed}, {"epoch", m.epoch}};
    all[id] = {{"epoch", c.epoch}, {"deleted", c.deleted}, {"members", std::move(members)}};
  }
  json out{{"v", kFormat}, {"seq", seq}, {"collections", std::move(all)}};
  if (!addresses.empty()) {
    json pins = json::object();
    for (const auto& [hash, pin] : addresses) {
      pins[hash] = {{"member", pin.memberUserId}, {"key", base64Encode(pin.publicKey)}};
    }
    out["addresses"] = std::move(pins);
  }
  const std::string text = out.dump();
  return {text.begin(), text.end()};
}

CollectionAccountState CollectionAccountState::fromPlaintext(std::span<const std::uint8_t> plaintext) {
  // The last argument turns exceptions off: bad text yields a discarded value, which matters
  // because this call stands outside the try block.
  const auto v = json::parse(plaintext.begin(), plaintext.end(), nullptr, false);
  if (v.is_discarded() || !v.is_object()) throw ClipKeyError::malformedBlob();
  try {
    // Read first, so that another format with other fields reports its version instead of a
    // malformed blob.
    const auto format = integerAt(v, "v");
    if (format != kFormat) throw ClipKeyError::unsupportedKeyVersion(format);
    CollectionAccountState out;
    out.seq = nonNegativeAt(v, "seq");
    for (const auto& [id, c] : v.at("collections").items()) {
      if (!c.is_object()) throw ClipKeyError::malformedBlob();
      Collection collection;
      collection.epoch = nonNegativeAt(c, "epoch");
      collection.deleted = c.at("deleted").get<bool>();
      const auto& members = c.at("members");
      if (!members.is_object()) throw ClipKeyError::malformedBlob();
      for (const auto& [member, m] : members.items()) {
        if (!m.is_object()) throw ClipKeyError::malformedBlob();
        collection.members.emplace(member, Member{m.at("removed").get<bool>(), nonNegativeAt(m, "epoch")});
      }
      out.collections.emplace(id, std::move(collection));
    }
    if (const auto pins = v.find("addresses"); pins != v.end()) {
      if (!pins->is_object()) throw ClipKeyError::malformedBlob();
      for (const auto& [hash, pin] : pins->items()) {
        if (!pin.is_object()) throw ClipKeyError::malformedBlob();
        auto key = base64Decode(pin.at("key").get<std::string>());
        if (!key) throw ClipKeyError::malformedBlob();
        out.addresses.emplace(hash, AddressPin{pin.at("member").get<std::string>(), std::move(*key)});
      }
    }
    return out;
  } catch (const json::exception&) {
    // at() and get() lead here for an absent key or a wrong type, such as a "deleted" of 1.
    throw ClipKeyError::malformedBlob();
  } catch (const vantorel::json::JsonError&) {
    // integerAt fails with the foundation's own error type, so it needs its own handler: an epoch
    // of 1.5 ends here, while -1 is already refused in nonNegativeAt.
    throw ClipKeyError::malformedBlob();
  }
}

std::string CollectionAccountState::seal(const crypto::SymmetricKey& masterKey, std::string_view userId) const {
  return base64Encode(sealBlob(plaintext(), masterKey, aadOf(userId)));
}

CollectionAccountState CollectionAccountState::open(std::string_view text, const crypto::SymmetricKey& masterKey,
                                                    std::string_view userId) {
  const auto blob = base64Decode(text);
  if (!blob) throw ClipKeyError::malformedBlob();
  return fromPlaintext(openBlob(*blob, masterKey, aadOf(userId)));
}

}  // namespace vantorel::sync_core
