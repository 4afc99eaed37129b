#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantorel::sync_core {

// Where a clip's original media lives. Held in records as text so that values a reader does not
// know survive a round trip.
enum class ClipOrigin { photos, icloudDrive, files, local };

struct ClipOrigins {
  static constexpr ClipOrigin allCases[] = {ClipOrigin::photos, ClipOrigin::icloudDrive,
                                            ClipOrigin::files, ClipOrigin::local};
  // Exact, case-sensitive match of the raw values.
  static std::optional<ClipOrigin> fromRaw(std::string_view raw);
  static const char* toRaw(ClipOrigin origin);
  static bool isCloudBacked(ClipOrigin origin);
};

// An extension value that travels with a record: always a JSON string.
struct AnyCodable {
  std::string value;
  friend bool operator==(const AnyCodable&, const AnyCodable&) = default;

  nlohmann::json toJson() const { return value; }
  // Throws json::JsonError for anything but a JSON string.
  static AnyCodable fromJson(const nlohmann::json& json);
};

// The synced form of one catalog clip: the plaintext of a sealed catalog envelope.
//
// JSON: required fields always written, absent optionals never written (not even as null),
// null or missing optionals read as absent; ints must be whole numbers in the 64-bit range;
// a non-finite double cannot be written. Any failure anywhere fails the whole record with a
// json::JsonError naming the key path.
struct CatalogRecord {
  // A reference to one file in the synced file store.
  struct FileRef {
    std::string path;     // where the file lies in the synced file store
    std::string sha256;   // digest of the file's bytes
    std::int64_t size = 0;  // bytes
    std::string backend;  // name of the file store that holds the file
    // Encoding profile of a proxy file; a proxy with none or "hevc" counts as playable.
    std::optional<std::string> profile;
    std::optional<std::string> fingerprint;
    std::optional<std::string> generatorDeviceId;  // the device that produced the file
    friend bool operator==(const FileRef&, const FileRef&) = default;

    // No profile, "hevc" or "hevc-main10" (exactly).
    bool isPlayable() const;

    // "path", "sha256", "size" (an integer) and "backend" are required; the rest are left out
    // when absent and read as absent when missing or null. fromJson throws json::JsonError.
    nlohmann::json toJson() const;
    static FileRef fromJson(const nlohmann::json& json);
  };

  struct Scene {
    double start = 0;
    double end = 0;
    std::string title;
    std::string description;
    friend bool operator==(const Scene&, const Scene&) = default;
    nlohmann::json toJson() const;
    static Scene fromJson(const nlohmann::json& json);
  };

  struct Section {
    std::string sectionId;
    double start = 0;
    double end = 0;
    std::string title;
    std::string description;
    std::optional<std::string> embedding;  // packed as encodeEmbedding writes it
    friend bool operator==(const Section&, const Section&) = default;
    nlohmann::json toJson() const;
    static Section fromJson(const nlohmann::json& json);
  };

  struct ChatMessage {
    std::string conversationId;
    std::string messageId;
    std::string role;
    std::string content;
    double createdAt = 0;
    friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
    nlohmann::json toJson() const;
    static ChatMessage fromJson(const nlohmann::json& json);
  };

  CatalogRecord() = default;
  CatalogRecord(std::string id, std::int64_t schemaVersion, double createdAt, double updatedAt)
      : id(std::move(id)), schemaVersion(schemaVersion), createdAt(createdAt),
        updatedAt(updatedAt) {}

  std::string id;  // lower-case clip UUID as built here; kept as received
  std::int64_t schemaVersion = 1;
  std::optional<std::string> name;
  std::optional<std::string> category;
  std::optional<std::string> summary;
  std::optional<std::string> rawDescription;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::vector<Scene>> scenes;
  std::optional<std::string> folderPath;
  std::optional<std::string> folderExplanation;
  std::optional<double> duration;
  std::optional<std::string> resolution;
  std::optional<std::string> status;
  std::optional<double> latitude;
  std::optional<double> longitude;
  double createdAt = 0;  // seconds since 1970
  double updatedAt = 0;  // seconds since 1970
  std::optional<std::string> embedding;
  std::optional<std::string> cloudEmbedding;
  std::optional<std::vector<Section>> sections;
  std::optional<std::vector<ChatMessage>> chat;
  std::optional<FileRef> thumbnail;
  std::optional<FileRef> proxy;
  std::optional<std::vector<FileRef>> previews;
  std::optional<FileRef> hlsProxy;
  std::optional<std::map<std::string, AnyCodable>> passthrough;
  std::optional<std::string> origin;  // a ClipOrigin raw value, or text this build does not know
  std::optional<std::string> originDeviceId;
  std::optional<std::string> photoCloudId;

  friend bool operator==(const CatalogRecord&, const CatalogRecord&) = default;

  // Throws json::JsonError for a non-finite double (nothing is produced).
  nlohmann::json toJson() const;
  // Compact JSON text of toJson().
  std::string jsonText() const;
  static CatalogRecord fromJson(const nlohmann::json& json);
  // Throws json::JsonError(syntax) for text that is not JSON, then as fromJson.
  static CatalogRecord fromJsonText(std::string_view text);

  // Whether the original can be reached from the device `deviceId`: always for no origin, a
  // cloud-backed origin or an origin text this build does not know; for "files" and "local" only
  // on the device named by originDeviceId.
  bool isOriginReachable(std::string_view deviceId) const;
  static bool isOriginReachable(const std::optional<std::string>& origin,
                                const std::optional<std::string>& originDeviceId,
                                std::string_view deviceId);

  // Embedding texts: float32 values, little-endian, in standard base64. A text that is not
  // strict base64 or decodes to under 4 bytes reads as empty; trailing bytes after the last whole
  // group of four are ignored.
  static std::string encodeEmbedding(std::span<const float> values);
  static std::vector<float> decodeEmbedding(std::string_view text);
};

// One catalog change handed to the sync engine's push. No JSON form.
struct LocalChange {
  CatalogRecord record;
  std::int64_t updatedAtMillis = 0;
  bool deleted = false;
  friend bool operator==(const LocalChange&, const LocalChange&) = default;

  // The change of a deleted clip: id, schema 1, createdAt = updatedAt = the time in seconds.
  static LocalChange tombstone(std::string id, std::int64_t updatedAtMillis);
};

}  // namespace vantorel::sync_core
