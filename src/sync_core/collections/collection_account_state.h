#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto/symmetric_key.h"

namespace vantorel::sync_core {

// What every device of an account must agree on about the collections the account owns, so that
// the store cannot take a change back on the devices that did not make it: the highest key epoch
// of each collection, the collections deleted, and the latest decision on each member (removed,
// or added again) with the epoch it was made at. One blob per account, sealed under the master
// key and kept beside the account's other checkpoints; every change raises `seq`, and a device
// refuses a blob older than the newest it has read (CollectionTrustStore keeps that number).
// It also keeps the member and key first verified at each address, under the address's keyed
// hash, so that every device compares a look-up of a known address with what was verified there.
struct CollectionAccountState {
  static constexpr std::int64_t kFormat = 1;

  struct Member {
    bool removed = false;
    std::int64_t epoch = 0;
    friend bool operator==(const Member&, const Member&) = default;
  };
  struct Collection {
    std::int64_t epoch = 0;
    bool deleted = false;
    std::map<std::string, Member> members;
    friend bool operator==(const Collection&, const Collection&) = default;
  };

  struct AddressPin {
    std::string memberUserId;
    std::vector<std::uint8_t> publicKey;
    friend bool operator==(const AddressPin&, const AddressPin&) = default;
  };

  std::int64_t seq = 0;
  std::map<std::string, Collection> collections;
  // By the address's keyed hash; the first pin of an address stays.
  std::map<std::string, AddressPin> addresses;
  friend bool operator==(const CollectionAccountState&, const CollectionAccountState&) = default;

  std::int64_t epochOf(const std::string& collectionId) const;
  bool isDeleted(const std::string& collectionId) const;
  // The latest decision on the member; none when the account has made none.
  const Member* memberOf(const std::string& collectionId, const std::string& memberUserId) const;

  // The plaintext: JSON {"v": 1, "seq", "collections": {id: {"epoch", "deleted", "members":
  // {id: {"removed", "epoch"}}}}, "addresses": {hash: {"member", "key" (base64)}}}, every key
  // required but "addresses", which states written before it lack (and which is written only
  // when there is a pin, so a state without one reads the same on those earlier versions).
  std::vector<std::uint8_t> plaintext() const;
  // Throws ClipKeyError malformedBlob for anything else, unsupportedKeyVersion for another "v".
  static CollectionAccountState fromPlaintext(std::span<const std::uint8_t> plaintext);

  // Standard base64 of a sealed blob under the master key with (user id, format, "collectionstate").
  std::string seal(const crypto::SymmetricKey& masterKey, std::string_view userId) const;
  // Throws ClipKeyError (malformedBlob also for text that is not base64) or the cipher's errors.
  static CollectionAccountState open(std::string_view text, const crypto::SymmetricKey& masterKey,
                                     std::string_view userId);
};

}  // namespace vantorel::sync_core
