/*
 * Runs MacPhotoLibraryService over a scripted photo library and checks which access states grant a
 * read, what one line each lookup failure logs and what a delivered video returns. A test sets the
 * fake's fields first and then calls the service. A lookup goes from the access check through the
 * cloud-to-local mapping and the asset fetch to the player item request, and the fake can stop it
 * at each of these steps. Log lines are collected in a vector, so a test can also assert that
 * nothing was written.
 */
#include "app/media/mac_photo_library_service.h"

#include <gtest/gtest.h>

namespace vantorel::app {
namespace {

using photos::AuthorizationStatus;
using photos::PhotoLibrary;

// A library holding one asset, with a scripted access state and prompt answer.
class FakePhotoLibrary final : public PhotoLibrary {
 public:
  AuthorizationStatus authorizationStatus() override { return status; }
  // The answer becomes the current status, so a lookup after the prompt sees the state the user
  // chose.
  AuthorizationStatus requestAuthorization() override {
    ++prompts;
    status = promptAnswer;
    return status;
  }
  // An unknown id is left out of the result, while CLOUD-ERR is present with an error and no local
  // identifier. The service has to cope with both shapes.
  std::map<std::string, Mapping> localIdentifierMappings(const std::vector<std::string>& ids) override {
    std::map<std::string, Mapping> out;
    for (const auto& id : ids) {
      if (const auto it = mappings.find(id); it != mappings.end()) out[id] = it->second;
    }
    return out;
  }
  // CLOUD-GONE maps to LOCAL-9/L0/001, which is not held here, so its mapping succeeds and its
  // fetch comes back empty.
  std::vector<std::string> fetchAssets(const std::string& local) override {
    if (local == "LOCAL-1/L0/001") return {"LOCAL-1/L0/001"};
    return {};
  }
  // Keeps the network flag for the test to inspect. The scripted info goes out only when no item
  // is delivered.
  PlayerItemAnswer requestPlayerItem(const std::string& asset, bool network) override {
    networkAllowed = network;
    if (asset == "LOCAL-1/L0/001" && deliver) return {photos::PlayerItem{"/library/originals/clip.mov"}, {}};
    return {std::nullopt, info};
  }

  AuthorizationStatus status = AuthorizationStatus::authorized;
  AuthorizationStatus promptAnswer = AuthorizationStatus::denied;
  int prompts = 0;
  std::map<std::string, Mapping> mappings{
      {"CLOUD-1", {"LOCAL-1/L0/001", std::nullopt}},
      {"CLOUD-GONE", {"LOCAL-9/L0/001", std::nullopt}},
      {"CLOUD-ERR", {std::nullopt, "PHPhotosErrorIdentifierNotFound"}},
  };
  bool deliver = true;
  bool networkAllowed = false;
  std::optional<std::map<std::string, std::string>> info;
};

// Members are built in declaration order, so the library and the line list exist before the
// service that uses them. The log callback holds this object's address, so a Bridge must stay
// where it was built.
struct Bridge {
  std::shared_ptr<FakePhotoLibrary> library = std::make_shared<FakePhotoLibrary>();
  std::vector<std::string> lines;
  MacPhotoLibraryService service{library, [this](const std::string& l) { lines.push_back(l); }};
};

// The empty log shows that refused access ends the lookup before the mapping, whose failure would
// have written a line.
TEST(MacPhotoLibraryService, ThisMachinesLibraryIsDeniedWithoutAPrompt) {
  std::vector<std::string> lines;
  MacPhotoLibraryService service(photos::systemPhotoLibrary(), [&](const std::string& l) { lines.push_back(l); });
  EXPECT_FALSE(service.ensureReadAuthorized());
  EXPECT_EQ(service.playerItem("CLOUD-1"), std::nullopt);
  EXPECT_TRUE(lines.empty());
}

TEST(MacPhotoLibraryService, AccessTable) {
  struct Row {
    AuthorizationStatus status;
    AuthorizationStatus promptAnswer;
    bool granted;
    int prompts;
  };
  // Where the status is already decided, the prompt answer is its opposite, so a needless prompt
  // would flip the result: denied with an authorized answer would come out as granted. Only the
  // notDetermined rows expect one prompt.
  for (const Row row : {Row{AuthorizationStatus::authorized, AuthorizationStatus::denied, true, 0},
                        Row{AuthorizationStatus::limited, AuthorizationStatus::denied, true, 0},
                        Row{AuthorizationStatus::denied, AuthorizationStatus::authorized, false, 0},
                        Row{AuthorizationStatus::restricted, AuthorizationStatus::authorized, false, 0},
                        Row{AuthorizationStatus::notDetermined, AuthorizationStatus::limited, true, 1},
                        Row{AuthorizationStatus::notDetermined, AuthorizationStatus::denied, false, 1}}) {
    Bridge b;
    b.library->status = row.status;
    b.library->promptAnswer = row.promptAnswer;
    EXPECT_EQ(b.service.ensureReadAuthorized(), row.granted) << static_cast<int>(row.status);
    EXPECT_EQ(b.library->prompts, row.prompts);
    if (!row.granted) {
      // CLOUD-1 resolves in this fake, so only the refused access can explain the missing item.
      EXPECT_EQ(b.service.playerItem("CLOUD-1"), std::nullopt);
      EXPECT_TRUE(b.lines.empty());
    }
  }
}

TEST(MacPhotoLibraryService, EachFailureWritesItsOneLine) {
  struct Row {
    const char* cloudId;
    bool deliver;
    std::optional<std::map<std::string, std::string>> info;
    std::string line;
  };
  // The first two rows expect the same wording for an id missing from the mapping and for one
  // mapped to an error. The last two differ only in whether the library supplied an info
  // dictionary.
  const std::vector<Row> rows{
      {"CLOUD-OTHER-LIBRARY", true, std::nullopt,
       "[MacPhotos] cloudId → local mapping failed (CLOUD-OTHER-LIBRARY) — not in this iCloud Photos library?"},
      {"CLOUD-ERR", true, std::nullopt,
       "[MacPhotos] cloudId → local mapping failed (CLOUD-ERR) — not in this iCloud Photos library?"},
      {"CLOUD-GONE", true, std::nullopt, "[MacPhotos] PHAsset fetch empty for LOCAL-9/L0/001"},
      {"CLOUD-1", false, std::nullopt, "[MacPhotos] requestPlayerItem nil info=nil"},
      {"CLOUD-1", false, std::map<std::string, std::string>{{"PHImageResultIsInCloudKey", "1"}},
       "[MacPhotos] requestPlayerItem nil info=[\"PHImageResultIsInCloudKey\": 1]"},
  };
  for (const auto& row : rows) {
    Bridge b;
    b.library->deliver = row.deliver;
    b.library->info = row.info;
    EXPECT_EQ(b.service.playerItem(row.cloudId), std::nullopt) << row.cloudId;
    EXPECT_EQ(b.lines, std::vector<std::string>{row.line});
  }

  Bridge b;
  const auto item = b.service.playerItem("CLOUD-1");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->file, "/library/originals/clip.mov");
  EXPECT_TRUE(b.library->networkAllowed) << "a video kept only in the cloud is downloaded";
  EXPECT_TRUE(b.lines.empty());
}

}  // namespace
}  // namespace vantorel::app
