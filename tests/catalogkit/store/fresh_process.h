#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace vantorel::catalogkit::testing {

// Runs `body` in a fresh process, for cases that depend on process-wide one-way state such as
// the vector extension's load flags. gtest's "threadsafe" death tests re-run the test binary up
// to this point, so code before the call runs again there (pass anything random through the
// environment). That process writes the body's failures to its standard error, which the case
// shows, and fails the case through its exit code.
// The fresh process's side: runs the body, reports its failures and exits.
template <typename Body>
[[noreturn]] void runAndExit(Body& body) {
  body();
  const ::testing::TestResult* result =
      ::testing::UnitTest::GetInstance()->current_test_info()->result();
  for (int i = 0; i < result->total_part_count(); ++i) {
    const ::testing::TestPartResult& part = result->GetTestPartResult(i);
    std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?",
                 part.line_number(), part.message());
  }
  std::fflush(nullptr);
  std::exit(result->Failed() ? 1 : 0);
}

template <typename Body>
void inFreshProcess(Body body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(runAndExit(body), ::testing::ExitedWithCode(0), "");
}

}  // namespace vantorel::catalogkit::testing
