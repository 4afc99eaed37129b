// The key box's AES-256-GCM seal, AES-128-GCM and AES-128-CBC with padding at 256 B, 4 KiB and
// 16 KiB, beside `openssl speed -evp` on the same cipher and size; one PBKDF2-HMAC-SHA-256
// derivation at 210000 iterations beside `openssl kdf` on the same input. Both sides are
// compared in processor time (what openssl speed reports), so a loaded machine skews neither.
// The ratios (ours / openssl in bytes per second; openssl / ours in time for PBKDF2) come last.
// A seal is a whole message (new nonce, final block, tag) while `openssl speed -evp` streams
// updates through one context, so the AEAD rows also show openssl's whole-message loop
// (`-aead`). The load average and the processor time stolen by the host during the run are
// printed beside the figures: a loaded machine shares caches and cores even in processor time.
#include <sys/resource.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "platform/crypto/aes_cbc.h"
#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/kdf.h"
#include "sync_core/crypto/crypto_box.h"

namespace {

using vantorel::crypto::SymmetricKey;
namespace crypto = vantorel::crypto;

constexpr int kSizes[] = {256, 4096, 16384};

void BM_BoxSealAes256Gcm(benchmark::State& state) {
  const vantorel::sync_core::CryptoBox box(SymmetricKey(std::vector<std::uint8_t>(32, 1)));
  const std::vector<std::uint8_t> plaintext(static_cast<std::size_t>(state.range(0)), 7);
  for (auto _ : state) benchmark::DoNotOptimize(box.seal(plaintext, {}));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Aes128Gcm(benchmark::State& state) {
  const SymmetricKey key(std::vector<std::uint8_t>(16, 1));
  const std::vector<std::uint8_t> nonce(12, 2), plaintext(static_cast<std::size_t>(state.range(0)), 7);
  for (auto _ : state) benchmark::DoNotOptimize(crypto::aes_gcm::sealWithNonce(key, nonce, plaintext, {}));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Aes128CbcPadded(benchmark::State& state) {
  const SymmetricKey key(std::vector<std::uint8_t>(16, 1));
  const std::vector<std::uint8_t> iv(16, 2), plaintext(static_cast<std::size_t>(state.range(0)), 7);
  for (auto _ : state) benchmark::DoNotOptimize(crypto::aes128_cbc::encrypt(key, iv, plaintext));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

constexpr const char* kPassword = "correct horse battery staple";
constexpr const char* kSalt = "0123456789abcdef";

void BM_Pbkdf2_210000(benchmark::State& state) {
  std::vector<std::uint8_t> out(32);
  const std::string password = kPassword, salt = kSalt;
  for (auto _ : state) {
    crypto::pbkdf2HmacSha256({reinterpret_cast<const std::uint8_t*>(password.data()), password.size()},
                             {reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size()}, 210000,
                             out);
    benchmark::DoNotOptimize(out.data());
  }
}

// Bytes per processor second that `openssl speed` reports ("+F:" line of its -mr output).
double opensslSpeed(const char* cipher, int bytes, bool wholeMessages = false) {
  const std::string command = std::string("'") + VANTOREL_OPENSSL_PROGRAM + "' speed -evp " + cipher +
                              (wholeMessages ? " -aead" : "") + " -bytes " + std::to_string(bytes) +
                              " -seconds 2 -mr 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return 0;
  char line[512];
  double rate = 0;
  while (std::fgets(line, sizeof line, pipe)) {
    std::string s(line);
    if (s.rfind("+F:", 0) == 0) rate = std::stod(s.substr(s.rfind(':') + 1));
  }
  ::pclose(pipe);
  return rate;
}

double childCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The median processor seconds of one `openssl kdf` PBKDF2 run over the same input.
double opensslPbkdf2Seconds() {
  std::vector<double> runs;
  for (int i = 0; i < 5; ++i) {
    const double before = childCpuSeconds();
    vantorel::bench::runQuiet({VANTOREL_OPENSSL_PROGRAM, "kdf", "-keylen", "32", "-kdfopt",
                               "digest:SHA256", "-kdfopt", std::string("pass:") + kPassword, "-kdfopt",
                               std::string("salt:") + kSalt, "-kdfopt", "iter:210000", "PBKDF2"});
    runs.push_back(childCpuSeconds() - before);
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

// Median processor time per operation of each benchmark and argument ("BM_Aes128Gcm/256").
class CpuMedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        const auto& n = r.run_name;
        medians[n.function_name + (n.args.empty() ? "" : "/" + n.args)] = r.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

// Seconds of processor time the host took from this machine's processors, all of them together.
double stolenSeconds() {
  std::ifstream stat("/proc/stat");
  std::string cpu;
  long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
  stat >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
  return static_cast<double>(steal) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace

BENCHMARK(BM_BoxSealAes256Gcm)->Arg(256)->Arg(4096)->Arg(16384)->Repetitions(5);
BENCHMARK(BM_Aes128Gcm)->Arg(256)->Arg(4096)->Arg(16384)->Repetitions(5);
BENCHMARK(BM_Aes128CbcPadded)->Arg(256)->Arg(4096)->Arg(16384)->Repetitions(5);
BENCHMARK(BM_Pbkdf2_210000)->Iterations(3)->Repetitions(5)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::string loadBefore = loadAverage();
  const double stolenBefore = stolenSeconds();
  CpuMedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  struct Pair {
    const char* ours;
    const char* cipher;
    bool aead;
  } pairs[] = {{"BM_BoxSealAes256Gcm", "aes-256-gcm", true},
               {"BM_Aes128Gcm", "aes-128-gcm", true},
               {"BM_Aes128CbcPadded", "aes-128-cbc", false}};
  std::printf("\n%-22s %7s %14s %14s %7s %14s %7s\n", "path", "bytes", "ours MB/s", "openssl MB/s", "ratio",
              "-aead MB/s", "ratio");
  for (const auto& p : pairs) {
    for (int bytes : kSizes) {
      const std::string name = std::string(p.ours) + "/" + std::to_string(bytes);
      const auto it = reporter.medians.find(name);
      if (it == reporter.medians.end()) continue;
      const double ours = bytes / (it->second * 1e-9);  // processor ns per operation
      const double theirs = opensslSpeed(p.cipher, bytes);
      std::printf("%-22s %7d %14.1f %14.1f %7.3f", p.ours, bytes, ours / 1e6, theirs / 1e6,
                  theirs > 0 ? ours / theirs : 0.0);
      if (p.aead) {
        const double whole = opensslSpeed(p.cipher, bytes, true);
        std::printf(" %14.1f %7.3f", whole / 1e6, whole > 0 ? ours / whole : 0.0);
      }
      std::printf("\n");
    }
  }
  const auto kdf = reporter.medians.find("BM_Pbkdf2_210000");
  if (kdf != reporter.medians.end()) {
    const double ours = kdf->second / 1e3;  // milliseconds to seconds
    const double theirs = opensslPbkdf2Seconds();
    std::printf("PBKDF2-HMAC-SHA256 210000: ours %.1f ms, openssl kdf %.1f ms, ratio %.3f\n",
                ours * 1e3, theirs * 1e3, ours > 0 ? theirs / ours : 0.0);
  }
  std::printf("load average %s before, %s after; %.2f processor seconds stolen\n", loadBefore.c_str(),
              loadAverage().c_str(), stolenSeconds() - stolenBefore);
  return 0;
}
