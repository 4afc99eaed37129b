/*
 * Runs the cloud insight, embedding and folder-plan services against a loopback HTTP server, with
 * a scripted frame sampler and a recording logger around them. A test queues answers with reply(),
 * calls one service, then checks the returned value, the requests the server kept and the logged
 * warnings. Answers must be queued before the call that uses them, in the order the requests go
 * out. The services of one test share the client, sampler, logger and server, so requests and log
 * lines add up over its calls. The insight tests also check that the temporary frame folder is
 * gone after success and after failure.
 */
#include "catalogkit/cloud/cloud_clip_services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "../describe/fake_media.h"
#include "loopback_server.h"
#include "platform/foundation/base64.h"

namespace vantorel::catalogkit {
namespace {

namespace fs = std::filesystem;
using net::testing::LoopbackServer;
using testing::RecordingLogger;
using ::testing::HasSubstr;
using ::testing::Not;

// The token has a text that is easy to search for, so that the embedding test can check that no
// warning contains it.
struct FixedToken final : AccessTokenProvider {
  std::string accessToken(std::stop_token) override { return "tok-secret-1"; }
};

// Writes `count` frames "<i>.jpg" holding "frame-<i>" and lists them, the missing ones too.
struct ScriptedSampler final : FrameSampling {
  // Records what it was asked for before it can fail, so a test can inspect the call even when the
  // sampler throws.
  std::vector<fs::path> sampleFrames(const fs::path&, std::string_view, int count, const fs::path& folder,
                                     double maxDimension, std::stop_token) const override {
    seenCount = count;
    seenDimension = maxDimension;
    seenFolder = folder;
    struct stat st {};
    // Keeps the nine permission bits. The mode has to be read here, while the folder exists,
    // because the service removes it before it returns; -1 means there was no folder to look at.
    seenMode = ::stat(folder.c_str(), &st) == 0 ? (st.st_mode & 0777) : -1;
    if (fail) throw std::runtime_error("sampler down");
    std::vector<fs::path> out;
    // The files come first and the missing ones last: with written 5 and missing 3, eight paths
    // are returned and 0.jpg to 4.jpg exist.
    for (int i = 0; i < written + missing; ++i) {
      const fs::path p = folder / (std::to_string(i) + ".jpg");
      // The stream is a temporary, so the file is closed and complete before its path is handed
      // back.
      if (i < written) std::ofstream(p, std::ios::binary) << "frame-" << i;
      out.push_back(p);
    }
    return out;
  }
  int written = 8;
  int missing = 0;
  bool fail = false;
  // The recording fields are mutable because sampleFrames is const in the interface.
  mutable int seenCount = 0;
  mutable double seenDimension = 0;
  mutable fs::path seenFolder;
  mutable int seenMode = 0;
};

class CloudClipServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep test programs that run at the same time out of each other's
    // folders. SetUp still clears the folder first, in case an earlier run with the same id left
    // one.
    root = fs::temp_directory_path() / ("cloud-services-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }
  void reply(int status, const std::string& body) { server.enqueue(LoopbackServer::response(status, {}, body)); }
  bool rootIsEmpty() const { return fs::is_empty(root); }
  // The root is handed over as the parent for work folders, which is why rootIsEmpty() can tell
  // whether a call cleaned up.
  CloudInsightService insightService() {
    return CloudInsightService(client, sampler, CatalogConfiguration{}, logger, root);
  }
  // The codec is set so that a test can show it is left out of the request.
  static VideoAsset::MediaMetadata hdClip() {
    VideoAsset::MediaMetadata m;
    m.duration = 12.5;
    m.resolution = Size{1920, 1080};
    m.frameRate = 25;
    m.cameraModel = "Cam X";
    m.codec = "h264";
    return m;
  }

  // Has to stay above the client: members are initialised in the order they are declared, and the
  // client's initialiser reads the server's URL.
  LoopbackServer server;
  std::shared_ptr<APIClient> client = std::make_shared<APIClient>(server.url(), std::make_shared<FixedToken>());
  std::shared_ptr<ScriptedSampler> sampler = std::make_shared<ScriptedSampler>();
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  fs::path root;
};

// The category is in odd case on purpose: matching it to bRoll must ignore case.
const char* kDescribeAnswer = R"({"summary":"Surf at dusk","tags":["surf","beach"],
  "scenes":[{"start":0,"end":4.5,"title":"Paddle","description":"out"}],
  "raw_description":"raw words","usage":{"tokens_in":1,"tokens_out":2},"category":"b-ROLL"})";

TEST_F(CloudClipServicesTest, SendsReadableFramesAndMapsTheAnswer) {
  sampler->written = 5;
  sampler->missing = 3;
  reply(200, kDescribeAnswer);
  const auto insights = insightService().generateInsights("/clips/beach.mov", hdClip());

  EXPECT_EQ(sampler->seenCount, 8);
  EXPECT_EQ(sampler->seenDimension, 512);
  EXPECT_EQ(sampler->seenMode, 0700);
  // The folder lies directly under the root that was passed in, so the empty root checked below
  // covers it.
  EXPECT_EQ(sampler->seenFolder.parent_path(), root);
  EXPECT_THAT(sampler->seenFolder.filename().string(), ::testing::StartsWith("cloud-frames-"));
  // The prefix has 13 characters and 36 more follow, 49 in all. The test pins the length of the
  // suffix, not its form.
  EXPECT_EQ(sampler->seenFolder.filename().string().size(), std::string("cloud-frames-").size() + 36);
  EXPECT_TRUE(rootIsEmpty());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/v1/describe");
  const auto body = json::parse(requests[0].body);
  // Eight paths came back and five could be read: the missing files are dropped without failing
  // the call.
  ASSERT_EQ(body["frames"].size(), 5u);
  // Index 3 still holds "frame-3", so the frames go out in the sampler's order.
  EXPECT_EQ(body["frames"][3]["data"], base64Encode(std::string("frame-3")));
  EXPECT_EQ(body["frames"][3]["media_type"], "image/jpeg");
  EXPECT_EQ(body["metadata"]["resolution"], "1920x1080");
  EXPECT_EQ(body["metadata"]["camera_model"], "Cam X");
  EXPECT_EQ(body["skip_formatter"], false);
  EXPECT_FALSE(body.contains("system_prompt"));
  EXPECT_FALSE(body.contains("formatter_prompt"));
  // Searches the raw text and not one key, so the codec may not turn up anywhere in the request.
  EXPECT_THAT(requests[0].body, Not(HasSubstr("h264")));

  EXPECT_EQ(insights.summary, "Surf at dusk");
  EXPECT_EQ(insights.rawDescription, "raw words");
  EXPECT_EQ(insights.tags, (std::vector<std::string>{"surf", "beach"}));
  ASSERT_EQ(insights.scenes.size(), 1u);
  EXPECT_EQ(insights.scenes[0], (VideoAsset::AIInsights::SceneSegment{0, 4.5, "Paddle", "out", {}, {}}));
  EXPECT_EQ(insights.category, VideoAsset::Category::bRoll);
  EXPECT_FALSE(insights.sceneParseFallback.has_value());
  // The frames are gone once this returns: no paths to files that do not exist.
  EXPECT_TRUE(insights.previewImagePaths.empty());
  EXPECT_TRUE(insights.embedding.empty());
  EXPECT_TRUE(insights.chunkFramePaths.empty());
}

TEST_F(CloudClipServicesTest, CategoryTextsAndMissingResolution) {
  const struct {
    const char* category;  // nullptr: no key
    std::optional<VideoAsset::Category> expected;
  } cases[] = {{"B-Roll", VideoAsset::Category::bRoll},
               {"interview", VideoAsset::Category::interview},
               {"something else", std::nullopt},
               {nullptr, std::nullopt}};
  for (const auto& c : cases) {
    // The closing brace is left off so that a category can still be appended; the brace is added
    // when the answer is queued.
    std::string answer = R"({"summary":"s","tags":[],"scenes":[],"usage":{"tokens_in":0,"tokens_out":0})";
    if (c.category) answer += std::string(R"(,"category":")") + c.category + "\"";
    reply(200, answer + "}");
    const auto insights = insightService().generateInsights("/c/a.mp4", VideoAsset::MediaMetadata{});
    EXPECT_EQ(insights.category, c.expected) << (c.category ? c.category : "none");
    EXPECT_TRUE(insights.scenes.empty());
  }
  // The metadata was empty, so the keys must be absent, not present with null or zero.
  const auto body = json::parse(server.requests().back().body);
  EXPECT_FALSE(body["metadata"].contains("resolution"));
  EXPECT_FALSE(body["metadata"].contains("duration"));
}

// No answer is queued, because the service has to return before it sends anything when none of the
// listed files can be read.
TEST_F(CloudClipServicesTest, NoReadableFrameAsksNothing) {
  sampler->written = 0;
  sampler->missing = 8;
  const auto insights = insightService().generateInsights("/clips/dark.mov", hdClip());
  EXPECT_EQ(insights, VideoAsset::AIInsights::empty());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(logger->texts(Logger::Level::warning),
            std::vector<std::string>{"No frames extracted for dark.mov, returning empty insights"});
  EXPECT_TRUE(rootIsEmpty());
}

TEST_F(CloudClipServicesTest, FailuresRemoveTheWorkFolder) {
  // The sampler fails when the work folder already exists, so this covers cleaning up on an
  // exception before any request. The 500 below covers the same after the frames were sent.
  sampler->fail = true;
  EXPECT_THROW(insightService().generateInsights("/c/a.mov", hdClip()), std::runtime_error);
  EXPECT_TRUE(rootIsEmpty());

  sampler->fail = false;
  reply(500, R"({"error":"boom"})");
  try {
    insightService().generateInsights("/c/a.mov", hdClip());
    ADD_FAILURE() << "no error";
  } catch (const CloudError& e) {
    EXPECT_TRUE(std::holds_alternative<CloudError::ServerError>(e.value()));
  }
  EXPECT_TRUE(rootIsEmpty());
}

TEST_F(CloudClipServicesTest, EmbeddingFailureIsAnEmptyVectorAndAWarning) {
  // The answers serve embed, embedDocument and embedQuery in this order. The third has status 200
  // but no "embedding" key, and must be handled like the server error before it.
  reply(200, R"({"embedding":[0.25,-1],"usage":{"tokens_in":1,"tokens_out":0}})");
  reply(500, R"({"error":"down"})");
  reply(200, R"({"vector":[1]})");
  CloudEmbeddingService service(client, CatalogConfiguration{}, logger);
  // Both numbers have an exact float form, so comparing for equality is sound. The empty text is
  // still sent, as the first request shows.
  EXPECT_EQ(service.embed(""), (std::vector<float>{0.25f, -1.0f}));
  EXPECT_TRUE(service.embedDocument("private words", {}).empty());
  EXPECT_TRUE(service.embedQuery("more words").empty());
  EXPECT_TRUE(service.isCloudEmbedding());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].body, R"({"text":""})");
  const auto warnings = logger->texts(Logger::Level::warning);
  ASSERT_EQ(warnings.size(), 2u);
  for (const auto& w : warnings) {
    EXPECT_THAT(w, HasSubstr("Cloud embedding failed"));
    // Both failing texts contain "words", so one search shows that neither the document nor the
    // query reaches the log.
    EXPECT_THAT(w, Not(HasSubstr("words")));
    EXPECT_THAT(w, Not(HasSubstr("tok-secret")));
  }
}

TEST_F(CloudClipServicesTest, FolderPlans) {
  // Empty parts between slashes are dropped, so "/" gives a plan without components, while an
  // empty or absent path gives no plan. A "." or ".." part rejects the whole path instead of being
  // removed from it.
  const struct {
    const char* answer;
    std::optional<FolderPlan> expected;
  } cases[] = {
      {R"({"folder_path":"Travel/Beach/","explanation":"sea"})", FolderPlan{{"Travel", "Beach"}, "sea"}},
      {R"({"folder_path":"Travel//Beach"})", FolderPlan{{"Travel", "Beach"}, std::nullopt}},
      {R"({"folder_path":"/"})", FolderPlan{{}, std::nullopt}},
      {R"({"folder_path":""})", std::nullopt},
      {R"({"explanation":"no idea"})", std::nullopt},
      {R"({"folder_path":"Travel/../../etc"})", std::nullopt},
      {R"({"folder_path":"./Beach"})", std::nullopt},
  };
  CloudFolderPlanner planner(client, CatalogConfiguration{}, logger);
  for (const auto& c : cases) {
    std::string answer = c.answer;
    // Puts the usage object in front of the closing brace, so the table need not repeat it in each
    // answer.
    answer.insert(answer.size() - 1, R"(,"usage":{"tokens_in":0,"tokens_out":0})");
    reply(200, answer);
    // A summary of one blank is still sent; the empty one further down is not.
    EXPECT_EQ(planner.plan(" ", hdClip(), "beach.mov", {}), c.expected) << c.answer;
  }
  const auto body = json::parse(server.requests().front().body);
  EXPECT_EQ(body["summary"], " ");
  EXPECT_EQ(body["video_name"], "beach.mov");
  EXPECT_EQ(body["metadata"]["resolution"], "1920x1080");
  EXPECT_FALSE(body.contains("system_prompt"));
  EXPECT_FALSE(body.contains("user_prompt_template"));

  // The server keeps the requests of the whole test, so an unchanged count is what shows that the
  // empty summary asked nothing.
  const auto before = server.requests().size();
  EXPECT_EQ(planner.plan("", hdClip(), "beach.mov", {}), std::nullopt);
  EXPECT_EQ(server.requests().size(), before);

  // Unlike the embedding service, which turns a failure into an empty vector, the planner lets the
  // error through.
  reply(429, R"({"error":"slow down"})");
  EXPECT_THROW(planner.plan("s", hdClip(), "beach.mov", {}), CloudError);
}

}  // namespace
}  // namespace vantorel::catalogkit
