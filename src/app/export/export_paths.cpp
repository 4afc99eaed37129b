/*
 * Builds the path of an exported scene and manages the folders made for it. A source path gives
 * the parent and stem folders, the label or else the source name gives the base of the file name,
 * and the time labels and codec finish it. The joined result is checked against the root.
 * Separately, a scope object creates missing folders and removes the empty ones again unless told
 * to keep them.
 */
#include "app/export/export_paths.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "catalogkit/data/file_url.h"
#include "platform/foundation/path_inside.h"
#include "platform/foundation/text.h"

namespace vantorel::app {

namespace fs = std::filesystem;

std::string exportTimeLabel(double seconds) {
  long long whole = 0;
  // Casting a double beyond the 64-bit range is undefined, so the largest value is used from
  // 9.2e18 on, just below 2^63.
  if (std::isfinite(seconds) && seconds > 0)
    whole = seconds >= 9.2e18 ? std::numeric_limits<long long>::max() : static_cast<long long>(seconds);
  char buffer[48];
  // Two digits are a minimum and there is no hour field: 75.9 gives "01m15s" and 3725 gives
  // "62m05s".
  std::snprintf(buffer, sizeof buffer, "%02lldm%02llds", whole / 60, whole % 60);
  return buffer;
}

std::string sanitizedFileComponent(std::string_view label) {
  std::string joined;
  std::string word;
  // Ends the current word. Empty words are skipped, so a run of separators gives one "_": "Beach
  // -- day 2!" becomes "Beach_day_2".
  auto flush = [&] {
    if (word.empty()) return;
    if (!joined.empty()) joined += '_';
    joined += word;
    word.clear();
  };
  for (const char32_t c : text::codePoints(label)) {
    if (text::isLetter(c) || text::isMark(c) || text::isNumber(c))
      text::appendUtf8(word, c);
    else
      flush();
  }
  flush();
  // The cut can fall right after a joining "_", as with a first word of 24 characters, so the ends
  // are trimmed afterwards.
  std::string cut = text::graphemePrefix(joined, 25);
  const auto first = cut.find_first_not_of('_');
  if (first == std::string::npos) return {};
  const auto last = cut.find_last_not_of('_');
  return cut.substr(first, last - first + 1);
}

namespace {

// A folder or file name taken from a path that may come from another device.
std::string safePiece(std::string piece) {
  if (piece == "." || piece == "..") return "_";
  return piece;
}

}  // namespace

std::optional<fs::path> exportDestinationURL(const fs::path& root, const catalogkit::VideoAsset& asset, double start,
                                             double end, std::string_view label, ExportConfiguration::Codec codec) {
  const std::string urlPath = catalogkit::pathFromFileUrl(asset.url).value_or(fs::path(asset.url)).string();
  fs::path naming;
  if (urlPath.starts_with("remote:") || urlPath.find("/remote:") != std::string::npos) {
    const std::string relative =
        asset.relativePath.empty() ? "Synced/clip-" + asset.id().toLowerString() : asset.relativePath;
    // The leading slash gives a bare file name the root as its parent; the root has no file name,
    // so the folder becomes "Synced" below.
    naming = fs::path("/" + relative);
  } else {
    naming = catalogkit::pathFromFileUrl(asset.url).value_or(fs::path(asset.url));
  }

  std::string parent = naming.parent_path().filename().string();
  if (parent.empty() || parent == "/") parent = "Synced";
  const std::string fileName = naming.filename().string();
  std::string extension = naming.extension().string();
  if (!extension.empty()) extension = text::toLower(extension.substr(1));
  std::string stem = naming.stem().string();
  if (fileName == "." || fileName == "..") {
    stem = fileName;
    extension.clear();
  }
  // A stem can be ".." even when the file name is not: "...mov" splits into ".." and ".mov".
  stem = safePiece(stem);
  if (stem.empty()) stem = "_";

  std::string base = sanitizedFileComponent(label);
  // For Trip/Beach.MOV without a label, bounds 5 and 75.9 and h264 give
  // Trip/Beach/Beach_mov_00m05s-01m15s.mp4. Keeping the source extension separates clips that
  // differ only in it.
  if (base.empty()) base = extension.empty() ? stem : stem + "_" + extension;
  const std::string name =
      base + "_" + exportTimeLabel(start) + "-" + exportTimeLabel(end) + "." + codec.fileExtension();
  return paths::joinInsideFolder(root, safePiece(parent) + "/" + stem + "/" + name);
}

DestinationFolders::DestinationFolders(const std::filesystem::path& folder) {
  std::error_code ec;
  // Missing folders are noted before any is created, so those that already existed are not
  // candidates for removal. The break ends the climb at a root, which is its own parent.
  for (std::filesystem::path at = folder; !at.empty() && !std::filesystem::exists(at, ec); at = at.parent_path()) {
    made_.push_back(at);
    if (at == at.parent_path()) break;
  }
  std::filesystem::create_directories(folder);
}

DestinationFolders::~DestinationFolders() {
  std::error_code ec;
  for (const std::filesystem::path& folder : made_) {
    // Going from the innermost outwards, the first folder that still holds something ends the
    // loop, since those above contain it. The error_code overloads report failures without
    // throwing from the destructor.
    if (!std::filesystem::is_empty(folder, ec) || ec) break;
    std::filesystem::remove(folder, ec);
  }
}

}  // namespace vantorel::app
