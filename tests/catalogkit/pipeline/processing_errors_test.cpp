/*
 * Checks how raw error texts become what a user reads, and how failed cloud results are sorted
 * into rate-limited and other failures. The texts are matched by their content, so the tables pair
 * near misses with real matches. The last two tests build on the rate-limit test, since its
 * verdict decides which group a result falls into.
 */
#include "catalogkit/pipeline/processing_errors.h"

#include <gtest/gtest.h>

namespace vantorel::catalogkit {
namespace {

const std::string kAccess = "Cannot access video \u2014 re-select source folder to restore sandbox permissions";
const std::string kCodec = "Video codec not supported \u2014 file may be ProRes RAW (requires Final Cut Pro)";

TEST(ProcessingErrorsTest, UserFacingTexts) {
  // Access markers are tested before codec ones, so a text with both "Cannot Open" and
  // "FrameSamplerError" gives the access message. Matching respects case: "cannot open" matches
  // nothing and, like other unknown or empty texts, comes back unchanged.
  const std::pair<std::string, std::string> rows[] = {
      {"Unable to load video for frame extraction: a.mov", kAccess},
      {"x FrameSamplerError(assetUnavailable) y", kAccess},
      {"Cannot Open and FrameSamplerError", kAccess},
      {"The operation could not be completed. (-11829)", kCodec},
      {"ContentIsNotAuthorized", kCodec},
      {"Cannot Open", kCodec},
      {"cannot open", "cannot open"},
      {"", ""},
      {"Cloud processing failed", "Cloud processing failed"},
  };
  for (const auto& [raw, text] : rows) EXPECT_EQ(userFacingErrorText(raw), text) << raw;
}

TEST(ProcessingErrorsTest, RateLimitTest) {
  // The number counts only when it stands alone: "(429)" matches, "4291" and "14290" do not. The
  // words "rate limited" match in either case and with a hyphen, but "rate limit exceeded" does
  // not. A missing error is never a rate limit.
  const std::pair<std::optional<std::string>, bool> rows[] = {
      {std::nullopt, false},
      {"HTTP 429 Too Many Requests", true},
      {"server said (429)", true},
      {"429", true},
      {"RESOURCE_EXHAUSTED: quota", true},
      {"Backend Rate-Limited this request", true},
      {"rate limited", true},
      {"rate limit exceeded", false},
      // A file name holding the digits is no status code.
      {"IMG_4291.MOV failed", false},
      {"clip 14290 failed", false},
      {"decoder failed", false},
  };
  for (const auto& [error, limited] : rows) {
    EXPECT_EQ(isRateLimitError(error), limited) << error.value_or("(none)");
  }
}

TEST(ProcessingErrorsTest, FailedForOtherReasonsAndTheInputError) {
  std::vector<CloudJobProcessing::VideoResult> results(5);
  results[0].videoName = "ok.mov";
  results[0].insights = VideoAsset::AIInsights{};
  results[0].error = "HTTP 500";  // has insights: never counted
  results[1].videoName = "limited.mov";
  results[1].error = "HTTP 429";
  // Neither insights nor an error: without insights the clip still counts as failed, and without a
  // text it cannot be called rate-limited.
  results[2].videoName = "silent.mov";
  results[3].videoName = "broken.mov";
  results[3].error = "IMG_4291.MOV failed";
  results[4].videoName = "quota.mov";
  results[4].error = "RESOURCE_EXHAUSTED";
  std::vector<std::string> names;
  for (const auto& r : failedForOtherReasons(results)) names.push_back(r.videoName);
  // Input order is kept, and the limited and quota results are left out.
  EXPECT_EQ(names, (std::vector<std::string>{"silent.mov", "broken.mov"}));

  EXPECT_STREQ(VideoProcessingError::inputNotFound("/Volumes/Card/DCIM").what(), "Input path not found: /Volumes/Card/DCIM");
}

TEST(ProcessingErrorsTest, CloudFailureSummary) {
  using Result = CloudJobProcessing::VideoResult;
  auto failed = [](std::optional<std::string> error) {
    Result r;
    r.error = std::move(error);
    return r;
  };
  // Success is decided by the presence of insights, even empty ones, and not by the lack of an
  // error text.
  Result described;
  described.insights = VideoAsset::AIInsights::empty();
  described.error = "HTTP 429 earlier, retried";  // a success is never a failure
  const std::string limited =
      " couldn't be processed \u2014 AI backend was temporarily rate-limited. Your quota is unaffected. Try processing "
      "again in a few minutes.";
  // In the third row "HTTP 429" is the one limited video, "timeout" and the missing error are the
  // 2 others, and the described one is skipped. A group with no members leaves out its sentence,
  // and with no failures there is no summary at all. One video is written in the singular.
  const std::pair<std::vector<Result>, std::optional<std::string>> rows[] = {
      {{}, std::nullopt},
      {{described}, std::nullopt},
      {{failed("HTTP 429 Too Many Requests"), failed("timeout"), failed(std::nullopt), described},
       "1 video" + limited + " 2 videos failed due to other errors."},
      {{failed("RESOURCE_EXHAUSTED: quota"), failed("Rate Limited by upstream")}, "2 videos" + limited},
      {{failed("rate limit exceeded")}, "1 video failed due to other errors."},
  };
  for (const auto& [results, summary] : rows) EXPECT_EQ(cloudFailureSummary(results), summary);
}

}  // namespace
}  // namespace vantorel::catalogkit
