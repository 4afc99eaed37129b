#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vantorel::sync_core {

// The synced form of one catalog clip.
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

    // "path", "sha256", "size" (an integer) and "backend" are required; the rest are left out
    // when absent and read as absent when missing or null. fromJson throws json::JsonError.
    nlohmann::json toJson() const;
    static FileRef fromJson(const nlohmann::json& json);
  };
};

}  // namespace vantorel::sync_core
