/*
 * Converts catalog records to JSON and back, packs embedding vectors as text, and decides whether
 * a clip's original can be reached from a given device. CatalogRecord's toJson and fromJson go
 * field by field and leave nested records to those types' own pair of functions, so a new field
 * needs a line on both sides. While encoding, a json::JsonError travels outwards and gains a key
 * or index at each level that wraps it. No function here keeps state between calls.
 */
#include "sync_core/catalog_record.h"

#include <bit>

#include "platform/foundation/base64.h"
#include "platform/foundation/json.h"

namespace vantorel::sync_core {

// Compares through toRaw, so the spellings live in one place. A new enumerator must go into both
// allCases and toRaw: left out of allCases, its text would come back as none, and
// isOriginReachable would then treat it as unknown and so reachable.
std::optional<ClipOrigin> ClipOrigins::fromRaw(std::string_view raw) {
  for (ClipOrigin origin : allCases) {
    if (raw == toRaw(origin)) return origin;
  }
  return std::nullopt;
}

const char* ClipOrigins::toRaw(ClipOrigin origin) {
  switch (origin) {
    case ClipOrigin::photos: return "photos";
    case ClipOrigin::icloudDrive: return "icloudDrive";
    case ClipOrigin::files: return "files";
    case ClipOrigin::local: return "local";
  }
  return "";
}

bool ClipOrigins::isCloudBacked(ClipOrigin origin) {
  return origin == ClipOrigin::photos || origin == ClipOrigin::icloudDrive;
}

AnyCodable AnyCodable::fromJson(const nlohmann::json& v) {
  return AnyCodable{json::Codec<std::string>::read(v)};
}

// The absent case is tested first, so the dereferences run only on a present profile. Any other
// spelling, such as "HEVC", gives false.
bool CatalogRecord::FileRef::isPlayable() const {
  return !profile || *profile == "hevc" || *profile == "hevc-main10";
}

nlohmann::json CatalogRecord::FileRef::toJson() const {
  json::Value v = json::Value::object();
  json::put(v, "path", path);
  json::put(v, "sha256", sha256);
  json::put(v, "size", size);
  json::put(v, "backend", backend);
  json::put(v, "profile", profile);
  json::put(v, "fingerprint", fingerprint);
  json::put(v, "generatorDeviceId", generatorDeviceId);
  return v;
}

CatalogRecord::FileRef CatalogRecord::FileRef::fromJson(const nlohmann::json& v) {
  json::requireObject(v);
  FileRef ref;
  ref.path = json::required<std::string>(v, "path");
  ref.sha256 = json::required<std::string>(v, "sha256");
  ref.size = json::required<std::int64_t>(v, "size");
  ref.backend = json::required<std::string>(v, "backend");
  ref.profile = json::optional<std::string>(v, "profile");
  ref.fingerprint = json::optional<std::string>(v, "fingerprint");
  ref.generatorDeviceId = json::optional<std::string>(v, "generatorDeviceId");
  return ref;
}

namespace {

// A double written under its key, so that a non-finite value names where it is.
void putDouble(json::Value& v, std::string_view key, double d) {
  try {
    json::put(v, key, d);
  } catch (const json::JsonError& e) {
    throw e.inKey(key);
  }
}

// An absent value writes no key at all, while 0.0 is present and is written, so a clip at latitude
// 0 keeps its latitude.
void putDouble(json::Value& v, std::string_view key, const std::optional<double>& d) {
  if (d) putDouble(v, key, *d);
}

// Arrays of nested records carry their own doubles; a failure inside names its element.
template <typename T>
void putArray(json::Value& v, std::string_view key, const std::optional<std::vector<T>>& items) {
  // Absent and empty differ: no vector writes no key, an empty one writes [].
  if (!items) return;
  json::Value out = json::Value::array();
  for (std::size_t i = 0; i < items->size(); ++i) {
    try {
      out.push_back((*items)[i].toJson());
    } catch (const json::JsonError& e) {
      // The inner putDouble has already added its key, so the path grows from the inside out: a
      // NaN end in the third scene gains "end", then index 2, then "scenes".
      throw e.inIndex(i).inKey(key);
    }
  }
  json::put(v, key, out);
}

}  // namespace

nlohmann::json CatalogRecord::Scene::toJson() const {
  json::Value v = json::Value::object();
  putDouble(v, "start", start);
  putDouble(v, "end", end);
  json::put(v, "title", title);
  json::put(v, "description", description);
  return v;
}

CatalogRecord::Scene CatalogRecord::Scene::fromJson(const nlohmann::json& v) {
  json::requireObject(v);
  // Filled by position, so the values must follow the order in which the header declares the
  // members; swapping start and end would still compile. Braces evaluate left to right, so the
  // first bad field is the one reported.
  return Scene{json::required<double>(v, "start"), json::required<double>(v, "end"),
               json::required<std::string>(v, "title"),
               json::required<std::string>(v, "description")};
}

nlohmann::json CatalogRecord::Section::toJson() const {
  json::Value v = json::Value::object();
  json::put(v, "sectionId", sectionId);
  putDouble(v, "start", start);
  putDouble(v, "end", end);
  json::put(v, "title", title);
  json::put(v, "description", description);
  json::put(v, "embedding", embedding);
  return v;
}

CatalogRecord::Section CatalogRecord::Section::fromJson(const nlohmann::json& v) {
  json::requireObject(v);
  // Also by position. The embedding stays text and is not decoded here, so a bad one passes this
  // step and shows only as an empty vector from decodeEmbedding.
  return Section{json::required<std::string>(v, "sectionId"), json::required<double>(v, "start"),
                 json::required<double>(v, "end"), json::required<std::string>(v, "title"),
                 json::required<std::string>(v, "description"),
                 json::optional<std::string>(v, "embedding")};
}

nlohmann::json CatalogRecord::ChatMessage::toJson() const {
  json::Value v = json::Value::object();
  json::put(v, "conversationId", conversationId);
  json::put(v, "messageId", messageId);
  json::put(v, "role", role);
  json::put(v, "content", content);
  putDouble(v, "createdAt", createdAt);
  return v;
}

CatalogRecord::ChatMessage CatalogRecord::ChatMessage::fromJson(const nlohmann::json& v) {
  json::requireObject(v);
  return ChatMessage{json::required<std::string>(v, "conversationId"),
                     json::required<std::string>(v, "messageId"),
                     json::required<std::string>(v, "role"),
                     json::required<std::string>(v, "content"),
                     json::required<double>(v, "createdAt")};
}

nlohmann::json CatalogRecord::toJson() const {
  json::Value v = json::Value::object();
  json::put(v, "id", id);
  json::put(v, "schemaVersion", schemaVersion);
  json::put(v, "name", name);
  json::put(v, "category", category);
  json::put(v, "summary", summary);
  json::put(v, "rawDescription", rawDescription);
  json::put(v, "tags", tags);
  putArray(v, "scenes", scenes);
  json::put(v, "folderPath", folderPath);
  json::put(v, "folderExplanation", folderExplanation);
  putDouble(v, "duration", duration);
  json::put(v, "resolution", resolution);
  json::put(v, "status", status);
  putDouble(v, "latitude", latitude);
  putDouble(v, "longitude", longitude);
  putDouble(v, "createdAt", createdAt);
  putDouble(v, "updatedAt", updatedAt);
  json::put(v, "embedding", embedding);
  json::put(v, "cloudEmbedding", cloudEmbedding);
  putArray(v, "sections", sections);
  putArray(v, "chat", chat);
  json::put(v, "thumbnail", thumbnail);
  json::put(v, "proxy", proxy);
  // FileRef holds no doubles, so the list does not go through putArray.
  json::put(v, "previews", previews);
  json::put(v, "hlsProxy", hlsProxy);
  json::put(v, "passthrough", passthrough);
  json::put(v, "origin", origin);
  json::put(v, "originDeviceId", originDeviceId);
  json::put(v, "photoCloudId", photoCloudId);
  return v;
}

std::string CatalogRecord::jsonText() const { return json::dump(toJson()); }

CatalogRecord CatalogRecord::fromJson(const nlohmann::json& v) {
  json::requireObject(v);
  // Constructor arguments have no fixed evaluation order, so with two bad required fields either
  // may be the one named in the error. schemaVersion is carried as received and compared with
  // nothing.
  CatalogRecord r(json::required<std::string>(v, "id"),
                  json::required<std::int64_t>(v, "schemaVersion"),
                  json::required<double>(v, "createdAt"), json::required<double>(v, "updatedAt"));
  r.name = json::optional<std::string>(v, "name");
  r.category = json::optional<std::string>(v, "category");
  r.summary = json::optional<std::string>(v, "summary");
  r.rawDescription = json::optional<std::string>(v, "rawDescription");
  r.tags = json::optional<std::vector<std::string>>(v, "tags");
  r.scenes = json::optional<std::vector<Scene>>(v, "scenes");
  r.folderPath = json::optional<std::string>(v, "folderPath");
  r.folderExplanation = json::optional<std::string>(v, "folderExplanation");
  r.duration = json::optional<double>(v, "duration");
  r.resolution = json::optional<std::string>(v, "resolution");
  r.status = json::optional<std::string>(v, "status");
  r.latitude = json::optional<double>(v, "latitude");
  r.longitude = json::optional<double>(v, "longitude");
  r.embedding = json::optional<std::string>(v, "embedding");
  r.cloudEmbedding = json::optional<std::string>(v, "cloudEmbedding");
  r.sections = json::optional<std::vector<Section>>(v, "sections");
  r.chat = json::optional<std::vector<ChatMessage>>(v, "chat");
  r.thumbnail = json::optional<FileRef>(v, "thumbnail");
  r.proxy = json::optional<FileRef>(v, "proxy");
  r.previews = json::optional<std::vector<FileRef>>(v, "previews");
  r.hlsProxy = json::optional<FileRef>(v, "hlsProxy");
  // Keys this function does not list are lost when a record is decoded and encoded again;
  // passthrough is the place for extra names.
  r.passthrough = json::optional<std::map<std::string, AnyCodable>>(v, "passthrough");
  r.origin = json::optional<std::string>(v, "origin");
  r.originDeviceId = json::optional<std::string>(v, "originDeviceId");
  r.photoCloudId = json::optional<std::string>(v, "photoCloudId");
  return r;
}

CatalogRecord CatalogRecord::fromJsonText(std::string_view text) {
  return fromJson(json::parse(text));
}

bool CatalogRecord::isOriginReachable(std::string_view deviceId) const {
  return isOriginReachable(origin, originDeviceId, deviceId);
}

bool CatalogRecord::isOriginReachable(const std::optional<std::string>& origin,
                                      const std::optional<std::string>& originDeviceId,
                                      std::string_view deviceId) {
  if (!origin) return true;
  const auto known = ClipOrigins::fromRaw(*origin);
  // Only a known origin that is not cloud-backed goes on to the device check. Matching is exact,
  // so "files" is checked against the device while "Files" counts as unknown and returns true.
  if (!known || ClipOrigins::isCloudBacked(*known)) return true;
  // With no originDeviceId, a device-bound origin is reachable from nowhere.
  return originDeviceId && *originDeviceId == deviceId;
}

std::string CatalogRecord::encodeEmbedding(std::span<const float> values) {
  std::vector<std::uint8_t> bytes(values.size() * 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Shifting the bit pattern fixes the byte order whatever the host's: 1.0f is 0x3F800000,
    // stored as 00 00 80 3F, which encodes to "AACAPw==".
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(values[i]);
    for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<std::uint8_t>(bits >> (8 * b));
  }
  return base64Encode(bytes);
}

std::vector<float> CatalogRecord::decodeEmbedding(std::string_view text) {
  const auto bytes = base64Decode(text);
  // Callers cannot tell bad base64 from an empty embedding. Ten decoded bytes give 2 floats, and
  // the last 2 bytes are not read.
  if (!bytes || bytes->size() < 4) return {};
  std::vector<float> out(bytes->size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::uint32_t bits = 0;
    // Widened to 32 unsigned bits before the shift; a plain byte would be promoted to signed int,
    // and shifting 0x80 or more by 24 would reach the sign bit.
    for (int b = 0; b < 4; ++b) bits |= std::uint32_t{(*bytes)[i * 4 + b]} << (8 * b);
    out[i] = std::bit_cast<float>(bits);
  }
  return out;
}

LocalChange LocalChange::tombstone(std::string id, std::int64_t updatedAtMillis) {
  // Dividing by 1000.0 keeps the milliseconds: 1500 becomes 1.5, where integer division would give
  // 1. The exact integer travels beside it in the change.
  const double seconds = static_cast<double>(updatedAtMillis) / 1000.0;
  return LocalChange{CatalogRecord(std::move(id), 1, seconds, seconds), updatedAtMillis, true};
}

}  // namespace vantorel::sync_core
