// The one rule for described, failed and not yet described clips, in its C++ and SQL forms over
// the same stored rows: the two must agree on letter case, white space and every failure text.
#include <gtest/gtest.h>

#include "catalogkit/store/catalog_store.h"
#include "catalogkit/store/clip_fixtures.h"

namespace vantorel::catalogkit {
namespace {

using namespace testing;

TEST(DescriptionStateTest, TheClipAndTheRowFormsAgree) {
  using State = DescriptionState;
  const struct Case {
    const char* summary;
    std::optional<std::string> raw;
    bool scenes;
    bool chunkFrames;
    State expected;
  } cases[] = {
      {"Boats leave the harbour", std::nullopt, false, false, State::described},
      {"", std::string("Boats leave, raw"), false, false, State::described},
      {"", std::nullopt, true, false, State::described},
      {"Video file a.mov could not be described automatically.", std::nullopt, true, false, State::described},
      {"Video file a.mov could not be described automatically. Duration approximately 00:04.", std::nullopt, false,
       false, State::failed},
      {" \n\tCannot access video: permission denied", std::nullopt, false, false, State::failed},
      {"\xC2\xA0Unable to load video", std::nullopt, false, false, State::failed},  // a no-break space first
      {"cannot access video, said the sign", std::nullopt, false, false, State::described},  // letters exactly
      {"No video track found \xE2\x80\x94 file may be corrupted or in an unsupported format.", std::nullopt, false,
       false, State::failed},
      {"Blank or static video \xE2\x80\x94 no visual content detected.", std::string("  "), false, false,
       State::failed},
      {"Cloud processing failed", std::string("Vision pass produced no description"), false, false, State::failed},
      {"", std::string("Video codec not supported"), false, false, State::failed},
      {"  \n", std::nullopt, false, true, State::undescribed},
      {"", std::string(" "), false, false, State::undescribed},
  };
  TempFolder tmp;
  CatalogStore store(tmp.file("catalog.sqlite3"));
  const auto holds = [&](const Uuid& id, const std::string& condition) {
    SQLiteStatement select =
        store.database()->prepare("SELECT COUNT(*) FROM videos WHERE id = ? AND " + condition + ";");
    sqliteBindText(select.get(), 1, id.toString());
    return select.step() == SQLITE_ROW && sqlite3_column_int64(select.get(), 0) == 1;
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.summary);
    VideoAsset clip = makeClip("/f/" + std::to_string(n++) + ".mov", "x");
    clip.insights.summary = c.summary;
    clip.insights.rawDescription = c.raw;
    if (!c.scenes) clip.insights.scenes.clear();
    if (c.chunkFrames) clip.insights.chunkFramePaths = {{"0", {"a/0.jpg"}}};
    store.upsert(clip);
    const std::optional<VideoAsset> stored = store.asset(clip.id());
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(descriptionState(*stored), c.expected);
    EXPECT_EQ(holds(clip.id(), description_sql::described()), c.expected == State::described);
    EXPECT_EQ(holds(clip.id(), description_sql::failed()), c.expected == State::failed);
    EXPECT_EQ(isChunkFrameStub(*stored), c.expected == State::undescribed && c.chunkFrames);
    EXPECT_EQ(holds(clip.id(), description_sql::chunkFrameStub()), isChunkFrameStub(*stored));
    EXPECT_EQ(holds(clip.id(), description_sql::isFallbackDescription("summary")),
              isFallbackDescription(stored->insights.summary));
  }
}

}  // namespace
}  // namespace vantorel::catalogkit
