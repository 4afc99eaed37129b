/*
 * Turns the text of a media playlist into a timed list of files and picks from it the segments a
 * time range needs. The constructor reads the text once, line by line: a key line and a duration
 * line are held as pending state until the file line that uses them, and the running sum of
 * durations gives each segment its start. A line that breaks the rules throws at once, so no
 * half-built index gets out. covering then works from the stored times alone.
 */
#include "sync_core/hls/hls_playlist_index.h"

#include <charconv>
#include <cmath>
#include <optional>

#include "sync_core/hls/hls_authoring_error.h"
#include "sync_core/hls/hls_manifest.h"

namespace vantorel::sync_core {
namespace {

constexpr std::string_view kKeyTag = "#EXT-X-KEY:";
constexpr std::string_view kMapTag = "#EXT-X-MAP:";
constexpr std::string_view kInfTag = "#EXTINF:";

[[noreturn]] void malformed() { throw HLSAuthoringError::malformedManifest(); }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// substr stops at the end of the line, so a cut-off IV gives fewer than 32 digits and is refused.
// Each pair of digits makes one byte: "1f" is 1 * 16 + 15 = 31.
std::vector<std::uint8_t> parseIV(std::string_view line) {
  const std::size_t at = line.find("IV=0x");
  if (at == std::string_view::npos) malformed();
  const std::string_view digits = line.substr(at + 5, 32);
  if (digits.size() != 32) malformed();
  std::vector<std::uint8_t> iv;
  iv.reserve(16);
  for (std::size_t i = 0; i < 32; i += 2) {
    const int hi = hexValue(digits[i]), lo = hexValue(digits[i + 1]);
    if (hi < 0 || lo < 0) malformed();
    iv.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return iv;
}

// Takes the first non-empty piece between commas, so "4.5,title" gives 4.5. The whole piece must
// be a number: "4.5s" is refused.
double parseDuration(std::string_view rest) {
  std::string_view first;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view piece = rest.substr(0, comma);
    if (!piece.empty()) {
      first = piece;
      break;
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (first.empty()) malformed();
  double value = 0;
  const auto [end, error] = std::from_chars(first.data(), first.data() + first.size(), value);
  // Clip times become file names and comparisons: they must be numbers.
  if (error != std::errc() || end != first.data() + first.size() || !std::isfinite(value)) malformed();
  return value;
}

// Swift's min and max, whose answers for a NaN argument the selection rule relies on.
double swiftMin(double x, double y) { return y < x ? y : x; }
// A comparison with NaN is false, so x comes back. For a NaN end, covering gets NaN from swiftMin
// and then low from swiftMax, an empty range that its fallback handles.
double swiftMax(double x, double y) { return y >= x ? y : x; }

}  // namespace

bool isPlainPlaylistName(std::string_view name) {
  if (name == "." || name == "..") return false;
  for (const char c : name) {
    // As a signed char, a UTF-8 byte from 0x80 up would be negative and count as a control
    // character.
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

HLSPlaylistIndex::HLSPlaylistIndex(std::string_view playlist) {
  std::optional<std::vector<std::uint8_t>> pendingIV;
  // A flag beside a plain value: GCC's optimiser reads an optional<double> here as maybe unset.
  bool hasPendingDuration = false;
  double pendingDuration = 0;
  double runningStart = 0;
  std::optional<Entry> init;
  HLSManifest::FileHashes hashes;

  while (!playlist.empty()) {
    const std::size_t lf = playlist.find('\n');
    const std::string_view line = playlist.substr(0, lf);
    playlist.remove_prefix(lf == std::string_view::npos ? playlist.size() : lf + 1);
    if (line.empty() || hashes.take(line)) continue;

    if (line.starts_with(kKeyTag)) {
      pendingIV = parseIV(line);
    } else if (line.starts_with(kMapTag)) {
      if (!pendingIV) malformed();
      const std::size_t uri = line.find("URI=\"");
      if (uri == std::string_view::npos) malformed();
      const std::size_t close = line.find('"', uri + 5);
      if (close == std::string_view::npos) malformed();
      const std::string_view name = line.substr(uri + 5, close - uri - 5);
      if (!isPlainPlaylistName(name)) malformed();
      init = Entry{std::string(name), *pendingIV, 0, 0, hashes.forFile()};
      // Each file uses up its key line, so the next one needs its own.
      pendingIV.reset();
    } else if (line.starts_with(kInfTag)) {
      pendingDuration = parseDuration(line.substr(kInfTag.size()));
      hasPendingDuration = true;
    } else if (line.starts_with('#')) {
      continue;
    } else {
      if (!pendingIV || !hasPendingDuration || !isPlainPlaylistName(line)) malformed();
      segments.push_back(Entry{std::string(line), *pendingIV, runningStart, pendingDuration, hashes.forFile()});
      runningStart += pendingDuration;
      // Finite durations can still add up to infinity.
      if (!std::isfinite(runningStart)) malformed();
      pendingIV.reset();
      hasPendingDuration = false;
    }
  }
  if (!init || segments.empty()) malformed();
  initSegment = std::move(*init);
}

std::vector<HLSPlaylistIndex::Entry> HLSPlaylistIndex::covering(double start, double end) const {
  if (segments.empty()) return {};
  const double total = segments.back().end();
  // With segments of 4, 4 and 2.5 s, covering(5, 9) selects those starting at 4 and 8, while
  // covering(20, 30) clamps both ends to 10.5 and overlaps none.
  const double low = start > total ? swiftMax(total, 0) : (std::isnan(start) ? 0 : swiftMax(start, 0));
  const double high = swiftMax(low, swiftMin(end, total));
  std::vector<Entry> selected;
  for (const Entry& segment : segments) {
    if (low < segment.end() && segment.start < high) selected.push_back(segment);
  }
  if (!selected.empty()) return selected;
  // Walking backwards finds the latest segment that starts at or before low: the one at 8 for a
  // low of 10.5.
  for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
    if (it->start <= low) return {*it};
  }
  return {};
}

}  // namespace vantorel::sync_core
