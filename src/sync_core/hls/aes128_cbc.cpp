#include "sync_core/hls/aes128_cbc.h"

#include "platform/crypto/aes_cbc.h"
#include "platform/crypto/crypto_error.h"
#include "sync_core/hls/hls_authoring_error.h"

namespace vantorel::sync_core {

namespace {

std::string describe(HLSAuthoringError::Code code, const std::string& text) {
  using C = HLSAuthoringError::Code;
  switch (code) {
    case C::badKeyLength: return "The stream key has the wrong length.";
    case C::badIVLength: return "The IV has the wrong length.";
    case C::duplicateIV: return "An IV repeats in the stream.";
    case C::invalidClipID: return "The clip id is not valid in a playlist.";
    case C::cbcFailed: return "The segment cipher failed.";
    case C::writerRejectedTrack: return "The writer refused a track.";
    case C::noSegments: return "There are no media segments.";
    case C::noInitSegment: return "There is no initialization segment.";
    case C::noTracks: return "The source has no usable track.";
    case C::malformedManifest: return "The playlist is malformed.";
    case C::readerFailed: return "The reader failed.";
    case C::writerFailed: return "The writer failed.";
    case C::fileMismatch: return "The stream file " + text + " does not match the SHA-256 its playlist gives.";
  }
  return "Stream authoring failed.";
}

}  // namespace

HLSAuthoringError::HLSAuthoringError(Code code, std::int64_t number, std::string text)
    : std::runtime_error(describe(code, text)), code_(code), number_(number), text_(std::move(text)) {}

std::vector<std::uint8_t> AES128CBC::crypt(std::span<const std::uint8_t> data,
                                           std::span<const std::uint8_t> key,
                                           std::span<const std::uint8_t> iv, Operation operation) {
  namespace cbc = crypto::aes128_cbc;
  if (key.size() != cbc::kKeySize) {
    throw HLSAuthoringError::badKeyLength(static_cast<std::int64_t>(key.size()));
  }
  if (iv.size() != cbc::kIvSize) {
    throw HLSAuthoringError::badIVLength(static_cast<std::int64_t>(iv.size()));
  }
  const crypto::SymmetricKey k(key);
  try {
    return operation == Operation::encrypt ? cbc::encrypt(k, iv, data) : cbc::decrypt(k, iv, data);
  } catch (const crypto::CryptoError& e) {
    switch (e.code()) {
      case crypto::CryptoError::Code::invalidPadding:
        throw HLSAuthoringError::cbcFailed(HLSAuthoringError::kDecodeError);
      case crypto::CryptoError::Code::incorrectParameterSize:
        throw HLSAuthoringError::cbcFailed(HLSAuthoringError::kParamError);
      default:
        throw HLSAuthoringError::cbcFailed(HLSAuthoringError::kUnspecifiedError);
    }
  }
}

}  // namespace vantorel::sync_core
