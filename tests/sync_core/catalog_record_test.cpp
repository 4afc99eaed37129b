/*
 * Checks how a catalog record and its file references are written to JSON and read back, then the
 * playback and origin rules, the embedding encoding and the tombstone built for a deletion.
 * fullRecord() supplies a record with its optional fields set, which the round-trip and non-finite
 * tests share. Rejection tests expect json::JsonError, and where a table names a key path, the
 * error must carry that path. Most tests are tables of rows whose failure message prints the
 * input, so one bad row does not hide the others. The embedding test also runs an external Python
 * interpreter as an independent reference.
 */
#include "sync_core/catalog_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include "platform/foundation/base64.h"
#include "platform/foundation/json.h"

namespace vantorel::sync_core {
namespace {

using FileRef = CatalogRecord::FileRef;
using Json = nlohmann::json;

TEST(CatalogRecordFileRef, JsonRoundTripAndAbsentOptionals) {
  // The size needs more than 32 bits (1234567890123 against a 32-bit limit of 4294967295), so a
  // narrowing anywhere on the way out or back would break the equality.
  const FileRef full{"CatalogFiles/proxies/ab.mov", "9f86d081884c7d65", 1234567890123, "icloud",
                     "hevc", "fp-1", "device-7"};
  EXPECT_EQ(FileRef::fromJson(full.toJson()), full);
  EXPECT_EQ(full.toJson()["size"], Json(1234567890123));

  // The three optionals are left out when absent, not written as null, while a size of 0 is still
  // written. The comparison is between parsed values, so key order does not matter.
  const FileRef bare{"t.jpg", "00", 0, "icloud", std::nullopt, std::nullopt, std::nullopt};
  const Json written = bare.toJson();
  EXPECT_EQ(written, Json::parse(R"({"path":"t.jpg","sha256":"00","size":0,"backend":"icloud"})"));
  EXPECT_EQ(FileRef::fromJson(written), bare);

  // The reader is more lenient than the writer: a null optional reads as absent and an unknown key
  // such as "extra" is ignored, so this text equals the bare reference.
  const Json withNulls = Json::parse(
      R"({"path":"t.jpg","sha256":"00","size":0,"backend":"icloud","profile":null,
          "fingerprint":null,"generatorDeviceId":null,"extra":[1]})");
  EXPECT_EQ(FileRef::fromJson(withNulls), bare);
}

TEST(CatalogRecordFileRef, StrictReaderRejects) {
  // Each row is well-formed JSON, so the error has to come from fromJson's own checks: a missing
  // required key, a wrong type, a size that is not whole (1.5) or does not fit 64 bits (1e30), or
  // a top level that is not an object.
  const char* rows[] = {
      R"({"sha256":"00","size":0,"backend":"b"})",
      R"({"path":"p","size":0,"backend":"b"})",
      R"({"path":"p","sha256":"00","backend":"b"})",
      R"({"path":"p","sha256":"00","size":0})",
      R"({"path":"p","sha256":"00","size":"12","backend":"b"})",
      R"({"path":"p","sha256":"00","size":1.5,"backend":"b"})",
      R"({"path":"p","sha256":"00","size":1e30,"backend":"b"})",
      R"({"path":"p","sha256":"00","size":null,"backend":"b"})",
      R"({"path":1,"sha256":"00","size":0,"backend":"b"})",
      R"({"path":"p","sha256":"00","size":0,"backend":"b","profile":5})",
      R"([])",
  };
  for (const char* row : rows) {
    EXPECT_THROW(FileRef::fromJson(Json::parse(row)), json::JsonError) << row;
  }
}

TEST(CatalogRecordFileRef, EqualityComparesAllSevenFields) {
  const FileRef a{"p", "s", 1, "b", "hevc", "f", "d"};
  FileRef b = a;
  EXPECT_EQ(a, b);
  b.generatorDeviceId.reset();
  EXPECT_NE(a, b);
  // Restores b first, so that size is the only difference the next check can see.
  b = a;
  b.size = 2;
  EXPECT_NE(a, b);
}


// Builds a fresh record with 29 JSON keys: the four required by the constructor and 25 optional
// ones. A new optional field belongs here too, or the round-trip test will not cover it.
CatalogRecord fullRecord() {
  CatalogRecord r("0f8fad5b-d9cb-469f-a165-70867728950e", 1, 1714564800.25, 1714568400.5);
  r.name = "beach.mov";
  r.category = "B-Roll";
  r.summary = "Waves at dusk";
  r.rawDescription = "A wide shot of waves.";
  r.tags = std::vector<std::string>{"beach", "dusk"};
  r.scenes = std::vector<CatalogRecord::Scene>{{0, 4.5, "Waves", "Wide shot"}};
  r.folderPath = "Travel/Beach";
  r.folderExplanation = "coastline";
  r.duration = 12.345;
  r.resolution = "1920x1080";
  r.status = "completed";
  r.latitude = 37.3349;
  r.longitude = -122.009;
  // Must be set before the sections below, because the first section copies r.embedding; the
  // second has none, which covers both cases.
  r.embedding = CatalogRecord::encodeEmbedding(std::vector<float>{0.1f, -2.5f});
  r.cloudEmbedding = CatalogRecord::encodeEmbedding(std::vector<float>{1.0f});
  r.sections = std::vector<CatalogRecord::Section>{
      {"s1", 0, 4.5, "Open", "The opening", r.embedding}, {"s2", 4.5, 9, "Mid", "", std::nullopt}};
  r.chat = std::vector<CatalogRecord::ChatMessage>{{"c1", "m1", "user", "hello", 1714564801.0}};
  r.thumbnail = FileRef{"u/c/thumbnail.jpg", "ab", 10, "icloud", std::nullopt, std::nullopt, "d1"};
  r.proxy = FileRef{"u/c/proxy.mov", "cd", 1 << 20, "icloud", "hevc", "fp", "d1"};
  r.previews = std::vector<FileRef>{{"u/c/0.jpg", "ef", 5, "icloud", {}, {}, {}}};
  r.hlsProxy = FileRef{"hls/c/master.m3u8", "01", 99, "tigris", "hls-aes128-abr", {}, {}};
  r.passthrough = std::map<std::string, AnyCodable>{{"x", AnyCodable{"1"}}};
  r.origin = "local";
  r.originDeviceId = "9b2e7f4a-0000-4000-8000-000000000001";
  r.photoCloudId = "photo-1";
  return r;
}

// An optional that holds no value produces no key at all, so a new record stays at four keys.
TEST(CatalogRecordJson, InitAloneWritesExactlyTheFourRequiredKeys) {
  const CatalogRecord r("id-1", 1, 10.5, 20.0);
  EXPECT_EQ(r.toJson(), Json::parse(R"({"id":"id-1","schemaVersion":1,"createdAt":10.5,
                                        "updatedAt":20.0})"));
}

TEST(CatalogRecordJson, EveryFieldRoundTripsThroughText) {
  const CatalogRecord r = fullRecord();
  const std::string text = r.jsonText();
  EXPECT_EQ(CatalogRecord::fromJsonText(text), r);
  // Guards against a field that both the writer and the reader forget if it is counted here: 4
  // required plus 25 optional keys. Adding a field to fullRecord() changes this number.
  EXPECT_EQ(r.toJson().size(), 29u);
  // Shortest round-trip digits, not a fixed precision.
  EXPECT_NE(text.find("\"duration\":12.345"), std::string::npos) << text;
  EXPECT_NE(text.find("\"createdAt\":1714564800.25"), std::string::npos) << text;
}

// Starts from a valid base object and adds members, so a failure can only come from the added
// part. Paths use dots for members and zero-based indexes: a second scene without a title fails as
// "scenes[1].title".
TEST(CatalogRecordJson, ReaderTable) {
  const std::string base = R"("id":"a","schemaVersion":1,"createdAt":1,"updatedAt":2)";
  struct Row {
    std::string extra;     // members added to the base object ("" for none)
    bool reads;
    std::string failPath;  // the key path a failure names
  };
  const Row rows[] = {
      {R"("name":null)", true, ""},
      {R"("name":"n","unknown":[1,{"x":null}])", true, ""},
      {R"("tags":[])", true, ""},
      {R"("passthrough":{"k":"1"})", true, ""},
      {R"("passthrough":{"k":1})", false, "passthrough.k"},
      {R"("passthrough":{"k":null})", false, "passthrough.k"},
      {R"("scenes":[{"start":0,"end":1,"title":"t","description":"d"},{"start":0,"end":1,"description":"d"}])",
       false, "scenes[1].title"},
      {R"("sections":[{"sectionId":"s","start":0,"end":1,"title":"t","description":"d","embedding":null}])",
       true, ""},
      {R"("previews":[{"path":"p","sha256":"s","size":2.5,"backend":"b"}])", false,
       "previews[0].size"},
      {R"("chat":[{"conversationId":"c","messageId":"m","role":"r","content":"x"}])", false,
       "chat[0].createdAt"},
      {R"("duration":"12")", false, "duration"},
      {R"("tags":["a",1])", false, "tags[1]"},
      {R"("origin":"somewhereElse")", true, ""},
  };
  for (const Row& row : rows) {
    // The comma goes in only with extra members, as a trailing one would not be valid JSON.
    const std::string text = "{" + base + (row.extra.empty() ? "" : "," + row.extra) + "}";
    if (row.reads) {
      EXPECT_NO_THROW(CatalogRecord::fromJsonText(text)) << text;
      continue;
    }
    // Uses try and catch rather than EXPECT_THROW because the path inside the error is checked as
    // well. ADD_FAILURE is not fatal, so the remaining rows still run.
    try {
      CatalogRecord::fromJsonText(text);
      ADD_FAILURE() << "read: " << text;
    } catch (const json::JsonError& e) {
      EXPECT_EQ(e.path(), row.failPath) << text;
    }
  }
}

TEST(CatalogRecordJson, RequiredFieldsAndWholeIntegers) {
  // These rows go in as text, so broken syntax such as the unclosed object must also surface as
  // JsonError and not as the parser's own exception type. 1e19 is whole but above the 64-bit
  // signed maximum of about 9.22e18.
  const char* failing[] = {
      R"({"schemaVersion":1,"createdAt":1,"updatedAt":2})",
      R"({"id":"a","schemaVersion":1,"updatedAt":2})",
      R"({"id":"a","schemaVersion":1,"createdAt":null,"updatedAt":2})",
      R"({"id":"a","schemaVersion":1.5,"createdAt":1,"updatedAt":2})",
      R"({"id":"a","schemaVersion":1e19,"createdAt":1,"updatedAt":2})",
      R"({"id":"a","schemaVersion":"1","createdAt":1,"updatedAt":2})",
      R"({"id":7,"schemaVersion":1,"createdAt":1,"updatedAt":2})",
      R"([])",
      R"({"id":"a")",
      "",
  };
  for (const char* text : failing) {
    EXPECT_THROW(CatalogRecord::fromJsonText(text), json::JsonError) << text;
  }
  // A number written with a decimal point is accepted as an integer when its value is whole: 2.0
  // reads as 2, while 1.5 above is refused.
  const auto whole =
      CatalogRecord::fromJsonText(R"({"id":"a","schemaVersion":2.0,"createdAt":1,"updatedAt":2})");
  EXPECT_EQ(whole.schemaVersion, 2);
}

// Keeps null and empty apart: a null name becomes absent and disappears on writing, while an empty
// tag list is a present value and comes back as [].
TEST(CatalogRecordJson, NullOptionalsReadAbsentAndAreNotWrittenBack) {
  const auto r = CatalogRecord::fromJsonText(
      R"({"id":"a","schemaVersion":1,"createdAt":1,"updatedAt":2,"name":null,"tags":[],
          "passthrough":{"k":"1"}})");
  EXPECT_FALSE(r.name);
  // Fatal on failure, since the next line dereferences the optional.
  ASSERT_TRUE(r.tags);
  EXPECT_TRUE(r.tags->empty());
  const Json back = r.toJson();
  EXPECT_FALSE(back.contains("name"));
  EXPECT_EQ(back["tags"], Json::array());
  EXPECT_EQ(back["passthrough"], Json::parse(R"({"k":"1"})"));
}

// JSON has no NaN or infinity, and nlohmann's dump would write them as null. A null duration would
// then read back as absent, losing the value silently, so the writer has to throw and name the
// path.
TEST(CatalogRecordJson, NonFiniteDoublesCannotBeWritten) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<std::pair<const char*, CatalogRecord>> rows;
  CatalogRecord r = fullRecord();
  r.duration = nan;
  rows.emplace_back("duration", r);
  // Each row starts again from a full record, so it holds exactly one bad value and the reported
  // path is unambiguous.
  r = fullRecord();
  r.latitude = -inf;
  rows.emplace_back("latitude", r);
  r = fullRecord();
  r.updatedAt = inf;
  rows.emplace_back("updatedAt", r);
  r = fullRecord();
  (*r.scenes)[0].end = nan;
  rows.emplace_back("scenes[0].end", r);
  r = fullRecord();
  (*r.chat)[0].createdAt = nan;
  rows.emplace_back("chat[0].createdAt", r);
  for (const auto& [path, record] : rows) {
    try {
      (void)record.jsonText();
      ADD_FAILURE() << "written: " << path;
    } catch (const json::JsonError& e) {
      EXPECT_EQ(e.path(), path);
    }
  }
}

TEST(CatalogRecordRules, PlayableProfiles) {
  // The match is exact and case-sensitive: no profile, "hevc" and "hevc-main10" play, while "HEVC"
  // and the HLS profile do not.
  const std::pair<std::optional<std::string>, bool> rows[] = {
      {std::nullopt, true}, {"hevc", true},           {"hevc-main10", true},
      {"HEVC", false},      {"hls-aes128-abr", false}, {"", false}};
  for (const auto& [profile, playable] : rows) {
    FileRef ref{"p", "s", 1, "icloud", profile, {}, {}};
    EXPECT_EQ(ref.isPlayable(), playable) << profile.value_or("(none)");
  }
}

TEST(CatalogRecordRules, OriginReachability) {
  struct Row {
    std::optional<std::string> origin, originDevice;
    bool reachable;
  };
  // "photos" and "icloudDrive" are reachable from any device. "files" and "local" need an origin
  // device equal to the asking one, compared with case, so "ME" does not match "me" and a missing
  // device is refused.
  const Row rows[] = {
      {std::nullopt, std::nullopt, true},  {"photos", "other", true},
      {"icloudDrive", std::nullopt, true}, {"files", std::nullopt, false},
      {"files", "me", true},               {"local", "me", true},
      {"local", "ME", false},              {"local", "other", false},
      {"Local", std::nullopt, true},  // not a known origin: no claim to refuse
      {"tape", "other", true},
  };
  for (const Row& row : rows) {
    CatalogRecord r("a", 1, 0, 0);
    r.origin = row.origin;
    r.originDeviceId = row.originDevice;
    EXPECT_EQ(r.isOriginReachable("me"), row.reachable)
        << row.origin.value_or("-") << " " << row.originDevice.value_or("-");
    // The static overload must agree with the member function on each row.
    EXPECT_EQ(CatalogRecord::isOriginReachable(row.origin, row.originDevice, "me"), row.reachable);
  }
  EXPECT_EQ(ClipOrigins::fromRaw("icloudDrive"), ClipOrigin::icloudDrive);
  EXPECT_EQ(ClipOrigins::fromRaw("iclouddrive"), std::nullopt);
  for (ClipOrigin o : ClipOrigins::allCases) EXPECT_EQ(ClipOrigins::fromRaw(ClipOrigins::toRaw(o)), o);
  EXPECT_TRUE(ClipOrigins::isCloudBacked(ClipOrigin::photos));
  EXPECT_FALSE(ClipOrigins::isCloudBacked(ClipOrigin::local));
}

// Runs the code through a shell inside double quotes, so it must not contain double quotes, dollar
// signs or backticks; Python strings in it use single quotes. Returns the output without trailing
// line breaks, or an empty string when the pipe cannot be opened.
std::string python(const std::string& code) {
  const std::string command = "/usr/bin/python3 -c \"" + code + "\"";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return {};
  std::string out;
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(CatalogRecordEmbedding, LittleEndianFloat32AsPythonStructPacksThem) {
  const std::vector<float> values{1.5f, -2.25f, 3.0e-7f, 0.1f, -0.0f, 65504.0f};
  const std::string ours = CatalogRecord::encodeEmbedding(values);
  const std::string reference = python(
      "import base64,struct; "
      "print(base64.b64encode(struct.pack('<6f',1.5,-2.25,3.0e-7,0.1,-0.0,65504.0)).decode())");
  EXPECT_EQ(ours, reference);
  const std::vector<float> back = CatalogRecord::decodeEmbedding(ours);
  // Fatal on a mismatch, because the loop indexes both vectors by the length of values.
  ASSERT_EQ(back.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // -0.0f compares equal to 0.0f, so only the sign bit shows whether the negative zero survived.
    EXPECT_EQ(std::signbit(back[i]), std::signbit(values[i]));
    EXPECT_EQ(back[i], values[i]);
  }
}

TEST(CatalogRecordEmbedding, ReaderTable) {
  // Little-endian 00 00 c0 3f is 0x3fc00000, which is 1.5f. Only whole groups of four bytes are
  // decoded, so the two left over are dropped and three bytes alone give an empty vector.
  const std::vector<std::uint8_t> six{0, 0, 0xc0, 0x3f, 9, 9};  // 1.5f and two stray bytes
  const std::string sixText = base64Encode(six);
  const struct {
    std::string text;
    std::vector<float> expected;
  } rows[] = {
      {sixText, {1.5f}},
      {base64Encode(std::vector<std::uint8_t>{1, 2, 3}), {}},
      {"", {}},
      {sixText.substr(0, 4) + "\n" + sixText.substr(4), {}},
      {sixText.substr(0, 4) + " " + sixText.substr(4), {}},
      {"AADAP", {}},     // a length that is not a multiple of four
      {"AADA*w==", {}},  // outside the alphabet
  };
  // Malformed text yields an empty vector, not an exception. The text is "AADAPwkJ", and a line
  // break or space in the middle is enough to refuse it.
  for (const auto& row : rows) {
    EXPECT_EQ(CatalogRecord::decodeEmbedding(row.text), row.expected) << row.text;
  }
}

// The one millisecond time fills both dates as seconds: 1714564800123 becomes 1714564800.123. The
// millisecond value is also kept unchanged in updatedAtMillis.
TEST(LocalChangeTombstone, CarriesOnlyTheRequiredFields) {
  const LocalChange t = LocalChange::tombstone("abc", 1714564800123);
  EXPECT_TRUE(t.deleted);
  EXPECT_EQ(t.updatedAtMillis, 1714564800123);
  EXPECT_EQ(t.record.toJson(),
            Json::parse(R"({"id":"abc","schemaVersion":1,"createdAt":1714564800.123,
                            "updatedAt":1714564800.123})"));
}

}  // namespace
}  // namespace vantorel::sync_core
