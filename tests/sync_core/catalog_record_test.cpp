#include "sync_core/catalog_record.h"

#include <gtest/gtest.h>

#include "platform/foundation/json.h"

namespace vantorel::sync_core {
namespace {

using FileRef = CatalogRecord::FileRef;
using Json = nlohmann::json;

TEST(CatalogRecordFileRef, JsonRoundTripAndAbsentOptionals) {
  const FileRef full{"CatalogFiles/proxies/ab.mov", "9f86d081884c7d65", 1234567890123, "icloud",
                     "hevc", "fp-1", "device-7"};
  EXPECT_EQ(FileRef::fromJson(full.toJson()), full);
  EXPECT_EQ(full.toJson()["size"], Json(1234567890123));

  const FileRef bare{"t.jpg", "00", 0, "icloud", std::nullopt, std::nullopt, std::nullopt};
  const Json written = bare.toJson();
  EXPECT_EQ(written, Json::parse(R"({"path":"t.jpg","sha256":"00","size":0,"backend":"icloud"})"));
  EXPECT_EQ(FileRef::fromJson(written), bare);

  const Json withNulls = Json::parse(
      R"({"path":"t.jpg","sha256":"00","size":0,"backend":"icloud","profile":null,
          "fingerprint":null,"generatorDeviceId":null,"extra":[1]})");
  EXPECT_EQ(FileRef::fromJson(withNulls), bare);
}

TEST(CatalogRecordFileRef, StrictReaderRejects) {
  const char* rows[] = {
      R"({"sha256":"00","size":0,"backend":"b"})",
      R"({"path":"p","size":0,"backend":"b"})",
      R"({"path":"p","sha256":"00","backend":"b"})",
      R"({"path":"p","sha256":"00","size":0})",
      R"({"path":"p","sha256":"00","size":"12","backend":"b"})",
      R"({"path":"p","sha256":"00","size":1.5,"backend":"b"})",
      R"({"path":"p","sha256":"00","size":1e30,"backend":"b"})",
      R"({"path":"p","sha256":"00","size":null,"backend":"b"})",
      R"({"path":1,"sha256":"00","size":0,"backend":"b"})",
      R"({"path":"p","sha256":"00","size":0,"backend":"b","profile":5})",
      R"([])",
  };
  for (const char* row : rows) {
    EXPECT_THROW(FileRef::fromJson(Json::parse(row)), json::JsonError) << row;
  }
}

TEST(CatalogRecordFileRef, EqualityComparesAllSevenFields) {
  const FileRef a{"p", "s", 1, "b", "hevc", "f", "d"};
  FileRef b = a;
  EXPECT_EQ(a, b);
  b.generatorDeviceId.reset();
  EXPECT_NE(a, b);
  b = a;
  b.size = 2;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace vantorel::sync_core
