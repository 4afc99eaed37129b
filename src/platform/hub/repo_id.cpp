#include "platform/hub/repo_id.h"

namespace vantorel::hub {
namespace {

bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isValidPart(std::string_view part) {
  if (part.empty() || !isWordChar(part.front()) || !isWordChar(part.back())) return false;
  for (char c : part) {
    if (!isWordChar(c) && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

std::optional<RepoId> RepoId::parse(std::string_view text) {
  if (text.size() > 96) return std::nullopt;
  const auto slash = text.find('/');
  if (slash == std::string_view::npos || text.find('/', slash + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  if (text.find("--") != std::string_view::npos || text.find("..") != std::string_view::npos) {
    return std::nullopt;
  }
  if (text.ends_with(".git")) return std::nullopt;
  const std::string_view owner = text.substr(0, slash);
  const std::string_view name = text.substr(slash + 1);
  if (!isValidPart(owner) || !isValidPart(name)) return std::nullopt;
  return RepoId{std::string(owner), std::string(name)};
}

bool isCommitHash(std::string_view text) {
  if (text.size() != 40) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace vantorel::hub
