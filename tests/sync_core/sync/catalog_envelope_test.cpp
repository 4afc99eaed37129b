/*
 * Covers the envelope that carries an encrypted catalog record together with clear fields such as
 * its id, user and update time. Sealing encrypts the record and binds the clear fields as
 * associated data; verify checks that binding, while open also decodes the record. Tests therefore
 * expect a CryptoError for altered envelopes and a JsonError where the bytes are authentic but
 * hold no record. An external oracle confirms that other code can decrypt the format.
 */
#include "sync_core/sync/catalog_envelope.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/crypto/crypto_error.h"
#include "platform/foundation/json.h"
#include "tests/platform/crypto/hex.h"
#include "tests/sync_core/crypto/crypto_oracle.h"

namespace vantorel::sync_core {
namespace {

std::string hexOf(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Fills the 32 bytes with consecutive values, so keyOf(1) runs from 1 to 32 and different
// arguments give different keys.
crypto::SymmetricKey keyOf(std::uint8_t first) {
  std::vector<std::uint8_t> raw(32);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(first + i);
  return crypto::SymmetricKey(raw);
}

CatalogRecord record(const std::string& id) {
  CatalogRecord r(id, 1, 1714564800.5, 1714564900.25);
  r.name = "clip.mov";
  r.tags = std::vector<std::string>{"a"};
  return r;
}

// The parts are joined with bars exactly as given: "a|b" is not escaped, and a negative time keeps
// its sign. Any change to this text would make envelopes sealed earlier fail to verify.
TEST(CatalogEnvelopeAad, GoldenTexts) {
  EXPECT_EQ(CatalogEnvelope::associatedDataText("0f8f", "user-1", 1714564800123, false, 1, 1),
            "0f8f|user-1|1714564800123|false|1|1");
  EXPECT_EQ(CatalogEnvelope::associatedDataText("0f8f", "u", -1500, true, 1, 2),
            "0f8f|u|-1500|true|1|2");
  EXPECT_EQ(CatalogEnvelope::associatedDataText("a|b", "u|v", 0, false, 12, 30),
            "a|b|u|v|0|false|12|30");
  const auto bytes = CatalogEnvelope::associatedData("x", "y", 7, false, 1, 1);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "x|y|7|false|1|1");
}

TEST(CatalogEnvelopeSeal, LowerCasesTheIdAndOpensToTheRecordAsGiven) {
  const CryptoBox box(keyOf(1));
  const CatalogRecord r = record("0F8FAD5B-D9CB-469F-A165-70867728950E");
  const auto e = CatalogEnvelope::seal(r, "user-1", 1714564900250, false, 1, box);
  EXPECT_EQ(e.id, "0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(e.associatedDataText(), "0f8fad5b-d9cb-469f-a165-70867728950e|user-1|1714564900250|false|1|1");
  EXPECT_EQ(e.nonce.size(), 12u);
  EXPECT_EQ(e.open(box), r);  // keeps the upper-case id inside
  EXPECT_NO_THROW(e.verify(box));

  const auto again = CatalogEnvelope::seal(r, "user-1", 1714564900250, false, 1, box);
  // Each seal draws a new nonce, so equal input gives different ciphertext; envelopes cannot be
  // compared by their bytes to see whether the records are equal.
  EXPECT_NE(again.nonce, e.nonce);
  EXPECT_NE(again.ciphertext, e.ciphertext);
  EXPECT_EQ(again.open(box), e.open(box));
}

TEST(CatalogEnvelopeSeal, PythonCryptographyOpensItUnderTheAadText) {
  const auto key = keyOf(9);
  const CryptoBox box(key);
  const CatalogRecord r = record("0f8fad5b-d9cb-469f-a165-70867728950e");
  const auto e = CatalogEnvelope::seal(r, "b7e1c0de-0000-4000-8000-00000000000a", -42, false, 3, box);
  // The oracle takes the nonce followed by the ciphertext, whose last 16 bytes are the
  // authentication tag.
  std::vector<std::uint8_t> blob = e.nonce;
  blob.insert(blob.end(), e.ciphertext.begin(), e.ciphertext.end());
  const auto answer = test_oracle::oracle(
      {"gcm-open", hexOf(key.bytes()), hexOf(blob), e.associatedDataText()});
  const auto plain = crypto::testing::fromHex(answer.at("plain").get<std::string>());
  EXPECT_EQ(CatalogRecord::fromJsonText(std::string(plain.begin(), plain.end())), r);
}

TEST(CatalogEnvelopeTamper, EveryClearFieldIsBound) {
  const CryptoBox box(keyOf(1));
  const auto sealed = CatalogEnvelope::seal(record("abc"), "user-1", 1000, false, 1, box);
  // Each row changes one thing in a fresh copy of the sealed envelope. The "id case" row shows
  // that verifying uses the id as it stands: only seal lowercases it, so "ABC" no longer matches
  // "abc".
  const std::pair<const char*, std::function<void(CatalogEnvelope&)>> rows[] = {
      {"deleted", [](CatalogEnvelope& e) { e.deleted = true; }},
      {"updatedAt+1", [](CatalogEnvelope& e) { e.updatedAt += 1; }},
      {"keyVersion", [](CatalogEnvelope& e) { e.keyVersion = 2; }},
      {"schemaVersion", [](CatalogEnvelope& e) { e.schemaVersion = 2; }},
      {"id", [](CatalogEnvelope& e) { e.id = "abd"; }},
      {"id case", [](CatalogEnvelope& e) { e.id = "ABC"; }},
      {"userId", [](CatalogEnvelope& e) { e.userId = "user-2"; }},
      {"ciphertext", [](CatalogEnvelope& e) { e.ciphertext[0] ^= 1; }},
      {"tag", [](CatalogEnvelope& e) { e.ciphertext.back() ^= 0x80; }},
      {"nonce", [](CatalogEnvelope& e) { e.nonce[11] ^= 1; }},
      {"short nonce", [](CatalogEnvelope& e) { e.nonce.pop_back(); }},
      {"empty nonce", [](CatalogEnvelope& e) { e.nonce.clear(); }},
  };
  for (const auto& [name, change] : rows) {
    CatalogEnvelope e = sealed;
    change(e);
    EXPECT_THROW(e.verify(box), crypto::CryptoError) << name;
    EXPECT_THROW(e.open(box), crypto::CryptoError) << name;
  }
  CatalogEnvelope cut = sealed;
  // Fifteen bytes cannot even hold the 16-byte tag, so this is reported as malformed and not as a
  // failed authentication. The try block is there because the error code is checked as well as the
  // type.
  cut.ciphertext.resize(15);
  try {
    cut.verify(box);
    ADD_FAILURE() << "a 15-byte ciphertext verified";
  } catch (const CryptoBoxError& e) {
    EXPECT_EQ(e.code(), CryptoBoxError::Code::malformedCiphertext);
  }
  EXPECT_THROW(sealed.verify(CryptoBox(keyOf(2))), crypto::CryptoError);
}

TEST(CatalogEnvelopeTombstone, VerifiesButDoesNotOpen) {
  const CryptoBox box(keyOf(1));
  const LocalChange t = LocalChange::tombstone("ABC", -5);
  const auto e = CatalogEnvelope::seal(t.record, "u", t.updatedAtMillis, true, 1, box);
  // A tombstone encrypts empty plaintext, so the ciphertext is the tag alone. That is enough to
  // authenticate the deletion, but open then finds no JSON to decode.
  EXPECT_EQ(e.ciphertext.size(), 16u);
  EXPECT_EQ(e.associatedDataText(), "abc|u|-5|true|1|1");
  EXPECT_NO_THROW(e.verify(box));
  EXPECT_THROW(e.open(box), json::JsonError);
}

TEST(CatalogEnvelopeSeal, NonFiniteRecordMakesNoEnvelope) {
  CatalogRecord r = record("abc");
  // JSON has no NaN, so sealing must throw instead of storing a record that could not be read
  // back.
  r.duration = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(CatalogEnvelope::seal(r, "u", 1, false, 1, CryptoBox(keyOf(1))), json::JsonError);
}

TEST(CatalogEnvelopeSeal, AuthenticPlaintextThatIsNoRecordFailsToOpen) {
  const CryptoBox box(keyOf(1));
  // The clear fields are filled in before box.seal because associatedData() is built from them;
  // changing one afterwards would break verification.
  CatalogEnvelope e{"abc", "u", 1, 1, 1, false, {}, {}};
  const std::string notARecord = R"({"id":"abc","schemaVersion":1})";
  auto sealed = box.seal(std::span(reinterpret_cast<const std::uint8_t*>(notARecord.data()),
                                   notARecord.size()),
                         e.associatedData());
  e.nonce = sealed.nonce;
  e.ciphertext = sealed.ciphertext;
  EXPECT_NO_THROW(e.verify(box));
  EXPECT_THROW(e.open(box), json::JsonError);
}

TEST(CatalogEnvelopeJson, RoundTripsWithBase64BytesAndRejectsLooseBase64) {
  const CryptoBox box(keyOf(1));
  const auto e = CatalogEnvelope::seal(record("abc"), "u", 77, false, 1, box);
  const auto v = e.toJson();
  EXPECT_TRUE(v.at("nonce").is_string());
  EXPECT_EQ(CatalogEnvelope::fromJson(v), e);
  auto broken = v;
  // A trailing newline, which lenient base64 decoders skip, must be refused.
  broken["nonce"] = v["nonce"].get<std::string>() + "\n";
  EXPECT_THROW(CatalogEnvelope::fromJson(broken), json::JsonError);
  broken = v;
  broken.erase("deleted");
  EXPECT_THROW(CatalogEnvelope::fromJson(broken), json::JsonError);
}

}  // namespace
}  // namespace vantorel::sync_core
