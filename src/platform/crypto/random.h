#pragma once

#include <cstdint>
#include <span>

namespace vantorel::crypto {

// Overwrites the whole buffer from the system's secure generator (OpenSSL's RAND_bytes over the
// kernel's entropy). Returns 0 on success and -1 when the generator fails; never throws. An
// empty buffer stays empty and succeeds.
std::int32_t fillRandomBytes(std::span<std::uint8_t> buffer);

// The same, throwing CryptoError (randomFailed) on failure.
void randomBytesOrThrow(std::span<std::uint8_t> buffer);

// Random bytes for public values drawn often, such as AEAD nonces: served from a page per thread
// refilled from the generator 4 KiB at a time, since one draw costs a short seal more than the
// cipher. The page is wiped in a forked child (MADV_WIPEONFORK), so parent and child never hand
// out the same bytes; where the kernel cannot wipe it, every call draws afresh. Never for keys.
// Throws CryptoError (randomFailed).
void nonceBytesOrThrow(std::span<std::uint8_t> buffer);

}  // namespace vantorel::crypto
