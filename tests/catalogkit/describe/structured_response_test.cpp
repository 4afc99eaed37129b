/*
 * Checks the steps that turn a language model's reply into scene data: cutting the JSON out of the
 * text, closing a truncated reply, decoding it, reading segment times and tidying the scenes. A
 * last test covers the schema that describes such a reply. Most tests run a table of inputs and
 * expected outputs through one function, and the decoding test chains stripping or repair before
 * the decoder. They share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "catalogkit/describe/structured_response.h"

namespace vantorel::catalogkit {
namespace {

using Keys = LLMStructuredResponse::Keys;
using Scene = VideoAsset::AIInsights::SceneSegment;

// With braces in order, the text from the first { to the last } is kept, even if words stand
// between the object and a stray later brace. Without such a pair only the backticks go, so the
// word json stays. Backticks inside a string value are lost as well.
TEST(StructuredResponseTest, FenceStripping) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"```json\n{\"description\": \"A\"}\n```", "{\"description\": \"A\"}"},
      {"  Sure! {\"a\": {\"b\": 1}} trailing words } end", "{\"a\": {\"b\": 1}} trailing words }"},
      {"```json\nno braces here\n```", "json\nno braces here\n"},
      {"} backwards {", "} backwards {"},
      {"{\"t\": \"```\"}", "{\"t\": \"\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(stripJSONFences(c.in), c.out) << c.in;
}

// An open string is closed first, then open brackets in reverse order: after [{"title": "x" comes
// }]}. Escaped quotes do not end a string, and braces inside one do not count. In the mismatched
// case the } stays in the text while [ and { both remain open, so ]} is appended.
TEST(StructuredResponseTest, RepairClosesWhatIsOpenAndNothingElse) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"{\"description\": \"A beach at du", "{\"description\": \"A beach at du\"}"},
      {"{\"segments\": [{\"title\": \"x\"", "{\"segments\": [{\"title\": \"x\"}]}"},
      {"{\"a\": \"quote \\\" inside", "{\"a\": \"quote \\\" inside\"}"},
      {"{\"a\": \"brace { in text\"", "{\"a\": \"brace { in text\"}"},
      {"{\"a\": [1, 2}", "{\"a\": [1, 2}]}"},  // a mismatched closer is ignored
      {"\n```json\n{\"a\": 1}\n```", "{\"a\": 1}"},
      {"{\"a\": 1,", "{\"a\": 1,}"},  // a trailing comma stays
  };
  for (const auto& c : cases) EXPECT_EQ(repairJSON(c.in), c.out) << c.in;
  // Repair does not promise valid JSON: the kept comma gives {"a": 1,}, which the decoder rejects,
  // so callers must still handle a failed decode.
  EXPECT_FALSE(decodeStructuredResponse(repairJSON("{\"a\": 1,"), Keys::convertSnakeCase));
}

TEST(StructuredResponseTest, Decoding) {
  const auto fenced = decodeStructuredResponse(stripJSONFences("```json\n{\"description\": \"A\"}\n```"), Keys::convertSnakeCase);
  ASSERT_TRUE(fenced);
  EXPECT_EQ(fenced->description, "A");
  // A missing key leaves the optional empty, which differs from a list with no entries.
  EXPECT_FALSE(fenced->segments);

  const std::string truncated = "{\"description\": \"A beach at du";
  EXPECT_FALSE(decodeStructuredResponse(truncated, Keys::convertSnakeCase));
  const auto repaired = decodeStructuredResponse(repairJSON(truncated), Keys::convertSnakeCase);
  ASSERT_TRUE(repaired);
  EXPECT_EQ(repaired->description, "A beach at du");

  // A wrong JSON type anywhere fails the whole decode, also after repair.
  for (const char* wrong : {R"({"segments": [{"start": 12}]})", R"({"description": 5})", R"({"segments": {"a": 1}})",
                            R"({"segments": [{"startSeconds": "3"}]})", R"({"segments": [null]})", R"(["description"])",
                            R"({"category": true})"}) {
    EXPECT_FALSE(decodeStructuredResponse(wrong, Keys::convertSnakeCase)) << wrong;
    // These inputs are complete JSON with wrong types, so closing brackets cannot rescue them.
    EXPECT_FALSE(decodeStructuredResponse(repairJSON(wrong), Keys::convertSnakeCase)) << wrong;
  }

  // Unknown keys and an explicit null are tolerated, unlike a wrong type, and the integer 3 is
  // read as the double 3.0.
  const std::string snake =
      R"({"description": "d", "extra": [1], "category": null, "segments": [{"start_seconds": 3, "end_seconds": 4.5, "title": "t"}]})";
  const auto converted = decodeStructuredResponse(snake, Keys::convertSnakeCase);
  ASSERT_TRUE(converted && converted->segments && converted->segments->size() == 1);
  EXPECT_EQ((*converted->segments)[0].startSeconds, 3.0);
  EXPECT_EQ((*converted->segments)[0].endSeconds, 4.5);
  EXPECT_FALSE(converted->category);
  const auto exact = decodeStructuredResponse(snake, Keys::exact);
  ASSERT_TRUE(exact && exact->segments);
  // With exact keys start_seconds is just another unknown key: the segment still decodes, but its
  // startSeconds stays empty.
  EXPECT_FALSE((*exact->segments)[0].startSeconds);
}

// Clock parts weigh 60 each, so 1:02:03 is 3600 + 120 + 3 = 3723. Empty leading parts count as
// zero, yet a lone colon gives nothing. A unit is accepted after a plain number but not after a
// clock time, and nan and inf are refused although number parsers commonly take them.
TEST(StructuredResponseTest, SegmentTimes) {
  struct Case {
    std::optional<std::string> text;
    std::optional<double> seconds;
    std::optional<double> expected;
  } cases[] = {
      {"00:00:10", 3.0, 3.0},  // the number wins
      {"<00:05>", {}, 5.0},
      {"12.5s", {}, 12.5},
      {"5 seconds", {}, 5.0},
      {" 7 ", {}, 7.0},
      {"1:02:03", {}, 3723.0},
      {"1:30", {}, 90.0},
      {"s", {}, {}},
      {"abc", {}, {}},
      {"00:05s", {}, {}},
      {"00: 05", {}, {}},
      {"::5", {}, 5.0},
      {":", {}, {}},
      {"nan", {}, {}},
      {"inf", {}, {}},
      {{}, {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseSegmentTime(c.text, c.seconds), c.expected) << c.text.value_or("(none)");
}

std::vector<std::pair<double, double>> spans(const std::vector<Scene>& scenes) {
  std::vector<std::pair<double, double>> out;
  for (const auto& s : scenes) out.emplace_back(s.start, s.end);
  return out;
}

// Gives each span the same placeholder texts, since the cases compare times only.
std::vector<Scene> scenesOf(const std::vector<std::pair<double, double>>& spans) {
  std::vector<Scene> out;
  for (const auto& [a, b] : spans) out.push_back(Scene{a, b, "t", "d", {}, {}});
  return out;
}

// In the fifth case the scene from 10.5 to 11 lasts 0.5, below the minimum of 4, and is dropped.
// The first scene's end then moves from 10 to 11 to meet the next start, while its own start stays
// at 3.
TEST(StructuredResponseTest, NormalizeScenes) {
  using Spans = std::vector<std::pair<double, double>>;
  struct Case {
    double minimum;
    Spans in, out;
  } cases[] = {
      {2, {{0, 1}, {1, 10}}, {{0, 10}}},                     // dropped, the next anchored at 0
      {5, {{0, 1}, {1, 2}}, {{0, 1}, {1, 2}}},               // span 2: minimum 1, both stay
      {5, {{0, 0.5}, {0.5, 0.9}}, {{0, 0.5}, {0.5, 0.9}}},   // none reaches 1: unchanged
      {4, {{0, 10}, {12, 20}, {19, 30}}, {{0, 12}, {12, 20}, {19, 30}}},  // gap closed, overlap kept
      {4, {{3, 10}, {10.5, 11}, {11, 20}}, {{3, 11}, {11, 20}}},          // no anchor when not at 0
      {0, {{0, 1}}, {{0, 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(spans(normalizeScenes(scenesOf(c.in), c.minimum)), c.out);
}

// Key order is compared through vectors because the ordered JSON type keeps insertion order;
// reordering the schema's properties fails this test.
TEST(StructuredResponseTest, SchemaKeepsItsOrderAndBoundsSecondsOnlyForAKnownDuration) {
  const auto bounded = structuredResponseSchema(30).toJson();
  std::vector<std::string> keys;
  for (const auto& [k, v] : bounded["properties"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"description", "summary", "segments", "category"}));
  const auto& segment = bounded["properties"]["segments"]["items"];
  keys.clear();
  for (const auto& [k, v] : segment["properties"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"start", "end", "startSeconds", "endSeconds", "title", "description"}));
  EXPECT_EQ(segment["properties"]["endSeconds"]["maximum"], 30.0);
  EXPECT_EQ(bounded["required"], nlohmann::ordered_json({"description", "segments", "category"}));
  EXPECT_EQ(bounded["properties"]["category"]["enum"],
            nlohmann::ordered_json({"A-Roll", "B-Roll", "Establishing", "Interview", "BehindTheScenes", "Miscellaneous"}));
  // Zero and negative durations both count as unknown; a maximum taken from them would rule out
  // every useful time.
  for (double duration : {0.0, -1.0}) {
    const auto open = structuredResponseSchema(duration).toJson();
    EXPECT_FALSE(open["properties"]["segments"]["items"]["properties"]["startSeconds"].contains("maximum"));
  }
}

}  // namespace
}  // namespace vantorel::catalogkit
