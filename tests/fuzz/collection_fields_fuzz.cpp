// Readers of collection rows and sealed fields from the server and other users: the rows' and
// records' JSON, base64 blob fields, sealed names, descriptions, pins and invites, sealed
// playlists, encrypted thumbnails and segments, under fixed keys. Each either refuses with its
// own error or returns a value that holds its format's invariants.
//
// Input: one selector byte, then the bytes for that reader.
#include "fuzz_target.h"

#include <algorithm>

#include <string>
#include <vector>

#include "platform/crypto/crypto_error.h"
#include "platform/foundation/json.h"
#include "platform/foundation/text.h"
#include "sync_core/collections/collection_models.h"
#include "sync_core/collections/collection_rows.h"
#include "sync_core/crypto/clip_key_service.h"
#include "sync_core/hls/aes128_cbc.h"
#include "sync_core/hls/hls_authoring_error.h"
#include "sync_core/hls/hls_manifest.h"

namespace {

namespace sc = vantorel::sync_core;
namespace crypto = vantorel::crypto;
namespace json = vantorel::json;
using Bytes = std::vector<std::uint8_t>;

Bytes fixedBytes(std::uint8_t first, std::size_t size) {
  Bytes raw(size);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(first + i);
  return raw;
}

template <typename Row>
void roundTrips(const json::Value& value) {
  const Row row = Row::fromJson(value);
  FUZZ_CHECK(Row::fromJson(row.toJson()) == row);
}

void read(std::uint8_t selector, std::span<const std::uint8_t> in) {
  const crypto::SymmetricKey key(fixedBytes(0, 32));
  const Bytes clipKey = fixedBytes(0, 16);
  const std::string_view text = vantorel::fuzz::text(in.data(), in.size());
  switch (selector % 8) {
    case 0: {  // row and record JSON
      const auto value = json::tryParse(text);
      if (!value) return;
      switch (in.size() % 6) {
        case 0: roundTrips<sc::CollectionRow>(*value); return;
        case 1: roundTrips<sc::CollectionMemberRow>(*value); return;
        case 2: roundTrips<sc::CollectionClipRow>(*value); return;
        case 3: roundTrips<sc::PendingInviteRow>(*value); return;
        case 4: roundTrips<sc::ShareGroupRow>(*value); return;
        default: {
          const auto meta = sc::SharedClipMeta::fromJson(*value);
          const auto checked = meta.checkedUploadID();
          FUZZ_CHECK(!checked || (checked->size() == 36 && checked->find('/') == std::string::npos &&
                                  checked->find('.') == std::string::npos));
          return;
        }
      }
    }
    case 1: {  // a base64 blob field
      const Bytes bytes = sc::decodeRowBlob(text);
      FUZZ_CHECK(bytes.size() == text.size() / 4 * 3 - (text.size() - text.find_last_not_of('=') - 1));
      return;
    }
    case 2: {  // sealed name
      const auto name = sc::openCollectionName(in, key, "cid", 2);
      FUZZ_CHECK(vantorel::text::isValidUtf8(name) && name.size() + 28 == in.size());
      return;
    }
    case 3: {  // sealed description
      const auto meta = sc::SharedClipMeta::open(in, key, "cid", "clip", 2);
      FUZZ_CHECK(sc::SharedClipMeta::fromJson(meta.toJson()) == meta);
      return;
    }
    case 4: {  // pin and invite under the fixed master key
      const sc::ClipKeyService service(key);
      if (in.size() % 2 == 0) {
        const auto pin = service.openMemberPin(in, "cid", "member");
        FUZZ_CHECK(pin.size() + 28 == in.size());
      } else {
        const auto email = service.openInviteEmail(in, "cid", "hash");
        FUZZ_CHECK(vantorel::text::isValidUtf8(email));
      }
      return;
    }
    case 5: {  // sealed playlist
      const auto playlist = sc::HLSManifest::open(in, clipKey, "clip");
      FUZZ_CHECK(playlist.size() + 28 == in.size() && vantorel::text::isValidUtf8(playlist));
      return;
    }
    case 6: {  // encrypted thumbnail in the older form (the poster_blob harness reads both)
      if (in.size() >= sc::HLSThumb::kMagic.size() &&
          std::equal(sc::HLSThumb::kMagic.begin(), sc::HLSThumb::kMagic.end(), in.begin())) {
        return;
      }
      const auto plain = sc::HLSThumb::decrypt(in, clipKey, "clip", sc::HLSThumb::OlderForm::accepted);
      FUZZ_CHECK(in.size() > 16 && (in.size() - 16) % 16 == 0 && plain.size() < in.size() - 16 &&
                 plain.size() + 16 >= in.size() - 16);
      return;
    }
    default: {  // encrypted segment
      const auto plain = sc::AES128CBC::decrypt(in, clipKey, fixedBytes(16, 16));
      FUZZ_CHECK(sc::AES128CBC::encrypt(plain, clipKey, fixedBytes(16, 16)) ==
                 Bytes(in.begin(), in.end()));
      return;
    }
  }
}

}  // namespace

VANTOREL_FUZZ_TARGET(collection_fields) {
  if (size < 1 || size > 64 * 1024) return 0;
  try {
    read(data[0], std::span<const std::uint8_t>(data + 1, size - 1));
  } catch (const crypto::CryptoError&) {
  } catch (const sc::ClipKeyError&) {
  } catch (const sc::CollectionKeyError&) {
  } catch (const sc::HLSAuthoringError&) {
  } catch (const json::JsonError&) {
  }
  return 0;
}
