#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "catalogkit/pipeline/cloud_job_processing.h"

namespace vantorel::catalogkit {

// The pipeline's own error: the folder a run was asked to process does not exist.
class VideoProcessingError : public std::runtime_error {
 public:
  enum class Kind { inputNotFound };
  static VideoProcessingError inputNotFound(const std::string& path) {
    return VideoProcessingError(Kind::inputNotFound, path);
  }
  Kind kind() const { return kind_; }
  const std::string& path() const { return path_; }

 private:
  VideoProcessingError(Kind kind, const std::string& path)
      : std::runtime_error("Input path not found: " + path), kind_(kind), path_(path) {}
  Kind kind_;
  std::string path_;
};

// The stored summary of a clip that failed with this raw text: the access text, the codec
// text, or the raw text unchanged. Both fixed texts begin with words the store and the queue
// recognise as a failed description.
std::string userFacingErrorText(std::string_view raw);

// Whether a clip's error text says the backend was rate-limited. "429" counts only as a number
// of its own ("HTTP 429", "(429)"), never inside a longer one ("IMG_4291.MOV").
bool isRateLimitError(const std::optional<std::string>& error);

// The failed results (no insights) whose error is absent or not a rate limit, in order.
std::vector<CloudJobProcessing::VideoResult> failedForOtherReasons(
    const std::vector<CloudJobProcessing::VideoResult>& results);

// The closing message of a cloud job for the user: "n video(s) couldn't be processed — AI
// backend was temporarily rate-limited. …" for the failed results that were rate-limited, then
// "m video(s) failed due to other errors." for the other failed ones; none when nothing failed.
std::optional<std::string> cloudFailureSummary(const std::vector<CloudJobProcessing::VideoResult>& results);

}  // namespace vantorel::catalogkit
