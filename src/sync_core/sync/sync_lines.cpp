#include "sync_core/sync/sync_lines.h"

#include <cstdio>

namespace vantorel::sync_core {

SyncLineSink standardOutputLines() {
  return [](const std::string& line) {
    // One write per line, so lines of concurrent engines do not interleave within a line.
    const std::string out = line + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  };
}

}  // namespace vantorel::sync_core
