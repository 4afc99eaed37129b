// The JSON form of the clip record and its parts; it binds the text stored in the catalog.
#include "catalogkit/data/video_asset.h"

#include <utility>

namespace vantorel::catalogkit {
namespace {

using json::JsonError;
using Value = json::Value;

auto dateReader(JsonDates form) {
  return form == JsonDates::iso8601 ? &json::readIso8601Date : &json::readReferenceDate;
}

Value dateValue(TimePoint t, JsonDates form) {
  return form == JsonDates::iso8601 ? json::iso8601Date(t) : json::referenceDate(t);
}

const auto readCategory = json::rawValue(
    [](const std::string& raw) { return categoryFromRaw(raw); });

// An array of exactly two numbers, width then height.
Size readSize(const Value& v) {
  if (!v.is_array()) json::detail::throwWrongType("an array of two numbers", v);
  if (v.size() != 2) {
    throw JsonError(JsonError::Code::invalidValue, "",
                    "expected two numbers, found " + std::to_string(v.size()));
  }
  double sides[2];
  for (std::size_t i = 0; i < 2; ++i) {
    try {
      sides[i] = json::Codec<double>::read(v[i]);
    } catch (const JsonError& e) {
      throw e.inIndex(i);
    }
  }
  return Size{sides[0], sides[1]};
}

}  // namespace

Value toJson(VideoAsset::Category category) { return std::string(toRaw(category)); }

VideoAsset::Category categoryFromJson(const Value& v) { return readCategory(v); }

// --- GeoCoordinate.

Value VideoAsset::GeoCoordinate::toJson() const {
  Value v = Value::object();
  json::put(v, "latitude", latitude);
  json::put(v, "longitude", longitude);
  return v;
}

VideoAsset::GeoCoordinate VideoAsset::GeoCoordinate::fromJson(const Value& v) {
  json::requireObject(v);
  return GeoCoordinate{json::required<double>(v, "latitude"),
                       json::required<double>(v, "longitude")};
}

// --- MediaMetadata.

Value VideoAsset::MediaMetadata::toJson(JsonDates dateForm) const {
  Value v = Value::object();
  json::put(v, "duration", duration);
  if (creationDate) json::put(v, "creationDate", dateValue(*creationDate, dateForm));
  json::put(v, "cameraModel", cameraModel);
  json::put(v, "location", location);
  json::put(v, "frameRate", frameRate);
  if (resolution) {
    json::put(v, "resolution", std::vector<double>{resolution->width, resolution->height});
  }
  json::put(v, "codec", codec);
  json::put(v, "rawMetadata", rawMetadata);
  return v;
}

VideoAsset::MediaMetadata VideoAsset::MediaMetadata::fromJson(const Value& v, JsonDates dateForm) {
  json::requireObject(v);
  MediaMetadata m;
  m.duration = json::optional<double>(v, "duration");
  m.creationDate = json::optional(v, "creationDate", dateReader(dateForm));
  m.cameraModel = json::optional<std::string>(v, "cameraModel");
  m.location = json::optional<GeoCoordinate>(v, "location");
  m.frameRate = json::optional<double>(v, "frameRate");
  m.resolution = json::optional(v, "resolution", readSize);
  m.codec = json::optional<std::string>(v, "codec");
  m.rawMetadata = json::required<std::map<std::string, std::string>>(v, "rawMetadata");
  return m;
}

// --- SceneSegment.

Value VideoAsset::AIInsights::SceneSegment::toJson() const {
  Value v = Value::object();
  json::put(v, "start", start);
  json::put(v, "end", end);
  json::put(v, "title", title);
  json::put(v, "description", description);
  json::put(v, "embedding", embedding);
  json::put(v, "cloudEmbedding", cloudEmbedding);
  return v;
}

VideoAsset::AIInsights::SceneSegment VideoAsset::AIInsights::SceneSegment::fromJson(
    const Value& v) {
  json::requireObject(v);
  SceneSegment s;
  s.start = json::required<double>(v, "start");
  s.end = json::required<double>(v, "end");
  s.title = json::required<std::string>(v, "title");
  s.description = json::required<std::string>(v, "description");
  s.embedding = json::optional<std::vector<float>>(v, "embedding");
  s.cloudEmbedding = json::optional<std::vector<float>>(v, "cloudEmbedding");
  return s;
}

// --- AIInsights.

Value VideoAsset::AIInsights::toJson() const {
  Value v = Value::object();
  json::put(v, "rawDescription", rawDescription);
  json::put(v, "summary", summary);
  json::put(v, "tags", tags);
  json::put(v, "embedding", embedding);
  json::put(v, "cloudEmbedding", cloudEmbedding);
  json::put(v, "previewImagePaths", previewImagePaths);
  json::put(v, "chunkFramePaths", chunkFramePaths);
  json::put(v, "suggestedFolderComponents", suggestedFolderComponents);
  json::put(v, "folderRationale", folderRationale);
  json::put(v, "scenes", scenes);
  json::put(v, "sceneParseFallback", sceneParseFallback);
  if (category) json::put(v, "category", catalogkit::toJson(*category));
  return v;
}

VideoAsset::AIInsights VideoAsset::AIInsights::fromJson(const Value& v) {
  json::requireObject(v);
  AIInsights a;
  a.rawDescription = json::optional<std::string>(v, "rawDescription");
  a.summary = json::required<std::string>(v, "summary");
  a.tags = json::required<std::vector<std::string>>(v, "tags");
  a.embedding = json::required<std::vector<float>>(v, "embedding");
  a.cloudEmbedding = json::required<std::vector<float>>(v, "cloudEmbedding");
  a.previewImagePaths = json::required<std::vector<std::string>>(v, "previewImagePaths");
  a.chunkFramePaths =
      json::required<std::map<std::string, std::vector<std::string>>>(v, "chunkFramePaths");
  a.suggestedFolderComponents =
      json::optional<std::vector<std::string>>(v, "suggestedFolderComponents");
  a.folderRationale = json::optional<std::string>(v, "folderRationale");
  a.scenes = json::required<std::vector<SceneSegment>>(v, "scenes");
  a.sceneParseFallback = json::optional<bool>(v, "sceneParseFallback");
  a.category = json::optional(v, "category", readCategory);
  return a;
}

// --- VideoAsset.

Value VideoAsset::toJson(JsonDates dateForm) const {
  Value v = Value::object();
  json::put(v, "id", id_);
  json::put(v, "url", url);
  json::put(v, "relativePath", relativePath);
  json::put(v, "catalogRelativePath", catalogRelativePath);
  json::put(v, "metadata", metadata.toJson(dateForm));
  json::put(v, "insights", insights.toJson());
  json::put(v, "category", catalogkit::toJson(category));
  json::put(v, "lastIndexed", dateValue(lastIndexed, dateForm));
  return v;
}

VideoAsset VideoAsset::fromJson(const Value& v, JsonDates dateForm) {
  json::requireObject(v);
  const Uuid id = json::required<Uuid>(v, "id");
  std::string url = json::required(v, "url", [](const Value& u) {
    std::string text = json::Codec<std::string>::read(u);
    if (text.empty()) throw JsonError(JsonError::Code::invalidValue, "", "the empty text is no URL");
    return text;
  });
  std::string relativePath = json::required<std::string>(v, "relativePath");
  auto catalogRelativePath = json::optional<std::string>(v, "catalogRelativePath");
  MediaMetadata metadata = json::required(
      v, "metadata", [dateForm](const Value& m) { return MediaMetadata::fromJson(m, dateForm); });
  AIInsights insights = json::required<AIInsights>(v, "insights");
  const Category category = json::required(v, "category", readCategory);
  const TimePoint lastIndexed = json::required(v, "lastIndexed", dateReader(dateForm));
  return VideoAsset(id, std::move(url), std::move(relativePath), std::move(catalogRelativePath),
                    std::move(metadata), std::move(insights), category, lastIndexed);
}

}  // namespace vantorel::catalogkit
