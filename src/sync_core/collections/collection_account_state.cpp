#include "sync_core/collections/collection_account_state.h"

#include <nlohmann/json.hpp>

#include "platform/foundation/base64.h"
#include "sync_core/crypto/clip_key_service.h"

namespace vantorel::sync_core {

namespace {

using nlohmann::json;

std::vector<std::string> aadOf(std::string_view userId) {
  return {std::string(userId), std::to_string(CollectionAccountState::kFormat), "collectionstate"};
}

std::int64_t nonNegative(const json& v) {
  const auto n = v.get<std::int64_t>();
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

const CollectionAccountState::Member* CollectionAccountState::memberOf(const std::string& collectionId,
                                                                       const std::string& memberUserId) const {
  const auto it = collections.find(collectionId);
  if (it == collections.end()) return nullptr;
  const auto member = it->second.members.find(memberUserId);
  return member == it->second.members.end() ? nullptr : &member->second;
}

std::vector<std::uint8_t> CollectionAccountState::plaintext() const {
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
  const auto v = json::parse(plaintext.begin(), plaintext.end(), nullptr, false);
  if (v.is_discarded() || !v.is_object()) throw ClipKeyError::malformedBlob();
  try {
    const auto format = v.at("v").get<std::int64_t>();
    if (format != kFormat) throw ClipKeyError::unsupportedKeyVersion(format);
    CollectionAccountState out;
    out.seq = nonNegative(v.at("seq"));
    for (const auto& [id, c] : v.at("collections").items()) {
      if (!c.is_object()) throw ClipKeyError::malformedBlob();
      Collection collection;
      collection.epoch = nonNegative(c.at("epoch"));
      collection.deleted = c.at("deleted").get<bool>();
      const auto& members = c.at("members");
      if (!members.is_object()) throw ClipKeyError::malformedBlob();
      for (const auto& [member, m] : members.items()) {
        if (!m.is_object()) throw ClipKeyError::malformedBlob();
        collection.members.emplace(member, Member{m.at("removed").get<bool>(), nonNegative(m.at("epoch"))});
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
