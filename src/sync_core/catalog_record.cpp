#include "sync_core/catalog_record.h"

#include "platform/foundation/json.h"

namespace vantorel::sync_core {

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

}  // namespace vantorel::sync_core
