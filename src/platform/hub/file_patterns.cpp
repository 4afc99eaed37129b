#include "platform/hub/file_patterns.h"

namespace vantorel::hub {
namespace {

// Matches a "[...]" set at pattern[p] against c; sets p past the set. False with p unchanged
// when the set is not closed (then "[" is literal).
bool matchSet(std::string_view pattern, std::size_t& p, char c, bool& matched) {
  std::size_t i = p + 1;
  bool negate = false;
  if (i < pattern.size() && pattern[i] == '!') {
    negate = true;
    ++i;
  }
  bool first = true;
  bool hit = false;
  while (i < pattern.size() && (first || pattern[i] != ']')) {
    first = false;
    char lo = pattern[i];
    char hi = lo;
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      hi = pattern[i + 2];
      i += 2;
    }
    if (lo <= c && c <= hi) hit = true;
    ++i;
  }
  if (i >= pattern.size()) return false;
  p = i + 1;
  matched = hit != negate;
  return true;
}

}  // namespace

bool matchesPattern(std::string_view pattern, std::string_view name) {
  if (!pattern.empty() && pattern.back() == '/') {
    return name.size() >= pattern.size() && name.substr(0, pattern.size()) == pattern;
  }
  // Iterative glob with one backtrack point for the last "*".
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t starP = std::string_view::npos;
  std::size_t starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
      continue;
    }
    if (p < pattern.size()) {
      if (pattern[p] == '?') {
        ++p;
        ++n;
        continue;
      }
      if (pattern[p] == '[') {
        std::size_t next = p;
        bool matched = false;
        if (matchSet(pattern, next, name[n], matched)) {
          if (matched) {
            p = next;
            ++n;
            continue;
          }
        } else if (name[n] == '[') {
          ++p;
          ++n;
          continue;
        }
      } else if (pattern[p] == name[n]) {
        ++p;
        ++n;
        continue;
      }
    }
    if (starP == std::string_view::npos) return false;
    p = starP + 1;
    n = ++starN;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<std::string> filterByPatterns(const std::vector<std::string>& names,
                                          const std::vector<std::string>& patterns) {
  if (patterns.empty()) return names;
  std::vector<std::string> out;
  for (const auto& name : names) {
    for (const auto& pattern : patterns) {
      if (matchesPattern(pattern, name)) {
        out.push_back(name);
        break;
      }
    }
  }
  return out;
}

std::optional<std::filesystem::path> safeRelativePath(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::filesystem::path out;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    out /= std::string(part);
    start = end + 1;
  }
  return out;
}

}  // namespace vantorel::hub
