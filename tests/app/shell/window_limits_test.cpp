/*
 * Tests two rules through tables: constrainedMainWindowFrame() turns a frame and an optional
 * screen into a corrected frame, or nullopt to leave it alone, and raiseOpenFileLimit() returns
 * the soft limit it asked for, or nullopt when it wrote nothing. The last test works on the limit
 * of the running process instead of a fake.
 */
#include <gtest/gtest.h>

#include "app/shell/main_window_constraints.h"
#include "app/shell/open_file_limit.h"

namespace vantorel::app {
namespace {

TEST(MainWindowConstraints, FramesGrowToTheMinimumAndShrinkToTheScreenInsideIt) {
  const QRectF screen(0, 25, 1440,
                      875);  // a 1440 x 900 screen below a 25-point bar
  struct Case {
    const char* what;
    QRectF frame;
    std::optional<QRectF> bounds;
    std::optional<QRectF> expected;
  };
  // In the first row the width grows from 900 to 1024, and the frame is pushed back to the
  // screen's right and bottom edges: x = 1440 - 1024 = 416, y = 25 + 875 - 864 = 36. On the 800 x
  // 600 screen the same steps give x = 800 - 1024 = -224 and y = 600 - 864 = -264.
  const std::vector<Case> cases{
      {"narrow on a 1440 screen grows to 1024 and stays inside", QRectF(900, 100, 900, 864), screen,
       QRectF(416, 36, 1024, 864)},
      {"larger than the visible frame shrinks to it", QRectF(-50, 0, 2000, 1200), screen, QRectF(0, 25, 1440, 875)},
      {"a screen below the minimum never shrinks it below 1024 x 864 (it "
       "overhangs up and left)",
       QRectF(10, 10, 1200, 1000), QRectF(0, 0, 800, 600), QRectF(-224, -264, 1024, 864)},
      {"within half a point is left alone", QRectF(100, 100, 1024.4, 864.5), screen, std::nullopt},
      {"fits already", QRectF(100, 100, 1280, 864), screen, std::nullopt},
      {"no screen: grows with no maximum and keeps its origin", QRectF(5000, 5000, 300, 3000), std::nullopt,
       QRectF(5000, 5000, 1024, 3000)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(constrainedMainWindowFrame(c.frame, c.bounds), c.expected) << c.what;
  }
}

class FakeLimit final : public OpenFileLimit {
 public:
  // Empty by default, which stands for a failed read.
  std::optional<Limits> current;
  std::vector<Limits> writes;
  std::optional<Limits> read() override { return current; }
  bool write(const Limits& limits) override {
    writes.push_back(limits);
    // The result must not depend on it: raiseOpenFileLimit() still returns the value it asked for.
    return false;  // ignored
  }
};

TEST(OpenFileLimit, TheSoftLimitIsRaisedToTheHardLimitOr4096AndNeverLowered) {
  constexpr auto kUnlimited = OpenFileLimit::kUnlimited;
  struct Case {
    const char* what;
    std::optional<OpenFileLimit::Limits> current;
    std::optional<std::uint64_t> written;
  };
  // The target is the smaller of the hard limit and 4096, and it is written only when the soft
  // limit is below it: 256 with hard 1024 gives 1024, 1024 with hard 524288 gives 4096, and 10240
  // stays.
  const std::vector<Case> cases{
      {"hard 1024", OpenFileLimit::Limits{256, 1024}, 1024},
      {"unlimited hard", OpenFileLimit::Limits{256, kUnlimited}, 4096},
      {"a large hard limit", OpenFileLimit::Limits{1024, 524288}, 4096},
      {"soft 10240 stays", OpenFileLimit::Limits{10240, kUnlimited}, std::nullopt},
      {"soft already 4096", OpenFileLimit::Limits{4096, 8192}, std::nullopt},
      {"soft unlimited", OpenFileLimit::Limits{kUnlimited, kUnlimited}, std::nullopt},
      {"failed read", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    FakeLimit limit;
    limit.current = c.current;
    EXPECT_EQ(raiseOpenFileLimit(limit), c.written) << c.what;
    if (c.written) {
      ASSERT_EQ(limit.writes.size(), 1u) << c.what;
      EXPECT_EQ(limit.writes[0].soft, *c.written);
      EXPECT_EQ(limit.writes[0].hard, c.current->hard) << "the hard limit is kept";
    } else {
      EXPECT_TRUE(limit.writes.empty()) << c.what;
    }
  }
}

TEST(OpenFileLimit, TheProcessLimitReadsBackAfterRaising) {
  OpenFileLimit& process = OpenFileLimit::process();
  const auto before = process.read();
  ASSERT_TRUE(before);
  // Changes the limit of the test process itself, and nothing puts it back afterwards.
  raiseOpenFileLimit(process);
  const auto after = process.read();
  ASSERT_TRUE(after);
  // A lower bound and not an equality, because a soft limit that was already above 4096 stays
  // where it is.
  EXPECT_GE(after->soft, std::min<std::uint64_t>(before->hard, 4096));
  EXPECT_GE(after->soft, before->soft);
  EXPECT_EQ(after->hard, before->hard);
}

}  // namespace
}  // namespace vantorel::app
