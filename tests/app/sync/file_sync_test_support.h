/*
 * Gives the file tests a scratch folder that removes itself, whole-file reading and writing, and a
 * SHA-256 digest from a system command to hold against the code's own.
 */
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/foundation/user_folders.h"

namespace vantorel::app::testing {

// A fresh folder on the disk-backed temporary folder, removed at the end.
class ScratchFolder {
 public:
  ScratchFolder() : path_(freshPrivateFolder("filesync", temporaryFolder())) {}
  ~ScratchFolder() {
    // Errors are collected here and ignored, since a destructor must not throw.
    std::error_code ec;
    // A test may have taken away the owner's rights on the folder, and without them its entries
    // could not be removed.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  // Two owners would both remove the same folder.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& part) const { return path_ / part; }

 private:
  std::filesystem::path path_;
};

inline void writeFile(const std::filesystem::path& file, const std::string& content) {
  std::filesystem::create_directories(file.parent_path());
  // The temporary stream closes at the end of the statement, so the content can be read on the
  // next line.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

inline std::string readFile(const std::filesystem::path& file) {
  // A missing file reads as an empty string, not as an error.
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The digest as the system's own tool prints it.
inline std::string sha256sumOf(const std::filesystem::path& file) {
  // The single quotes allow spaces in the path, but not a single quote.
  const std::string command = "sha256sum '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  char digest[65] = {};
  // Takes the 64 hex digits and leaves the file name behind them unread. If the tool fails the
  // result is shorter, so callers check its size.
  const std::size_t n = std::fread(digest, 1, 64, pipe);
  ::pclose(pipe);
  return std::string(digest, n);
}

}  // namespace vantorel::app::testing
