/*
 * Pins down, character by character, the console progress line of ProgressIndicator and the batch
 * lists that BatchLogger logs. The indicator takes its clock and its output as functions, so a
 * test moves time by hand and reads the captured writes instead of a terminal. The logger gets a
 * log that stores text in memory, and the tests compare the list written after an add or remove.
 * Expected strings are exact, so a change in spacing, rounding or word order shows up here.
 */
#include "catalogkit/pipeline/progress_indicator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "catalogkit/pipeline/batch_logger.h"
#include "platform/foundation/text.h"

namespace vantorel::catalogkit {
namespace {

using Clock = std::chrono::steady_clock;
// Carriage return, then the terminal sequence that clears the whole line. A redraw starts with it,
// so tests either prepend it to the expected text or cut it off.
const std::string kErase = "\r\x1b[2K";

// An indicator over a clock the test moves and a sink that keeps every write.
struct Console {
  Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
  std::vector<std::string> writes;
  // Both lambdas capture this, so the Console must stay in place and outlive the indicator it
  // makes.
  ProgressIndicator make(std::int64_t total) {
    return ProgressIndicator(total, [this] { return now; }, [this](std::string_view bytes) { writes.emplace_back(bytes); });
  }
  // Calling back() on an empty vector is undefined, so a test with no write compares against an
  // empty string instead.
  std::string last() const { return writes.empty() ? "" : writes.back(); }
};

TEST(ProgressIndicatorTest, Lines) {
  struct Row {
    const char* title;
    std::int64_t total;
    int advances;
    int secondsLater;
    std::string expected;
  };
  // The bar is 30 cells wide: 4 of 10 fills 12 cells and leaves 18 blank. The time left comes from
  // the pace so far: 120 s for 4 clips is 30 s each, so 6 more need 180 s.
  const std::string empty(30, ' ');
  const Row rows[] = {
      {"total 0 counts as 1; nothing done", 0, 0, 0,
       "Progress [" + empty + "]   0% (0/1, 1 left, ETA --) chunks 0/0 tps -- Waiting…"},
      {"4 of 10 after 120 s leave 180 s", 10, 4, 120,
       "Progress [" + std::string(12, '=') + std::string(18, ' ') + "]  40% (4/10, 6 left, ETA 03m 00s) chunks 0/0 tps -- Done: clip4.mov"},
      {"more advances than clips: a full bar at 100 %", 2, 3, 10,
       "Progress [" + std::string(30, '=') + "] 100% (3/2, 0 left, ETA 00m 00s) chunks 0/0 tps -- Done: clip3.mov"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    Console console;
    ProgressIndicator indicator = console.make(row.total);
    // Time moves after construction and before the first advance, so the full interval counts as
    // elapsed when the last line is drawn.
    console.now += std::chrono::seconds(row.secondsLater);
    for (int i = 1; i <= row.advances; ++i) indicator.advance("clip" + std::to_string(i) + ".mov", true);
    // With false as second argument the text is not taken over, so the line still ends in
    // "Waiting…".
    if (row.advances == 0) indicator.render("ignored", false);
    EXPECT_EQ(console.last(), kErase + row.expected);
  }
}

TEST(ProgressIndicatorTest, TimeLeftForms) {
  // Seconds are rounded first and split afterwards, which is why 59.5 becomes a full minute and
  // not "00m 60s". Hours and days appear only once reached: 90061 is 86400 + 3600 + 60 + 1.
  // Negative input shows as zero, while an absent value shows as dashes.
  const std::pair<std::optional<double>, const char*> rows[] = {
      {std::nullopt, "--"},      {0.4, "00m 00s"},      {59.5, "01m 00s"},         {180, "03m 00s"},
      {3599, "59m 59s"},         {3600, "01h 00m 00s"}, {86399, "23h 59m 59s"},    {86400, "1d 00h 00m 00s"},
      {90061, "1d 01h 01m 01s"}, {-5, "00m 00s"},
  };
  for (const auto& [seconds, text] : rows) EXPECT_EQ(ProgressIndicator::timeLeftText(seconds), text);
}

TEST(ProgressIndicatorTest, ChunkLimitNeverShrinksAndSpeedIsShown) {
  Console console;
  ProgressIndicator indicator = console.make(3);
  indicator.reportChunkActivity(3, 4);
  // The active count follows the newest report down to 1, but the limit stays at the highest value
  // seen, 4.
  indicator.reportChunkActivity(1, 2);
  indicator.reportTokensPerSecond(41.256);
  EXPECT_NE(console.last().find("chunks 1/4 tps 41.26 Waiting…"), std::string::npos) << console.last();
}

TEST(ProgressIndicatorTest, AShorterLineOverwritesTheOldCharactersAndFinishEndsTheLine) {
  Console console;
  ProgressIndicator indicator = console.make(1);
  indicator.render("Generating embeddings…", true);
  // The erase prefix is removed so that only visible characters are compared.
  const std::string longLine = console.last().substr(kErase.size());
  indicator.render("Done", true);
  const std::string shortLine = console.last().substr(kErase.size());
  // Padded with spaces to the old line's character count ("…" is one character).
  EXPECT_EQ(text::graphemeCount(shortLine), text::graphemeCount(longLine));
  // The last non-space character must be the final letter of "Done", three places after its start;
  // the rest of the line is padding.
  EXPECT_EQ(shortLine.find_last_not_of(' '), shortLine.find("Done") + 3);
  indicator.render("Failed: x", false);  // redraws the last status
  EXPECT_NE(console.last().find("tps -- Done"), std::string::npos);
  indicator.finish();
  EXPECT_EQ(console.last(), "\n");
}

TEST(BatchLoggerTest, ItemLines) {
  struct Row {
    BatchLogger::Item item;
    const char* expected;
  };
  // Parts without a value are left out. A size needs both width and height, so 1920 alone prints
  // nothing. Duration is rounded to whole seconds, 3725.4 giving 01:02:05, and gains an hours
  // field only when needed.
  const Row rows[] = {
      {{"/a/b.mov", "b.mov", std::nullopt, std::nullopt, std::nullopt, std::nullopt}, "- b.mov (/a/b.mov)"},
      {{"/a/b.mov", "b.mov", 3725.4, 29.97, 1920, 1080},
       "- b.mov (/a/b.mov) \u2022 dur 01:02:05 \u2022 1920x1080 \u2022 29.97 fps"},
      {{"/a/b.mov", "b.mov", 59.5, std::nullopt, 1920, std::nullopt}, "- b.mov (/a/b.mov) \u2022 dur 01:00"},
      {{"/a/b.mov", "b.mov", std::nullopt, 25, std::nullopt, 720}, "- b.mov (/a/b.mov) \u2022 25.00 fps"},
  };
  for (const Row& row : rows) EXPECT_EQ(BatchLogger::itemLine(row.item), row.expected);
}

// The logging methods are const, so the stored lines are mutable. Warnings and errors carry a
// prefix, which lets an exact comparison also prove the level.
class CapturingLog final : public Logging {
 public:
  void info(LogMessage message) const override { lines.push_back(message.text()); }
  void warning(LogMessage message) const override { lines.push_back("W " + message.text()); }
  void error(LogMessage message) const override { lines.push_back("E " + message.text()); }
  mutable std::vector<std::string> lines;
};

TEST(BatchLoggerTest, ListsEachClassSortedAndWritesNothingForAnEmptyOne) {
  auto log = std::make_shared<CapturingLog>();
  BatchLogger logger(log);
  const Uuid b = logger.add({"/r/b/clip.mov", "b/clip.mov", {}, {}, {}, {}}, BatchLogger::SizeClass::small);
  logger.add({"/r/a/clip.mov", "a/clip.mov", {}, {}, {}, {}}, BatchLogger::SizeClass::small);
  const Uuid large = logger.add({"/r/long.mov", "long.mov", 600, {}, {}, {}}, BatchLogger::SizeClass::large);
  // One list is written per add, and it holds the whole size class rather than the new file alone.
  // The second list is sorted although b was added first.
  ASSERT_EQ(log->lines.size(), 3u);
  EXPECT_EQ(log->lines[1],
            "[Batch][small] 2 file(s) queued before LLM:\n- a/clip.mov (/r/a/clip.mov)\n- b/clip.mov (/r/b/clip.mov)");
  EXPECT_EQ(log->lines[2], "[Batch][large] 1 file(s) queued before LLM:\n- long.mov (/r/long.mov) \u2022 dur 10:00");
  logger.remove(BatchLogger::SizeClass::small, b);
  EXPECT_EQ(log->lines.back(), "[Batch][small] 1 file(s) queued before LLM:\n- a/clip.mov (/r/a/clip.mov)");
  logger.remove(BatchLogger::SizeClass::large, large);
  EXPECT_EQ(log->lines.size(), 4u);  // the large list is empty now: nothing written
  // The static form does nothing without a size class or without a logger, so the fifth line below
  // comes only from the member call that follows.
  BatchLogger::remove(&logger, std::nullopt, large);
  BatchLogger::remove(nullptr, BatchLogger::SizeClass::small, b);
  logger.remove(BatchLogger::SizeClass::small, large);  // not filed: the list is written again
  EXPECT_EQ(log->lines.size(), 5u);
  EXPECT_EQ(logger.count(BatchLogger::SizeClass::small), 1u);
}

}  // namespace
}  // namespace vantorel::catalogkit
