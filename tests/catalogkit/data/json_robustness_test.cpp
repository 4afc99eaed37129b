// Malformed and foreign JSON never crashes a reader and never yields a half-filled record: the
// strict readers throw json::JsonError, the forgiving one answers the empty value.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "catalogkit/data/sync_file_refs.h"
#include "catalogkit/data/video_asset.h"
#include "platform/foundation/json.h"

namespace vantorel::catalogkit {
namespace {

const char* kAsset = R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","url":"file:///a/b.mov",
"relativePath":"b.mov","catalogRelativePath":"B-Roll/Beach","metadata":{"rawMetadata":{"k":"v"},
"duration":3.5,"creationDate":"2024-05-01T12:00:00Z","location":{"latitude":1,"longitude":2},
"resolution":[1920,1080],"codec":"avc1"},"insights":{"summary":"s","tags":["t"],"embedding":[0.5],
"cloudEmbedding":[],"previewImagePaths":["p"],"chunkFramePaths":{"0":["c"]},"scenes":[{"start":0,
"end":1,"title":"t","description":"d","embedding":[1]}],"category":"B-Roll"},"category":"B-Roll",
"lastIndexed":"2024-05-01T12:00:00Z"})";

const char* kRefs = R"({"thumbnail":{"path":"t","sha256":"s","size":1,"backend":"b"},
"previews":[{"path":"p","sha256":"s","size":2,"backend":"b","profile":"hevc"}],
"proxy":{"path":"x","sha256":"s","size":3,"backend":"b","generatorDeviceId":"d"}})";

// Byte-level mutations of a valid text: each either reads whole or fails cleanly.
TEST(JsonRobustness, MutatedTextsFailCleanly) {
  const unsigned seed = 20241215;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  const std::string alphabet = "{}[]\":,0123456789.-+eEtrufalsn \\/x\x80\xff";
  for (const std::string& base : {std::string(kAsset), std::string(kRefs)}) {
    ASSERT_TRUE(json::tryParse(base));
    for (int round = 0; round < 3000; ++round) {
      std::string text = base;
      const int edits = 1 + static_cast<int>(rng() % 3);
      for (int e = 0; e < edits; ++e) {
        const std::size_t at = rng() % text.size();
        switch (rng() % 3) {
          case 0: text[at] = alphabet[rng() % alphabet.size()]; break;
          case 1: text.erase(at, 1 + rng() % 8); break;
          default: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
        }
        if (text.empty()) text = "{";
      }
      // The forgiving reader never throws.
      const SyncFileRefs refs = SyncFileRefs::decode(text);
      (void)refs;
      auto parsed = json::tryParse(text);
      if (!parsed) continue;
      try {
        const VideoAsset asset = VideoAsset::fromJson(*parsed);
        // A record that reads, reads whole: what it writes reads back the same.
        EXPECT_EQ(VideoAsset::fromJson(asset.toJson()).toJson(), asset.toJson());
      } catch (const json::JsonError&) {
      }
    }
  }
}

TEST(JsonRobustness, DeepNestingAndHugeNumbers) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(SyncFileRefs::decode(deep), SyncFileRefs{});
  const std::string deepObject = "{\"thumbnail\":" + deep + "}";
  EXPECT_EQ(SyncFileRefs::decode(deepObject), SyncFileRefs{});
  EXPECT_EQ(SyncFileRefs::decode(R"({"proxy":{"path":"p","sha256":"s","size":1e400,"backend":"b"}})"),
            SyncFileRefs{});
  EXPECT_EQ(SyncFileRefs::decode(
                R"({"proxy":{"path":"p","sha256":"s","size":99999999999999999999,"backend":"b"}})"),
            SyncFileRefs{});
}

}  // namespace
}  // namespace vantorel::catalogkit
