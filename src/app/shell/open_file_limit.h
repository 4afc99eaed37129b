#pragma once

#include <cstdint>
#include <optional>

namespace vantorel::app {

// The process's limit on open file descriptors, behind a seam the tests
// replace.
class OpenFileLimit {
 public:
  struct Limits {
    std::uint64_t soft = 0;
    std::uint64_t hard = 0;  // kUnlimited for no limit
  };
  static constexpr std::uint64_t kUnlimited = UINT64_MAX;
  static constexpr std::uint64_t kWanted = 4096;

  virtual ~OpenFileLimit() = default;
  virtual std::optional<Limits> read() = 0;
  virtual bool write(const Limits& limits) = 0;

  // getrlimit/setrlimit(RLIMIT_NOFILE).
  static OpenFileLimit& process();
};

// Raises the soft limit to the smaller of the hard limit and 4096; a larger
// soft limit is kept (lowering it would only take descriptors from a process
// that was given more). A failed read changes nothing; a failed write is
// ignored. Returns the soft limit written, if any.
std::optional<std::uint64_t> raiseOpenFileLimit(OpenFileLimit& limit);

}  // namespace vantorel::app
