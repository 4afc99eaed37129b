#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/crypto/keyed_cipher_cache.h"

// AES-128-CBC's rounds on the processor's AES instructions, for the small messages where
// OpenSSL's per-call work (its provider dispatch and block loop set-up, twice when the padded
// block is apart) costs as much as a block. Constant-time as OpenSSL's own AES-NI code: no
// table look-ups. Internal to aes_cbc.cpp.
namespace vantorel::crypto::aes128_cbc::ni {

// Whether this processor has the AES instructions and SSE4.1, and they are not switched off.
bool available() noexcept;
// Off, aes_cbc takes OpenSSL's path on any processor. For tests that hold both paths to the
// same bytes.
void setEnabled(bool enabled) noexcept;

// Fills keyed_cipher_cache::kScheduleSize bytes: the 11 encryption round keys, then the 11
// decryption ones (the equivalent inverse cipher's). Only where available().
void expandKey(const std::uint8_t* key, std::uint8_t* schedule);

// `blocks` whole blocks of `in` then, if `last` is not null, the block `last`, into `out` (which
// holds them all), chained from `iv`. `in` and `out` may be the same.
void encrypt(const std::uint8_t* schedule, const std::uint8_t* iv, const std::uint8_t* in, std::size_t blocks,
             const std::uint8_t* last, std::uint8_t* out);

// `blocks` whole blocks of `in` into `out`, chained from `iv`. `in` and `out` may be the same.
void decrypt(const std::uint8_t* schedule, const std::uint8_t* iv, const std::uint8_t* in, std::size_t blocks,
             std::uint8_t* out);

}  // namespace vantorel::crypto::aes128_cbc::ni
