/*
 * Writes the HLS playlists of an encrypted clip, seals their text under the clip key and reads
 * back the hashes they carry. A master playlist holds digests of sealed media playlists, so in the
 * checked form each media playlist is written and sealed before the master that names it. Reading
 * runs the other way: variantHashes takes the digests from the master, requireVariant compares one
 * with the sealed bytes, and open decrypts them. FileHashes is the one part with state and depends
 * on being fed lines in file order.
 */
#include "sync_core/hls/hls_manifest.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <utility>

#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/sha256.h"
#include "platform/foundation/text.h"
#include "sync_core/crypto/clip_key_service.h"
#include "sync_core/hls/hls_authoring_error.h"

namespace vantorel::sync_core {

namespace {

// The id goes inside a quoted URI attribute, so a quote or line feed in it would break the key
// line. The ranges are spelled out because isalnum depends on the locale.
bool isClipIDForPlaylist(std::string_view id) {
  if (id.empty()) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// Fixed-point text with `decimals` digits; never depends on the locale.
std::string fixed(double value, int decimals) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, result.ptr);
}

// Pads to five digits but never cuts: 7 gives "seg_00007.m4s" and 123456 gives "seg_123456.m4s".
std::string paddedIndex(std::string_view prefix, std::int64_t index) {
  std::string digits = std::to_string(index);
  if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
  return std::string(prefix) + digits + ".m4s";
}

bool isLowerHexDigest(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

int HLSManifest::formatOf(std::string_view formatLine) {
  // The number is compared as text, so "02" or a trailing space or carriage return is refused
  // along with other formats.
  if (!formatLine.starts_with(kFormatTag) || formatLine.substr(kFormatTag.size()) != std::to_string(kCheckedFormat)) {
    throw HLSAuthoringError::malformedManifest();
  }
  return kCheckedFormat;
}

std::string HLSManifest::sha256Of(std::string_view hashLine) {
  if (!hashLine.starts_with(kSha256Tag)) throw HLSAuthoringError::malformedManifest();
  const std::string_view digest = hashLine.substr(kSha256Tag.size());
  if (!isLowerHexDigest(digest)) throw HLSAuthoringError::malformedManifest();
  return std::string(digest);
}

bool HLSManifest::FileHashes::take(std::string_view line) {
  if (line.starts_with(kFormatTag)) {
    // Files already passed were answered without a required hash, so a late format line cannot
    // turn checking on for them.
    if (anyFile_) throw HLSAuthoringError::malformedManifest();
    checked_ = formatOf(line) == kCheckedFormat;
    return true;
  }
  if (line.starts_with(kSha256Tag)) {
    // Held until the next file line asks for it; a second hash line before that file replaces the
    // first.
    pending_ = sha256Of(line);
    return true;
  }
  return false;
}

std::optional<std::string> HLSManifest::FileHashes::forFile() {
  anyFile_ = true;
  if (checked_ && !pending_) throw HLSAuthoringError::malformedManifest();
  // Taking the hash also clears it, so one hash covers one file: in a checked playlist a second
  // segment without its own hash line throws instead of borrowing the first one's.
  return std::exchange(pending_, std::nullopt);
}

void HLSManifest::requireMatch(std::span<const std::uint8_t> bytes, const std::optional<std::string>& sha256,
                               std::string_view name) {
  if (sha256 && crypto::sha256(bytes).hexString() != *sha256) throw HLSAuthoringError::fileMismatch(std::string(name));
}

std::string hls_files::segmentName(std::int64_t index) { return paddedIndex("seg_", index); }
std::string hls_files::lowSegmentName(std::int64_t index) { return paddedIndex("low_seg_", index); }

std::string HLSManifest::keyURI(std::string_view clipID) {
  return std::string(kKeyScheme) + std::string(clipID);
}

std::string HLSManifest::mediaPlaylist(std::string_view clipID, const HLSSegment& initSegment,
                                       const std::vector<HLSSegment>& mediaSegments) {
  if (!isClipIDForPlaylist(clipID)) throw HLSAuthoringError::invalidClipID(std::string(clipID));
  if (mediaSegments.empty()) throw HLSAuthoringError::noSegments();
  // All files share one key, and under AES-CBC a repeated IV would let equal opening blocks show
  // as equal ciphertext. The init segment therefore goes through the same check as the media
  // segments.
  std::set<std::vector<std::uint8_t>> seen;
  auto check = [&seen](const HLSSegment& segment) {
    if (segment.iv.size() != 16) {
      throw HLSAuthoringError::badIVLength(static_cast<std::int64_t>(segment.iv.size()));
    }
    if (!seen.insert(segment.iv).second) throw HLSAuthoringError::duplicateIV(segment.name);
  };
  check(initSegment);
  double longest = 0;
  for (const auto& segment : mediaSegments) {
    check(segment);
    longest = std::max(longest, segment.duration);
  }
  // No segment may outlast the target, so the longest is rounded up: 6.006 seconds gives 7. The
  // floor of 1 covers segments that all have zero duration.
  const auto target = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(longest)));
  std::size_t hashed = isLowerHexDigest(initSegment.sha256) ? 1 : 0;
  std::size_t unhashed = initSegment.sha256.empty() ? 1 : 0;
  for (const auto& segment : mediaSegments) {
    hashed += isLowerHexDigest(segment.sha256) ? 1 : 0;
    unhashed += segment.sha256.empty() ? 1 : 0;
  }
  // The 1 is the init segment: with four media segments, checked needs five good digests and the
  // older form five empty ones. A malformed digest counts in neither sum, so it ends in the throw
  // below, as a mixture does.
  const bool checked = hashed == mediaSegments.size() + 1;
  if (!checked && unhashed != mediaSegments.size() + 1) throw HLSAuthoringError::malformedManifest();
  auto hashLine = [checked](const HLSSegment& segment) {
    return checked ? std::string(kSha256Tag) + segment.sha256 + "\n" : std::string();
  };

  const std::string key = "METHOD=AES-128,URI=\"" + keyURI(clipID) + "\"";
  auto keyLine = [&key](const HLSSegment& segment) {
    // A key line stays in force until the next one, so each file gets its own directly ahead of it
    // to carry its IV. The init segment's must precede the map line for the same reason.
    return "#EXT-X-KEY:" + key + ",IV=0x" + crypto::hexString(segment.iv) + "\n";
  };
  std::string out = "#EXTM3U\n#EXT-X-VERSION:7\n";
  out += "#EXT-X-TARGETDURATION:" + std::to_string(target) + "\n";
  out += "#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-INDEPENDENT-SEGMENTS\n";
  if (checked) out += std::string(kFormatTag) + std::to_string(kCheckedFormat) + "\n";
  out += keyLine(initSegment);
  out += hashLine(initSegment);
  out += "#EXT-X-MAP:URI=\"" + initSegment.name + "\"\n";
  for (const auto& segment : mediaSegments) {
    out += keyLine(segment);
    out += "#EXTINF:" + fixed(segment.duration, 5) + ",\n";
    out += hashLine(segment);
    out += segment.name + "\n";
  }
  out += "#EXT-X-ENDLIST\n";
  return out;
}

std::string HLSManifest::masterPlaylist(const std::vector<Variant>& variants) {
  if (variants.empty()) throw HLSAuthoringError::noSegments();
  const auto hashed = std::count_if(variants.begin(), variants.end(),
                                    [](const Variant& v) { return isLowerHexDigest(v.sha256); });
  const auto unhashed =
      std::count_if(variants.begin(), variants.end(), [](const Variant& v) { return v.sha256.empty(); });
  const bool checked = static_cast<std::size_t>(hashed) == variants.size();
  if (!checked && static_cast<std::size_t>(unhashed) != variants.size()) throw HLSAuthoringError::malformedManifest();
  std::string out = "#EXTM3U\n#EXT-X-VERSION:7\n";
  if (checked) out += std::string(kFormatTag) + std::to_string(kCheckedFormat) + "\n";
  for (const auto& v : variants) {
    // The stream line and the variant name must stay adjacent, so the hash goes ahead of both;
    // FileHashes holds it across the stream line until the name arrives.
    if (checked) out += std::string(kSha256Tag) + v.sha256 + "\n";
    out += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(v.bandwidth) +
           ",RESOLUTION=" + std::to_string(v.width) + "x" + std::to_string(v.height) +
           ",CODECS=\"" + kMasterCodecs + "\"\n";
    out += v.playlist + "\n";
  }
  return out;
}

HLSManifest::VariantHashes HLSManifest::variantHashes(std::string_view master) {
  FileHashes hashes;
  std::map<std::string, std::string> out;
  while (!master.empty()) {
    const std::size_t lf = master.find('\n');
    const std::string_view line = master.substr(0, lf);
    // Without a final line feed the rest of the text is the last line, and removing all of it ends
    // the loop.
    master.remove_prefix(lf == std::string_view::npos ? master.size() : lf + 1);
    // take has to run before the test for '#', since format and hash lines start with '#' too and
    // would be skipped unread.
    if (line.empty() || hashes.take(line) || line.starts_with('#')) continue;
    if (auto hash = hashes.forFile()) {
      const auto [at, fresh] = out.emplace(std::string(line), *hash);
      // A variant may be listed twice with the same digest, but two digests for one name leave no
      // single answer.
      if (!fresh && at->second != *hash) throw HLSAuthoringError::malformedManifest();
    }
  }
  // Hash lines without a format line do not make a master checked, so whatever was collected is
  // dropped here.
  if (!hashes.checked()) return std::nullopt;
  return out;
}

void HLSManifest::requireVariant(const VariantHashes& hashes, std::string_view variant,
                                 std::span<const std::uint8_t> sealed) {
  if (!hashes) return;
  const auto it = hashes->find(std::string(variant));
  if (it == hashes->end()) throw HLSAuthoringError::malformedManifest();
  requireMatch(sealed, it->second, std::string(variant) + ".enc");
}

std::vector<HLSManifest::Variant> HLSManifest::masterVariants(
    const std::vector<HLSSegment>& mainMediaSegments, std::int64_t lowVideoBitrate) {
  double seconds = 0;
  double bytes = 0;
  for (const auto& segment : mainMediaSegments) {
    seconds += segment.duration;
    bytes += static_cast<double>(segment.size);
  }
  // Bytes times 8 over seconds: 30000000 bytes in 12 seconds is 20000000 bits per second. With no
  // running time the fallback avoids dividing by zero.
  const std::int64_t measured =
      seconds > 0 ? static_cast<std::int64_t>(bytes * 8 / seconds) : kFallbackMainBandwidth;
  const std::int64_t low = lowVideoBitrate + kAudioBitrate;
  // Main must stay strictly above low because peers select by bandwidth. A low video rate of
  // 2000000 makes low 2192000, so main is at least 2192001 however small its files are.
  return {{hls_files::kMediaPlaylist, std::max(measured, low + 1), 3840, 2160, {}},
          {hls_files::kLowPlaylist, low, 1280, 720, {}}};
}

std::vector<std::uint8_t> HLSManifest::seal(std::string_view playlist,
                                            std::span<const std::uint8_t> key,
                                            std::string_view clipID) {
  if (key.size() != 16) throw HLSAuthoringError::badKeyLength(static_cast<std::int64_t>(key.size()));
  const auto aad = ClipKeyService::makeAAD({std::string(clipID)});
  const std::span<const std::uint8_t> plain(reinterpret_cast<const std::uint8_t*>(playlist.data()),
                                            playlist.size());
  auto sealed = crypto::aes_gcm::seal(crypto::SymmetricKey(key), plain, aad);
  // The ciphertext and tag are appended to the nonce's own buffer, so the result is 28 bytes
  // longer than the playlist.
  sealed.nonce.insert(sealed.nonce.end(), sealed.ciphertextAndTag.begin(),
                      sealed.ciphertextAndTag.end());
  return std::move(sealed.nonce);
}

std::string HLSManifest::open(std::span<const std::uint8_t> sealed, std::span<const std::uint8_t> key,
                              std::string_view clipID) {
  namespace gcm = crypto::aes_gcm;
  // This check must come first, as taking the nonce from a shorter span is undefined. Exactly 28
  // bytes is accepted and stands for an empty playlist.
  if (sealed.size() < gcm::kNonceSize + gcm::kTagSize) throw HLSAuthoringError::malformedManifest();
  if (key.size() != 16) throw HLSAuthoringError::badKeyLength(static_cast<std::int64_t>(key.size()));
  const auto aad = ClipKeyService::makeAAD({std::string(clipID)});
  // The associated data is rebuilt from the caller's clip id, so a playlist sealed for another
  // clip fails authentication even under the same key.
  const auto plain = gcm::open(crypto::SymmetricKey(key), sealed.first(gcm::kNonceSize),
                               sealed.subspan(gcm::kNonceSize), aad);
  std::string text(plain.begin(), plain.end());
  if (!text::isValidUtf8(text)) throw HLSAuthoringError::malformedManifest();
  return text;
}

}  // namespace vantorel::sync_core
