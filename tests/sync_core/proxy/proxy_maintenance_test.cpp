// The upkeep sweep's two rules: the verdict table and the choice of orphaned proxy files.

#include "sync_core/proxy/proxy_maintenance.h"

#include <gtest/gtest.h>

#include <string>

namespace vantorel::sync_core {
namespace {

using Verdict = ProxyMaintenance::Verdict;

constexpr const char* kCurrent = "fp-current";

struct VerdictRow {
  const char* name;
  std::optional<std::string> fingerprint;
  bool present;
  int strikes;
  bool legacy;
  Verdict expected;
};

TEST(ProxyMaintenance, VerdictTable) {
  const VerdictRow rows[] = {
      // Row 1: present, built with other settings.
      {"present, other fingerprint", "fp-old", true, 0, false, {true, 0}},
      {"present, other fingerprint, strikes", "fp-old", true, 3, true, {true, 0}},
      // Row 2: present, current, legacy path.
      {"present, current, legacy", kCurrent, true, 0, true, {true, 0}},
      {"present, no fingerprint, legacy", std::nullopt, true, 1, true, {true, 0}},
      // Row 3: present, current, under Proxies/.
      {"present, current", kCurrent, true, 0, false, {false, 0}},
      {"no fingerprint kept", std::nullopt, true, 0, false, {false, 0}},
      {"a present file after a strike", kCurrent, true, 1, false, {false, 0}},
      // Row 4: missing, other settings.
      {"missing, other fingerprint", "fp-old", false, 0, false, {true, 0}},
      {"missing, other fingerprint, strikes", "fp-old", false, 5, false, {true, 0}},
      // Row 5: missing, current, legacy path.
      {"missing, current, legacy", kCurrent, false, 0, true, {true, 0}},
      // Row 6: missing again after a strike.
      {"missing, strike 1", kCurrent, false, 1, false, {true, 0}},
      {"missing, strike 2", std::nullopt, false, 2, false, {true, 0}},
      // Row 7: missing for the first time.
      {"missing, no strike", kCurrent, false, 0, false, {false, 1}},
      {"missing, no fingerprint, no strike", std::nullopt, false, 0, false, {false, 1}},
      // A re-hashed legacy proxy is recorded with "unknown": judged like no fingerprint.
      {"unknown, present", "unknown", true, 0, false, {false, 0}},
      {"unknown, missing", "unknown", false, 0, false, {false, 1}},
      {"unknown, missing again", "unknown", false, 1, false, {true, 0}},
      {"unknown, legacy path", "unknown", true, 0, true, {true, 0}},
      // The comparison is exact.
      {"case differs", "FP-CURRENT", true, 0, false, {true, 0}},
      {"Unknown is not unknown", "Unknown", true, 0, false, {true, 0}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ProxyMaintenance::verdict(row.fingerprint, kCurrent, row.present, row.strikes, row.legacy),
              row.expected)
        << row.name;
  }
}

TEST(ProxyMaintenance, StrikeThenClear) {
  int strikes = 0;
  auto v = ProxyMaintenance::verdict(std::string(kCurrent), kCurrent, false, strikes, false);
  EXPECT_EQ(v, (Verdict{false, 1}));
  strikes = v.strikesAfter;
  v = ProxyMaintenance::verdict(std::string(kCurrent), kCurrent, false, strikes, false);
  EXPECT_EQ(v, (Verdict{true, 0}));
}

TEST(ProxyMaintenance, OrphanedPathsTable) {
  struct Row {
    const char* name;
    std::map<int, std::string> files;
    std::set<int> live;
    std::set<int> deleted;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"deleted and not live", {{1, "Proxies/u/1.mov"}}, {}, {1}, {"Proxies/u/1.mov"}},
      {"in neither set", {{1, "Proxies/u/1.mov"}}, {}, {}, {}},
      {"live only", {{1, "Proxies/u/1.mov"}}, {1}, {}, {}},
      {"deleted and live (restored)", {{1, "Proxies/u/1.mov"}}, {1}, {1}, {}},
      {"empty files", {}, {1}, {1, 2}, {}},
      {"empty deleted set", {{1, "a"}, {2, "b"}}, {}, {}, {}},
      {"the map's order", {{3, "c"}, {1, "a"}, {2, "b"}, {4, "d"}}, {2}, {1, 2, 3}, {"a", "c"}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ProxyMaintenance::orphanedPaths(row.files, row.live, row.deleted), row.expected) << row.name;
  }
}

}  // namespace
}  // namespace vantorel::sync_core
