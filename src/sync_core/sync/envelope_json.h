#pragma once

// The JSON form both sealed envelopes share: the key field under its own name, the five clear
// fields, and the nonce and ciphertext as standard base64.

#include <string>

#include "platform/foundation/base64.h"
#include "platform/foundation/json.h"
#include "sync_core/crypto/crypto_box.h"

namespace vantorel::sync_core::envelope_json {

template <typename Envelope>
json::Value write(const Envelope& e, const char* keyName, const std::string& key) {
  json::Value v = json::Value::object();
  json::put(v, keyName, key);
  json::put(v, "userId", e.userId);
  json::put(v, "updatedAt", e.updatedAt);
  json::put(v, "schemaVersion", e.schemaVersion);
  json::put(v, "keyVersion", e.keyVersion);
  json::put(v, "deleted", e.deleted);
  json::put(v, "nonce", base64Encode(e.nonce));
  json::put(v, "ciphertext", base64Encode(e.ciphertext));
  return v;
}

// Throws json::JsonError.
template <typename Envelope>
Envelope read(const json::Value& v, const char* keyName, std::string Envelope::*key) {
  json::requireObject(v);
  Envelope e;
  e.*key = json::required<std::string>(v, keyName);
  e.userId = json::required<std::string>(v, "userId");
  e.updatedAt = json::required<std::int64_t>(v, "updatedAt");
  e.schemaVersion = json::required<std::int64_t>(v, "schemaVersion");
  e.keyVersion = json::required<std::int64_t>(v, "keyVersion");
  e.deleted = json::required<bool>(v, "deleted");
  e.nonce = json::required(v, "nonce", readBase64Field);
  e.ciphertext = json::required(v, "ciphertext", readBase64Field);
  return e;
}

}  // namespace vantorel::sync_core::envelope_json
