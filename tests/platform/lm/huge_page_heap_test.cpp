// The restart with huge pages for the heap's large blocks: the tunable added to what is set,
// never over a setting of it; and a real program started once more, with its arguments, its
// large blocks then backed by huge pages where the kernel offers them.
#include "platform/lm/huge_page_heap.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Sanitizers bring their own allocator, which the C library's tunable does not reach.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kLibcMalloc = false;
#else
constexpr bool kLibcMalloc = true;
#endif

using vantorel::lm::offersTransparentHugePages;
using vantorel::lm::withHugePageTunable;

TEST(HugePageHeap, TunableAddedOnceBesideOthers) {
  struct Case {
    const char* current;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {nullptr, "glibc.malloc.hugetlb=1"},
      {"", "glibc.malloc.hugetlb=1"},
      {"glibc.malloc.check=3", "glibc.malloc.check=3:glibc.malloc.hugetlb=1"},
      {"glibc.malloc.hugetlb=0", std::nullopt},  // the user's own setting holds
      {"glibc.malloc.check=3:glibc.malloc.hugetlb=2", std::nullopt},
      {"glibc.malloc.hugetlbx=1", "glibc.malloc.hugetlbx=1:glibc.malloc.hugetlb=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(withHugePageTunable(c.current), c.want) << (c.current ? c.current : "null");
}

TEST(HugePageHeap, OfferedOnlyWhenTheKernelSelectsAlwaysOrMadvise) {
  EXPECT_TRUE(offersTransparentHugePages("always [madvise] never\n"));
  EXPECT_TRUE(offersTransparentHugePages("[always] madvise never\n"));
  EXPECT_FALSE(offersTransparentHugePages("always madvise [never]\n"));
  EXPECT_FALSE(offersTransparentHugePages(""));
}

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 512> buffer{};
  while (fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
  pclose(pipe);
  return out;
}

TEST(HugePageHeap, ProgramStartsAgainWithTheTunableAndItsArguments) {
  std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
  std::stringstream enabled;
  enabled << file.rdbuf();
  const bool offered = offersTransparentHugePages(enabled.str());
  const std::string probe = HUGE_PAGE_HEAP_PROBE;
  const std::string fresh = run("env -u GLIBC_TUNABLES " + probe + " one 'two words'");
  EXPECT_NE(fresh.find("args=one two words\n"), std::string::npos) << fresh;
  if (!offered) {
    EXPECT_NE(fresh.find("tunables=\n"), std::string::npos) << fresh;
    GTEST_SKIP() << "the kernel offers no transparent huge pages";
  }
  EXPECT_NE(fresh.find("tunables=glibc.malloc.hugetlb=1\n"), std::string::npos) << fresh;
  EXPECT_NE(fresh.find("name=huge_page_heap_\n"), std::string::npos) << fresh;  // its own name, cut to 15
  if (kLibcMalloc) {
    EXPECT_EQ(fresh.find("huge_kb=0\n"), std::string::npos) << fresh;
  }
  const std::string kept = run("GLIBC_TUNABLES=glibc.malloc.hugetlb=0 " + probe);
  EXPECT_NE(kept.find("tunables=glibc.malloc.hugetlb=0\n"), std::string::npos) << kept;
}

}  // namespace
