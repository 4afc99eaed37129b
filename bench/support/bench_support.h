#pragma once

// Helpers shared by the benchmarks that run beside a reference peer (a Python package or a
// program).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace vantorel::bench {

// Runs a program (looked up on PATH) with its standard streams on /dev/null and waits for it;
// its exit status, -1 when it could not be started or did not exit.
inline int runQuiet(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `python script args...` with the test environment's Python and returns the JSON document
// it prints on standard output, which goes through `out` (removed afterwards).
inline nlohmann::json peerJson(const std::filesystem::path& script, const std::vector<std::string>& args,
                               const std::filesystem::path& out) {
  std::string command = std::string("'") + VANTOREL_TEST_PYTHON + "' '" + script.string() + "'";
  for (const auto& a : args) command += " '" + a + "'";
  command += " > '" + out.string() + "'";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "the reference peer failed: %s\n", command.c_str());
    std::exit(1);
  }
  nlohmann::json document;
  {
    std::ifstream in(out);
    document = nlohmann::json::parse(in);
  }
  std::filesystem::remove(out);
  return document;
}

// The same for a peer that prints a JSON list of pass times in seconds.
inline std::vector<double> peerTimes(const std::filesystem::path& script,
                                     const std::vector<std::string>& args,
                                     const std::filesystem::path& out) {
  return peerJson(script, args, out).get<std::vector<double>>();
}

// Registers a peer's timed passes as a benchmark of `passes` repetitions, each reporting the
// peer's next pass; `counters` sets rates on the state after the pass.
inline void registerPeerPasses(const std::string& name, std::vector<double> times, int passes,
                               std::function<void(benchmark::State&)> counters = {}) {
  auto next = std::make_shared<std::size_t>(0);
  benchmark::RegisterBenchmark(name.c_str(), [times = std::move(times), next, counters](benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(times[(*next)++ % times.size()]);
    if (counters) counters(state);
  })->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(passes)->ReportAggregatesOnly(true);
}

// Keeps the median real time of each benchmark so that main can print the ratio. A benchmark
// run once has no aggregates: its one run is its median.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      const bool single = r.run_type == Run::RT_Iteration && r.repetitions == 1;
      if (single || (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")) {
        medians[r.run_name.function_name] = r.GetAdjustedRealTime();
        cpuMedians[r.run_name.function_name] = r.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
  std::map<std::string, double> cpuMedians;  // the main thread's processor time
};

}  // namespace vantorel::bench
