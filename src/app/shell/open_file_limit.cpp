#include "app/shell/open_file_limit.h"

#include <sys/resource.h>

#include <algorithm>

namespace vantorel::app {

namespace {

std::uint64_t fromRlim(rlim_t value) { return value == RLIM_INFINITY ? OpenFileLimit::kUnlimited : value; }
rlim_t toRlim(std::uint64_t value) { return value == OpenFileLimit::kUnlimited ? RLIM_INFINITY : rlim_t(value); }

class ProcessOpenFileLimit final : public OpenFileLimit {
 public:
  std::optional<Limits> read() override {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
    return Limits{fromRlim(limit.rlim_cur), fromRlim(limit.rlim_max)};
  }
  bool write(const Limits& limits) override {
    const rlimit limit{toRlim(limits.soft), toRlim(limits.hard)};
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
  }
};

}  // namespace

OpenFileLimit& OpenFileLimit::process() {
  static ProcessOpenFileLimit limit;
  return limit;
}

std::optional<std::uint64_t> raiseOpenFileLimit(OpenFileLimit& limit) {
  const auto current = limit.read();
  if (!current) return std::nullopt;
  const std::uint64_t wanted = std::min(current->hard, OpenFileLimit::kWanted);
  if (current->soft >= wanted) return std::nullopt;  // unlimited included
  (void)limit.write({wanted, current->hard});
  return wanted;
}

}  // namespace vantorel::app
