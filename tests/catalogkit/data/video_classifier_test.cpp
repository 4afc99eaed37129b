#include "catalogkit/data/video_classifier.h"

#include <gtest/gtest.h>

namespace vantorel::catalogkit {
namespace {

using Category = VideoAsset::Category;

VideoAsset clip(std::string summary, std::vector<std::string> tags) {
  VideoAsset::AIInsights insights = VideoAsset::AIInsights::empty();
  insights.summary = std::move(summary);
  insights.tags = std::move(tags);
  return VideoAsset(Uuid::random(), "file:///x.mov", "x.mov", std::nullopt, {}, insights,
                    Category::misc, dates::fromMillis(0));
}

TEST(VideoClassifier, Classify) {
  struct Row {
    const char* summary;
    std::vector<std::string> tags;
    Category category;
  };
  const Row rows[] = {
      {"An interview with the host.", {}, Category::aRoll},  // A-Roll is tried first
      {"Two people in a discussion.", {}, Category::interview},
      {"Crew sets up the rig.", {}, Category::bts},
      {"An establishing shot of the city.", {}, Category::bRoll},
      {"", {}, Category::misc},
      {"A talking head on a couch.", {"Slow-Motion-Ready"}, Category::bRoll},
      {"Interview", {"SLOW-MOTION-READY"}, Category::bRoll},
      {"Wide landscapes at dawn.", {}, Category::misc},  // whole words only
      {"", {"b-roll"}, Category::misc},                  // whole tags only
      {"", {"BRoll"}, Category::bRoll},
      {"", {"Behind the scenes"}, Category::misc},       // a tag is matched whole
      {"Behind-the-scenes footage", {}, Category::bts},
      {"A Q&A: question, answer.", {}, Category::interview},
      {"Das INTERVIEW—im Studio", {}, Category::aRoll},   // dash and case do not hide a word
      {"Texture détail", {}, Category::bRoll},
      {"A person walks by", {}, Category::aRoll},
      {"persons walk by", {}, Category::misc},
  };
  VideoClassifier classifier;
  for (const auto& r : rows)
    EXPECT_EQ(classifier.classify(clip(r.summary, r.tags)), r.category) << r.summary;
}

TEST(VideoClassifier, Words) {
  EXPECT_EQ(VideoClassifier::words("B-roll"), (std::set<std::string>{"b", "roll"}));
  EXPECT_EQ(VideoClassifier::words("Behind-the-scenes"),
            (std::set<std::string>{"behind", "the", "scenes"}));
  EXPECT_EQ(VideoClassifier::words("Shot 4K, 60fps!"), (std::set<std::string>{"shot", "4k", "60fps"}));
  EXPECT_EQ(VideoClassifier::words("  --  "), (std::set<std::string>{}));
  // Letters and numbers of every script, with their combining marks, stay inside words.
  EXPECT_EQ(VideoClassifier::words("Cafe\u0301 ÜBER 東京 ٣rd İz"),
            (std::set<std::string>{"cafe\u0301", "über", "東京", "٣rd", "i\u0307z"}));
  EXPECT_EQ(VideoClassifier::words("crew👍🏽rig"), (std::set<std::string>{"crew", "rig"}));
}

TEST(VideoClassifier, KeywordLists) {
  VideoClassifier classifier;
  EXPECT_FALSE(classifier.keywords().count(Category::establishing));
  EXPECT_TRUE(classifier.keywords().at(Category::misc).empty());
  EXPECT_FALSE(classifier.matches(Category::misc, "anything", {"misc"}));
  EXPECT_FALSE(classifier.matches(Category::establishing, "establishing", {"establishing"}));
  EXPECT_TRUE(classifier.matches(Category::interview, "", {"Conversation"}));
}

}  // namespace
}  // namespace vantorel::catalogkit
