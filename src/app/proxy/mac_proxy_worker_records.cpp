/*
 * Turns the transcode quarantine and the pending uploads into JSON text and back. Each encoder
 * builds one object under the map's own keys and passes it to dump; each decoder gives decodeMap a
 * lambda that reads one entry through textOf and integerOf. The field names are spelled out on
 * both sides, so renaming one in an encoder alone makes its decoder refuse the text. No state is
 * kept between calls.
 */
#include "app/proxy/mac_proxy_worker_records.h"

namespace vantorel::app {

namespace {

using nlohmann::json;

const json* member(const json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> textOf(const json& object, const char* key) {
  const json* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::int64_t> integerOf(const json& object, const char* key) {
  const json* value = member(object, key);
  if (!value || !value->is_number_integer()) return std::nullopt;
  // The parser holds non-negative integers as unsigned, so 9223372036854775808 gets this far and
  // would turn negative in the cast below; it gives none instead.
  if (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  return value->get<std::int64_t>();
}

template <typename Entry, typename Read>
std::optional<std::map<std::string, Entry>> decodeMap(std::string_view data, Read read) {
  // With exceptions off, malformed or empty text yields a discarded value, which is not an object
  // and so fails the next check.
  const json object = json::parse(data, nullptr, /*allow_exceptions=*/false);
  if (!object.is_object()) return std::nullopt;
  std::map<std::string, Entry> out;
  for (const auto& [key, value] : object.items()) {
    if (!value.is_object()) return std::nullopt;
    std::optional<Entry> entry = read(value);
    // One unreadable entry drops the whole map, so a caller never gets a partial record.
    if (!entry) return std::nullopt;
    out.emplace(key, std::move(*entry));
  }
  return out;
}

// Keys and texts are ours (UUIDs, hex, fingerprints); invalid UTF-8 is replaced, not thrown.
std::string dump(const json& object) { return object.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::string encodeQuarantine(const TranscodeQuarantine& quarantine) {
  // Starting from an object makes an empty map encode as {}, which decodes to an empty map; a
  // default json would be null, which decodeMap refuses.
  json object = json::object();
  for (const auto& [key, entry] : quarantine) object[key] = {{"count", entry.count}, {"fingerprint", entry.fingerprint}};
  return dump(object);
}

std::optional<TranscodeQuarantine> decodeQuarantine(std::string_view data) {
  return decodeMap<TranscodeQuarantineEntry>(data, [](const json& value) -> std::optional<TranscodeQuarantineEntry> {
    const auto count = integerOf(value, "count");
    const auto fingerprint = textOf(value, "fingerprint");
    if (!count || !fingerprint) return std::nullopt;
    return TranscodeQuarantineEntry{*count, *fingerprint};
  });
}

std::string encodePendingRefs(const PendingRefs& pending) {
  json object = json::object();
  for (const auto& [key, meta] : pending) {
    object[key] = {{"sha256", meta.sha256}, {"size", meta.size}, {"profile", meta.profile},
                   {"fingerprint", meta.fingerprint}};
  }
  return dump(object);
}

std::optional<PendingRefs> decodePendingRefs(std::string_view data) {
  return decodeMap<PendingMeta>(data, [](const json& value) -> std::optional<PendingMeta> {
    const auto sha256 = textOf(value, "sha256");
    const auto size = integerOf(value, "size");
    const auto profile = textOf(value, "profile");
    const auto fingerprint = textOf(value, "fingerprint");
    if (!sha256 || !size || !profile || !fingerprint) return std::nullopt;
    return PendingMeta{*sha256, *size, *profile, *fingerprint};
  });
}

}  // namespace vantorel::app
