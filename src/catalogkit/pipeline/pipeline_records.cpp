/*
 * Small helpers that turn file paths into catalog paths, filter a run's results and folder names,
 * and merge per-clip maps. They work on their arguments alone, without touching the disk or
 * keeping state, and return new values.
 */
#include "catalogkit/pipeline/pipeline_records.h"

namespace vantorel::catalogkit {

namespace {

// The standardised path text without trailing "/" (the root "/" stays itself).
std::string standardised(const std::filesystem::path& path) {
  // Purely textual: "/a/./b/../c/" becomes "/a/c", and symbolic links are not resolved.
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Text made up of slashes alone, or empty text, gives an empty string.
std::string trimSlashes(std::string_view text) {
  const std::size_t first = text.find_first_not_of('/');
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of('/');
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::string relativeCatalogPath(const std::filesystem::path& file, const std::filesystem::path& root) {
  const std::string filePath = standardised(file);
  const std::string rootPath = standardised(root);
  // A view into filePath, which has to outlive it.
  std::string_view rest = filePath;
  // A matching prefix is not enough: the next character must be "/" or the end. With root
  // "/Footage/", "/Footage/day1/a.mov" gives "day1/a.mov", and the root itself gives "".
  const bool inside = rootPath == "/" ||
                      (filePath.compare(0, rootPath.size(), rootPath) == 0 &&
                       (filePath.size() == rootPath.size() || filePath[rootPath.size()] == '/'));
  if (inside) rest.remove_prefix(rootPath == "/" ? 0 : rootPath.size());
  return trimSlashes(rest);
}

std::vector<ProcessingResult> newResults(const std::vector<ProcessingResult>& results) {
  std::vector<ProcessingResult> described;
  for (const ProcessingResult& result : results) {
    if (result.isNew) described.push_back(result);
  }
  return described;
}

std::map<std::filesystem::path, std::int64_t> mergeChunkFrames(
    const std::vector<std::pair<std::filesystem::path, std::int64_t>>& pairs,
    std::map<std::filesystem::path, std::int64_t> into) {
  // try_emplace leaves a present key alone, so counts already in the map win as well.
  for (const auto& [url, count] : pairs) into.try_emplace(url, count);
  return into;
}

std::map<std::filesystem::path, VideoAsset> mergeSceneResults(
    const std::vector<std::pair<std::filesystem::path, VideoAsset>>& pairs,
    std::map<std::filesystem::path, VideoAsset> into) {
  for (const auto& [url, asset] : pairs) into.insert_or_assign(url, asset);
  return into;
}

std::vector<std::string> folderNames(const std::vector<std::string>& components) {
  std::vector<std::string> names;
  for (const std::string& c : components) {
    // A bad component is dropped whole while the others stay: {"Trips", "..", "Coast"} gives
    // {"Trips", "Coast"}. The result may be empty, which the folder stage treats as no plan.
    if (c.empty() || c == "." || c == ".." || c.find('/') != std::string::npos || c.find('\0') != std::string::npos) {
      continue;
    }
    names.push_back(c);
  }
  return names;
}

}  // namespace vantorel::catalogkit
