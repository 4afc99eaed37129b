#pragma once

#include <cstddef>

namespace vantorel::sqlite_vector {

// Dot product of the query with a stored vector and the stored vector's sum of squares, the two
// sums a cosine distance needs, taken in one pass over the stored bytes. `stored` points at
// `count` little-endian float32 values that need not be aligned.
struct DotAndNorm {
  float dot = 0;
  float storedSquares = 0;
};

using CosineKernel = DotAndNorm (*)(const float* query, const unsigned char* stored, std::size_t count);

// The fastest kernel this processor runs (AVX2 with FMA when present), chosen once.
CosineKernel bestCosineKernel();

// The portable kernel; also the reference the tests hold the fast one against.
DotAndNorm scalarDotAndNorm(const float* query, const unsigned char* stored, std::size_t count);

// Cosine distance (1 - cosine similarity) from the two sums and the query's sum of squares.
// A zero vector on either side has no direction: it gets the largest distance, 2, the
// distance of an opposite vector, and so does a vector holding NaN.
double cosineDistance(DotAndNorm sums, float querySquares);

}  // namespace vantorel::sqlite_vector
