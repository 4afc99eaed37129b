/*
 * Checks how ClipKeyService derives identities and fingerprints, wraps collection and clip keys,
 * and seals small blobs, along with CryptoBox's refusal of altered input. Services are built from
 * a fill byte, so equal fills stand for devices sharing a master key. Expected and actual errors
 * both go through failureOf, which turns an exception into text, so one comparison covers type,
 * code and payload. The first tests pin formats and sizes, and the closing table relies on those
 * layouts to pick which byte to flip or where to cut.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/crypto/crypto_error.h"
#include "platform/crypto/sha256.h"
#include "sync_core/crypto/clip_key_service.h"
#include "sync_core/crypto/crypto_box.h"
#include "tests/platform/crypto/hex.h"

namespace vantorel::sync_core {
namespace {

using crypto::SymmetricKey;
using crypto::testing::bytesOf;
using crypto::testing::fromHex;
using crypto::testing::repeated;
using Bytes = std::vector<std::uint8_t>;

ClipKeyService serviceOf(std::uint8_t fill) { return ClipKeyService(SymmetricKey(repeated(fill, 32))); }

// Copies the public key into a Bytes vector, the form the wrap and fingerprint calls are given
// here. Version 1 is the default, so callers that unwrap must pass identity version 1 as well.
Bytes publicOf(const ClipKeyService& service, std::int64_t version = 1) {
  const auto key = service.identityPrivateKey(version).publicKey();
  return {key.begin(), key.end()};
}

// What a failing call threw, as one comparable text: "crypto:<code>", "clip:<code>:<payload>",
// "box:<code>"; "none" when it returned.
std::string failureOf(const std::function<void()>& call) {
  // Only the three known error types become text. Anything else leaves this function and fails the
  // test through gtest, so an unexpected exception cannot pass for an expected one.
  try {
    call();
  } catch (const crypto::CryptoError& e) {
    return "crypto:" + std::to_string(static_cast<int>(e.code()));
  } catch (const ClipKeyError& e) {
    // The number and field are part of the text, so two errors with one code stay apart, such as a
    // wrong clip key length of 15 and one of 17.
    return "clip:" + std::to_string(static_cast<int>(e.code())) + ":" + std::to_string(e.number()) +
           ":" + e.field();
  } catch (const CryptoBoxError& e) {
    return "box:" + std::to_string(static_cast<int>(e.code()));
  }
  return "none";
}

// Built from the enum value, so the expected text follows if the codes are renumbered.
const std::string kAuthFailure =
    "crypto:" + std::to_string(static_cast<int>(crypto::CryptoError::Code::authenticationFailure));
// Throws the given error and lets failureOf format it, so the expected text cannot drift from the
// format of the actual one.
std::string clipFailure(ClipKeyError e) {
  return failureOf([&] { throw e; });
}

TEST(ClipKeyService, IdentityVersions) {
  const ClipKeyService service = serviceOf(1);
  // Identity versions start at 1; zero and negative values are refused, and the error carries the
  // rejected number.
  for (std::int64_t version : {0, -1}) {
    EXPECT_EQ(failureOf([&] { service.identityPrivateKey(version); }),
              clipFailure(ClipKeyError::unsupportedKeyVersion(version)));
  }
  // The version goes into the derivation, so one master key yields a separate identity for each of
  // these versions.
  EXPECT_NE(publicOf(service, 1), publicOf(service, 2));
  // Another device with the same catalog key derives the same identity.
  EXPECT_EQ(publicOf(serviceOf(1), 1), publicOf(service, 1));
  // A different master key gives a different identity at the same version.
  EXPECT_NE(publicOf(serviceOf(2), 1), publicOf(service, 1));
}

TEST(ClipKeyService, Fingerprint) {
  const Bytes key = publicOf(serviceOf(1));
  const std::string fp = ClipKeyService::fingerprint(key, "ABC");
  // The id is lower-cased before hashing, so both spellings show the same fingerprint.
  EXPECT_EQ(fp, ClipKeyService::fingerprint(key, "abc"));
  // 24 hex digits in six groups of four need five spaces between them: 24 + 5 = 29.
  ASSERT_EQ(fp.size(), 29u);
  for (std::size_t i = 0; i < fp.size(); ++i) {
    // Spaces fall at indexes 4, 9, 14, 19 and 24; every other place holds a lower-case hex digit.
    if ((i + 1) % 5 == 0) EXPECT_EQ(fp[i], ' ') << i;
    else EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(fp[i])) && !std::isupper(fp[i])) << i;
  }
  // The digits are the first 12 bytes of the labelled digest.
  Bytes input = bytesOf("vantorel/fp/v1|abc|");
  input.insert(input.end(), key.begin(), key.end());
  std::string digits = fp;
  std::erase(digits, ' ');
  // 24 hex digits are 12 bytes of the SHA-256 digest. The spaces have to be erased first, as they
  // are for display and not part of the digest.
  EXPECT_EQ(digits, crypto::sha256(input).hexString().substr(0, 24));
  EXPECT_NE(ClipKeyService::fingerprint(key, "abd"), fp);
  // Flips one bit in each key byte in turn, so a fingerprint that left out part of the key would
  // be caught.
  for (std::size_t i = 0; i < key.size(); ++i) {
    Bytes changed = key;
    changed[i] ^= 1;
    EXPECT_NE(ClipKeyService::fingerprint(changed, "abc"), fp) << i;
  }
}

TEST(ClipKeyService, MakeAAD) {
  // Fields are joined with '|'. If a field could contain one, {"a|b", "1"} and {"a", "b|1"} would
  // both read "a|b|1" and a blob could move between them; hence the refusals below.
  EXPECT_EQ(ClipKeyService::makeAAD({"a", "b", "1"}), bytesOf("a|b|1"));
  EXPECT_EQ(ClipKeyService::makeAAD({"clip-id"}), bytesOf("clip-id"));
  // Each pair holds the fields and the one the error must name. Fields are checked in order:
  // {"x|y", ""} has two bad ones and reports the first.
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"a", "", "1"}, ""},
      {{"x|y", ""}, "x|y"},
      {{"a", "b|"}, "b|"},
  };
  for (const auto& [fields, offending] : refused) {
    EXPECT_EQ(failureOf([&] { ClipKeyService::makeAAD(fields); }),
              clipFailure(ClipKeyError::invalidAADField(offending)))
        << offending;
  }
}

TEST(ClipKeyService, KeyWrap) {
  const ClipKeyService recipient = serviceOf(5);
  const SymmetricKey ck = ClipKeyService::newCollectionKey();
  const Bytes wrap = ClipKeyService::wrapKey(ck, publicOf(recipient), "collection", "member", 3);
  // 32 bytes of ephemeral public key, 12 of nonce, 32 of wrapped key and 16 of tag make 92.
  EXPECT_EQ(wrap.size(), 92u);
  // The 3 is the collection key's epoch and the 1 is the identity version whose public key was
  // used for wrapping.
  EXPECT_EQ(recipient.unwrapKey(wrap, "collection", "member", 3, 1), ck);
  // Wrapping again for the same recipient gives other bytes, so equal wraps cannot be used to
  // recognise equal keys.
  EXPECT_NE(ClipKeyService::wrapKey(ck, publicOf(recipient), "collection", "member", 3), wrap);

  // A wrapped key that is not 32 bytes is refused after opening.
  const Bytes shortWrap = ClipKeyService::wrapKey(SymmetricKey(repeated(1, 16)), publicOf(recipient),
                                                  "collection", "member", 3);
  EXPECT_EQ(failureOf([&] { recipient.unwrapKey(shortWrap, "collection", "member", 3, 1); }),
            clipFailure(ClipKeyError::malformedBlob()));
  // A bad field fails before anything else; a low-order recipient key fails the agreement.
  EXPECT_EQ(failureOf([&] { ClipKeyService::wrapKey(ck, publicOf(recipient), "", "m", 1); }),
            clipFailure(ClipKeyError::invalidAADField("")));
  EXPECT_EQ(failureOf([&] { ClipKeyService::wrapKey(ck, repeated(0, 32), "c", "m", 1); }),
            "crypto:" + std::to_string(static_cast<int>(crypto::CryptoError::Code::keyAgreementFailed)));
}

TEST(ClipKeyService, ClipKeyWrap) {
  const SymmetricKey ck = ClipKeyService::newCollectionKey();
  // One below and one above the required 16. The length is refused before sealing, and the error
  // reports what was given.
  for (std::size_t length : {15u, 17u}) {
    EXPECT_EQ(failureOf([&] { ClipKeyService::wrapClipKey(repeated(1, length), ck, "c", "clip", 1); }),
              clipFailure(ClipKeyError::wrongClipKeyLength(static_cast<std::int64_t>(length))));
  }
  const SymmetricKey clipKey = ClipKeyService::newClipKey();
  EXPECT_EQ(clipKey.size(), 16u);
  const Bytes wrap = ClipKeyService::wrapClipKey(clipKey.bytes(), ck, "c", "clip", 1);
  // 12 bytes of nonce, the 16-byte clip key and 16 of tag; there is no ephemeral key, since both
  // sides already share the collection key.
  EXPECT_EQ(wrap.size(), 44u);
  EXPECT_EQ(ClipKeyService::unwrapClipKey(wrap, ck, "c", "clip", 1), clipKey);

  // A sealed blob of another length under the same binding opens, then fails on its length.
  const Bytes longer = sealBlob(repeated(1, 20), ck, {"c", "clip", "1"});
  EXPECT_EQ(failureOf([&] { ClipKeyService::unwrapClipKey(longer, ck, "c", "clip", 1); }),
            clipFailure(ClipKeyError::wrongClipKeyLength(20)));
}

TEST(ClipKeyService, SealedBlob) {
  const SymmetricKey key = ClipKeyService::newCollectionKey();
  const Bytes empty = sealBlob({}, key, {"cid", "1", "name"});
  // An empty text still costs the 12-byte nonce and 16-byte tag, which makes 28 the smallest blob
  // that can open.
  EXPECT_EQ(empty.size(), 28u);
  EXPECT_TRUE(openBlob(empty, key, {"cid", "1", "name"}).empty());
  const Bytes sealed = sealBlob(bytesOf("Holiday 2024"), key, {"cid", "1", "name"});
  EXPECT_EQ(sealed.size(), 12u + 12u + 16u);
  EXPECT_EQ(openBlob(sealed, key, {"cid", "1", "name"}), bytesOf("Holiday 2024"));
  // The same fields in another order join to "1|cid|name" instead of "cid|1|name", so
  // authentication fails: position matters, not just content.
  EXPECT_EQ(failureOf([&] { openBlob(sealed, key, {"1", "cid", "name"}); }), kAuthFailure);
  EXPECT_EQ(failureOf([&] { sealBlob({}, key, {"cid", "", "name"}); }),
            clipFailure(ClipKeyError::invalidAADField("")));
}

// Every opener of outside bytes refuses an altered or misbound blob and returns nothing.
TEST(OpenersRefuseTampering, Table) {
  const ClipKeyService me = serviceOf(5);
  const ClipKeyService someoneElse = serviceOf(6);
  const SymmetricKey ck(repeated(0x33, 32));
  const CryptoBox box(SymmetricKey(repeated(0x44, 32)));
  const Bytes aad = bytesOf("id|user|1");
  // The box keeps its nonce apart and returns the ciphertext with the tag at its end: "record"
  // gives 6 + 16 = 22 bytes, so index 21 in the table is the last tag byte.
  const auto sealed = box.seal(bytesOf("record"), aad);
  const Bytes wrap = ClipKeyService::wrapKey(ck, publicOf(me), "cid", "uid", 2);
  const Bytes clipWrap = ClipKeyService::wrapClipKey(repeated(7, 16), ck, "cid", "clip", 2);
  const Bytes blob = sealBlob(bytesOf("meta"), ck, {"cid", "clip", "2", "meta"});
  // The count of 100 keeps PBKDF2 quick across the escrow rows. It is stored in the escrow, and
  // the table changes it to 101 to show that the derived key depends on it.
  const auto escrow = box.makePbkdf2Escrow("pass phrase", 100);

  // Takes the bytes by value, so the shared samples stay intact for the rows that follow.
  auto flipped = [](Bytes bytes, std::size_t index) {
    bytes[index] ^= 0x01;
    return bytes;
  };
  auto cut = [](const Bytes& bytes, std::size_t size) { return Bytes(bytes.begin(), bytes.begin() + size); };
  // Two kinds of refusal are kept apart: input too short to hold its fixed parts is malformed,
  // while input of sufficient length with wrong content fails authentication.
  const std::string malformedBlob = clipFailure(ClipKeyError::malformedBlob());
  const std::string malformedCiphertext = failureOf([] { throw CryptoBoxError::malformedCiphertext(); });

  struct Row {
    std::string name;
    std::function<void()> open;
    std::string failure;
  };
  // The cuts sit one byte under each minimum: 15 under the box's 16-byte tag, 27 under nonce plus
  // tag, and 59 under the 32-byte ephemeral key plus those 28. The escrow cut to exactly 28 passes
  // the length check and then fails authentication. In the key wrap, index 0 is in the ephemeral
  // key, 33 in the nonce, 50 in the ciphertext and 91 ends the tag; in the clip wrap, 12 is the
  // first ciphertext byte.
  std::vector<Row> rows = {
      {"box: nonce bit", [&] { box.open(flipped(sealed.nonce, 0), sealed.ciphertext, aad); }, kAuthFailure},
      {"box: ciphertext bit", [&] { box.open(sealed.nonce, flipped(sealed.ciphertext, 0), aad); }, kAuthFailure},
      {"box: tag bit", [&] { box.open(sealed.nonce, flipped(sealed.ciphertext, 21), aad); }, kAuthFailure},
      {"box: aad byte", [&] { box.open(sealed.nonce, sealed.ciphertext, bytesOf("id|user|2")); }, kAuthFailure},
      {"box: 15 bytes", [&] { box.open(sealed.nonce, cut(sealed.ciphertext, 15), aad); }, malformedCiphertext},
      {"box: wrong key", [&] { CryptoBox(SymmetricKey(repeated(0x45, 32))).open(sealed.nonce, sealed.ciphertext, aad); }, kAuthFailure},
      {"escrow: wrong passphrase", [&] { CryptoBox::openEscrow(escrow, "pass phrase "); }, kAuthFailure},
      {"escrow: other case", [&] { CryptoBox::openEscrow(escrow, "Pass phrase"); }, kAuthFailure},
      {"escrow: salt bit", [&] { auto e = escrow; e.salt[0] ^= 1; CryptoBox::openEscrow(e, "pass phrase"); }, kAuthFailure},
      {"escrow: iterations", [&] { auto e = escrow; e.iterations = 101; CryptoBox::openEscrow(e, "pass phrase"); }, kAuthFailure},
      {"escrow: wrapped key bit", [&] { auto e = escrow; e.wrappedKey[30] ^= 1; CryptoBox::openEscrow(e, "pass phrase"); }, kAuthFailure},
      {"escrow: 27 bytes", [&] { auto e = escrow; e.wrappedKey.resize(27); CryptoBox::openEscrow(e, "pass phrase"); }, malformedCiphertext},
      {"escrow: 28 bytes", [&] { auto e = escrow; e.wrappedKey.resize(28); CryptoBox::openEscrow(e, "pass phrase"); }, kAuthFailure},
      {"wrap: ephemeral key bit", [&] { me.unwrapKey(flipped(wrap, 0), "cid", "uid", 2, 1); }, kAuthFailure},
      {"wrap: nonce bit", [&] { me.unwrapKey(flipped(wrap, 33), "cid", "uid", 2, 1); }, kAuthFailure},
      {"wrap: ciphertext bit", [&] { me.unwrapKey(flipped(wrap, 50), "cid", "uid", 2, 1); }, kAuthFailure},
      {"wrap: tag bit", [&] { me.unwrapKey(flipped(wrap, 91), "cid", "uid", 2, 1); }, kAuthFailure},
      {"wrap: 59 bytes", [&] { me.unwrapKey(cut(wrap, 59), "cid", "uid", 2, 1); }, malformedBlob},
      {"wrap: other collection", [&] { me.unwrapKey(wrap, "cid2", "uid", 2, 1); }, kAuthFailure},
      {"wrap: other member", [&] { me.unwrapKey(wrap, "cid", "uid2", 2, 1); }, kAuthFailure},
      {"wrap: other epoch", [&] { me.unwrapKey(wrap, "cid", "uid", 3, 1); }, kAuthFailure},
      {"wrap: other identity version", [&] { me.unwrapKey(wrap, "cid", "uid", 2, 2); }, kAuthFailure},
      {"wrap: other master key", [&] { someoneElse.unwrapKey(wrap, "cid", "uid", 2, 1); }, kAuthFailure},
      {"clip wrap: ciphertext bit", [&] { ClipKeyService::unwrapClipKey(flipped(clipWrap, 12), ck, "cid", "clip", 2); }, kAuthFailure},
      {"clip wrap: 27 bytes", [&] { ClipKeyService::unwrapClipKey(cut(clipWrap, 27), ck, "cid", "clip", 2); }, malformedBlob},
      {"clip wrap: other clip", [&] { ClipKeyService::unwrapClipKey(clipWrap, ck, "cid", "clip2", 2); }, kAuthFailure},
      {"clip wrap: other epoch", [&] { ClipKeyService::unwrapClipKey(clipWrap, ck, "cid", "clip", 1); }, kAuthFailure},
      {"clip wrap: wrong key", [&] { ClipKeyService::unwrapClipKey(clipWrap, SymmetricKey(repeated(0x34, 32)), "cid", "clip", 2); }, kAuthFailure},
      {"blob: nonce bit", [&] { openBlob(flipped(blob, 11), ck, {"cid", "clip", "2", "meta"}); }, kAuthFailure},
      {"blob: tag bit", [&] { openBlob(flipped(blob, blob.size() - 1), ck, {"cid", "clip", "2", "meta"}); }, kAuthFailure},
      {"blob: 27 bytes", [&] { openBlob(cut(blob, 27), ck, {"cid", "clip", "2", "meta"}); }, malformedBlob},
      {"blob: other purpose", [&] { openBlob(blob, ck, {"cid", "clip", "2", "name"}); }, kAuthFailure},
      {"blob: fewer fields", [&] { openBlob(blob, ck, {"cid", "clip", "2"}); }, kAuthFailure},
  };
  // EXPECT lets the table run on after a mismatch, and the row name tells which opener and which
  // change went wrong. A row that returned normally would read "none" and fail too.
  for (const auto& row : rows) EXPECT_EQ(failureOf(row.open), row.failure) << row.name;
}

}  // namespace
}  // namespace vantorel::sync_core
