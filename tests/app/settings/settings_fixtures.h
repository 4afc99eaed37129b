/*
 * Builds the small inputs the settings tests share: clips that exist only in memory, and files
 * written, read back or given a size on disk.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalogkit/data/file_url.h"
#include "catalogkit/data/video_asset.h"
#include "platform/foundation/dates.h"
#include "platform/foundation/uuid.h"

namespace vantorel::app::testing {

// Each call draws a new id, so two clips with the same name are still different clips.
inline catalogkit::VideoAsset clipOf(catalogkit::VideoAsset::Category category, const std::string& name = "clip.mov") {
  return catalogkit::VideoAsset(Uuid::random(), catalogkit::fileUrlFromPath("/footage/" + name), name, std::nullopt,
                                {}, {}, category, dates::fromMillis(1714564800000));
}

// Creates missing parent folders and replaces earlier content.
inline void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as empty text.
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A file of `bytes` zero bytes (sparse; its size is what counts).
inline void sizedFile(const std::filesystem::path& path, std::uintmax_t bytes) {
  // resize_file needs an existing file.
  writeFile(path, "");
  std::filesystem::resize_file(path, bytes);
}

}  // namespace vantorel::app::testing
