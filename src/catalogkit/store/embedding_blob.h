#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vantorel::catalogkit {

// The one byte form of every stored embedding: the vector's 32-bit IEEE 754 floats in order,
// little-endian, 4 bytes each, no header. The blob's length is the only dimension information.

// Packs `vector`; the caller guarantees it is non-empty (an empty vector is stored as NULL).
std::vector<std::uint8_t> packEmbedding(std::span<const float> vector);

// NULL gives the empty vector; b bytes give the first b / 4 floats (trailing bytes ignored).
std::vector<float> unpackEmbedding(std::span<const std::uint8_t> bytes);
std::vector<float> unpackEmbedding(const std::optional<std::vector<std::uint8_t>>& bytes);

// The blob to bind for a vector: none (NULL) when it is empty.
std::optional<std::vector<std::uint8_t>> embeddingBlobOrNull(std::span<const float> vector);

}  // namespace vantorel::catalogkit
