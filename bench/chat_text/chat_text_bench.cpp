// A 20 KB director reply: normalised into its sections, and normalised and written as rich text,
// beside the cmark-gfm program writing the normalised reply as HTML with its table extension.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "app/chat/markdown_writer.h"
#include "app/chat/reply_text.h"

namespace {

// Prose with glued headings and items, beat lists, tables and a questions section, repeated.
std::string reply20k() {
  // The trailing blank line ends the last list, so each repeat of the block opens a new paragraph.
  // One line ends in \r\n and the others in \n, so both endings are in the input.
  const std::string block =
      "Here is a plan for a 30 s reel. Brief A quick travel montage for Instagram. Beat Sheet - **Hook**: "
      "skyline at dusk from the rooftop - **Build**: street food close-ups 1. market 2. noodles 3. tea\n"
      "| Beat | Clip | Time |\n|:---|:-:|--:|\n| Hook - open | C1636:00:12-00:18 | 0:05 |\n| Close | DJI_0042 | 0:30 |\n"
      "Recommended Clips (Ranked) 1. C1636 because the light is best 2. DJI_0042 for the closing drone shot\n"
      "Timeline Proposal (Simple) - 0:00 hook - 0:05 build - 0:20 close. See [notes](https://example.com/n).\r\n"
      "## Questions\nNone\n\n\n\nAlternatives - a slower cut - a vertical version with *captions*\n\n";
  // Whole blocks only: the loop stops at the first length of 20480 bytes or more, so the text
  // overshoots by less than one block and never ends mid-table.
  std::string out;
  while (out.size() < 20 * 1024) out += block;
  return out;
}

const std::string& reply() {
  // Built on the first call and kept for the whole run, so the benchmarks here all start from the
  // same bytes.
  static const std::string text = reply20k();
  return text;
}

void BM_NormalizeQuestionsSection(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(vantorel::app::normalizeQuestionsSection(reply()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply().size()));
}
BENCHMARK(BM_NormalizeQuestionsSection)->Unit(benchmark::kMillisecond);

void BM_RenderReplyRichText(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        vantorel::app::renderMarkdownRichText(vantorel::app::normalizeQuestionsSection(reply())));
  }
  // Counted in bytes of the raw reply, though the writer is handed the normalised one.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply().size()));
}
BENCHMARK(BM_RenderReplyRichText)->Unit(benchmark::kMillisecond);

void BM_WriteRichTextOfNormalisedReply(benchmark::State& state) {
  // Normalised once, outside the timed loop, so the time is the writer's alone; the benchmark
  // above pays for both passes in every iteration.
  const std::string normalised = vantorel::app::normalizeQuestionsSection(reply());
  for (auto _ : state) benchmark::DoNotOptimize(vantorel::app::renderMarkdownRichText(normalised));
  // The rate is over the normalised length, the text the writer reads here, so compare times
  // rather than MB/s with the benchmark above.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * normalised.size()));
}
BENCHMARK(BM_WriteRichTextOfNormalisedReply)->Unit(benchmark::kMillisecond);

void BM_CmarkGfmProgramHtml(benchmark::State& state) {
  // The process id keeps two runs at the same time from sharing a file.
  const std::string file = std::filesystem::temp_directory_path() / ("chat_text_bench_" + std::to_string(::getpid()));
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the program opens it.
  std::ofstream(file) << vantorel::app::normalizeQuestionsSection(reply());
  const std::string command = std::string(VANTOREL_CMARK_GFM) + " -e table -e strikethrough -e autolink " + file;
  std::array<char, 1 << 16> buffer;
  // Each pass includes starting a shell and the program, reading the file and piping the HTML
  // back, not just the conversion.
  for (auto _ : state) {
    std::size_t total = 0;
    if (FILE* p = ::popen(command.c_str(), "r")) {
      // Read to the end of output before closing, as a pipe closed early could stop the program in
      // the middle of writing.
      for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), p)) > 0;) total += n;
      ::pclose(p);
    }
    benchmark::DoNotOptimize(total);
  }
  std::filesystem::remove(file);
}
BENCHMARK(BM_CmarkGfmProgramHtml)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
