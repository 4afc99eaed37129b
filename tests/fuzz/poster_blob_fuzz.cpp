// A poster as the backend serves it, read by the members' poster reader: any bytes end in a
// picture or in the reader's own refusals. A poster in the authenticated form opens only as
// what was sealed, and one flipped byte of a sealed poster is always refused.
#include "fuzz_target.h"

#include <vector>

#include "platform/crypto/crypto_error.h"
#include "sync_core/collections/collection_models.h"
#include "sync_core/crypto/clip_key_service.h"
#include "sync_core/hls/hls_authoring_error.h"

VANTOREL_FUZZ_TARGET(poster_blob) {
  namespace sc = vantorel::sync_core;
  using Bytes = std::vector<std::uint8_t>;
  if (size > 256 * 1024) return 0;
  const Bytes key(16, 0x42);
  const std::string clip = "7a8b9c0d-1e2f-4a3b-8c4d-5e6f7a8b9c0d";
  const Bytes in(data, data + size);
  const bool authenticated = in.size() >= sc::HLSThumb::kMagic.size() &&
                             std::string_view(reinterpret_cast<const char*>(in.data()), sc::HLSThumb::kMagic.size()) ==
                                 sc::HLSThumb::kMagic;
  try {
    const Bytes plain = sc::HLSThumb::decrypt(in, key, clip, sc::HLSThumb::OlderForm::accepted);
    if (authenticated) {
      // Only a genuine seal opens: it holds exactly its plaintext after header, nonce and tag.
      FUZZ_CHECK(plain.size() + sc::HLSThumb::kHeaderSize + 12 + 16 == in.size());
    } else {
      FUZZ_CHECK(in.size() > 16 && (in.size() - 16) % 16 == 0 && plain.size() < in.size() - 16);
    }
  } catch (const sc::HLSThumb::PosterRefusedError& error) {
    FUZZ_CHECK(authenticated && error.clipID() == clip);
  } catch (const sc::ClipKeyError& error) {
    FUZZ_CHECK(error.code() == (authenticated ? sc::ClipKeyError::Code::unsupportedKeyVersion
                                              : sc::ClipKeyError::Code::malformedBlob));
  } catch (const sc::HLSAuthoringError& error) {
    FUZZ_CHECK(!authenticated && error.code() == sc::HLSAuthoringError::Code::cbcFailed);
  } catch (const vantorel::crypto::CryptoError&) {
    FUZZ_CHECK(!authenticated);
  }

  // For a clip described since the header, nothing header-less opens.
  if (!authenticated) {
    bool older = false;
    try {
      sc::HLSThumb::decrypt(in, key, clip);
    } catch (const sc::HLSThumb::PosterRefusedError&) {
      older = true;
    }
    FUZZ_CHECK(older);
  }

  // The input as a picture: sealed, it opens as itself, and never with one byte flipped.
  const Bytes sealed = sc::HLSThumb::encrypt(in, key, clip);
  FUZZ_CHECK(sc::HLSThumb::decrypt(sealed, key, clip) == in);
  Bytes altered = sealed;
  const std::size_t at = sc::HLSThumb::kHeaderSize + (size * 31 + 7) % (sealed.size() - sc::HLSThumb::kHeaderSize);
  altered[at] ^= static_cast<std::uint8_t>(1u << (size % 8));
  bool refused = false;
  try {
    sc::HLSThumb::decrypt(altered, key, clip);
  } catch (const sc::HLSThumb::PosterRefusedError&) {
    refused = true;
  }
  FUZZ_CHECK(refused);
  return 0;
}
