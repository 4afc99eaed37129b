// The encrypted stream format: the segment cipher's lengths and errors, the playlists byte for
// byte (also under a comma-decimal locale), the master playlist's bandwidth rule and the
// playlist seal.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/crypto/crypto_error.h"
#include "platform/crypto/sha256.h"
#include "sync_core/crypto/clip_key_service.h"
#include "sync_core/hls/aes128_cbc.h"
#include "sync_core/hls/hls_authoring_error.h"
#include "sync_core/hls/hls_manifest.h"
#include "tests/platform/crypto/hex.h"
#include "tests/platform/foundation/german_locale_fixture.h"

namespace vantorel::sync_core {
namespace {

using Bytes = std::vector<std::uint8_t>;
using crypto::testing::repeated;
using E = HLSAuthoringError;

// Runs `f` and hands back the HLSAuthoringError it throws, so that tests can compare it by value.
// If nothing is thrown, the test is already marked as failed and the returned error only satisfies
// the return type. Exceptions of other types pass through to the test.
template <typename F>
E authoringErrorOf(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e;
  }
  ADD_FAILURE() << "no HLSAuthoringError";
  return E::readerFailed();
}

// Sixteen consecutive bytes counting up from `first`: 0xf0 gives f0 to ff. Different first bytes
// give different IVs, which the playlist's duplicate check needs.
Bytes ivOf(std::uint8_t first) {
  Bytes iv(16);
  for (std::size_t i = 0; i < iv.size(); ++i) iv[i] = static_cast<std::uint8_t>(first + i);
  return iv;
}

// The digest is 64 copies of the IV's first hex digit, so a golden shows which file it is.
HLSSegment segment(std::string name, double duration, std::uint8_t ivFirst) {
  // The high half of `ivFirst` picks the digit: 0xf0 >> 4 is 15, so the digest is all 'f'.
  // Anything below 0x10 gives zeros. The fixed size of 1000 bytes feeds the bandwidth arithmetic
  // in goldenMaster.
  return {std::move(name), duration, ivOf(ivFirst), std::string(64, "0123456789abcdef"[ivFirst >> 4]), 1000};
}

// An empty digest is how an entry says that it has no hash. The argument is a copy, so the
// caller's entry keeps its own.
HLSSegment unhashed(HLSSegment file) {
  file.sha256.clear();
  return file;
}

TEST(AES128CBC, OutputLengthsAndRoundTrip) {
  const Bytes key = repeated(7, 16), iv = repeated(9, 16);
  // Padding always adds between 1 and 16 bytes, so input that already fills its blocks grows by a
  // whole one: 15 bytes become 16, but 16 become 32, and empty input still gives one block.
  const struct { std::size_t in, out; } cases[] = {{0, 16}, {15, 16}, {16, 32}, {17, 32}};
  for (const auto& c : cases) {
    Bytes data(c.in);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31);
    const Bytes sealed = AES128CBC::encrypt(data, key, iv);
    EXPECT_EQ(sealed.size(), c.out) << c.in;
    EXPECT_EQ(AES128CBC::decrypt(sealed, key, iv), data) << c.in;
  }
}

TEST(AES128CBC, RefusesKeyBeforeIVAndReportsDecodeStatus) {
  // The first row has both lengths wrong and expects the key error, which fixes the order of the
  // two checks.
  const struct { std::size_t key, iv; E expected; } cases[] = {
      {15, 15, E::badKeyLength(15)},
      {17, 16, E::badKeyLength(17)},
      {0, 16, E::badKeyLength(0)},
      {16, 17, E::badIVLength(17)},
      {16, 0, E::badIVLength(0)},
  };
  for (const auto& c : cases) {
    // Both directions must refuse alike. The 32 bytes of data are whole blocks, so the data length
    // cannot be what fails when decrypting.
    for (auto op : {AES128CBC::Operation::encrypt, AES128CBC::Operation::decrypt}) {
      EXPECT_EQ(authoringErrorOf([&] {
                  AES128CBC::crypt(repeated(1, 32), repeated(2, c.key), repeated(3, c.iv), op);
                }),
                c.expected)
          << c.key << "/" << c.iv;
    }
  }
  // Ciphertext that is not whole blocks, and padding that does not verify: the decode status.
  EXPECT_EQ(authoringErrorOf([&] { AES128CBC::decrypt(repeated(1, 17), repeated(2, 16), ivOf(0)); }),
            E::cbcFailed(E::kDecodeError));
  const Bytes sealed = AES128CBC::encrypt(repeated(0x41, 40), repeated(2, 16), ivOf(0));
  Bytes otherKey = repeated(2, 16);
  // CBC has no authentication: a wrong key is noticed only when the padding comes out invalid, and
  // now and then garbage ends in valid padding. Each of the eight keys may therefore either fail
  // with the decode status or return different text, and only one refusal among them is required.
  // Key, IV and text are fixed, so the result does not vary between runs.
  int refused = 0;
  for (std::uint8_t k = 0; k < 8; ++k) {
    otherKey[0] = static_cast<std::uint8_t>(100 + k);
    try {
      EXPECT_NE(AES128CBC::decrypt(sealed, otherKey, ivOf(0)), repeated(0x41, 40));
    } catch (const E& e) {
      EXPECT_EQ(e, E::cbcFailed(E::kDecodeError));
      ++refused;
    }
  }
  EXPECT_GT(refused, 0);
}

// Fixed IVs and durations, written out here from the format's rules.
const char* kClip = "3F2A5C1E-0B7D-4E8A-9C6F-1D2E3F4A5B6C";
// A KEY line holds for what follows it until the next one, so the first covers the initialization
// segment and every media segment brings its own line with its own IV. The order of KEY, EXTINF
// and file name is part of the format. The older form carries neither a format line nor hashes.
const char* kGoldenMedia =
    "#EXTM3U\n"
    "#EXT-X-VERSION:7\n"
    "#EXT-X-TARGETDURATION:6\n"
    "#EXT-X-PLAYLIST-TYPE:VOD\n"
    "#EXT-X-MEDIA-SEQUENCE:0\n"
    "#EXT-X-INDEPENDENT-SEGMENTS\n"
    "#EXT-X-KEY:METHOD=AES-128,URI=\"vantorelkey://3F2A5C1E-0B7D-4E8A-9C6F-1D2E3F4A5B6C\","
    "IV=0x000102030405060708090a0b0c0d0e0f\n"
    "#EXT-X-MAP:URI=\"init.mp4\"\n"
    "#EXT-X-KEY:METHOD=AES-128,URI=\"vantorelkey://3F2A5C1E-0B7D-4E8A-9C6F-1D2E3F4A5B6C\","
    "IV=0x101112131415161718191a1b1c1d1e1f\n"
    "#EXTINF:5.96000,\n"
    "seg_00000.m4s\n"
    "#EXT-X-KEY:METHOD=AES-128,URI=\"vantorelkey://3F2A5C1E-0B7D-4E8A-9C6F-1D2E3F4A5B6C\","
    "IV=0xf0f1f2f3f4f5f6f7f8f9fafbfcfdfeff\n"
    "#EXTINF:6.00000,\n"
    "seg_00001.m4s\n"
    "#EXT-X-KEY:METHOD=AES-128,URI=\"vantorelkey://3F2A5C1E-0B7D-4E8A-9C6F-1D2E3F4A5B6C\","
    "IV=0x202122232425262728292a2b2c2d2e2f\n"
    "#EXTINF:2.50000,\n"
    "seg_00002.m4s\n"
    "#EXT-X-ENDLIST\n";

// The same stream with every file's hash: the checked form.
const char* kGoldenCheckedMedia =
    "#EXTM3U\n"
    "#EXT-X-VERSION:7\n"
    "#EXT-X-TARGETDURATION:6\n"
    "#EXT-X-PLAYLIST-TYPE:VOD\n"
    "#EXT-X-MEDIA-SEQUENCE:0\n"
    "#EXT-X-INDEPENDENT-SEGMENTS\n"
    "#EXT-X-VANTOREL-FORMAT:2\n"
    "#EXT-X-KEY:METHOD=AES-128,URI=\"vantorelkey://3F2A5C1E-0B7D-4E8A-9C6F-1D2E3F4A5B6C\","
    "IV=0x000102030405060708090a0b0c0d0e0f\n"
    "#EXT-X-VANTOREL-SHA256:0000000000000000000000000000000000000000000000000000000000000000\n"
    "#EXT-X-MAP:URI=\"init.mp4\"\n"
    "#EXT-X-KEY:METHOD=AES-128,URI=\"vantorelkey://3F2A5C1E-0B7D-4E8A-9C6F-1D2E3F4A5B6C\","
    "IV=0x101112131415161718191a1b1c1d1e1f\n"
    "#EXTINF:5.96000,\n"
    "#EXT-X-VANTOREL-SHA256:1111111111111111111111111111111111111111111111111111111111111111\n"
    "seg_00000.m4s\n"
    "#EXT-X-KEY:METHOD=AES-128,URI=\"vantorelkey://3F2A5C1E-0B7D-4E8A-9C6F-1D2E3F4A5B6C\","
    "IV=0xf0f1f2f3f4f5f6f7f8f9fafbfcfdfeff\n"
    "#EXTINF:6.00000,\n"
    "#EXT-X-VANTOREL-SHA256:ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff\n"
    "seg_00001.m4s\n"
    "#EXT-X-KEY:METHOD=AES-128,URI=\"vantorelkey://3F2A5C1E-0B7D-4E8A-9C6F-1D2E3F4A5B6C\","
    "IV=0x202122232425262728292a2b2c2d2e2f\n"
    "#EXTINF:2.50000,\n"
    "#EXT-X-VANTOREL-SHA256:2222222222222222222222222222222222222222222222222222222222222222\n"
    "seg_00002.m4s\n"
    "#EXT-X-ENDLIST\n";

// The main variant's 2192001 is the low variant's 2192000 plus one: the measured rate in
// goldenMaster is far smaller, so the floor decides.
const char* kGoldenMaster =
    "#EXTM3U\n"
    "#EXT-X-VERSION:7\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=2192001,RESOLUTION=3840x2160,"
    "CODECS=\"hvc1.2.4.L120.B0,mp4a.40.2\"\n"
    "manifest.m3u8\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=2192000,RESOLUTION=1280x720,"
    "CODECS=\"hvc1.2.4.L120.B0,mp4a.40.2\"\n"
    "low.m3u8\n";

// The same variants, each with the hash of its sealed playlist: the checked form.
const char* kGoldenCheckedMaster =
    "#EXTM3U\n"
    "#EXT-X-VERSION:7\n"
    "#EXT-X-VANTOREL-FORMAT:2\n"
    "#EXT-X-VANTOREL-SHA256:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=2192001,RESOLUTION=3840x2160,"
    "CODECS=\"hvc1.2.4.L120.B0,mp4a.40.2\"\n"
    "manifest.m3u8\n"
    "#EXT-X-VANTOREL-SHA256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=2192000,RESOLUTION=1280x720,"
    "CODECS=\"hvc1.2.4.L120.B0,mp4a.40.2\"\n"
    "low.m3u8\n";

// `checked` output has the format line and a hash for every entry, `older` has neither. A mixture
// is refused, as the refusal tests below show.
enum class Form { checked, older };

// The default here is the checked form, while goldenMaster defaults to the older one. Keep that in
// mind when reading calls without an argument.
std::string goldenMedia(Form form = Form::checked) {
  const auto file = [form](std::string name, double duration, std::uint8_t ivFirst) {
    auto made = segment(std::move(name), duration, ivFirst);
    return form == Form::checked ? made : unhashed(made);
  };
  // The IV starting at 0xf0 makes the golden text cover hexadecimal letters, which must be written
  // in lower case.
  return HLSManifest::mediaPlaylist(
      kClip, file("init.mp4", 0, 0x00),
      {file(hls_files::segmentName(0), 5.96, 0x10), file(hls_files::segmentName(1), 6.0, 0xf0),
       file(hls_files::segmentName(2), 2.5, 0x20)});
}

std::string goldenMaster(Form form = Form::older) {
  // 3 segments of 1000 bytes over 4 s measure 6000 bit/s, below the low rendition.
  const std::vector<HLSSegment> main = {segment("seg_00000.m4s", 2, 1), segment("seg_00001.m4s", 1, 2),
                                        segment("seg_00002.m4s", 1, 3)};
  // The low variant gets 2000000 + 192000 = 2192000. The main one measures 3000 * 8 / 4 = 6000
  // bit/s and is raised to 2192001.
  auto variants = HLSManifest::masterVariants(main, 2000000);
  // masterVariants leaves the hashes empty, so the checked form fills them in afterwards, for both
  // entries.
  if (form == Form::checked) {
    variants[0].sha256 = std::string(64, 'a');
    variants[1].sha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  }
  return HLSManifest::masterPlaylist(variants);
}

TEST(HLSManifest, PlaylistsMatchTheGoldenText) {
  EXPECT_EQ(goldenMedia(), kGoldenCheckedMedia);
  EXPECT_EQ(goldenMedia(Form::older), kGoldenMedia);
  EXPECT_EQ(goldenMaster(), kGoldenMaster);
  EXPECT_EQ(goldenMaster(Form::checked), kGoldenCheckedMaster);
  EXPECT_EQ(HLSManifest::keyURI("abc"), "vantorelkey://abc");
}

class HLSManifestGerman : public test_support::GermanLocale {};

TEST_F(HLSManifestGerman, PlaylistsIgnoreTheLocale) {
  // Under a German locale this prints "2,500000", with the comma at index 1. Without this check
  // the test could pass with the locale never in force, and would then prove nothing about the
  // playlist's number formatting.
  ASSERT_EQ(std::to_string(2.5).find(','), 1u) << "the locale does not use a decimal comma";
  EXPECT_EQ(goldenMedia(), kGoldenCheckedMedia);
  EXPECT_EQ(goldenMedia(Form::older), kGoldenMedia);
  EXPECT_EQ(goldenMaster(), kGoldenMaster);
  EXPECT_EQ(goldenMaster(Form::checked), kGoldenCheckedMaster);
}

// The playlist grammar of RFC 8216 (sections 4.1 to 4.3): known tags only, attribute lists of
// upper-case names with quoted strings, integers, hexadecimal sequences (written in lower case
// here, which players accept) or enumerated values, and every EXTINF rounded to the nearest
// integer within the target duration.
void expectRfc8216Syntax(const std::string& playlist) {
  // A tag outside this set fails the check, so a new tag in the writer has to be added here too.
  // The two VANTOREL tags are our own extensions; RFC 8216 tells clients to ignore tags they do
  // not recognize.
  static const std::set<std::string> kTags = {
      "#EXTM3U", "#EXT-X-VERSION", "#EXT-X-TARGETDURATION", "#EXT-X-PLAYLIST-TYPE",
      "#EXT-X-MEDIA-SEQUENCE", "#EXT-X-INDEPENDENT-SEGMENTS", "#EXT-X-KEY", "#EXT-X-MAP",
      "#EXTINF", "#EXT-X-ENDLIST", "#EXT-X-STREAM-INF", "#EXT-X-VANTOREL-FORMAT", "#EXT-X-VANTOREL-SHA256"};
  // The quoted form may contain commas, as in CODECS="hvc1.2.4.L120.B0,mp4a.40.2", so splitting
  // the list at commas would cut a value in two. The expression matches the list as a whole
  // instead.
  static const std::regex kAttributeList(
      R"(^([A-Z0-9-]+=("[^"\r\n]*"|0[xX][0-9A-Fa-f]+|[0-9]+x[0-9]+|[0-9]+|[A-Z0-9-]+))(,([A-Z0-9-]+=("[^"\r\n]*"|0[xX][0-9A-Fa-f]+|[0-9]+x[0-9]+|[0-9]+|[A-Z0-9-]+)))*$)");
  // A failed ASSERT leaves only this helper; the calling test goes on to its next playlist.
  // Passing this one also means that the text is not empty, which back() below relies on.
  ASSERT_EQ(playlist.rfind("#EXTM3U\n", 0), 0u);
  ASSERT_EQ(playlist.back(), '\n');
  std::istringstream lines(playlist);
  // Starting at -1 makes any EXTINF that comes before the target duration fail, since a rounded
  // duration is at least 0.
  long target = -1;
  for (std::string line; std::getline(lines, line);) {
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.find('\r'), std::string::npos);
    if (line[0] != '#') {
      EXPECT_EQ(line.find_first_of(" /\\"), std::string::npos) << line;  // a bare relative URI
      continue;
    }
    // Without a colon, substr takes the whole line, so bare tags such as #EXT-X-ENDLIST are still
    // looked up in the set.
    const auto colon = line.find(':');
    const std::string tag = line.substr(0, colon);
    EXPECT_TRUE(kTags.count(tag)) << line;
    if (colon == std::string::npos) continue;
    const std::string value = line.substr(colon + 1);
    if (tag == "#EXT-X-KEY" || tag == "#EXT-X-MAP" || tag == "#EXT-X-STREAM-INF") {
      EXPECT_TRUE(std::regex_match(value, kAttributeList)) << line;
    } else if (tag == "#EXTINF") {
      // The comma ends the duration even when no title follows, and it is cut off before the
      // number is parsed.
      ASSERT_EQ(value.back(), ',') << line;
      const double seconds = std::stod(value.substr(0, value.size() - 1));
      // The limit applies to the rounded value: 6.49 seconds counts as 6. The writer rounds the
      // target up, so it stays within this rule.
      EXPECT_LE(std::lround(seconds), target) << line;
    } else if (tag == "#EXT-X-TARGETDURATION") {
      target = std::stol(value);
    } else if (tag == "#EXT-X-VANTOREL-SHA256") {
      EXPECT_TRUE(std::regex_match(value, std::regex("^[0-9a-f]{64}$"))) << line;
    } else if (tag == "#EXT-X-PLAYLIST-TYPE") {
      EXPECT_EQ(value, "VOD");
    } else {
      // What remains with a value, the version, the media sequence and the format number, must be
      // plain decimal digits.
      EXPECT_EQ(value.find_first_not_of("0123456789"), std::string::npos) << line;
    }
  }
}

TEST(HLSManifest, PlaylistsFollowTheRfc8216Grammar) {
  expectRfc8216Syntax(goldenMedia());
  expectRfc8216Syntax(goldenMedia(Form::older));
  expectRfc8216Syntax(goldenMaster());
  expectRfc8216Syntax(goldenMaster(Form::checked));
  // Covers durations just under a half and close to zero: 6.49 rounds to 6 under a target of 7,
  // and 0.01 rounds to 0.
  expectRfc8216Syntax(HLSManifest::mediaPlaylist(
      "x", segment("init.mp4", 0, 0), {segment("seg_00000.m4s", 6.49, 0x10),
                                       segment("seg_00001.m4s", 0.01, 0x20)}));
}

TEST(HLSManifest, TargetDurationIsTheLongestRoundedUpAndAtLeastOne) {
  // The target is rounded up, not to the nearest: 6.0001 gives 7, while exactly 6.0 stays 6. Zero
  // durations still give 1. Each expected line includes its newline, so a 1 cannot match the start
  // of a 12.
  const struct { std::vector<double> durations; const char* line; } cases[] = {
      {{5.96, 6.0, 2.5}, "#EXT-X-TARGETDURATION:6\n"},
      {{0.4}, "#EXT-X-TARGETDURATION:1\n"},
      {{0, 0}, "#EXT-X-TARGETDURATION:1\n"},
      {{6.0001}, "#EXT-X-TARGETDURATION:7\n"},
      {{1.0, 12.0}, "#EXT-X-TARGETDURATION:12\n"},
  };
  for (const auto& c : cases) {
    std::vector<HLSSegment> media;
    for (std::size_t i = 0; i < c.durations.size(); ++i) {
      // The IVs start at 0x40, 0x50 and so on, because a repeated one would be refused before any
      // target duration could be compared.
      media.push_back(segment(hls_files::segmentName(static_cast<std::int64_t>(i)), c.durations[i],
                              static_cast<std::uint8_t>(0x40 + 16 * i)));
    }
    // A long initialization segment does not count.
    auto init = segment("init.mp4", 99, 0x01);
    EXPECT_NE(HLSManifest::mediaPlaylist("clip-1", init, media).find(c.line), std::string::npos)
        << c.line;
  }
}

TEST(HLSManifest, MediaPlaylistRefusals) {
  const auto init = segment("init.mp4", 0, 0);
  const auto first = segment("seg_00000.m4s", 1, 0x10);
  auto shortIV = segment("seg_00001.m4s", 1, 0x20);
  // Resized to 8 bytes, this entry serves below both as a media segment and as the initialization
  // segment; the length rule is the same for both.
  shortIV.iv.resize(8);
  // The first row breaks two rules at once and expects the clip id error, so the id is checked
  // before the segment count. For a repeated IV, the error names the later of the two files, also
  // when the earlier one is the initialization segment.
  const struct {
    const char* name;
    std::string clip;
    HLSSegment init;
    std::vector<HLSSegment> media;
    E expected;
  } cases[] = {
      {"underscore, no segments", "abc_1", init, {}, E::invalidClipID("abc_1")},
      {"empty clip id", "", init, {first}, E::invalidClipID("")},
      {"slash", "a/b", init, {first}, E::invalidClipID("a/b")},
      {"no segments", "abc-1", init, {}, E::noSegments()},
      {"short media IV", "abc", init, {first, shortIV}, E::badIVLength(8)},
      {"short init IV", "abc", shortIV, {first}, E::badIVLength(8)},
      {"init IV repeated", "abc", segment("init.mp4", 0, 0x10), {first}, E::duplicateIV("seg_00000.m4s")},
      {"media IV repeated", "abc", init, {first, segment("seg_00001.m4s", 1, 0x10)},
       E::duplicateIV("seg_00001.m4s")},
      // A stream vouches for all of its files or for none.
      {"one file without its hash", "abc", init, {first, unhashed(segment("seg_00001.m4s", 1, 0x20))},
       E::malformedManifest()},
      {"only the map without its hash", "abc", unhashed(init), {first}, E::malformedManifest()},
      {"a hash in upper case", "abc", init, {HLSSegment{"seg_00000.m4s", 1, ivOf(0x10), std::string(64, 'A'), 1}},
       E::malformedManifest()},
      {"a short hash", "abc", init, {HLSSegment{"seg_00000.m4s", 1, ivOf(0x10), std::string(63, 'a'), 1}},
       E::malformedManifest()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(authoringErrorOf([&] { HLSManifest::mediaPlaylist(c.clip, c.init, c.media); }),
              c.expected)
        << c.name;
  }
  // An empty master is refused with the same error as a media playlist without segments.
  EXPECT_EQ(authoringErrorOf([] { HLSManifest::masterPlaylist({}); }), E::noSegments());
}

// A master vouches for all of its variants or for none, and reads back what it vouches for.
TEST(HLSManifest, MasterHashesRoundTripAndRefusals) {
  using V = HLSManifest::Variant;
  const std::string a(64, 'a'), b(64, 'b');
  const std::string checked = HLSManifest::masterPlaylist({V{"manifest.m3u8", 2, 1, 1, a}, V{"low.m3u8", 1, 1, 1, b}});
  // The hashes come back keyed by playlist name, so a caller can look one up without knowing the
  // order of the variants.
  EXPECT_EQ(HLSManifest::variantHashes(checked),
            (std::map<std::string, std::string>{{"manifest.m3u8", a}, {"low.m3u8", b}}));
  // No format line means an older master, reported as no value at all. That differs from a map
  // that lacks a name, which requireVariant refuses below.
  EXPECT_EQ(HLSManifest::variantHashes(kGoldenMaster), std::nullopt);
  EXPECT_EQ(authoringErrorOf([&] { HLSManifest::masterPlaylist({V{"manifest.m3u8", 2, 1, 1, a}, V{"low.m3u8", 1, 1, 1, {}}}); }),
            E::malformedManifest());
  EXPECT_EQ(authoringErrorOf([&] { HLSManifest::masterPlaylist({V{"manifest.m3u8", 2, 1, 1, std::string(64, 'A')}}); }),
            E::malformedManifest());

  // Removes the first occurrence of `cut`, which must be present: erasing at npos would throw
  // std::out_of_range and not test the reader.
  const auto without = [&](const std::string& cut) {
    std::string text = checked;
    text.erase(text.find(cut), cut.size());
    return text;
  };
  // Each row damages one rule. In the second, substr(8) drops "#EXTM3U\n" from the golden master
  // so that the unknown format line can take its usual place right after the header. In the last,
  // low.m3u8 already has the hash of b's and is listed again with that of a's.
  const struct {
    const char* why;
    std::string text;
  } rows[] = {
      {"a variant without its hash", without("#EXT-X-VANTOREL-SHA256:" + b + "\n")},
      {"an unknown format", "#EXTM3U\n#EXT-X-VANTOREL-FORMAT:1\n" + std::string(kGoldenMaster).substr(8)},
      {"a format line after a variant", std::string(kGoldenMaster) + "#EXT-X-VANTOREL-FORMAT:2\n"},
      {"one name with two hashes", checked + "#EXT-X-VANTOREL-SHA256:" + a + "\n#EXT-X-STREAM-INF:BANDWIDTH=1\nlow.m3u8\n"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(authoringErrorOf([&] { HLSManifest::variantHashes(row.text); }), E::malformedManifest()) << row.why;
  }

  const std::vector<std::uint8_t> sealed = {1, 2, 3};
  // The hash is taken over the sealed bytes, so a variant can be checked before it is decrypted.
  const HLSManifest::VariantHashes vouched = std::map<std::string, std::string>{
      {"manifest.m3u8", crypto::sha256(sealed).hexString()}};
  EXPECT_NO_THROW(HLSManifest::requireVariant(vouched, "manifest.m3u8", sealed));
  // With no hashes to compare, as from an older master, any bytes are accepted.
  EXPECT_NO_THROW(HLSManifest::requireVariant(std::nullopt, "manifest.m3u8", sealed));
  // The error names the stored file, with .enc added to the variant's name.
  EXPECT_EQ(authoringErrorOf([&] { HLSManifest::requireVariant(vouched, "manifest.m3u8", std::vector<std::uint8_t>{1, 2}); }),
            E::fileMismatch("manifest.m3u8.enc"));
  // Once a master vouches for its variants, a name it does not list is an error and not a pass.
  EXPECT_EQ(authoringErrorOf([&] { HLSManifest::requireVariant(vouched, "low.m3u8", sealed); }), E::malformedManifest());
}

TEST(HLSManifest, MasterBandwidthRule) {
  // Builds a main rendition of one segment, so size and duration alone decide the measured rate.
  auto media = [](std::int64_t bytes, double seconds) {
    auto s = segment("seg_00000.m4s", seconds, 1);
    s.size = bytes;
    return std::vector<HLSSegment>{s};
  };
  // The main bandwidth is bytes * 8 / seconds with the fraction dropped: 3000001 * 8 / 3 is
  // 8000002.67, so 8000002. With no duration to divide by, 20000000 takes its place. The low
  // bandwidth is the given rate plus 192000. In either case the main value is at least one above
  // the low one, so a low rate of 30000000 lifts it to 30192001.
  const struct {
    const char* name;
    std::vector<HLSSegment> main;
    std::int64_t low;
    std::int64_t mainBandwidth, lowBandwidth;
  } cases[] = {
      {"measured above low", media(10'000'000, 8.0), 1'000'000, 10'000'000, 1'192'000},
      {"measured below low", media(1000, 8.0), 1'000'000, 1'192'001, 1'192'000},
      {"fraction dropped", media(3'000'001, 3.0), 0, 8'000'002, 192'000},
      {"zero duration", media(5000, 0.0), 1'000'000, 20'000'000, 1'192'000},
      {"zero duration, huge low", media(5000, 0.0), 30'000'000, 30'192'001, 30'192'000},
      {"no segments", {}, 500'000, 20'000'000, 692'000},
  };
  for (const auto& c : cases) {
    const auto variants = HLSManifest::masterVariants(c.main, c.low);
    ASSERT_EQ(variants.size(), 2u) << c.name;
    // The main variant comes first, and its hash is still empty, because these entries are made
    // from the segments alone.
    EXPECT_EQ(variants[0], (HLSManifest::Variant{"manifest.m3u8", c.mainBandwidth, 3840, 2160, {}}))
        << c.name;
    EXPECT_EQ(variants[1], (HLSManifest::Variant{"low.m3u8", c.lowBandwidth, 1280, 720, {}})) << c.name;
  }
}

TEST(HLSManifest, SealLengthsAndRefusals) {
  const Bytes key = repeated(5, 16);
  const Bytes empty = HLSManifest::seal("", key, "clip-1");
  // Sealing adds 28 bytes whatever the text length, so this is also the smallest valid sealed
  // playlist.
  EXPECT_EQ(empty.size(), 28u);
  EXPECT_EQ(HLSManifest::open(empty, key, "clip-1"), "");
  const std::string text = kGoldenMedia;
  const Bytes sealed = HLSManifest::seal(text, key, "clip-1");
  EXPECT_EQ(sealed.size(), text.size() + 28);
  // Sealing the same text twice gives different bytes, so sealed output cannot be compared with a
  // golden. A hash for the master must come from the very bytes that are stored.
  EXPECT_NE(HLSManifest::seal(text, key, "clip-1"), sealed);
  EXPECT_EQ(HLSManifest::open(sealed, key, "clip-1"), text);

  // One byte less than the smallest sealed form is reported as a malformed manifest.
  EXPECT_EQ(authoringErrorOf([&] { HLSManifest::open(Bytes(sealed.begin(), sealed.begin() + 27), key, "clip-1"); }),
            E::malformedManifest());
  // Only 16-byte keys are taken. 32 bytes would be a valid AES key elsewhere, but it is refused
  // here.
  EXPECT_EQ(authoringErrorOf([&] { HLSManifest::seal("x", repeated(5, 32), "clip-1"); }),
            E::badKeyLength(32));
  EXPECT_EQ(authoringErrorOf([&] { HLSManifest::open(sealed, repeated(5, 15), "clip-1"); }),
            E::badKeyLength(15));
  // A bad clip id raises ClipKeyError, a different type from the other refusals, so
  // authoringErrorOf does not fit here. Both an empty id and one containing '|' are refused, on
  // sealing and on opening.
  for (const char* bad : {"", "a|b"}) {
    EXPECT_THROW(HLSManifest::seal("x", key, bad), ClipKeyError) << bad;
    EXPECT_THROW(HLSManifest::open(sealed, key, bad), ClipKeyError) << bad;
  }
  // Non-UTF-8 plaintext that authenticates.
  const Bytes notText = HLSManifest::seal("\xff\xfe", key, "clip-1");
  // The byte 0xff never occurs in UTF-8. Sealing accepts it, so the refusal has to come from open,
  // after the key and clip id have already matched.
  EXPECT_EQ(authoringErrorOf([&] { HLSManifest::open(notText, key, "clip-1"); }), E::malformedManifest());
}

}  // namespace
}  // namespace vantorel::sync_core
