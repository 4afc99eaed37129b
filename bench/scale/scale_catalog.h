/*
 * Builds a synthetic video library clip by clip from one seeded random engine. makeClip is the way
 * in: it asks a Writer for texts and vectors, and works out the recording date, path, camera and
 * category from the clip's index. The Writer takes its words from fixed lists and owns the engine,
 * which makeClip also draws the duration from. Each draw moves that shared engine on, so a clip's
 * random content depends on the seed and on the clips made before it; a caller keeps one Writer
 * and passes it to each call in turn.
 */
#pragma once

// The generated library of the scale benchmarks: 10,000 clips of 12 to 60 seconds (about 100
// hours), three scenes each, every clip and scene with a 1,024-float vector, and texts of the
// length a description model writes.

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "catalogkit/data/file_url.h"
#include "catalogkit/data/video_asset.h"
#include "platform/foundation/dates.h"

namespace vantorel::bench::scale {

using catalogkit::VideoAsset;
using Scene = VideoAsset::AIInsights::SceneSegment;

constexpr std::size_t kClips = 10'000;
constexpr std::size_t kScenesPerClip = 3;
constexpr std::size_t kDimension = 1024;

// Words of the kinds a description model writes, drawn with a Zipf-like skew so that a few are
// everywhere and most are rare, as in a real library.
inline const std::vector<std::string>& words(const char* kind) {
  // The lists are static, so they are built once and the references that pick hands out stay valid
  // between calls. Their order matters: words near the front are drawn far more often, so
  // reordering a list changes which words are common.
  static const std::vector<std::string> subjects = {
      "woman", "man", "child", "children", "dog", "dogs", "surfer", "cyclist", "hiker", "chef", "crowd",
      "couple", "family", "vendor", "musician", "dancer", "skater", "fisherman", "boat", "car", "train",
      "drone", "horse", "cat", "birds", "seagull", "runner", "climber", "kayaker", "photographer"};
  static const std::vector<std::string> actions = {
      "walking", "running", "standing", "sitting", "talking", "laughing", "cooking", "driving", "surfing",
      "riding", "playing", "dancing", "climbing", "paddling", "fishing", "waving", "looking", "eating",
      "crossing", "jumping", "skating", "singing", "working", "resting", "filming", "swimming"};
  static const std::vector<std::string> places = {
      "beach", "harbour", "street", "market", "kitchen", "forest", "trail", "mountain", "river", "bridge",
      "city", "park", "office", "stage", "rooftop", "lake", "desert", "field", "garden", "station",
      "highway", "village", "cafe", "studio", "pier", "cliff", "valley", "square", "alley", "waterfall"};
  static const std::vector<std::string> light = {
      "at sunset", "at dawn", "at night", "in the rain", "in soft morning light", "under neon lights",
      "on a foggy day", "in bright midday sun", "at golden hour", "in the snow", "under a cloudy sky"};
  static const std::vector<std::string> details = {
      "waves", "rocks", "umbrella", "lanterns", "reflections", "shadows", "smoke", "steam", "flags",
      "graffiti", "sand", "leaves", "puddles", "boats", "mist", "sparks", "candles", "traffic", "cables",
      "windows", "stalls", "bicycles", "benches", "trees", "clouds", "snowflakes", "fireworks", "nets"};
  static const std::vector<std::string> camera = {
      "The camera pans slowly across", "A handheld shot follows", "A drone view rises over",
      "A close shot lingers on", "A static wide frame holds on", "A slow dolly moves past",
      "A low angle catches", "A tracking shot glides beside"};
  static const std::vector<std::string> moods = {"calm", "busy", "joyful", "quiet", "tense", "warm", "cold",
                                                 "cinematic", "playful", "moody", "peaceful", "energetic"};
  // Copied into a string so that the comparisons below look at the text and not at pointer values.
  const std::string k = kind;
  if (k == "subject") return subjects;
  if (k == "action") return actions;
  if (k == "place") return places;
  if (k == "light") return light;
  if (k == "detail") return details;
  if (k == "camera") return camera;
  // The kind "mood" has no test of its own and arrives here, as does any kind not named above.
  return moods;
}

// Turns one seeded engine into words, sentences and vectors. The engine is state that every method
// advances, so adding, removing or reordering a draw changes everything generated after it.
class Writer {
 public:
  explicit Writer(std::uint32_t seed) : rng_(seed) {}
  const std::string& pick(const char* kind) {
    const auto& list = words(kind);
    // Zipf-like: the square of a uniform draw favours the front of the list.
    const double u = std::uniform_real_distribution<double>(0, 1)(rng_);
    // With 30 subjects, u = 0.5 gives 0.25 * 30 = 7.5, so index 7: about half the draws fall on
    // the first eight words. The clamp to the last index covers a product that rounds up to the
    // list's size.
    return list[std::min(list.size() - 1, static_cast<std::size_t>(u * u * static_cast<double>(list.size())))];
  }
  std::string summary() {
    std::string s = "A " + pick("subject") + " " + pick("action") + " along the " + pick("place") + " " +
                    pick("light") + ", with " + pick("detail") + " and " + pick("detail") + " around them. ";
    s += pick("camera") + " the " + pick("place") + " as a " + pick("subject") + " " + pick("action") +
         " past " + pick("detail") + " in the foreground. ";
    s += "The mood is " + pick("mood") + " and " + pick("mood") + ", with " + pick("detail") + " and " +
         pick("detail") + " giving the scene texture and depth for a " + pick("mood") + " edit.";
    return s;
  }
  std::vector<std::string> tags() {
    std::vector<std::string> out;
    // "detail", "place" and "subject" are drawn twice and independently, so a clip can carry the
    // same tag more than once.
    for (const char* kind : {"subject", "action", "place", "detail", "detail", "mood", "place", "subject"}) {
      out.push_back(pick(kind));
    }
    return out;
  }
  std::string sceneTitle() { return pick("subject") + " " + pick("action") + " by the " + pick("place"); }
  std::string sceneDescription() {
    return pick("camera") + " a " + pick("subject") + " " + pick("action") + " near the " + pick("place") + " " +
           pick("light") + "; " + pick("detail") + " and " + pick("detail") + " fill the frame.";
  }
  // The components are standard normal draws and the vector is not scaled to unit length; with
  // 1,024 of them its norm is about 32.
  std::vector<float> vector() {
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> v(kDimension);
    for (float& x : v) x = normal(rng_);
    return v;
  }
  std::mt19937& rng() { return rng_; }

 private:
  std::mt19937 rng_;
};

// The clip's file is under `root`, which need not exist.
inline VideoAsset makeClip(Writer& w, std::size_t i, const std::string& root = "/footage") {
  static const char* kSources[] = {"DJI_", "C0", "GX01", "IMG_", "DSC"};
  VideoAsset::MediaMetadata metadata;
  metadata.duration = std::uniform_real_distribution<double>(12, 60)(w.rng());
  // Clips are 9,000,000 ms, or 2.5 hours, apart, so 10,000 of them spread over about 1,042 days
  // and no two share a creation date.
  metadata.creationDate = dates::fromMillis(1640995200000 + static_cast<std::int64_t>(i) * 9'000'000);
  metadata.resolution = catalogkit::Size{3840, 2160};
  metadata.frameRate = 29.97;
  metadata.cameraModel = std::string(i % 3 ? "FC3582" : "ILCE-7M4");
  VideoAsset::AIInsights insights = VideoAsset::AIInsights::empty();
  insights.summary = w.summary();
  insights.rawDescription = insights.summary;
  insights.tags = w.tags();
  insights.embedding = w.vector();
  // Scenes split the clip evenly and touch each other: a 30-second clip gets 0 to 10, 10 to 20 and
  // 20 to 30.
  const double length = *metadata.duration / static_cast<double>(kScenesPerClip);
  for (std::size_t s = 0; s < kScenesPerClip; ++s) {
    std::vector<float> v = w.vector();
    // The weights keep the variance at one, since 0.64 + 0.36 = 1, and give a scene a cosine of
    // about 0.8 with its own clip, while scenes of different clips stay close to unrelated.
    for (std::size_t k = 0; k < kDimension; ++k) v[k] = 0.8f * insights.embedding[k] + 0.6f * v[k];
    insights.scenes.push_back(Scene{static_cast<double>(s) * length, static_cast<double>(s + 1) * length,
                                    w.sceneTitle(), w.sceneDescription(), std::move(v), std::nullopt});
  }
  char name[64];
  // The index is padded to at least four digits and is part of the name, which keeps paths
  // distinct. Index 7 picks source 7 % 5 = 2 and becomes GX010007.MP4 in /footage/2022/day7.
  std::snprintf(name, sizeof name, "%s%04zu.MP4", kSources[i % std::size(kSources)], i);
  const std::string path = root + "/" + std::to_string(2022 + i / 4000) + "/day" + std::to_string(i % 200) + "/" + name;
  return VideoAsset(Uuid::random(), catalogkit::fileUrlFromPath(path), name, std::nullopt, metadata, insights,
                    catalogkit::allCategories()[i % catalogkit::allCategories().size()], dates::fromMillis(1714564800000));
}

}  // namespace vantorel::bench::scale
