#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sync_core/hls/hls_stream_format.h"

namespace vantorel::sync_core {

// The playlists of an encrypted stream, byte for byte: LF line ends, a final LF, numbers written
// the same under every locale.
namespace HLSManifest {

inline constexpr const char* kKeyScheme = "vantorelkey://";
// Every published master playlist declares these, whatever the real picture and codec: peers
// write the same text and select by BANDWIDTH; players on Linux ignore CODECS.
inline constexpr const char* kMasterCodecs = "hvc1.2.4.L120.B0,mp4a.40.2";
inline constexpr std::int64_t kAudioBitrate = 192000;
inline constexpr std::int64_t kFallbackMainBandwidth = 20000000;

// The checked form of a media playlist vouches for every file it names: a format line after the
// header and, right before each map and segment line, the SHA-256 of that file's encrypted
// bytes, so a relay that alters a file is caught before it is decrypted. Players ignore both
// tags. A playlist without the format line is the older form, which still plays unchecked.
inline constexpr std::string_view kFormatTag = "#EXT-X-VANTOREL-FORMAT:";
inline constexpr std::string_view kSha256Tag = "#EXT-X-VANTOREL-SHA256:";
inline constexpr int kCheckedFormat = 2;

// The format a format line names; throws malformedManifest for any other than kCheckedFormat.
int formatOf(std::string_view formatLine);
// The digest of a hash line, 64 lower-case hex digits; throws malformedManifest otherwise.
std::string sha256Of(std::string_view hashLine);

// The checked form's rules, the same for a media playlist's files and a master playlist's
// variants: fed every line in order, it answers the hash each named file must match.
class FileHashes {
 public:
  // True for a format or hash line (ours alone, never served to a player). Throws
  // malformedManifest for a format line after a file, an unknown format or a malformed hash.
  bool take(std::string_view line);
  // The hash of the file the current map, segment or variant line names, none in the older form.
  // Throws malformedManifest when a checked playlist gives that file no hash.
  std::optional<std::string> forFile();
  bool checked() const { return checked_; }

 private:
  bool checked_ = false;
  bool anyFile_ = false;
  std::optional<std::string> pending_;
};

// Throws fileMismatch naming `name` when `sha256` is given and `bytes` do not hash to it.
void requireMatch(std::span<const std::uint8_t> bytes, const std::optional<std::string>& sha256,
                  std::string_view name);

struct Variant {
  std::string playlist;
  std::int64_t bandwidth = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::string sha256;  // of the variant's sealed playlist as uploaded; empty for the older form
  friend bool operator==(const Variant&, const Variant&) = default;
};

// "vantorelkey://" + clip id.
std::string keyURI(std::string_view clipID);

// The checked form when every file carries its `sha256`, the older form when none does.
// Throws HLSAuthoringError: invalidClipID (not letters, digits and hyphens), noSegments,
// badIVLength, duplicateIV, in that order; malformedManifest when only some files carry a
// hash or one is not 64 lower-case hex digits.
std::string mediaPlaylist(std::string_view clipID, const HLSSegment& initSegment,
                          const std::vector<HLSSegment>& mediaSegments);

// The checked form (a format line, and the SHA-256 of each variant's sealed playlist on the line
// before its stream line) when every variant carries `sha256`, the older form when none does.
// Throws noSegments for no variants, malformedManifest when only some carry a hash or one is
// not 64 lower-case hex digits.
std::string masterPlaylist(const std::vector<Variant>& variants);

// The hashes a master playlist gives its variants' sealed playlists, by the names it lists; none
// for the older form. Throws malformedManifest as FileHashes does.
using VariantHashes = std::optional<std::map<std::string, std::string>>;
VariantHashes variantHashes(std::string_view master);
// Throws malformedManifest when a checked master does not list `variant`, fileMismatch (naming
// the sealed file) when `sealed` is not the playlist it vouches for.
void requireVariant(const VariantHashes& hashes, std::string_view variant, std::span<const std::uint8_t> sealed);

// The two variants of a published master playlist: main ("manifest.m3u8", 3840x2160) at the
// larger of its measured rate and the low one's + 1, low ("low.m3u8", 1280x720) at the low
// video bit rate plus the audio rate.
std::vector<Variant> masterVariants(const std::vector<HLSSegment>& mainMediaSegments,
                                    std::int64_t lowVideoBitrate);

// AES-GCM (AES-128) under the 16-byte clip key with the clip id as associated data:
// nonce (12) || ciphertext || tag (16). Throws badKeyLength, ClipKeyError invalidAADField.
std::vector<std::uint8_t> seal(std::string_view playlist, std::span<const std::uint8_t> key,
                               std::string_view clipID);
// Throws malformedManifest (under 28 bytes, or plaintext that is not UTF-8), badKeyLength,
// invalidAADField, or the cipher's authentication failure.
std::string open(std::span<const std::uint8_t> sealed, std::span<const std::uint8_t> key,
                 std::string_view clipID);

}  // namespace HLSManifest

}  // namespace vantorel::sync_core
