#include "catalogkit/data/sync_file_refs.h"

#include <exception>

#include "platform/foundation/json.h"

namespace vantorel::catalogkit {

bool SyncFileRefs::isEmpty() const {
  return !thumbnail && (!previews || previews->empty()) && !proxy && !hlsProxy;
}

nlohmann::json SyncFileRefs::toJson() const {
  json::Value v = json::Value::object();
  json::put(v, "thumbnail", thumbnail);
  json::put(v, "previews", previews);  // a present empty list is written as []
  json::put(v, "proxy", proxy);
  json::put(v, "hlsProxy", hlsProxy);
  return v;
}

SyncFileRefs SyncFileRefs::fromJson(const nlohmann::json& v) {
  json::requireObject(v);
  SyncFileRefs refs;
  refs.thumbnail = json::optional<FileRef>(v, "thumbnail");
  refs.previews = json::optional<std::vector<FileRef>>(v, "previews");
  refs.proxy = json::optional<FileRef>(v, "proxy");
  refs.hlsProxy = json::optional<FileRef>(v, "hlsProxy");
  return refs;
}

std::optional<std::string> SyncFileRefs::jsonString() const {
  if (isEmpty()) return std::nullopt;
  try {
    return json::dump(toJson());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

SyncFileRefs SyncFileRefs::decode(std::string_view text) {
  auto parsed = json::tryParse(text);
  if (!parsed) return {};
  try {
    return fromJson(*parsed);
  } catch (const json::JsonError&) {
    return {};
  }
}

}  // namespace vantorel::catalogkit
