// Sealed fields, thumbnails and playlists against python-cryptography: the same invite hashes,
// and Python opens what we seal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/crypto/sha256.h"
#include "sync_core/collections/collection_models.h"
#include "sync_core/crypto/clip_key_service.h"
#include "sync_core/hls/aes128_cbc.h"
#include "sync_core/hls/hls_manifest.h"
#include "tests/platform/crypto/hex.h"
#include "tests/sync_core/crypto/crypto_oracle.h"

namespace vantorel::sync_core {
namespace {

using crypto::SymmetricKey;
using crypto::hexString;
using crypto::testing::fromHex;
using test_oracle::oracle;

// Both sides start from the same hex text: the oracle takes it as an argument, and fromHex turns
// it into the 32 key bytes our code uses.
const std::string kMaster = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::string kOtherMaster = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf";
const std::string kClipKey = "2b7e151628aed2a6abf7158809cf4f3c";

TEST(SealedFieldsOracle, InviteHashAgrees) {
  const ClipKeyService me(SymmetricKey(fromHex(kMaster)));
  const ClipKeyService other(SymmetricKey(fromHex(kOtherMaster)));
  const std::string ours = me.inviteEmailHash(" A@B.c ");
  EXPECT_EQ(ours, me.inviteEmailHash("a@b.c"));
  // The oracle gets the address untrimmed and in mixed case, so this compares the normalisation on
  // both sides as well as the hash.
  EXPECT_EQ(ours, oracle({"invite-hash", kMaster, " A@B.c "})["hash"]);
  EXPECT_EQ(ours, oracle({"invite-hash", kMaster, "a@b.c"})["hash"]);
  EXPECT_EQ(other.inviteEmailHash("a@b.c"), oracle({"invite-hash", kOtherMaster, "a@b.c"})["hash"]);
  EXPECT_NE(other.inviteEmailHash("a@b.c"), ours);
}

// Python opens the authenticated poster as AES-GCM after the 9-byte header, with the associated
// data "poster|2|<clip id>"; it still decrypts the older form we read.
TEST(SealedFieldsOracle, PythonOpensPostersAndOurOlderFormReader) {
  const auto key = fromHex(kClipKey);
  const std::string clip = "7a8b9c0d-1e2f-4a3b-8c4d-5e6f7a8b9c0d";
  // The sizes sit around the 16-byte AES block. In the older CBC form 15 bytes gain one padding
  // byte, while 16 gain a whole block, giving 32 bytes of ciphertext.
  for (std::size_t size : {1u, 15u, 16u, 17u, 4000u}) {
    std::vector<std::uint8_t> jpeg(size);
    for (std::size_t i = 0; i < size; ++i) jpeg[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const auto blob = HLSThumb::encrypt(jpeg, key, clip);
    // ASSERT ends the test here, since the slice below is only meaningful when the nine header
    // bytes, the last one the version 2, are as expected.
    ASSERT_EQ(std::string(blob.begin(), blob.begin() + 9), std::string("VTPOSTER\x02"));
    const std::vector<std::uint8_t> body(blob.begin() + 9, blob.end());
    EXPECT_EQ(oracle({"gcm-open", kClipKey, hexString(body), "poster|2|" + clip})["plain"], hexString(jpeg)) << size;

    std::vector<std::uint8_t> older(16, 0x21);
    // The vector must still hold just the 16 IV bytes when it is passed here; the ciphertext is
    // appended afterwards to form IV || ciphertext.
    const auto cbc = AES128CBC::encrypt(jpeg, key, older);
    older.insert(older.end(), cbc.begin(), cbc.end());
    EXPECT_EQ(oracle({"cbc-decrypt", kClipKey, hexString(older)})["plain"], hexString(jpeg)) << size;
    EXPECT_EQ(HLSThumb::decrypt(older, key, clip, HLSThumb::OlderForm::accepted), jpeg) << size;
  }
}

TEST(SealedFieldsOracle, PlaylistSealCrossesBothWays) {
  const auto key = fromHex(kClipKey);
  const std::string clip = "7a8b9c0d-1e2f-4a3b-8c4d-5e6f7a8b9c0d";
  const std::string text = "#EXTM3U\n#EXT-X-VERSION:7\n";
  // The empty playlist checks that a seal without plaintext still carries a nonce and tag that
  // Python accepts.
  for (const std::string& playlist : {std::string(), text}) {
    const auto sealed = HLSManifest::seal(playlist, key, clip);
    const std::vector<std::uint8_t> plain(playlist.begin(), playlist.end());
    EXPECT_EQ(oracle({"gcm-open", kClipKey, hexString(sealed), clip})["plain"], hexString(plain));
  }
  const std::vector<std::uint8_t> plain(text.begin(), text.end());
  // The other direction: Python seals with a given nonce of 24 hex digits, 12 bytes, and open has
  // to find it in the returned blob.
  const auto theirs = fromHex(
      oracle({"gcm-seal", kClipKey, "cafebabefacedbaddecaf888", hexString(plain), clip})["blob"]
          .get<std::string>());
  EXPECT_EQ(HLSManifest::open(theirs, key, clip), text);
}

}  // namespace
}  // namespace vantorel::sync_core
