/*
 * Pins the JSON form of the cloud request records and the rules by which the response records
 * accept or refuse input. Requests are filled in, written with toJson and compared as parsed
 * values, so the layout of the expected text does not matter. Responses go the other way, through
 * Value::parse and fromJson, and a JsonError counts as refusal. The tests share no state and need
 * no server.
 */
#include "catalogkit/cloud/cloud_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace vantorel::catalogkit {
namespace {

using json::Value;

// Unset optionals leave their key out of the object, while empty lists, empty metadata and false
// flags are still written.
TEST(CloudRecordsWriting, Goldens) {
  CloudDescribeRequest describe{{CloudImageContent{"AAEC", "image/jpeg"}}, {}, std::nullopt, std::nullopt, false};
  EXPECT_EQ(describe.toJson(), Value::parse(R"({"frames":[{"data":"AAEC","media_type":"image/jpeg"}],
                                                "metadata":{},"skip_formatter":false})"));
  // Clearing the list must still give "frames":[], so an empty list is not treated like an unset
  // optional.
  describe.frames.clear();
  describe.metadata = {12.5, "1920x1080", 29.97, "ILCE-7M4"};
  describe.systemPrompt = "look";
  EXPECT_EQ(describe.toJson(),
            Value::parse(R"({"frames":[],"metadata":{"duration":12.5,"resolution":"1920x1080",
                             "frame_rate":29.97,"camera_model":"ILCE-7M4"},"system_prompt":"look",
                             "skip_formatter":false})"));

  // Only the name and the hint are set here, so the rest of the expected object shows what a
  // default task writes.
  CloudVideoTaskInput task;
  task.videoName = "clip_chunk1";
  task.timeHint = "0-30 s";
  EXPECT_EQ(CloudJobSubmitRequest{{task}}.toJson(),
            Value::parse(R"({"videos":[{"video_name":"clip_chunk1","frames":[],"metadata":{},
                             "skip_formatter":false,"include_folder_plan":false,"time_hint":"0-30 s"}]})"));
  // The extra parentheses keep the commas inside the braces from being read as separate macro
  // arguments.
  EXPECT_EQ((CloudSearchRequest{"q", {{{"role", "user"}, {"content", "hi"}}}, "ctx", std::nullopt}).toJson(),
            Value::parse(R"({"query":"q","history":[{"role":"user","content":"hi"}],"results_context":"ctx"})"));
  EXPECT_EQ((CloudResearchRequest{"why", std::nullopt}).toJson(), Value::parse(R"({"question":"why"})"));
}

// JSON has no notation for NaN or infinity, so toJson has to throw instead of returning a body.
TEST(CloudRecordsWriting, NonFiniteNumbersFailBeforeAnythingIsSent) {
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    CloudDescribeRequest d;
    d.metadata.duration = bad;
    try {
      (void)d.toJson();
      // Reached only if toJson returned; without this line a missing exception would let the test
      // pass.
      ADD_FAILURE() << "written";
    } catch (const json::JsonError& e) {
      // The path names the nested field, so a caller can tell which number was bad.
      EXPECT_EQ(e.path(), "metadata.duration");
    }
    CloudFormatRequest f{"raw", {}, std::nullopt};
    f.metadata.frameRate = bad;
    EXPECT_THROW((void)f.toJson(), json::JsonError);
  }
}

// Turns acceptance into a bool for the table below. Parsing and conversion share one try block, so
// false does not tell which of them refused; keep the text of every row well-formed. Exceptions
// other than JsonError pass through to the test.
template <typename T>
bool reads(const char* text) {
  try {
    (void)T::fromJson(Value::parse(text));
    return true;
  } catch (const json::JsonError&) {
    return false;
  }
}

// Separates keys that may be null or absent from those that must be present with the right type.
// Token counts must be whole numbers in range: 1.5 has a fraction, and 1e20 is beyond even a
// 64-bit integer, which ends near 1.8e19.
TEST(CloudRecordsReading, Table) {
  // A bare member without braces, so that it can be spliced into several objects.
  const char* usage = R"("usage":{"tokens_in":1,"tokens_out":2})";
  // Left without its closing brace so that a row can end the object or add more keys first.
  const std::string describe = std::string(R"({"summary":"s","tags":["a"],"scenes":[],)") + usage;
  const struct {
    const char* name;
    // Hides the response type behind one signature, which lets rows for different records share
    // the array.
    std::function<bool()> read;
    bool expected;
  } rows[] = {
      {"folder plan: null path, no explanation",
       [&] { return reads<CloudFolderPlanResponse>((std::string(R"({"folder_path":null,)") + usage + "}").c_str()); }, true},
      {"describe: all there", [&] { return reads<CloudDescribeResponse>((describe + "}").c_str()); }, true},
      {"describe: tags null", [&] {
         // Null is refused for tags here, although the task record further down accepts it.
         return reads<CloudDescribeResponse>((std::string(R"({"summary":"s","tags":null,"scenes":[],)") + usage + "}").c_str());
       }, false},
      {"describe: no usage", [] { return reads<CloudDescribeResponse>(R"({"summary":"s","tags":[],"scenes":[]})"); }, false},
      {"describe: extra keys", [&] { return reads<CloudDescribeResponse>((describe + R"(,"x":{"y":1}})").c_str()); }, true},
      {"task: tags null", [] {
         return reads<CloudTaskStatus>(R"({"id":"t","video_name":"v","status":"completed","tags":null,
                                          "tokens_in":1,"tokens_out":2,"category":"B-Roll"})");
       }, true},
      {"task: no tokens_out", [] {
         // A task carries its token counts directly, not inside a usage object, and leaving one
         // out is an error.
         return reads<CloudTaskStatus>(R"({"id":"t","video_name":"v","status":"completed","tokens_in":1})");
       }, false},
      {"usage: cost null", [] { return reads<CloudUsageInfo>(R"({"tokens_in":1,"tokens_out":2,"cost_usd":null})"); }, true},
      {"usage: tokens_in 1.5", [] { return reads<CloudUsageInfo>(R"({"tokens_in":1.5,"tokens_out":2})"); }, false},
      {"usage: tokens_in 1e20", [] { return reads<CloudUsageInfo>(R"({"tokens_in":1e20,"tokens_out":2})"); }, false},
      {"research: no citations", [] { return reads<CloudResearchResponse>(R"({"text":"t","tokens_in":1,"tokens_out":2})"); }, false},
      {"research: empty citations", [] {
         // An empty list is enough; the row above fails because the key itself is absent.
         return reads<CloudResearchResponse>(R"({"text":"t","citations":[],"tokens_in":1,"tokens_out":2})");
       }, true},
      {"job status: a task without tokens", [] {
         // One unreadable task makes the whole job status fail; it is not dropped from the list.
         return reads<CloudJobStatus>(R"({"job_id":"j","status":"running","total_tasks":1,"completed_tasks":0,
                                         "failed_tasks":0,"tasks":[{"id":"t","video_name":"v","status":"x"}]})");
       }, false},
      {"not an object", [] { return reads<CloudEmbedResponse>("[]"); }, false},
  };
  for (const auto& row : rows) EXPECT_EQ(row.read(), row.expected) << row.name;
}

TEST(CloudRecordsReading, ValuesComeThroughAsTyped) {
  const auto embed = CloudEmbedResponse::fromJson(
      Value::parse(R"({"embedding":[0, 1, 0.1],"usage":{"tokens_in":3,"tokens_out":0,"cost_usd":0.002}})"));
  // The comparison is exact: JSON integers 0 and 1 become floats, and 0.1 must land on the same
  // float as 0.1f.
  EXPECT_EQ(embed.embedding, (std::vector<float>{0.0f, 1.0f, 0.1f}));
  EXPECT_EQ(embed.usage.costUsd, 0.002);
  // 1e39 fits a double but exceeds the largest float, about 3.4e38, so it is refused rather than
  // narrowed to infinity.
  EXPECT_THROW(CloudEmbedResponse::fromJson(Value::parse(R"({"embedding":[1e39],"usage":{"tokens_in":3,"tokens_out":0}})")),
               json::JsonError);
  // A null path and a missing explanation must both read as unset.
  const auto plan = CloudFolderPlanResponse::fromJson(Value::parse(R"({"folder_path":null,"usage":{"tokens_in":1,"tokens_out":2}})"));
  EXPECT_FALSE(plan.folderPath);
  EXPECT_FALSE(plan.explanation);
  EXPECT_EQ(plan.usage.tokensOut, 2);
}

TEST(CloudRecordsEquality, ResearchCitationsCompareInOrder) {
  const CloudResearchCitation a{"A", "https://a.example"}, b{"B", "https://b.example"};
  EXPECT_EQ((CloudResearchResponse{"t", {a, b}, 1, 2}), (CloudResearchResponse{"t", {a, b}, 1, 2}));
  EXPECT_NE((CloudResearchResponse{"t", {a, b}, 1, 2}), (CloudResearchResponse{"t", {b, a}, 1, 2}));
  // Only the last token count differs, 2 against 3, so equality has to cover the counts as well as
  // the citations.
  EXPECT_NE((CloudResearchResponse{"t", {a}, 1, 2}), (CloudResearchResponse{"t", {a}, 1, 3}));
}

}  // namespace
}  // namespace vantorel::catalogkit
