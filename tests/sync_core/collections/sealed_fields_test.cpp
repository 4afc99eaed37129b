// Collection records and sealed fields: every blob opens only with its own row's fields, the
// derived names and paths, the invite address rules and the encrypted thumbnail.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/crypto/crypto_error.h"
#include "platform/foundation/json.h"
#include "sync_core/collections/collection_models.h"
#include "sync_core/collections/collection_rows.h"
#include "sync_core/crypto/clip_key_service.h"
#include "sync_core/hls/aes128_cbc.h"
#include "sync_core/hls/hls_authoring_error.h"
#include "sync_core/hls/hls_manifest.h"
#include "tests/platform/crypto/hex.h"

namespace vantorel::sync_core {
namespace {

using Bytes = std::vector<std::uint8_t>;
using crypto::SymmetricKey;
using crypto::testing::repeated;

// The three keys use different fill bytes, so code that took one for another would fail to open
// the blob. The collection and master keys are 32 bytes, the clip key 16.
const SymmetricKey kCk(repeated(0x11, 32));
const SymmetricKey kMaster(repeated(0x22, 32));
const Bytes kClipKey = repeated(0x33, 16);
// 12.5 is exact in binary floating point, so the duration compares equal after a trip through
// JSON.
const SharedClipMeta kMeta("Harbour at dusk", 12.5, "0b1c2d3e-4f50-4617-8293-a4b5c6d7e8f9",
                           "hls-aes128", true);

// Seals one blob of each kind, opens each with its own fields, then repeats the opens with one
// input wrong at a time. The first half matters: without it a blob that could never be opened
// would pass the second half.
TEST(SealedFields, EachBlobOpensOnlyWithItsOwnFields) {
  const ClipKeyService service(kMaster);
  const Bytes name = sealCollectionName("Trip", kCk, "c1", 1);
  const Bytes meta = kMeta.seal(kCk, "c1", "clip1", 1);
  const Bytes pin = service.sealMemberPin(repeated(0x44, 32), "c1", "member1");
  // The hash comes before the seal because the invite is bound to it together with the collection
  // id, and the opener must be given the same hash.
  const std::string hash = service.inviteEmailHash("a@b.c");
  const Bytes invite = service.sealInviteEmail("a@b.c", "c1", hash);
  const Bytes playlist = HLSManifest::seal("#EXTM3U\n", kClipKey, "clip1");

  // The right fields open each one.
  EXPECT_EQ(openCollectionName(name, kCk, "c1", 1), "Trip");
  EXPECT_EQ(SharedClipMeta::open(meta, kCk, "c1", "clip1", 1), kMeta);
  EXPECT_EQ(service.openMemberPin(pin, "c1", "member1"), repeated(0x44, 32));
  EXPECT_EQ(service.openInviteEmail(invite, "c1", hash), "a@b.c");
  EXPECT_EQ(HLSManifest::open(playlist, kClipKey, "clip1"), "#EXTM3U\n");

  // A well-formed hash of a different address, so the refusal below comes from the binding and not
  // from the shape of the value.
  const std::string otherHash = service.inviteEmailHash("x@y.z");
  // Each row changes one thing and leaves the rest right. The two rows that swap a name and a meta
  // keep key, collection and epoch, so only the remaining bound fields can tell the kinds apart.
  // The lambdas capture by reference and run before the test's locals go away.
  const struct { const char* name; std::function<void()> open; } refused[] = {
      {"name at another epoch", [&] { openCollectionName(name, kCk, "c1", 2); }},
      {"name in another collection", [&] { openCollectionName(name, kCk, "c2", 1); }},
      {"meta opened as a name", [&] { openCollectionName(meta, kCk, "c1", 1); }},
      {"name opened as meta", [&] { SharedClipMeta::open(name, kCk, "c1", "clip1", 1); }},
      {"meta on another clip", [&] { SharedClipMeta::open(meta, kCk, "c1", "clip2", 1); }},
      {"meta at another epoch", [&] { SharedClipMeta::open(meta, kCk, "c1", "clip1", 2); }},
      {"meta in another collection", [&] { SharedClipMeta::open(meta, kCk, "c2", "clip1", 1); }},
      {"pin in another collection", [&] { service.openMemberPin(pin, "c2", "member1"); }},
      {"pin of another member", [&] { service.openMemberPin(pin, "c1", "member2"); }},
      {"pin under another master key",
       [&] { ClipKeyService(SymmetricKey(repeated(0x23, 32))).openMemberPin(pin, "c1", "member1"); }},
      {"invite with another hash", [&] { service.openInviteEmail(invite, "c1", otherHash); }},
      {"invite in another collection", [&] { service.openInviteEmail(invite, "c2", hash); }},
      {"playlist of another clip", [&] { HLSManifest::open(playlist, kClipKey, "clip2"); }},
  };
  for (const auto& r : refused) {
    try {
      r.open();
      // ADD_FAILURE records the failure without throwing, so the remaining rows still run.
      ADD_FAILURE() << r.name << " opened";
    } catch (const crypto::CryptoError& e) {
      // The code is checked as well as the type: a refusal for another reason, such as a bad
      // length, would mean the binding was never tested.
      EXPECT_EQ(e.code(), crypto::CryptoError::Code::authenticationFailure) << r.name;
    }
  }
}

// Pins the stored sizes to the row_blob constants. GCM adds no padding, so a sealed text grows by
// a fixed overhead: "Trip" takes 4 bytes more than the empty name.
TEST(SealedFields, BlobLayouts) {
  const ClipKeyService owner(kMaster);
  EXPECT_EQ(sealCollectionName("Trip", kCk, "c1", 1).size(), 4 + row_blob::kSealedOverhead);
  EXPECT_EQ(sealCollectionName("", kCk, "c1", 1).size(), row_blob::kSealedOverhead);
  EXPECT_EQ(owner.sealMemberPin(repeated(1, 32), "c1", "m").size(), row_blob::kOwnerPinSize);
  EXPECT_EQ(ClipKeyService::wrapClipKey(kClipKey, kCk, "c1", "clip1", 1).size(),
            row_blob::kWrappedClipKeySize);
  EXPECT_EQ(ClipKeyService::wrapKey(kCk, owner.identityPrivateKey(1).publicKey(), "c1", "m", 1).size(),
            row_blob::kWrappedCkSize);
  // The expected size is taken from the JSON text itself, so the check holds when the title or
  // another value in kMeta changes length.
  const auto metaJson = json::dump(kMeta.toJson());
  EXPECT_EQ(kMeta.seal(kCk, "c1", "clip1", 1).size(), metaJson.size() + row_blob::kSealedOverhead);
  // A '|' would blur the border between joined fields and an empty field is refused too, so both
  // calls throw at sealing time and no blob is made.
  EXPECT_THROW(sealCollectionName("x", kCk, "c|1", 1), ClipKeyError);
  EXPECT_THROW(kMeta.seal(kCk, "c1", "", 1), ClipKeyError);
}

TEST(SealedFields, OpenedNameMustBeText) {
  // Sealed with the right key and the same fields the name opener uses, so authentication passes
  // and only the text check can fail. The bytes 0xff and 0xfe never occur in UTF-8.
  const Bytes blob = sealBlob(Bytes{0xff, 0xfe}, kCk, {"c1", "1", "name"});
  try {
    openCollectionName(blob, kCk, "c1", 1);
    ADD_FAILURE() << "opened";
  } catch (const ClipKeyError& e) {
    // The error is a ClipKeyError, not a CryptoError: the blob is authentic but its content is
    // unusable.
    EXPECT_EQ(e, ClipKeyError::malformedBlob());
  }
}

TEST(SharedClipMeta, JsonNeedsAllSixKeys) {
  const auto json = kMeta.toJson();
  EXPECT_EQ(json.size(), 6u);
  EXPECT_EQ(SharedClipMeta::fromJson(json), kMeta);
  // A default-constructed value has version 1, unlike one built from its fields, which gets
  // kAuthenticatedPosterVersion.
  EXPECT_EQ(SharedClipMeta().v, 1);
  for (const char* key : {"v", "title", "durationSeconds", "uploadID", "profile", "hasThumb"}) {
    // A fresh copy each round keeps exactly one key missing; erasing from a shared object would
    // let later rounds fail because of an earlier key.
    auto missing = json;
    missing.erase(key);
    EXPECT_THROW(SharedClipMeta::fromJson(missing), json::JsonError) << key;
  }
  auto wrongType = json;
  // The number 1 must not be read as true: the key is present, so only a strict type check throws
  // here.
  wrongType["hasThumb"] = 1;
  EXPECT_THROW(SharedClipMeta::fromJson(wrongType), json::JsonError);
}

TEST(SharedClipMeta, EntryNameByProfile) {
  // Only the exact lower-case "hls-aes128-abr" selects the master playlist. An empty profile and
  // the upper-case spelling both fall back to the manifest instead of failing.
  const struct { const char* profile; const char* entry; } cases[] = {
      {"hls-aes128-abr", "master.m3u8.enc"},
      {"hls-aes128", "manifest.m3u8.enc"},
      {"", "manifest.m3u8.enc"},
      {"HLS-AES128-ABR", "manifest.m3u8.enc"},
  };
  for (const auto& c : cases) {
    SharedClipMeta meta = kMeta;
    meta.profile = c.profile;
    EXPECT_EQ(meta.entryName(), c.entry) << c.profile;
  }
}

TEST(SharedClip, IdentityAndPublishedPrefix) {
  // The fields are given in the order clip, collection, owner, but id() puts the collection first,
  // so "c1", "k1" becomes "k1/c1". The prefix goes owner, clip, upload.
  SharedClip clip{"c1", "k1", "u1", kMeta, kClipKey};
  clip.meta.uploadID = "x1";
  EXPECT_EQ(clip.id(), "k1/c1");
  EXPECT_EQ(clip.publishedPrefix(), "proxies/u1/c1/x1/");
}

// Ids from other users' rows and sealed descriptions become remote paths and local file names.
TEST(SharedClip, OnlyCanonicalLowerCaseIdsMakeAPath) {
  const std::string owner = "5b1c3a2e-9d7f-4e21-8c6b-0a1f2e3d4c5b";
  const std::string clip = "7a8b9c0d-1e2f-4a3b-8c4d-5e6f7a8b9c0d";
  const std::string upload = "0b1c2d3e-4f50-4617-8293-a4b5c6d7e8f9";
  // The malformed clip row keeps the usual length: "../" plus the 33 characters left after
  // substr(3) is 36, so a length check alone would let it through. Upper-case ids are refused
  // rather than lowered, and a leading space is not trimmed.
  const struct { std::string owner, clip, upload; bool accepted; } cases[] = {
      {owner, clip, upload, true},
      {owner, clip, "../../x", false},
      {owner, clip, "a/b", false},
      {owner, clip, "", false},
      {owner, clip, "0B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9", false},
      {owner, clip, " " + upload, false},
      {owner, "../" + clip.substr(3), upload, false},
      {"..", clip, upload, false},
      {owner, "7A8B9C0D-1E2F-4A3B-8C4D-5E6F7A8B9C0D", upload, false},
  };
  for (const auto& c : cases) {
    SharedClipMeta meta = kMeta;
    meta.uploadID = c.upload;
    // checkedUploadID judges the upload id alone. With ".." as owner it still returns a value,
    // while the prefix for that row is refused.
    EXPECT_EQ(meta.checkedUploadID().has_value(), c.upload == upload) << c.upload;
    const SharedClip shared{c.clip, "k1", c.owner, meta, kClipKey};
    const auto prefix = shared.checkedPublishedPrefix();
    EXPECT_EQ(prefix.has_value(), c.accepted) << c.owner << " " << c.clip << " " << c.upload;
    // The guard keeps a wrongly refused row from dereferencing an empty optional; the expectation
    // above has already reported it.
    if (prefix) {
      EXPECT_EQ(*prefix, "proxies/" + owner + "/" + clip + "/" + upload + "/");
    }
  }
}

TEST(InviteEmail, NormalisedBeforeHashAndSeal) {
  const ClipKeyService a(kMaster);
  const ClipKeyService b(SymmetricKey(repeated(0x99, 32)));
  EXPECT_EQ(normalizeInviteEmail(" \t A@B.c \r\n"), "a@b.c");
  // Normalising goes beyond ASCII: the no-break space and the line separator are trimmed, and the
  // capital Ä is lowered with the rest.
  EXPECT_EQ(normalizeInviteEmail("\u00a0Ärger@Example.DE\u2028"), "ärger@example.de");
  EXPECT_EQ(a.inviteEmailHash(" A@B.c "), a.inviteEmailHash("a@b.c"));
  // The hash depends on the master key, so two owners who invite the same address get different
  // hashes.
  EXPECT_NE(a.inviteEmailHash("a@b.c"), b.inviteEmailHash("a@b.c"));
  const std::string hash = a.inviteEmailHash("a@b.c");
  // 64 lower-case hex digits stand for 32 bytes. The case matters because hashes are compared as
  // text.
  EXPECT_EQ(hash.size(), 64u);
  EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(a.openInviteEmail(a.sealInviteEmail(" A@B.c\n", "c1", hash), "c1", hash), "a@b.c");
  // An empty address is a value like any other.
  const std::string emptyHash = a.inviteEmailHash("  ");
  // Two spaces normalise to the empty address, so this hash belongs to the "" that is sealed here.
  EXPECT_EQ(a.openInviteEmail(a.sealInviteEmail("", "c1", emptyHash), "c1", emptyHash), "");
}

TEST(InviteRows, JsonLeavesAnAbsentAddressOut) {
  const PendingInviteRow bare{"c1", std::string(64, 'a'), std::nullopt};
  // The comparison is on the dumped text, so an absent address must have no key at all; a null
  // would show up here. The keys come out in sorted order.
  EXPECT_EQ(json::dump(bare.toJson()),
            "{\"collectionId\":\"c1\",\"inviteeEmailHash\":\"" + std::string(64, 'a') + "\"}");
  EXPECT_EQ(PendingInviteRow::fromJson(bare.toJson()), bare);
  // The row does not check the hash's form: "h" survives the round trip as it is.
  const PendingInviteRow full{"c1", "h", "AAAA"};
  EXPECT_EQ(PendingInviteRow::fromJson(full.toJson()), full);
  const ShareGroupRow group{"g1", "u1", "Crew"};
  EXPECT_EQ(ShareGroupRow::fromJson(group.toJson()), group);
}

// The older poster form, IV (16) || AES-128-CBC with PKCS#7, as posters were written before
// the authenticated form.
Bytes olderPoster(const Bytes& jpeg, const Bytes& key) {
  // The blob is first just the IV, is passed as such to encrypt, and only then grows by the
  // ciphertext. For a 1000-byte picture PKCS#7 adds 8 bytes, so the result is 16 + 1008 = 1024
  // bytes.
  Bytes blob = repeated(0x5c, 16);
  const Bytes body = AES128CBC::encrypt(jpeg, key, blob);
  blob.insert(blob.end(), body.begin(), body.end());
  return blob;
}

TEST(HLSThumb, AuthenticatedRoundTripAndTheOlderFormStillOpens) {
  Bytes jpeg = {0xff, 0xd8, 0xff, 0xe0};
  // resize keeps the four leading JPEG bytes and fills up to 1000 with 0x5a.
  jpeg.resize(1000, 0x5a);
  const std::string clip = "7a8b9c0d-1e2f-4a3b-8c4d-5e6f7a8b9c0d";
  const Bytes blob = HLSThumb::encrypt(jpeg, kClipKey, clip);
  // Header, nonce, ciphertext of the picture's own length and tag: 1037 bytes. ASSERT guards the
  // indexing that follows.
  ASSERT_EQ(blob.size(), 9 + 12 + 1000 + 16u);
  EXPECT_EQ(std::string(blob.begin(), blob.begin() + 8), "VTPOSTER");
  EXPECT_EQ(blob[8], 2);
  EXPECT_EQ(HLSThumb::decrypt(blob, kClipKey, clip), jpeg);
  // The clip id is bound as the publisher and the members spell it, in either case.
  EXPECT_EQ(HLSThumb::decrypt(blob, kClipKey, "7A8B9C0D-1E2F-4A3B-8C4D-5E6F7A8B9C0D"), jpeg);
  EXPECT_NE(HLSThumb::encrypt(jpeg, kClipKey, clip), blob);  // a fresh nonce each time

  // Posters uploaded before the authenticated form keep opening for the clips described before
  // it; for any other clip a header-less poster is refused, whoever made it.
  EXPECT_EQ(HLSThumb::decrypt(olderPoster(jpeg, kClipKey), kClipKey, clip, HLSThumb::OlderForm::accepted), jpeg);
  // Without the fourth argument the older form is refused, so a caller has to opt in to reading
  // it.
  EXPECT_THROW(HLSThumb::decrypt(olderPoster(jpeg, kClipKey), kClipKey, clip), HLSThumb::PosterRefusedError);
  // The constructor that takes the fields stamps the version, so newly described clips count as
  // having authenticated posters.
  EXPECT_EQ(SharedClipMeta("t", 1, "u", "hls-aes128", true).v, SharedClipMeta::kAuthenticatedPosterVersion);
  try {
    // PKCS#7 adds at least one byte, so the shortest real older poster is an IV plus one block, 32
    // bytes. Sixteen bytes leave no ciphertext.
    HLSThumb::decrypt(repeated(1, 16), kClipKey, clip, HLSThumb::OlderForm::accepted);
    ADD_FAILURE() << "a bare IV decrypted";
  } catch (const ClipKeyError& e) {
    EXPECT_EQ(e, ClipKeyError::malformedBlob());
  }
  try {
    HLSThumb::encrypt(jpeg, repeated(1, 15), clip);
    ADD_FAILURE() << "a 15-byte key encrypted";
  } catch (const HLSAuthoringError& e) {
    EXPECT_EQ(e, HLSAuthoringError::badKeyLength(15));
  }
}

// An authenticated poster that was altered, cut, moved to another clip or sealed under another
// key never yields a picture; a flipped byte in the older form would have decrypted.
TEST(HLSThumb, AnAlteredAuthenticatedPosterIsRefused) {
  Bytes jpeg(3000, 0x11);
  const std::string clip = "7a8b9c0d-1e2f-4a3b-8c4d-5e6f7a8b9c0d";
  const Bytes blob = HLSThumb::encrypt(jpeg, kClipKey, clip);
  // Works on a copy, so the rows below each start from the intact poster and differ in one bit.
  const auto flipped = [&](std::size_t at) {
    Bytes b = blob;
    b[at] ^= 0x01;
    return b;
  };
  struct Row {
    const char* why;
    Bytes bytes;
    std::string clip;
    Bytes key;
  };
  // The poster is 9 + 12 + 3000 + 16 = 3037 bytes. Offset 9 is the first nonce byte, 1518 lies in
  // the ciphertext and 3036 ends the tag. After the cut, the last 16 bytes of ciphertext stand
  // where the tag is expected. The bare header is refused with the same error, not as a malformed
  // blob.
  const Row rows[] = {
      {"a nonce byte flipped", flipped(9), clip, kClipKey},
      {"a middle byte flipped", flipped(blob.size() / 2), clip, kClipKey},
      {"a tag byte flipped", flipped(blob.size() - 1), clip, kClipKey},
      {"the last 16 bytes cut", Bytes(blob.begin(), blob.end() - 16), clip, kClipKey},
      {"only the header", Bytes(blob.begin(), blob.begin() + 9), clip, kClipKey},
      {"another clip's poster", blob, "0a8b9c0d-1e2f-4a3b-8c4d-5e6f7a8b9c0d", kClipKey},
      {"another key", blob, clip, repeated(0x34, 16)},
  };
  for (const Row& row : rows) {
    try {
      HLSThumb::decrypt(row.bytes, row.key, row.clip);
      ADD_FAILURE() << row.why << ": opened";
    } catch (const HLSThumb::PosterRefusedError& e) {
      // The error names the clip that was asked for, which in the moved-poster row is not the one
      // the poster was sealed for.
      EXPECT_EQ(e.clipID(), row.clip) << row.why;
      EXPECT_NE(std::string(e.what()).find("was changed after it was sealed"), std::string::npos) << row.why;
    }
  }
  // A later version is not read as this one.
  Bytes later = blob;
  // Byte 8 is the version, right after the eight letters. It decides the outcome ahead of
  // authentication: the error is an unsupported version, not a refused poster.
  later[8] = 3;
  try {
    HLSThumb::decrypt(later, kClipKey, clip);
    ADD_FAILURE() << "a version 3 poster opened";
  } catch (const ClipKeyError& e) {
    EXPECT_EQ(e, ClipKeyError::unsupportedKeyVersion(3));
  }
}

TEST(CollectionRows, EqualityCountsAbsentAsDifferent) {
  const CollectionRow row{"c1", "u1", "manual", std::nullopt, 1, false, "AAAA"};
  CollectionRow withRef = row;
  // An empty string is a present value, so it must differ from nullopt; the pin and meta fields
  // below follow the same rule.
  withRef.scopeRef = "";
  EXPECT_NE(row, withRef);
  CollectionRow noName = row;
  noName.nameBlob.reset();
  EXPECT_NE(row, noName);
  const CollectionMemberRow member{"c1", "m1", "AAAA", 1, std::nullopt};
  CollectionMemberRow pinned = member;
  pinned.ownerPinBlob = "";
  EXPECT_NE(member, pinned);
  const CollectionClipRow clip{"c1", "k1", "AAAA", 2, std::nullopt};
  CollectionClipRow withMeta = clip;
  withMeta.metaBlob = "";
  EXPECT_NE(clip, withMeta);

  EXPECT_EQ(CollectionRow::fromJson(row.toJson()), row);
  // The empty string must also survive JSON as present, not collapse into an absent key.
  EXPECT_EQ(CollectionRow::fromJson(withRef.toJson()), withRef);
  EXPECT_EQ(CollectionMemberRow::fromJson(pinned.toJson()), pinned);
  EXPECT_EQ(CollectionClipRow::fromJson(withMeta.toJson()), withMeta);
  EXPECT_EQ(json::dump(clip.toJson()),
            R"({"ckEpoch":2,"clipId":"k1","collectionId":"c1","wrappedClipKey":"AAAA"})");
}

TEST(CollectionRows, BlobsThatAreNotBase64NeverReachDecryption) {
  // Decoding is strict: a foreign character, missing padding, a trailing newline, a leading space
  // and padding in the middle are each refused, with nothing skipped or repaired.
  for (const char* bad : {"not base64!", "AAA", "AAAA\n", " AAAA", "AA=A"}) {
    try {
      decodeRowBlob(bad);
      ADD_FAILURE() << bad;
    } catch (const CollectionKeyError& e) {
      EXPECT_EQ(e, CollectionKeyError::malformedRow()) << bad;
    }
  }
  // Empty text is valid base64 for no bytes, so it passes here and has to be caught by the length
  // checks of the openers.
  EXPECT_EQ(decodeRowBlob(""), Bytes{});
  // 'A' is 0 and 'E' is 4, so the bits 000000 000000 000100 give the bytes 0 and 1, with two spare
  // zero bits.
  EXPECT_EQ(decodeRowBlob("AAE="), (Bytes{0, 1}));
}

TEST(CollectionRows, WrapsMovedToAnotherRowFail) {
  const Bytes wrap = ClipKeyService::wrapClipKey(kClipKey, kCk, "c1", "clip1", 3);
  // Opening with the right row first shows the wrap is good, so the two failures below come from
  // the clip id and the epoch.
  EXPECT_EQ(ClipKeyService::unwrapClipKey(wrap, kCk, "c1", "clip1", 3), SymmetricKey(kClipKey));
  EXPECT_THROW(ClipKeyService::unwrapClipKey(wrap, kCk, "c1", "clip2", 3), crypto::CryptoError);
  EXPECT_THROW(ClipKeyService::unwrapClipKey(wrap, kCk, "c1", "clip1", 4), crypto::CryptoError);
}

TEST(CollectionKeyError, EqualityIncludesThePayload) {
  EXPECT_EQ(CollectionKeyError::noClipKey("a"), CollectionKeyError::noClipKey("a"));
  EXPECT_NE(CollectionKeyError::noClipKey("a"), CollectionKeyError::noClipKey("b"));
  // Same payload, different code: equality needs both to match.
  EXPECT_NE(CollectionKeyError::noClipKey("a"), CollectionKeyError::notClipOwner("a"));
  EXPECT_NE(CollectionKeyError::noMemberWrap("c"), CollectionKeyError::noPublicKey("c"));
}

}  // namespace
}  // namespace vantorel::sync_core
