// Starts as an application's main does, then reports what it runs with: the tunables, its
// arguments, and how much of a freshly touched 64 MB block the kernel backs with huge pages.
#include "platform/lm/huge_page_heap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  vantorel::lm::restartWithHugePageHeap(argv);
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  std::printf("tunables=%s\n", tunables ? tunables : "");
  std::printf("args=");
  for (int i = 1; i < argc; ++i) std::printf("%s%s", i > 1 ? " " : "", argv[i]);
  std::printf("\n");
  constexpr std::size_t kBytes = std::size_t{64} << 20;
  auto* block = static_cast<char*>(std::malloc(kBytes));
  std::memset(block, 1, kBytes);
  long hugeKb = 0;
  std::ifstream smaps("/proc/self/smaps_rollup");
  for (std::string line; std::getline(smaps, line);) {
    if (line.rfind("AnonHugePages:", 0) == 0) hugeKb = std::strtol(line.c_str() + 14, nullptr, 10);
  }
  std::printf("huge_kb=%ld\n", hugeKb);
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  std::printf("name=%s\n", name.c_str());
  std::free(block);
}
