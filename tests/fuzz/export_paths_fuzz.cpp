// Export destinations from synced clip records (another device's relative path and URL) and
// labels: whatever the texts, a destination lies inside the export root, three levels below it,
// with a movie extension, and a sanitised label holds at most 25 characters of letters, marks,
// digits and inner "_".
//
// Input: the URL, the relative path and the label separated by NUL bytes; the first byte picks
// the codec.
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "app/export/export_paths.h"
#include "fuzz_target.h"
#include "platform/foundation/dates.h"
#include "platform/foundation/text.h"

namespace {

namespace fs = std::filesystem;
using vantorel::app::ExportConfiguration;

std::vector<std::string> fields(const std::uint8_t* data, std::size_t size, std::size_t count) {
  std::vector<std::string> out(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && out.size() < count)
      out.emplace_back();
    else
      out.back() += static_cast<char>(data[i]);
  }
  out.resize(count);
  return out;
}

}  // namespace

VANTOREL_FUZZ_TARGET(export_paths) {
  if (size == 0) return 0;
  using C = ExportConfiguration::Codec;
  constexpr C::Value codecs[] = {C::h264, C::h265, C::av1, C::prores422, C::prores422HQ, C::prores4444};
  const C codec = codecs[data[0] % std::size(codecs)];
  const auto f = fields(data + 1, size - 1, 3);

  const std::string label = vantorel::app::sanitizedFileComponent(f[2]);
  FUZZ_CHECK(vantorel::text::graphemeCount(label) <= 25);
  FUZZ_CHECK(label.empty() || (label.front() != '_' && label.back() != '_'));
  FUZZ_CHECK(label.find("__") == std::string::npos);
  for (const char32_t c : vantorel::text::codePoints(label))
    FUZZ_CHECK(c == U'_' || vantorel::text::isLetter(c) || vantorel::text::isMark(c) || vantorel::text::isNumber(c));

  const vantorel::catalogkit::VideoAsset asset(vantorel::Uuid::random(), f[0], f[1], std::nullopt, {}, {},
                                               vantorel::catalogkit::VideoAsset::Category::bRoll,
                                               vantorel::dates::fromMillis(0));
  const fs::path root = "/nonexistent-export-root";
  const auto destination = vantorel::app::exportDestinationURL(root, asset, 12.5, 40.0, f[2], codec);
  if (!destination) return 0;
  const fs::path relative = destination->lexically_relative(root);
  FUZZ_CHECK(!relative.empty() && !relative.is_absolute());
  int depth = 0;
  for (const auto& piece : relative) {
    FUZZ_CHECK(piece != ".." && piece != "." && !piece.empty());
    ++depth;
  }
  FUZZ_CHECK(depth == 3);
  FUZZ_CHECK(destination->extension() == "." + codec.fileExtension());
  return 0;
}
