// GoogleTest marks every test of a suite whose SetUpTestSuite failed as skipped, and CTest counts
// a "[  SKIPPED ]" line as a skip: a fixture that could not be made (a full disk, a missing
// program) would vanish from a run instead of failing it. This listener ends such a test's
// program at once with a failure, before the skip is printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

class SetUpFailureFailsTheRun : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo& test) override {
    const testing::TestSuite* suite = testing::UnitTest::GetInstance()->current_test_suite();
    if (suite == nullptr || !suite->ad_hoc_test_result().Failed()) return;
    std::printf("[  FAILED  ] %s.%s: the suite's set-up failed (its failure is above)\n", test.test_suite_name(),
                test.name());
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
  }
};

// Appended after the default printer, so the "[ RUN      ]" line comes first.
[[maybe_unused]] const bool installed = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new SetUpFailureFailsTheRun);
  return true;
}();

}  // namespace
