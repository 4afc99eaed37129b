#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantorel::lm {

// The runtime's large arrays (a prompt's activations, a clip's vision tower) are larger than
// the C library ever serves from its heap, so each one is a fresh mapping, faulted in and zeroed
// 4 KB at a time on first touch: a tenth of a long prompt's time went to page faults. Asked to
// (the "glibc.malloc.hugetlb" tunable), the C library advises transparent huge pages for those
// mappings, which fault in 2 MB at a time. Tunables are read only when a program starts, so
// the process starts itself again with the tunable added, once, first thing in main, before
// any thread. It does nothing where the kernel offers no transparent huge pages, where the
// tunable is already set (to any value, the user's choice holds), or where starting again fails.
void restartWithHugePageHeap(char** argv);

// The GLIBC_TUNABLES value with the tunable added, or nothing when `current` already sets it.
std::optional<std::string> withHugePageTunable(const char* current);
// Whether the text of /sys/kernel/mm/transparent_hugepage/enabled offers them to a program that
// asks ("[always]" or "[madvise]").
bool offersTransparentHugePages(std::string_view enabled);

}  // namespace vantorel::lm
