#include "platform/lm/huge_page_heap.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vantorel::lm {

namespace {
constexpr std::string_view kTunable = "glibc.malloc.hugetlb";
}

std::optional<std::string> withHugePageTunable(const char* current) {
  const std::string_view value = current ? current : "";
  // Tunables are colon-separated name=value pairs.
  std::size_t start = 0;
  while (start <= value.size()) {
    const std::size_t end = std::min(value.find(':', start), value.size());
    const std::string_view pair = value.substr(start, end - start);
    if (pair.substr(0, pair.find('=')) == kTunable) return std::nullopt;
    start = end + 1;
  }
  std::string tunables(value);
  if (!tunables.empty()) tunables.push_back(':');
  tunables.append(kTunable).append("=1");
  return tunables;
}

bool offersTransparentHugePages(std::string_view enabled) {
  return enabled.find("[always]") != std::string_view::npos || enabled.find("[madvise]") != std::string_view::npos;
}

void restartWithHugePageHeap(char** argv) {
  if (!argv || !argv[0]) return;
  const char* before = std::getenv("GLIBC_TUNABLES");
  const std::optional<std::string> previous = before ? std::optional<std::string>(before) : std::nullopt;
  const auto tunables = withHugePageTunable(before);
  if (!tunables) return;
  std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
  std::stringstream enabled;
  enabled << file.rdbuf();
  if (!offersTransparentHugePages(enabled.str())) return;
  if (setenv("GLIBC_TUNABLES", tunables->c_str(), 1) != 0) return;
  // The program's own file by its real name (the process takes its name from it), not argv[0],
  // which need not name it.
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) execv(self.c_str(), argv);
  // Not started again: on as before, and what it starts sees the environment it was given.
  if (previous) {
    setenv("GLIBC_TUNABLES", previous->c_str(), 1);
  } else {
    unsetenv("GLIBC_TUNABLES");
  }
}

}  // namespace vantorel::lm
