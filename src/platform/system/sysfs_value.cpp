#include "platform/system/sysfs_value.h"

#include <charconv>
#include <fstream>

namespace vantorel::system {

std::optional<std::string> readSysfsText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  char buffer[256];
  // Attributes are a page at most; a longer read is no attribute of ours.
  while (text.size() < 4096 && in.read(buffer, sizeof buffer).gcount() > 0) text.append(buffer, in.gcount());
  if (in.bad()) return std::nullopt;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

std::optional<std::int64_t> readSysfsInteger(const std::filesystem::path& file) {
  const auto text = readSysfsText(file);
  if (!text || text->empty()) return std::nullopt;
  std::int64_t value = 0;
  const char* end = text->data() + text->size();
  const auto [ptr, ec] = std::from_chars(text->data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace vantorel::system
