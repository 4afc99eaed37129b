#include "catalogkit/data/video_classifier.h"

#include "platform/foundation/text.h"

namespace vantorel::catalogkit {

using Category = VideoAsset::Category;

VideoClassifying::~VideoClassifying() = default;

VideoClassifier::VideoClassifier()
    : keywords_{
          {Category::aRoll, {"interview", "talking", "host", "monologue", "dialogue", "person"}},
          {Category::bRoll, {"broll", "landscape", "cutaway", "establishing", "detail", "texture"}},
          {Category::interview, {"interview", "question", "answer", "conversation", "discussion"}},
          {Category::bts, {"behind", "setup", "crew", "rig", "bts"}},
          {Category::misc, {}},
      } {}

std::set<std::string> VideoClassifier::words(std::string_view text) {
  std::set<std::string> out;
  std::string word;
  for (const std::string& character : text::graphemes(text::toLower(text))) {
    if (text::isLetterCharacter(character) || text::isNumberCharacter(character)) {
      word += character;
    } else if (!word.empty()) {
      out.insert(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) out.insert(std::move(word));
  return out;
}

bool VideoClassifier::matches(Category category, std::string_view summary,
                              const std::vector<std::string>& tags) const {
  auto it = keywords_.find(category);
  if (it == keywords_.end() || it->second.empty()) return false;
  std::set<std::string> summaryWords = words(summary);
  std::set<std::string> tagSet;
  for (const auto& tag : tags) tagSet.insert(text::toLower(tag));
  for (const auto& keyword : it->second) {
    if (summaryWords.count(keyword) || tagSet.count(keyword)) return true;
  }
  return false;
}

Category VideoClassifier::classify(const VideoAsset& clip) const {
  std::vector<std::string> tags;
  tags.reserve(clip.insights.tags.size());
  for (const auto& tag : clip.insights.tags) {
    tags.push_back(text::toLower(tag));
    if (tags.back() == "slow-motion-ready") return Category::bRoll;
  }
  const std::string summary = text::toLower(clip.insights.summary);
  for (Category c : {Category::aRoll, Category::bRoll, Category::establishing, Category::interview,
                     Category::bts}) {
    if (matches(c, summary, tags)) return c;
  }
  return Category::misc;
}

}  // namespace vantorel::catalogkit
