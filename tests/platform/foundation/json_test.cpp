#include "platform/foundation/json.h"

#include <gtest/gtest.h>

namespace vantorel::json {
namespace {

using namespace std::chrono;

// A small record in the house style, with a nested record, a list of records, an optional,
// a date and a raw-value enum, to show that a record reads whole or not at all.
enum class Kind { aRoll, bRoll };
std::optional<Kind> kindFromRaw(std::string_view raw) {
  if (raw == "aRoll") return Kind::aRoll;
  if (raw == "bRoll") return Kind::bRoll;
  return std::nullopt;
}
const char* kindToRaw(Kind k) { return k == Kind::aRoll ? "aRoll" : "bRoll"; }

struct Segment {
  double start = 0;
  double end = 0;
  std::optional<std::string> title;

  static Segment fromJson(const Value& v) {
    return Segment{required<double>(v, "start"), required<double>(v, "end"),
                   optional<std::string>(v, "title")};
  }
  Value toJson() const {
    Value v = Value::object();
    put(v, "start", start);
    put(v, "end", end);
    put(v, "title", title);
    return v;
  }
  bool operator==(const Segment&) const = default;
};

struct Clip {
  Uuid id;
  TimePoint lastIndexed;
  std::int64_t sizeBytes = 0;
  std::vector<float> embedding;
  std::vector<Segment> scenes;
  std::optional<Kind> kind;
  std::optional<std::map<std::string, std::vector<std::string>>> frames;

  static Clip fromJson(const Value& v) {
    Clip c;
    c.id = required<Uuid>(v, "id");
    c.lastIndexed = required(v, "lastIndexed", readIso8601Date);
    c.sizeBytes = required<std::int64_t>(v, "sizeBytes");
    c.embedding = required<std::vector<float>>(v, "embedding");
    c.scenes = required<std::vector<Segment>>(v, "scenes");
    c.kind = optional(v, "kind", rawValue(kindFromRaw));
    c.frames = optional<std::map<std::string, std::vector<std::string>>>(v, "frames");
    return c;
  }
  Value toJson() const {
    Value v = Value::object();
    put(v, "id", id);
    put(v, "lastIndexed", iso8601Date(lastIndexed));
    put(v, "sizeBytes", sizeBytes);
    put(v, "embedding", embedding);
    put(v, "scenes", scenes);
    if (kind) put(v, "kind", kindToRaw(*kind));
    put(v, "frames", frames);
    return v;
  }
  bool operator==(const Clip&) const = default;
};

const char* kClipText = R"({
  "id": "123e4567-e89b-12d3-a456-426614174000",
  "lastIndexed": "2024-05-01T12:00:00Z",
  "sizeBytes": 1048576,
  "embedding": [0.1, -2, 3.5],
  "scenes": [{"start": 0, "end": 2.5, "title": "Opening"}, {"start": 2.5, "end": 4, "title": null}],
  "kind": "bRoll",
  "unknownKey": {"ignored": true}
})";

TEST(Json, ReadsAWholeRecord) {
  Clip c = Clip::fromJson(parse(kClipText));
  EXPECT_EQ(c.id.toString(), "123E4567-E89B-12D3-A456-426614174000");
  EXPECT_EQ(dates::toMillis(c.lastIndexed), 1714564800000);
  EXPECT_EQ(c.sizeBytes, 1048576);
  EXPECT_EQ(c.embedding, (std::vector<float>{0.1f, -2.0f, 3.5f}));
  ASSERT_EQ(c.scenes.size(), 2u);
  EXPECT_EQ(c.scenes[0].title, "Opening");
  EXPECT_FALSE(c.scenes[1].title);  // null reads as absent
  EXPECT_EQ(c.kind, Kind::bRoll);
  EXPECT_FALSE(c.frames);
}

TEST(Json, WritesAndReadsBackTheSameRecord) {
  Clip c = Clip::fromJson(parse(kClipText));
  c.frames = std::map<std::string, std::vector<std::string>>{{"0", {"a.jpg", "b.jpg"}}};
  std::string text = dump(c.toJson());
  EXPECT_EQ(Clip::fromJson(parse(text)), c);
  // Absent optionals are left out, floats keep their own shortest digits, dates are ISO text.
  EXPECT_EQ(text.find("null"), std::string::npos) << text;
  EXPECT_NE(text.find("[0.1,-2.0,3.5]"), std::string::npos) << text;
  EXPECT_NE(text.find("\"lastIndexed\":\"2024-05-01T12:00:00Z\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"id\":\"123E4567-E89B-12D3-A456-426614174000\""), std::string::npos);
  Segment s{1, 2, std::nullopt};
  EXPECT_EQ(dump(s.toJson()), R"({"end":2.0,"start":1.0})");
}

struct FailCase {
  const char* name;
  const char* edit;  // a JSON merge patch applied to the good record
  JsonError::Code code;
  const char* path;
};

TEST(Json, StrictReadFailsTheWholeRecordNamingTheKey) {
  const FailCase cases[] = {
      {"missing required", R"({"sizeBytes": null})", JsonError::Code::missingKey, "sizeBytes"},
      {"string for number", R"({"sizeBytes": "1"})", JsonError::Code::wrongType, "sizeBytes"},
      {"fraction for integer", R"({"sizeBytes": 1.5})", JsonError::Code::wrongType, "sizeBytes"},
      {"beyond int64", R"({"sizeBytes": 9223372036854775808})", JsonError::Code::outOfRange,
       "sizeBytes"},
      {"huge double", R"({"sizeBytes": 1e19})", JsonError::Code::outOfRange, "sizeBytes"},
      {"bool for number", R"({"sizeBytes": true})", JsonError::Code::wrongType, "sizeBytes"},
      {"bad uuid", R"({"id": "123e4567e89b12d3a456426614174000"})", JsonError::Code::invalidValue,
       "id"},
      {"bad date", R"({"lastIndexed": "2024-05-01T12:00:00.000Z"})",
       JsonError::Code::invalidValue, "lastIndexed"},
      {"number date", R"({"lastIndexed": 736257600})", JsonError::Code::wrongType, "lastIndexed"},
      {"unknown raw value", R"({"kind": "cRoll"})", JsonError::Code::invalidValue, "kind"},
      {"wrong optional", R"({"kind": 3})", JsonError::Code::wrongType, "kind"},
      {"element type", R"({"embedding": [1, "2"]})", JsonError::Code::wrongType, "embedding[1]"},
      {"float overflow", R"({"embedding": [1e39]})", JsonError::Code::outOfRange, "embedding[0]"},
      {"float past rounding", R"({"embedding": [3.40282357e38]})", JsonError::Code::outOfRange,
       "embedding[0]"},
      {"nested missing", R"({"scenes": [{"start": 0, "end": 1}, {"start": 1}]})",
       JsonError::Code::missingKey, "scenes[1].end"},
      {"nested not object", R"({"scenes": [7]})", JsonError::Code::notAnObject, "scenes[0]"},
      {"map value", R"({"frames": {"0": ["a", 1]}})", JsonError::Code::wrongType, "frames.0[1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value v = parse(kClipText);
    v.merge_patch(parse(c.edit));
    if (std::string_view(c.edit) == R"({"sizeBytes": null})") v.erase("sizeBytes");
    try {
      Clip::fromJson(v);
      ADD_FAILURE() << "read succeeded";
    } catch (const JsonError& e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
      EXPECT_EQ(e.path(), c.path) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(Clip::fromJson(parse("[1]")), JsonError);
  EXPECT_THROW(parse("{\"a\": 1"), JsonError);
  EXPECT_THROW(parse("[1e400]"), JsonError);  // beyond double: nlohmann's out_of_range, not ours
  EXPECT_FALSE(tryParse("[1e400]"));
  EXPECT_FALSE(tryParse("not json"));
  EXPECT_TRUE(tryParse("null"));
}

// A required key holding null is told apart from a missing one, and the path keeps its steps
// apart, so that a caller can name the key and the positions on the way to it.
TEST(Json, NullRequiredValueIsNotAMissingKeyAndThePathKeepsItsSteps) {
  const struct {
    const char* text;
    JsonError::Code code;
    std::vector<JsonError::PathComponent> components;
  } cases[] = {
      {R"({"start": 0, "end": null})", JsonError::Code::nullValue, {{"end", std::nullopt}}},
      {R"({"start": 0})", JsonError::Code::missingKey, {{"end", std::nullopt}}},
      {R"({"start": 0, "end": "x"})", JsonError::Code::wrongType, {{"end", std::nullopt}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      Segment::fromJson(parse(c.text));
      ADD_FAILURE() << "read succeeded";
    } catch (const JsonError& e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
      EXPECT_EQ(e.components(), c.components);
    }
  }
  Value v = parse(kClipText);
  v["scenes"] = parse(R"([{"start": 0, "end": 1}, {"start": 1, "end": null}])");
  try {
    Clip::fromJson(v);
    ADD_FAILURE() << "read succeeded";
  } catch (const JsonError& e) {
    EXPECT_EQ(e.code(), JsonError::Code::nullValue);
    EXPECT_EQ(e.path(), "scenes[1].end");
    const std::vector<JsonError::PathComponent> steps{
        {"scenes", std::nullopt}, {"", 1}, {"end", std::nullopt}};
    EXPECT_EQ(e.components(), steps);
  }
}

// A NUL byte is never part of JSON text: neither the value before it nor what follows is read.
TEST(Json, TextWithANulByteIsNoJson) {
  using namespace std::string_view_literals;
  for (const std::string_view text : {"[1]\0garbage"sv, "{\"a\":1}\0"sv, "\0[1]"sv, "[\"a\0b\"]"sv, "1\0 2"sv}) {
    const std::string shown = dump(Value(std::string(text)));
    EXPECT_THROW(parse(text), JsonError) << shown;
    EXPECT_FALSE(tryParse(text)) << shown;
  }
}

TEST(Json, IntegerFieldsTakeWholeNumbersOnlyInRange) {
  struct Row {
    const char* json;
    std::optional<std::int64_t> int64;
    std::optional<std::int32_t> int32;
    std::optional<std::uint64_t> uint64;
  };
  const Row rows[] = {
      {"3", 3, 3, 3},
      {"3.0", 3, 3, 3},
      {"-0.0", 0, 0, 0},
      {"1e3", 1000, 1000, 1000},
      {"-1", -1, -1, std::nullopt},
      {"2147483648", 2147483648, std::nullopt, 2147483648u},
      {"-2147483648", -2147483648LL, -2147483648, std::nullopt},
      {"9223372036854775807", 9223372036854775807LL, std::nullopt, 9223372036854775807ULL},
      {"18446744073709551615", std::nullopt, std::nullopt, 18446744073709551615ULL},
      {"18446744073709551616", std::nullopt, std::nullopt, std::nullopt},
      {"9.3e18", std::nullopt, std::nullopt, 9300000000000000000ULL},
      {"3.5", std::nullopt, std::nullopt, std::nullopt},
      {"\"3\"", std::nullopt, std::nullopt, std::nullopt},
      {"false", std::nullopt, std::nullopt, std::nullopt},
  };
  auto attempt = [](auto reader, const Value& v) -> std::optional<decltype(reader(v))> {
    try {
      return reader(v);
    } catch (const JsonError&) {
      return std::nullopt;
    }
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.json);
    Value v = parse(r.json);
    EXPECT_EQ(attempt(Codec<std::int64_t>::read, v), r.int64);
    EXPECT_EQ(attempt(Codec<std::int32_t>::read, v), r.int32);
    EXPECT_EQ(attempt(Codec<std::uint64_t>::read, v), r.uint64);
  }
  // Doubles take integers too, and big integers keep the nearest double.
  EXPECT_EQ(Codec<double>::read(parse("3")), 3.0);
  EXPECT_EQ(Codec<double>::read(parse("18446744073709551615")), 18446744073709551615.0);
  EXPECT_THROW(Codec<bool>::read(parse("1")), JsonError);
}

TEST(Json, ForgivingReadsGiveTheDefault) {
  Value v = parse(R"({"a": 5, "b": "x", "c": null, "d": 2.5, "e": ["p", 3]})");
  EXPECT_EQ(orDefault<std::int64_t>(v, "a", 9), 5);
  EXPECT_EQ(orDefault<std::int64_t>(v, "b", 9), 9);     // wrong type
  EXPECT_EQ(orDefault<std::int64_t>(v, "c", 9), 9);     // null
  EXPECT_EQ(orDefault<std::int64_t>(v, "d", 9), 9);     // fraction
  EXPECT_EQ(orDefault<std::int64_t>(v, "zz", 9), 9);    // missing
  EXPECT_EQ(orDefault<std::string>(v, "b", "dflt"), "x");
  EXPECT_EQ(orDefault(v, "e", std::vector<std::string>{"dflt"}),
            (std::vector<std::string>{"dflt"}));  // one bad element spoils the list
  EXPECT_EQ(orDefault<std::int64_t>(parse("[1]"), "a", 9), 9);  // not an object
  EXPECT_EQ(orDefault(v, "b", Kind::aRoll, rawValue(kindFromRaw)), Kind::aRoll);
}

TEST(Json, ExtremeFloatsReadBackFromTheirWrittenText) {
  for (float f : {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                  std::numeric_limits<float>::min(), std::numeric_limits<float>::denorm_min()}) {
    Value written = parse(dump(Codec<float>::write(f)));
    EXPECT_EQ(Codec<float>::read(written), f) << dump(written);
  }
}

TEST(Json, WritingRejectsNonFiniteNumbers) {
  Value v = Value::object();
  EXPECT_THROW(put(v, "x", std::numeric_limits<double>::quiet_NaN()), JsonError);
  EXPECT_THROW(put(v, "x", std::numeric_limits<float>::infinity()), JsonError);
  put(v, "x", 0.1f);
  EXPECT_EQ(dump(v), R"({"x":0.1})");
  EXPECT_EQ(Codec<float>::read(parse(dump(v))["x"]), 0.1f);
}

TEST(Json, DatesInBothForms) {
  TimePoint t = dates::fromMillis(1714564800250);
  EXPECT_EQ(iso8601Date(t), "2024-05-01T12:00:00Z");
  EXPECT_EQ(readIso8601Date(Value("2024-05-01T14:00:00+02:00")), floor<seconds>(t));
  EXPECT_EQ(referenceDate(t).get<double>(), 736257600.25);
  EXPECT_EQ(readReferenceDate(parse("736257600.25")), t);
  EXPECT_EQ(readReferenceDate(parse("0")), dates::fromMillis(978307200000));
  EXPECT_THROW(readReferenceDate(parse("1e300")), JsonError);
  EXPECT_THROW(readReferenceDate(parse("\"2024-05-01T12:00:00Z\"")), JsonError);
}

TEST(Json, DumpKeepsUtf8AndReplacesInvalidBytes) {
  Value v = Value::object();
  put(v, "path", std::string("a/b/日本 é"));
  put(v, "bad", std::string("x\xFFy"));
  EXPECT_EQ(dump(v), "{\"bad\":\"x\xEF\xBF\xBDy\",\"path\":\"a/b/日本 é\"}");
}

}  // namespace
}  // namespace vantorel::json
