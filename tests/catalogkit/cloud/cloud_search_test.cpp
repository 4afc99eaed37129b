/*
 * Checks cloud search at three levels: the context text built from clips and sections, the reader
 * that turns stream bytes into pieces of text, and the responder that uses both over a loopback
 * HTTP server. The responder tests queue a reply first, then call ask() and compare the returned
 * answer, the partial texts and the stages. Those two lists keep growing from one ask() to the
 * next, so a test that asks again clears a list before checking it.
 */
#include "catalogkit/cloud/cloud_search_responder.h"
#include "catalogkit/cloud/search_stream_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "loopback_server.h"
#include "platform/foundation/text.h"

namespace vantorel::catalogkit {
namespace {

using net::testing::LoopbackServer;
using ::testing::ElementsAre;

// Each call draws a random id, so a section must be built from the very asset it belongs to; a
// second clip with the same file name would be a different asset.
VideoAsset clip(const std::string& file, std::vector<std::string> tags, std::string summary) {
  VideoAsset::AIInsights insights;
  insights.tags = std::move(tags);
  insights.summary = std::move(summary);
  return VideoAsset(Uuid::random(), "file:///footage/" + file, file, std::nullopt, {}, insights,
                    VideoAsset::Category::bRoll, {});
}

// The key is derived from the same asset and scene that go into the result, which keeps the two in
// step.
SectionSearchResult section(const VideoAsset& asset, double start, double end, std::string title,
                            std::string description) {
  VideoAsset::AIInsights::SceneSegment scene{start, end, std::move(title), std::move(description), {}, {}};
  return SectionSearchResult(SectionSearchResult::makeKey(asset.id(), scene), asset, scene, 1.0);
}

// The input overshoots each limit: 12 tags give 10, 500 summary characters give 400, 15 clips give
// 12 and 25 sections give 20. Entries keep their input order and the surplus at the end is
// dropped.
TEST(CloudSearchContext, Golden) {
  // Both headings stay even with nothing to list, each followed by (none).
  EXPECT_EQ(CloudSearchResponder::resultsContext({}, {}), "results:\n(none)\nsections:\n(none)");

  std::vector<VideoAsset> clips;
  std::vector<std::string> twelve;
  for (int i = 1; i <= 12; ++i) twelve.push_back("t" + std::to_string(i));
  // Alternates one-byte and two-byte characters so that a cut by bytes cannot pass for a cut by
  // characters: 400 bytes would hold just 267 characters.
  std::string longSummary;
  for (int i = 0; i < 500; ++i) longSummary += i % 2 ? "\xc3\xa9" : "a";  // 500 characters, 750 bytes
  // Only the last extension is removed for clip_ref, giving beach.day.
  clips.push_back(clip("beach.day.mov", twelve, longSummary));
  // Empty tags and an empty summary must both be written as none.
  clips.push_back(clip("empty.mp4", {}, ""));
  for (int i = 3; i <= 15; ++i) clips.push_back(clip("c" + std::to_string(i) + ".mov", {"x"}, "s"));
  std::vector<SectionSearchResult> sections;
  // 59.5 rounds to 60 seconds, shown as 01:00, and 3725.6 to 3726, shown as 62:06. The empty title
  // becomes none.
  sections.push_back(section(clips[0], 59.5, 3725.6, "", longSummary));
  sections.push_back(section(clips[1], -2, 0.49, "Open", "d"));
  // These 23 sections all belong to c3.mov and bring the total to 25.
  for (int i = 3; i <= 25; ++i) sections.push_back(section(clips[2], i, i + 1, "T", "D"));

  const std::string context = CloudSearchResponder::resultsContext(clips, sections);
  // 400 characters are 200 pairs of three bytes each, hence 600 bytes.
  const std::string cut = longSummary.substr(0, 600);  // the first 400 characters
  std::string expected = "results:\n- Candidate:\n  clip_ref: beach.day\n  tags: t1, t2, t3, t4, t5, t6, t7, t8, t9, t10\n"
                         "  summary: " + cut + "\n- Candidate:\n  clip_ref: empty\n  tags: none\n  summary: none";
  for (int i = 3; i <= 12; ++i)
    expected += "\n- Candidate:\n  clip_ref: c" + std::to_string(i) + "\n  tags: x\n  summary: s";
  expected += "\nsections:\n- Section:\n  section_ref: beach.day:01:00-62:06\n  from_video: beach.day.mov\n"
              "  title: none\n  description: " + cut +
              "\n- Section:\n  section_ref: empty:00:00-00:00\n  from_video: empty.mp4\n  title: Open\n  description: d";
  // Stops at 20 because the two sections above plus these 18 fill the limit. The time format
  // itself is pinned by the next test.
  for (int i = 3; i <= 20; ++i) {
    expected += "\n- Section:\n  section_ref: c3:" + CloudSearchResponder::minutesAndSeconds(i) + "-" +
                CloudSearchResponder::minutesAndSeconds(i + 1) + "\n  from_video: c3.mov\n  title: T\n  description: D";
  }
  EXPECT_EQ(context, expected);
  // Checks the test's own arithmetic, so that a wrong byte count in the cut is noticed.
  EXPECT_EQ(text::graphemeCount(cut), 400u);
}

TEST(CloudSearchContext, MinutesAndSeconds) {
  // Rounding comes before the split into minutes and seconds, otherwise 59.5 would show as 00:60.
  // Negative times are held at zero, and minutes run on past 59 without an hour field.
  const std::pair<double, const char*> rows[] = {{59.5, "01:00"}, {3725.6, "62:06"}, {-2, "00:00"},
                                                 {0.49, "00:00"}, {-0.5, "00:00"}, {600, "10:00"},
                                                 {6000.4, "100:00"}};
  for (const auto& [seconds, text] : rows) EXPECT_EQ(CloudSearchResponder::minutesAndSeconds(seconds), text) << seconds;
}

// Feeds the body in two parts and returns what came out, in order. An error is added as a last
// piece, so one comparison covers both the text delivered before it and the error itself.
std::vector<std::string> readAll(const std::string& body, std::size_t split, std::string* error = nullptr) {
  std::vector<std::string> pieces;
  SearchStreamReader reader([&](const std::string& p) { pieces.push_back(p); });
  try {
    reader.feed(std::string_view(body).substr(0, split));
    // When split equals the body size this part is empty, and at split 0 the first one is, so
    // empty input to feed is covered too.
    reader.feed(std::string_view(body).substr(split));
    // Needed for a last line without a line end, such as "data: y" in the table.
    reader.finish();
  } catch (const CloudError& e) {
    if (error) *error = e.what();
    pieces.push_back("<error:" + std::string(e.what()) + ">");
  }
  return pieces;
}

// Each data line gives its own piece without waiting for a blank line, and only one space after
// the colon is dropped. A blank line ends the effect of an event name. Under an error event,
// upper-case SAFETY or RECITATION selects the safety message; other text becomes a server error.
TEST(SearchStreamReader, TableAtEverySplitPoint) {
  const struct {
    const char* name;
    std::string body;
    std::vector<std::string> pieces;
  } rows[] = {
      {"two words", "data: word\n\ndata:  next\n\n", {"word", " next"}},
      {"CR LF and lone CR", "data: a\r\ndata: b\rdata: c\n", {"a", "b", "c"}},
      {"usage is skipped, then message again",
       "event: usage\r\ndata: {\"tokens\":1}\r\n\r\ndata: after\r\n", {"after"}},
      {"usage without the space is no event line", "event:usage\ndata: shown\n", {"shown"}},
      {"[DONE] does not end the stream", "data: [DONE]\ndata: more\n", {"more"}},
      {"data without the space is ignored", "data:x\n: comment\nid: 1\ndata: y", {"y"}},
      {"event name trimmed", "event:  usage \t\ndata: hidden\n\ndata: z\n", {"z"}},
      {"SAFETY blocks", "event: error\ndata: blocked by SAFETY\ndata: never\n",
       {"<error:Blocked by the cloud safety filter. Process this clip on-device (local) to analyze it.>"}},
      {"lower-case safety is a server error", "data: a\nevent: error\ndata: safety\n",
       {"a", "<error:Server error (502): safety>"}},
      {"RECITATION", "event: error\ndata: RECITATION\n",
       {"<error:Blocked by the cloud safety filter. Process this clip on-device (local) to analyze it.>"}},
  };
  for (const auto& row : rows) {
    // The bound is inclusive, so a body of n bytes is tried n + 1 times. This covers cuts inside a
    // field name and between CR and LF, where the LF must not count as a second line end.
    for (std::size_t split = 0; split <= row.body.size(); ++split) {
      EXPECT_EQ(readAll(row.body, split), row.pieces) << row.name << " split at " << split;
    }
  }
}

class CloudSearchResponderTest : public ::testing::Test {
 protected:
  struct Token final : AccessTokenProvider {
    std::string accessToken(std::stop_token) override { return "tok"; }
  };
  // Must be declared before the responder, whose initializer calls server.url(); members are
  // initialized in declaration order.
  LoopbackServer server;
  CloudSearchResponder responder{std::make_shared<APIClient>(server.url(), std::make_shared<Token>())};
  std::vector<std::string> stages;
  std::vector<std::string> partials;

  // Sends a fixed question with two history turns and no clips or sections. Any stage other than
  // done is recorded as "responding".
  std::string ask() {
    return responder.respond(
        "find waves", {{SearchHistoryEntry::Role::user, "hi"}, {SearchHistoryEntry::Role::assistant, "hello"}},
        {}, {}, std::string("ignored"),
        [&](const SearchStage& s) { stages.push_back(s.kind() == SearchStage::Kind::done ? "done" : "responding"); },
        [&](const std::string& text) { partials.push_back(text); }, {});
  }
};

TEST_F(CloudSearchResponderTest, StreamsTheGrowingAnswer) {
  // The first chunk ends between CR and LF, so the reader has to remember the CR across network
  // reads. The data line under usage must not reach the answer.
  server.enqueue({LoopbackServer::send(LoopbackServer::chunkedHead(200, {}) + LoopbackServer::chunk("data: word\r")),
                  LoopbackServer::send(LoopbackServer::chunk("\nevent: usage\r\ndata: 5\r\n\r\ndata:  next\n") +
                                       LoopbackServer::lastChunk()),
                  LoopbackServer::close()});
  EXPECT_EQ(ask(), "word next");
  // Each partial is the whole answer so far, not just the new piece.
  EXPECT_THAT(partials, ElementsAre("word", "word next"));
  EXPECT_THAT(stages, ElementsAre("responding", "done"));
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.target, "/api/v1/search");
  EXPECT_EQ(request.headers.at("accept"), "text/event-stream");
  // The string "ignored" passed by ask() must not show up in the body. The j delimiter is needed
  // because the text contains a parenthesis followed by a quote, which would end a plain raw
  // string.
  EXPECT_EQ(json::parse(request.body),
            json::parse(R"j({"query":"find waves","history":[{"role":"user","content":"hi"},
                            {"role":"assistant","content":"hello"}],
                            "results_context":"results:\n(none)\nsections:\n(none)"})j"));
}

TEST_F(CloudSearchResponderTest, AnyFailureGivesTheFallbackAfterDone) {
  server.enqueue(LoopbackServer::response(500, {}, "broken"));
  EXPECT_EQ(ask(), CloudSearchResponder::kFallbackAnswer);
  EXPECT_THAT(stages, ElementsAre("responding", "done"));
  stages.clear();
  // The error arrives after some text has been shown. That partial stays delivered, but the
  // returned answer is the fallback alone.
  server.enqueue({LoopbackServer::send(LoopbackServer::chunkedHead(200, {}) +
                                       LoopbackServer::chunk("data: partial\nevent: error\ndata: SAFETY\n")),
                  LoopbackServer::close()});
  partials.clear();
  EXPECT_EQ(ask(), CloudSearchResponder::kFallbackAnswer);
  EXPECT_THAT(partials, ElementsAre("partial"));
  EXPECT_THAT(stages, ElementsAre("responding", "done"));

  // A connection that drops mid-stream is no finished answer.
  server.enqueue({LoopbackServer::send(LoopbackServer::chunkedHead(200, {}) + LoopbackServer::chunk("data: half\n")),
                  LoopbackServer::close()});
  // This reply closes without lastChunk, which is how the client can tell a dropped connection
  // from a complete body.
  partials.clear();
  EXPECT_EQ(ask(), CloudSearchResponder::kFallbackAnswer);
  EXPECT_THAT(partials, ElementsAre("half"));
}

}  // namespace
}  // namespace vantorel::catalogkit
