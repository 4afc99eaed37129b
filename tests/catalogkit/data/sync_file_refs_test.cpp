#include "catalogkit/data/sync_file_refs.h"

#include <gtest/gtest.h>

namespace vantorel::catalogkit {
namespace {

using FileRef = SyncFileRefs::FileRef;
using Json = nlohmann::json;

FileRef ref(const std::string& path) {
  return FileRef{path, "e3b0c442", 42, "icloud", std::nullopt, std::nullopt, std::nullopt};
}

TEST(SyncFileRefs, EmptinessAndJsonText) {
  const SyncFileRefs none;
  SyncFileRefs emptyPreviews;
  emptyPreviews.previews = std::vector<FileRef>{};
  EXPECT_TRUE(none.isEmpty());
  EXPECT_TRUE(emptyPreviews.isEmpty());
  EXPECT_EQ(none.jsonString(), std::nullopt);
  EXPECT_EQ(emptyPreviews.jsonString(), std::nullopt);
  EXPECT_NE(none, emptyPreviews);  // absent and empty previews are not equal

  SyncFileRefs thumbOnly;
  thumbOnly.thumbnail = ref("thumbs/a.jpg");
  thumbOnly.previews = std::vector<FileRef>{};
  EXPECT_FALSE(thumbOnly.isEmpty());
  const auto text = thumbOnly.jsonString();
  ASSERT_TRUE(text);
  const Json written = Json::parse(*text);
  EXPECT_EQ(written["previews"], Json::array());
  EXPECT_FALSE(written.contains("proxy"));
  EXPECT_FALSE(written.contains("hlsProxy"));
  EXPECT_EQ(text->find('\n'), std::string::npos);  // compact
  const SyncFileRefs back = SyncFileRefs::decode(*text);
  EXPECT_EQ(back, thumbOnly);
  ASSERT_TRUE(back.previews);
  EXPECT_TRUE(back.previews->empty());  // empty, not absent
}

TEST(SyncFileRefs, RoundTripOfEveryField) {
  SyncFileRefs refs;
  refs.thumbnail = ref("t.jpg");
  refs.previews = std::vector<FileRef>{ref("p/1.jpg"), ref("p/2.jpg"), ref("p/3.jpg")};
  refs.proxy = FileRef{"px/a.mov", "abcd", 99999999999, "icloud", "hevc", "fp", "dev-1"};
  refs.hlsProxy = FileRef{"hls/a", "ef01", 7, "hls", std::nullopt, std::nullopt, "dev-2"};
  const auto text = refs.jsonString();
  ASSERT_TRUE(text);
  EXPECT_EQ(SyncFileRefs::decode(*text), refs);
  // Order of previews matters for equality.
  SyncFileRefs reordered = refs;
  std::swap((*reordered.previews)[0], (*reordered.previews)[2]);
  EXPECT_NE(reordered, refs);
}

TEST(SyncFileRefs, ForgivingDecodeGivesTheEmptyValue) {
  const char* rows[] = {
      "",
      "null",
      "[]",
      "[{\"thumbnail\":{}}]",
      "not json",
      "{\"proxy\":{\"path\":\"p\",\"size\":1,\"backend\":\"b\"}}",  // no sha256
      "{\"previews\":{}}",
      "{\"previews\":[{\"path\":\"p\",\"sha256\":\"s\",\"size\":\"1\",\"backend\":\"b\"}]}",
      "{}",
      "{\"thumbnail\":null,\"previews\":null}",
      "{\"thumbnail\":",
      "\"{}\"",
      "{} trailing",
  };
  for (const char* row : rows) {
    const SyncFileRefs decoded = SyncFileRefs::decode(row);
    EXPECT_EQ(decoded, SyncFileRefs{}) << row;
    EXPECT_FALSE(decoded.previews.has_value()) << row;
  }
}

TEST(SyncFileRefs, DecodeKeepsKnownKeysAndIgnoresOthers) {
  const SyncFileRefs decoded = SyncFileRefs::decode(
      R"({"hlsProxy":{"path":"hls/x","sha256":"aa","size":3,"backend":"hls"},"future":{"x":1}})");
  SyncFileRefs expected;
  expected.hlsProxy = FileRef{"hls/x", "aa", 3, "hls", std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(decoded, expected);
}

}  // namespace
}  // namespace vantorel::catalogkit
