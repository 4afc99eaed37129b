/*
 * Feeds pieces of text to a ThinkSplitter and compares the segments that come out, each a
 * reasoning flag with its text. The table gives every row its own splitter and checks what each
 * feed returns, then, where the row asks for it, what flush() hands out. The second test keeps one
 * splitter throughout, because its subject is the state that outlives a flush.
 */
#include "cloud_engine/think_splitter.h"

#include <gtest/gtest.h>

namespace vantorel::cloud {
namespace {

using Segment = ThinkSplitter::Segment;

struct Row {
  const char* name;
  std::vector<std::string> feeds;
  bool flushAtEnd;
  // Needs one entry per feed, since the loop indexes it by feed number; an empty entry means the
  // whole piece was held back, as "<thi" is while it may still become a marker.
  std::vector<std::vector<Segment>> perFeed;  // what each feed returns
  std::optional<Segment> flushed;
};

TEST(ThinkSplitter, Table) {
  const Row rows[] = {
      {"plain word at once", {"Hello"}, false, {{{false, "Hello"}}}, std::nullopt},
      {"marker split across events",
       {"<thi", "nk>plan</think>Answer"},
       false,
       {{}, {{true, "plan"}, {false, "Answer"}}},
       std::nullopt},
      {"a trailing less-than waits", {"a <", "b"}, true, {{{false, "a "}}, {{false, "<b"}}}, std::nullopt},
      {"cut marker flushed as text",
       {"Done <th"},
       true,
       {{{false, "Done "}}},
       Segment{false, "<th"}},
      {"open reasoning at the end", {"<think>still going"}, true, {{{true, "still going"}}}, std::nullopt},
      {"closing tail held inside reasoning",
       {"<think>x</thin"},
       true,
       {{{true, "x"}}},
       Segment{true, "</thin"}},
      {"markers are case-sensitive", {"<THINK>x"}, false, {{{false, "<THINK>x"}}}, std::nullopt},
      {"back to back blocks",
       {"<think>a</think><think>b</think>c"},
       false,
       {{{true, "a"}, {true, "b"}, {false, "c"}}},
       std::nullopt},
      {"characters, not bytes: é held whole", {"caf\xc3\xa9<"}, true, {{{false, "caf\xc3\xa9"}}},
       Segment{false, "<"}},
      {"a marker fused with a combining mark is no marker",
       {"<think>\xcc\x81x"},
       false,
       {{{false, "<think>\xcc\x81x"}}},
       std::nullopt},
  };
  for (const Row& row : rows) {
    ThinkSplitter splitter;
    for (std::size_t i = 0; i < row.feeds.size(); ++i) {
      EXPECT_EQ(splitter.feed(row.feeds[i]), row.perFeed[i]) << row.name << " feed " << i;
    }
    // With flushAtEnd false and no flushed value the row claims nothing about text still held;
    // flushAtEnd with std::nullopt asserts that none is left.
    if (row.flushAtEnd || row.flushed) {
      EXPECT_EQ(splitter.flush(), row.flushed) << row.name;
    }
  }
}

TEST(ThinkSplitter, FlushKeepsTheReasoningState) {
  ThinkSplitter splitter;
  EXPECT_EQ(splitter.feed("<think>abc</th"), (std::vector<Segment>{{true, "abc"}}));
  // The held "</th" comes out as reasoning without closing the block, so "plain" is still
  // reasoning and only the later full marker makes "done" ordinary text.
  EXPECT_EQ(splitter.flush(), (Segment{true, "</th"}));
  EXPECT_TRUE(splitter.inReasoning());
  EXPECT_EQ(splitter.flush(), std::nullopt);
  EXPECT_EQ(splitter.feed("plain"), (std::vector<Segment>{{true, "plain"}}));
  EXPECT_EQ(splitter.feed("more</think>done"),
            (std::vector<Segment>{{true, "more"}, {false, "done"}}));
}

}  // namespace
}  // namespace vantorel::cloud
