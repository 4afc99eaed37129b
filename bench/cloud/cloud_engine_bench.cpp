// The cloud engine's reply path. In memory: the event stream reader alone (byte by byte, and in
// the runs curl hands over), and reader, frame decoding and reasoning splitter together, over
// 64 MB of short "message" events, beside a memchr scan for line ends over the same bytes (the
// floor of any line reader); the hand-off of as many deltas through EngineStream to a consumer
// thread (the floor of a step that decodes on the producer's thread); the body's bytes through
// EngineStream into the step's decoder on the consumer's thread (the floor of a step), taken
// with next() and with nextInto(); the step's decoder alone on one thread, without the hand-over;
// and the making, handing out and dropping of as many deltas on one thread (the floor of one
// delta per event), whole and as views copied by nextInto(); the consumer's pass over the body
// decoded up front (the ceiling of a step that decodes elsewhere). Over loopback: one whole
// engine step reading that body into deltas, beside a bare libcurl download of the same body
// from the same peer, and the processing API's search stream (APIClient::streamPost and its
// reader) over the same body. MB/s and the ratios come last, then the bare download, the step
// (taken with next() and with nextInto()) and that ceiling paired round by round; the step's
// aim is 0.8 of the download.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cloud_engine/agent_wire.h"
#include "cloud_engine/cloud_engine.h"
#include "cloud_engine/event_stream_reader.h"
#include "cloud_engine/step_decoder.h"
#include "cloud_engine/think_splitter.h"
#include "catalogkit/cloud/api_client.h"
#include "loopback_server.h"

namespace {

namespace cloud = vantorel::cloud;
using vantorel::net::testing::LoopbackServer;

const std::string& body() {
  static const std::string text = [] {
    std::string out;
    const char* words[] = {"the ", "shot ", "holds ", "on ", "the ", "horizon ", "while ", "waves "};
    for (std::size_t i = 0; out.size() < (64u << 20); ++i)
      out += std::string("data: {\"text\":\"") + words[i % 8] + "\"}\n\n";
    return out;
  }();
  return text;
}

void BM_MemchrLines(benchmark::State& state) {
  const std::string& b = body();
  for (auto _ : state) {
    std::size_t lines = 0;
    const char* p = b.data();
    const char* end = p + b.size();
    while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))))) {
      ++lines;
      ++p;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(b.size()));
}

void BM_ReaderByByte(benchmark::State& state) {
  const std::string& b = body();
  for (auto _ : state) {
    cloud::EventStreamReader reader;
    std::size_t events = 0;
    for (char c : b) events += reader.feed(static_cast<std::uint8_t>(c)).has_value();
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(b.size()));
}

// In runs of 16 KiB, as curl hands the body over.
constexpr std::size_t kRun = 16 * 1024;

void BM_Reader(benchmark::State& state) {
  const std::string& b = body();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(b.data());
  for (auto _ : state) {
    cloud::EventStreamReader reader;
    std::size_t events = 0;
    for (std::size_t at = 0; at < b.size(); at += kRun)
      reader.feed(bytes + at, std::min(kRun, b.size() - at), [&](auto&&) { ++events; });
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(b.size()));
}

void BM_ReaderFramesSplitter(benchmark::State& state) {
  const std::string& b = body();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(b.data());
  for (auto _ : state) {
    cloud::EventStreamReader reader;
    cloud::ThinkSplitter splitter;
    std::size_t segments = 0;
    for (std::size_t at = 0; at < b.size(); at += kRun) {
      reader.feed(bytes + at, std::min(kRun, b.size() - at),
                  [&](const cloud::EventStreamReader::EventView& e) {
                    // As a step reads them: a plain frame's text where it lies, copied once
                    // into its delta when the splitter would pass it whole.
                    using cloud::AgentWire::MessageFrame;
                    if (splitter.holdsNothing()) {
                      if (const auto ascii = MessageFrame::plainAsciiText(e.data, '<')) {
                        std::string text(*ascii);
                        benchmark::DoNotOptimize(text);
                        ++segments;
                        return;
                      }
                    }
                    if (const auto plain = MessageFrame::plainText(e.data)) {
                      if (splitter.passesWhole(*plain)) {
                        std::string text(*plain);
                        benchmark::DoNotOptimize(text);
                        ++segments;
                      } else {
                        segments += splitter.feed(*plain).size();
                      }
                    } else if (const auto m = MessageFrame::decodeByParser(e.data)) {
                      segments += splitter.feed(m->text).size();
                    }
                  });
    }
    benchmark::DoNotOptimize(segments);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(b.size()));
}

// The engine stream alone: as many deltas as a step makes of the body (one short text per
// event), made in runs of 4096 as a step hands them on and taken one by one by a consumer
// thread. The floor of any step that gives one delta per event through EngineStream.
void BM_DeltaHandOff(benchmark::State& state) {
  const std::string& b = body();
  const std::size_t events = static_cast<std::size_t>(std::count(b.begin(), b.end(), '\n')) / 2;
  constexpr std::size_t kRunDeltas = 4096;
  for (auto _ : state) {
    auto stream = vantorel::agent::startEngineStream(
        [&](const vantorel::agent::DeltaSink& sink, std::stop_token) {
          for (std::size_t made = 0; made < events;) {
            vantorel::agent::DeltaRun run;
            run.reserve(kRunDeltas);
            for (; run.size() < kRunDeltas && made < events; ++made) {
              run.push_back({vantorel::agent::EngineDelta::Text{"horizon "}});
            }
            sink(std::move(run));
          }
        });
    std::size_t deltas = 0;
    while (stream.next()) ++deltas;
    benchmark::DoNotOptimize(deltas);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(b.size()));
}

// The consumer's end of a step in memory: the body's bytes pushed in runs of 32 KiB, as a step
// hands a fast read on, and decoded into deltas by the step's decoder in the consumer's next().
// The floor of a step over any connection.
void BM_DecodedStream(benchmark::State& state) {
  const std::string& b = body();
  constexpr std::size_t kRunBytes = 32 * 1024;
  for (auto _ : state) {
    auto stream = vantorel::agent::startEngineStream(
        std::make_shared<cloud::StepDecoder>(), [&](const vantorel::agent::ByteSink& sink, std::stop_token) {
          for (std::size_t at = 0; at < b.size(); at += kRunBytes) sink(b.substr(at, kRunBytes));
        });
    std::size_t deltas = 0;
    while (stream.next()) ++deltas;
    benchmark::DoNotOptimize(deltas);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(b.size()));
}

// The same, taken with nextInto() into one reused delta.
void BM_DecodedStreamInto(benchmark::State& state) {
  const std::string& b = body();
  constexpr std::size_t kRunBytes = 32 * 1024;
  for (auto _ : state) {
    auto stream = vantorel::agent::startEngineStream(
        std::make_shared<cloud::StepDecoder>(), [&](const vantorel::agent::ByteSink& sink, std::stop_token) {
          for (std::size_t at = 0; at < b.size(); at += kRunBytes) sink(b.substr(at, kRunBytes));
        });
    std::size_t deltas = 0;
    vantorel::agent::EngineDelta delta;
    while (stream.nextInto(delta)) ++deltas;
    benchmark::DoNotOptimize(deltas);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(b.size()));
}

// A text delta built in its slot of a run, as the step's decoder builds it.
struct MadeText {
  const char* text;
  operator vantorel::agent::EngineDelta() const {  // NOLINT(google-explicit-constructor)
    return vantorel::agent::EngineDelta{vantorel::agent::EngineDelta::Case(
        std::in_place_type<vantorel::agent::EngineDelta::Text>, std::string(text))};
  }
};

// What one delta per event costs a consumer alone, on one thread: each made in a run of a few
// hundred, as the decoder appends them, moved out as next() hands it over, and destroyed. The
// floor of any step that gives one EngineDelta per event.
void BM_DeltaFloor(benchmark::State& state) {
  const std::string& b = body();
  const std::size_t events = static_cast<std::size_t>(std::count(b.begin(), b.end(), '\n')) / 2;
  constexpr std::size_t kRunDeltas = 150;  // what a decoded piece of 4 KiB gives
  const char* words[] = {"the ", "shot ", "holds ", "on ", "the ", "horizon ", "while ", "waves "};
  vantorel::agent::DeltaRun run;
  for (auto _ : state) {
    for (std::size_t made = 0; made < events;) {
      run.clear();
      for (; run.size() < kRunDeltas && made < events; ++made) run.emplace_back(MadeText{words[made % 8]});
      for (auto& d : run) {
        std::optional<vantorel::agent::EngineDelta> out(std::move(d));
        benchmark::DoNotOptimize(out);
      }
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(b.size()));
}

// The same floor for a decoder that holds texts as views: each held as a view in a run of a few
// hundred and copied into one reused delta as nextInto() hands it over.
void BM_ViewDeltaFloor(benchmark::State& state) {
  const std::string& b = body();
  const std::size_t events = static_cast<std::size_t>(std::count(b.begin(), b.end(), '\n')) / 2;
  constexpr std::size_t kRunDeltas = 150;
  const std::string_view words[] = {"the ", "shot ", "holds ", "on ", "the ", "horizon ", "while ", "waves "};
  vantorel::agent::DecodedDeltas run;
  vantorel::agent::EngineDelta slot;
  for (auto _ : state) {
    for (std::size_t made = 0; made < events;) {
      run.clear();
      for (; run.size() < kRunDeltas && made < events; ++made) run.pushText(false, words[made % 8]);
      for (std::size_t i = 0; i < run.size(); ++i) {
        run.takeInto(i, slot);
        benchmark::DoNotOptimize(slot);
      }
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(b.size()));
}

// The consumer's work of a step on one thread, without the hand-over: the step's decoder over the
// body in pieces of 4 KiB, as next() decodes it, each delta taken with nextInto()'s copy.
void BM_DecoderAlone(benchmark::State& state) {
  const std::string& b = body();
  constexpr std::size_t kPiece = 4 * 1024;
  vantorel::agent::DecodedDeltas held;
  vantorel::agent::EngineDelta slot;
  for (auto _ : state) {
    cloud::StepDecoder decoder;
    std::size_t deltas = 0;
    for (std::size_t at = 0; at < b.size(); at += kPiece) {
      held.clear();
      decoder.decodeInto(std::string_view(b).substr(at, kPiece), held);
      for (std::size_t i = 0; i < held.size(); ++i, ++deltas) held.takeInto(i, slot);
    }
    benchmark::DoNotOptimize(deltas);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(b.size()));
}

// The consumer's end of any step that gives one delta per event, with the decoding done
// elsewhere and free: the whole body decoded up front into deltas held as views of it, then
// taken one by one with nextInto()'s copy, the views and texts read from memory as a consumer
// reads what another thread decoded. No design of that shape runs a step faster than this.
struct PreDecoded {
  vantorel::agent::DecodedDeltas deltas;
  PreDecoded() {
    cloud::StepDecoder decoder;
    decoder.decodeInto(body(), deltas);
  }
};

// Only text views, which takeInto() reads without changing: every pass sees the same deltas.
PreDecoded& preDecoded() {
  static PreDecoded held;
  return held;
}

// Seconds of one pass of the consumer over the pre-decoded body.
double consumerPass() {
  auto& held = preDecoded().deltas;
  vantorel::agent::EngineDelta slot;
  const auto started = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < held.size(); ++i) {
    held.takeInto(i, slot);
    benchmark::DoNotOptimize(slot);
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  return took.count();
}

void BM_ConsumerFloor(benchmark::State& state) {
  (void)preDecoded();
  for (auto _ : state) state.SetIterationTime(consumerPass());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body().size()));
}

LoopbackServer& server() {
  static LoopbackServer s;
  return s;
}

void serveBodyOnce() { server().enqueue(LoopbackServer::response(200, {}, body())); }

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// Seconds of one bare download of the body served once.
double bareDownload() {
  serveBodyOnce();
  CURL* easy = curl_easy_init();
  const std::string url = server().url("/v1/agent");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "{}");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
  const auto started = std::chrono::steady_clock::now();
  curl_easy_perform(easy);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  curl_easy_cleanup(easy);
  return took.count();
}

void BM_BareCurlDownload(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(bareDownload());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body().size()));
}

struct FixedToken final : cloud::AccessTokenProviding {
  std::string fetchAccessToken(std::stop_token) override { return "bench"; }
};

cloud::CloudEngine benchEngine() {
  return cloud::CloudEngine({server().url("/v1"), 1048576, 120}, std::make_shared<FixedToken>(),
                            std::make_shared<cloud::TurnStepContextProvider>("t", "u"), nullptr);
}

// Seconds of one whole step over the body served once, from the request to the last delta.
// With `into`, the consumer takes them with nextInto() into one reused delta.
double engineStep(cloud::CloudEngine& engine, bool into = false) {
  vantorel::agent::EngineRequest request;
  request.agentID = "director";
  serveBodyOnce();
  const auto started = std::chrono::steady_clock::now();
  auto stream = engine.stream(request);
  std::size_t deltas = 0;
  if (into) {
    vantorel::agent::EngineDelta delta;
    while (stream.nextInto(delta)) ++deltas;
  } else {
    while (stream.next()) ++deltas;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  benchmark::DoNotOptimize(deltas);
  return took.count();
}

void BM_EngineStep(benchmark::State& state) {
  cloud::CloudEngine engine = benchEngine();
  for (auto _ : state) state.SetIterationTime(engineStep(engine));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body().size()));
}

struct FixedApiToken final : vantorel::catalogkit::AccessTokenProvider {
  std::string accessToken(std::stop_token) override { return "bench"; }
};

void BM_SearchStream(benchmark::State& state) {
  vantorel::catalogkit::APIClient client(server().url(), std::make_shared<FixedApiToken>());
  const vantorel::catalogkit::CloudSearchRequest request{"q", {}, "results:\n(none)\nsections:\n(none)", {}};
  for (auto _ : state) {
    state.PauseTiming();
    serveBodyOnce();
    state.ResumeTiming();
    std::size_t pieces = 0;
    client.streamPost("api/v1/search", request, std::nullopt, [&](const std::string&) { ++pieces; });
    benchmark::DoNotOptimize(pieces);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body().size()));
}

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        seconds[r.run_name.function_name] = r.GetAdjustedRealTime() / 1e3;  // ms per pass
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

}  // namespace

BENCHMARK(BM_MemchrLines)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5);
BENCHMARK(BM_ReaderByByte)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_Reader)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_ReaderFramesSplitter)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_DeltaHandOff)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_DeltaFloor)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_ViewDeltaFloor)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_DecoderAlone)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_DecodedStream)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_DecodedStreamInto)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_ConsumerFloor)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseManualTime();
BENCHMARK(BM_BareCurlDownload)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseManualTime();
BENCHMARK(BM_EngineStep)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseManualTime();
BENCHMARK(BM_SearchStream)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

constexpr int kPairedRounds = 7;

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double megabytes = static_cast<double>(body().size()) / 1e6;
  auto rate = [&](const char* name) {
    const auto it = reporter.seconds.find(name);
    return it == reporter.seconds.end() || it->second <= 0 ? 0.0 : megabytes / it->second;
  };
  const double floor = rate("BM_MemchrLines"), bare = rate("BM_BareCurlDownload");
  std::printf("\n%-26s %10s %12s\n", "path", "MB/s", "ratio");
  std::printf("%-26s %10.1f %12s\n", "memchr line scan", floor, "(floor)");
  std::printf("%-26s %10.1f %12.3f\n", "reader, byte by byte", rate("BM_ReaderByByte"),
              rate("BM_ReaderByByte") / floor);
  std::printf("%-26s %10.1f %12.3f\n", "reader", rate("BM_Reader"), rate("BM_Reader") / floor);
  std::printf("%-26s %10.1f %12.3f\n", "reader+frames+splitter", rate("BM_ReaderFramesSplitter"),
              rate("BM_ReaderFramesSplitter") / floor);
  std::printf("%-26s %10.1f %12.3f\n", "delta hand-off alone", rate("BM_DeltaHandOff"),
              bare > 0 ? rate("BM_DeltaHandOff") / bare : 0.0);
  std::printf("%-26s %10.1f %12.3f\n", "deltas alone, one thread", rate("BM_DeltaFloor"),
              bare > 0 ? rate("BM_DeltaFloor") / bare : 0.0);
  std::printf("%-26s %10.1f %12.3f\n", "view deltas, nextInto", rate("BM_ViewDeltaFloor"),
              bare > 0 ? rate("BM_ViewDeltaFloor") / bare : 0.0);
  std::printf("%-26s %10.1f %12.3f\n", "decoder alone, one thread", rate("BM_DecoderAlone"),
              bare > 0 ? rate("BM_DecoderAlone") / bare : 0.0);
  std::printf("%-26s %10.1f %12.3f\n", "decoded stream alone", rate("BM_DecodedStream"),
              bare > 0 ? rate("BM_DecodedStream") / bare : 0.0);
  std::printf("%-26s %10.1f %12.3f\n", "decoded stream, nextInto", rate("BM_DecodedStreamInto"),
              bare > 0 ? rate("BM_DecodedStreamInto") / bare : 0.0);
  std::printf("%-26s %10.1f %12.3f\n", "consumer, decoding free", rate("BM_ConsumerFloor"),
              bare > 0 ? rate("BM_ConsumerFloor") / bare : 0.0);
  std::printf("%-26s %10.1f %12s\n", "bare libcurl download", bare, "(peer)");
  std::printf("%-26s %10.1f %12.3f  (aim 0.8)\n", "engine step", rate("BM_EngineStep"),
              bare > 0 ? rate("BM_EngineStep") / bare : 0.0);
  std::printf("%-26s %10.1f %12.3f\n", "search stream (API)", rate("BM_SearchStream"),
              bare > 0 ? rate("BM_SearchStream") / bare : 0.0);

  // The aim's ratio paired: a bare download and a step one after the other, round by round, so
  // that both meet the same load; the median of the rounds' ratios. Left out when a filter picks
  // other benchmarks.
  const std::string filter = benchmark::GetBenchmarkFilter();
  if (!filter.empty() && filter != "." && filter != "all" && filter.find("Paired") == std::string::npos) return 0;
  cloud::CloudEngine engine = benchEngine();
  // Each round: a bare download, a step taken with next(), one taken with nextInto(), and the
  // consumer's pass with the decoding free (the ceiling of any step of one delta per event).
  std::vector<double> ratios, intoRatios, floorRatios;
  std::printf("\n%-8s %12s %12s %12s %8s %8s %8s\n", "round", "bare MB/s", "next MB/s", "into MB/s", "next", "into",
              "ceiling");
  for (int round = 1; round <= kPairedRounds; ++round) {
    const double bareSeconds = bareDownload();
    const double stepSeconds = engineStep(engine);
    const double intoSeconds = engineStep(engine, true);
    const double floorSeconds = consumerPass();
    ratios.push_back(bareSeconds / stepSeconds);
    intoRatios.push_back(bareSeconds / intoSeconds);
    floorRatios.push_back(std::min(1.0, bareSeconds / floorSeconds));
    std::printf("%-8d %12.1f %12.1f %12.1f %8.3f %8.3f %8.3f\n", round, megabytes / bareSeconds,
                megabytes / stepSeconds, megabytes / intoSeconds, ratios.back(), intoRatios.back(), floorRatios.back());
  }
  std::sort(ratios.begin(), ratios.end());
  std::sort(intoRatios.begin(), intoRatios.end());
  std::sort(floorRatios.begin(), floorRatios.end());
  std::printf("paired step / bare, median of %d rounds: next() %.3f, nextInto() %.3f  (aim 0.8); ceiling %.3f\n",
              kPairedRounds, ratios[ratios.size() / 2], intoRatios[intoRatios.size() / 2],
              floorRatios[floorRatios.size() / 2]);
  return 0;
}
