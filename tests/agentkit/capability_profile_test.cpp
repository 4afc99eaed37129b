/*
 * Checks how a CapabilityProfile is derived from an engine's cost class and context window
 * together with the host machine, and how the host's state is read. For free engines, tables place
 * cases on both sides of each limit; for metered ones, two opposite machines must give the same
 * profile. The remaining tests cover the conversion of thermal states and the values
 * HostEnvironment::current reports.
 */
#include "agentkit/capability_profile.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace vantorel::agent {
namespace {

using Thermal = HostEnvironment::ThermalState;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

EngineCapabilities engine(EngineCapabilities::CostClass cost, std::int64_t window) {
  return EngineCapabilities{window, false, false, cost, std::nullopt};
}

TEST(CapabilityProfile, FreeEnginesFollowMemoryAndHeat) {
  // Below 32 GiB the budget is half the window, rounded down: 32768 gives 16384 and 32767 gives
  // 16383. From exactly 32 GiB on it is the whole window. Heat acts separately: serious and
  // critical cut the turns from 10 to 8 and condense at 0.5 instead of 0.65, while fair counts as
  // nominal.
  const struct {
    std::int64_t window;
    std::uint64_t memory;
    Thermal thermal;
    std::int64_t budget, turns;
    double condenseAt;
  } cases[] = {
      {32768, 16 * kGiB, Thermal::nominal, 16384, 10, 0.65},
      {32768, 16 * kGiB, Thermal::fair, 16384, 10, 0.65},
      {32768, 32 * kGiB - 1, Thermal::nominal, 16384, 10, 0.65},
      {32768, 32 * kGiB, Thermal::nominal, 32768, 10, 0.65},
      {32768, 64 * kGiB, Thermal::serious, 32768, 8, 0.5},
      {32768, 64 * kGiB, Thermal::critical, 32768, 8, 0.5},
      {32768, 64 * kGiB, Thermal::fair, 32768, 10, 0.65},
      {32767, 16 * kGiB, Thermal::nominal, 16383, 10, 0.65},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.window) + " " + std::to_string(c.memory) + " " + std::string(toRaw(c.thermal)));
    const CapabilityProfile p = CapabilityProfile::make(engine(EngineCapabilities::CostClass::free, c.window),
                                                        HostEnvironment{c.memory, c.thermal, true, std::nullopt});
    EXPECT_EQ(p.contextBudget, c.budget);
    EXPECT_EQ(p.maxTurns, c.turns);
    EXPECT_EQ(p.condenseAt, c.condenseAt);
    // From here on the values are the same in every row: neither memory nor heat may change them.
    EXPECT_EQ(p.maxParallelTools, 1);
    EXPECT_EQ(p.maxVisibleTools, 7);
    EXPECT_EQ(p.toolChoice, ToolChoice::automatic);
    EXPECT_EQ(p.subagentBudget, (SubagentCaps{1, true}));
    EXPECT_TRUE(p.fewShotToolExamples);
    EXPECT_EQ(p.turnTokenBudget, 24000);
    EXPECT_EQ(p.maxToolResultChars, 2000);
    EXPECT_FALSE(p.serverAssemblesPrompt);
  }
}

TEST(CapabilityProfile, MeteredEnginesIgnoreTheMachine) {
  // The hosts differ in every field, from a hot 1 GiB machine without AC power to a cool one with
  // 64 GiB and a model tier.
  for (const auto& host : {HostEnvironment{kGiB, Thermal::critical, false, std::nullopt},
                           HostEnvironment{64 * kGiB, Thermal::nominal, true, "large"}}) {
    const CapabilityProfile p = CapabilityProfile::make(engine(EngineCapabilities::CostClass::metered, 1048576), host);
    // The fields go by position, so a reordering in the struct breaks this list. The budget is the
    // full window, and the largest 64-bit number leaves the visible tools practically unlimited.
    const CapabilityProfile expected{1048576, 24, 4, std::numeric_limits<std::int64_t>::max(), ToolChoice::automatic,
                                     0.85,    SubagentCaps{3, false}, false, 400000, 8000, true};
    EXPECT_EQ(p, expected);
  }
}

TEST(HostEnvironment, ThermalStatesFromNumbersAndTexts) {
  // Numbers outside 0 to 3 become fair, on both sides of the range. Texts behave differently: they
  // must match exactly, case included, and an unknown one gives no value.
  const std::pair<std::int64_t, Thermal> numbers[] = {{0, Thermal::nominal}, {1, Thermal::fair},  {2, Thermal::serious},
                                                      {3, Thermal::critical}, {4, Thermal::fair}, {-1, Thermal::fair}};
  for (const auto& [n, state] : numbers) EXPECT_EQ(HostEnvironment::thermalStateFromNumber(n), state) << n;
  EXPECT_EQ(thermalStateFromRaw("serious"), Thermal::serious);
  EXPECT_EQ(thermalStateFromRaw("Serious"), std::nullopt);
  EXPECT_EQ(thermalStateFromRaw("hot"), std::nullopt);
}

TEST(HostEnvironment, CurrentReadsTheMachinesMemory) {
  const HostEnvironment host = HostEnvironment::current();
  // Both factors are widened before the multiplication, so the product is computed in 64 bits.
  EXPECT_EQ(host.physicalMemoryBytes, static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) *
                                          static_cast<std::uint64_t>(::sysconf(_SC_PAGE_SIZE)));
  EXPECT_EQ(host.thermalState, Thermal::nominal);
  EXPECT_TRUE(host.onACPower);
  EXPECT_EQ(host.modelTier, std::nullopt);
}

}  // namespace
}  // namespace vantorel::agent
