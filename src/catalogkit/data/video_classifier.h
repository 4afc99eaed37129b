#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "catalogkit/data/video_asset.h"

namespace vantorel::catalogkit {

// Puts a clip into an editorial category without a model.
class VideoClassifying {
 public:
  virtual ~VideoClassifying();
  // Never fails; always gives a category.
  virtual VideoAsset::Category classify(const VideoAsset& clip) const = 0;
};

// Keyword matching over a clip's tags (whole tags) and the words of its summary (whole words).
// A tag "slow-motion-ready" in any case makes a clip B-Roll; otherwise the categories are tried
// in the order A-Roll, B-Roll, Establishing, Interview, Behind the scenes, and the first whose
// keywords match wins; Miscellaneous when none does. Establishing has no keywords, so it is never
// chosen. Immutable; safe to share between threads.
class VideoClassifier final : public VideoClassifying {
 public:
  VideoClassifier();

  VideoAsset::Category classify(const VideoAsset& clip) const override;

  // The category's keywords (lower case) in the summary's words or among the lower-cased tags.
  bool matches(VideoAsset::Category category, std::string_view summary,
               const std::vector<std::string>& tags) const;

  // The lower-cased text split at every character that is neither a letter nor a number (in the
  // Unicode sense), without empty pieces: "B-roll" gives {"b", "roll"}.
  static std::set<std::string> words(std::string_view text);

  const std::map<VideoAsset::Category, std::vector<std::string>>& keywords() const {
    return keywords_;
  }

 private:
  std::map<VideoAsset::Category, std::vector<std::string>> keywords_;
};

}  // namespace vantorel::catalogkit
