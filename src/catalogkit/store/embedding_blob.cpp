#include "catalogkit/store/embedding_blob.h"

#include <bit>
#include <limits>
#include <cstring>

namespace vantorel::catalogkit {

static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559,
              "embedding blobs are IEEE 754 binary32");

std::vector<std::uint8_t> packEmbedding(std::span<const float> vector) {
  std::vector<std::uint8_t> bytes(vector.size() * 4);
  if constexpr (std::endian::native == std::endian::little) {
    if (!vector.empty()) std::memcpy(bytes.data(), vector.data(), bytes.size());
  } else {
    for (std::size_t i = 0; i < vector.size(); ++i) {
      const auto bits = std::bit_cast<std::uint32_t>(vector[i]);
      for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<std::uint8_t>(bits >> (8 * b));
    }
  }
  return bytes;
}

std::vector<float> unpackEmbedding(std::span<const std::uint8_t> bytes) {
  std::vector<float> vector(bytes.size() / 4);
  if constexpr (std::endian::native == std::endian::little) {
    if (!vector.empty()) std::memcpy(vector.data(), bytes.data(), vector.size() * 4);
  } else {
    for (std::size_t i = 0; i < vector.size(); ++i) {
      std::uint32_t bits = 0;
      for (int b = 0; b < 4; ++b) bits |= std::uint32_t{bytes[i * 4 + b]} << (8 * b);
      vector[i] = std::bit_cast<float>(bits);
    }
  }
  return vector;
}

std::vector<float> unpackEmbedding(const std::optional<std::vector<std::uint8_t>>& bytes) {
  if (!bytes) return {};
  return unpackEmbedding(std::span<const std::uint8_t>(*bytes));
}

std::optional<std::vector<std::uint8_t>> embeddingBlobOrNull(std::span<const float> vector) {
  if (vector.empty()) return std::nullopt;
  return packEmbedding(vector);
}

}  // namespace vantorel::catalogkit
