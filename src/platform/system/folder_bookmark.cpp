#include "platform/system/folder_bookmark.h"

#include <sys/stat.h>
#include <unistd.h>

namespace vantorel::system {

namespace fs = std::filesystem;

fs::path standardizedFolderPath(const fs::path& folder) {
  std::error_code ec;
  fs::path absolute = folder.is_absolute() ? folder : fs::absolute(folder, ec);
  if (ec) absolute = folder;
  std::string text = absolute.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(text);
}

bool canReadFolder(const fs::path& folder) { return ::access(folder.c_str(), R_OK) == 0; }

std::optional<FolderBookmark> FolderBookmark::make(const fs::path& folder) {
  if (folder.empty()) return std::nullopt;
  const fs::path path = standardizedFolderPath(folder);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return FolderBookmark{path.string(), static_cast<std::uint64_t>(info.st_dev),
                        static_cast<std::uint64_t>(info.st_ino)};
}

namespace {

constexpr std::string_view kMagic = "VFB1";

void putU64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::uint64_t getU64(std::string_view bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  return value;
}

}  // namespace

// Binary rather than JSON: a Linux path is any bytes but NUL, not necessarily UTF-8.
std::string FolderBookmark::encode() const {
  std::string out(kMagic);
  putU64(out, device);
  putU64(out, inode);
  out += path;
  return out;
}

std::optional<FolderBookmark> FolderBookmark::decode(std::string_view data) {
  constexpr std::size_t kHeader = 4 + 8 + 8;
  if (data.size() <= kHeader || data.substr(0, 4) != kMagic) return std::nullopt;
  FolderBookmark bookmark{std::string(data.substr(kHeader)), getU64(data.substr(4)), getU64(data.substr(12))};
  if (bookmark.path.front() != '/' || bookmark.path.find('\0') != std::string::npos) return std::nullopt;
  return bookmark;
}

std::optional<FolderBookmark::Resolved> FolderBookmark::resolve() const {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  const bool stale = static_cast<std::uint64_t>(info.st_dev) != device ||
                     static_cast<std::uint64_t>(info.st_ino) != inode;
  return Resolved{fs::path(path), stale};
}

}  // namespace vantorel::system
