#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vantorel::sync_core {

// The segment cipher of encrypted streams and thumbnails: AES-128-CBC with PKCS#7 padding, the
// IV kept outside the output. There is no MAC by design: peers read these files as plain HLS
// AES-128, and their integrity rests on the IVs inside the sealed (AES-GCM) playlist and on the
// transport.
namespace AES128CBC {

enum class Operation { encrypt, decrypt };

// Throws HLSAuthoringError: badKeyLength (the key is checked first), badIVLength, cbcFailed
// (kDecodeError when the padding does not verify or the input is not whole blocks). Encrypting
// n bytes gives 16 * (n / 16 + 1) bytes.
std::vector<std::uint8_t> crypt(std::span<const std::uint8_t> data, std::span<const std::uint8_t> key,
                                std::span<const std::uint8_t> iv, Operation operation);
inline std::vector<std::uint8_t> encrypt(std::span<const std::uint8_t> data,
                                         std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t> iv) {
  return crypt(data, key, iv, Operation::encrypt);
}
inline std::vector<std::uint8_t> decrypt(std::span<const std::uint8_t> data,
                                         std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t> iv) {
  return crypt(data, key, iv, Operation::decrypt);
}

}  // namespace AES128CBC

}  // namespace vantorel::sync_core
