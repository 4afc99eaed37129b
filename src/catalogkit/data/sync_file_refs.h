#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sync_core/catalog_record.h"

namespace vantorel::catalogkit {

// What the synced catalog stores for one clip besides the clip itself; kept as JSON text in the
// clip's row. Equality is field by field: an absent previews list differs from an empty one.
struct SyncFileRefs {
  using FileRef = sync_core::CatalogRecord::FileRef;

  std::optional<FileRef> thumbnail;
  std::optional<std::vector<FileRef>> previews;  // in order
  std::optional<FileRef> proxy;
  std::optional<FileRef> hlsProxy;
  friend bool operator==(const SyncFileRefs&, const SyncFileRefs&) = default;

  // No thumbnail, no previews (absent or empty), no proxy and no HLS proxy.
  bool isEmpty() const;

  // The compact JSON text, or none for an empty value (writers then keep the stored text, so an
  // empty value never clears stored references) or when writing fails.
  std::optional<std::string> jsonString() const;

  // Forgiving: the value the text holds, or the value with every field absent for anything that
  // is not such a value (not JSON, not an object, a wrong type, a reference lacking a key).
  static SyncFileRefs decode(std::string_view text);

  // The JSON object; fromJson is strict and throws json::JsonError.
  nlohmann::json toJson() const;
  static SyncFileRefs fromJson(const nlohmann::json& json);
};

}  // namespace vantorel::catalogkit
