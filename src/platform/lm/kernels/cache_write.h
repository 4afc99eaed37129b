#pragma once

#include <mlx/array.h>

namespace vantorel::lm::kernels {

// The cache's buffer [batch, heads, slots, head dim] with `update` [batch, heads, n, head dim]
// written at slots [first, first + n), lazily on the default stream, into the buffer itself.
// mx::slice_update writes in place only when its input is donatable, and a decoding token's
// update never is (the next token's graph is built while this one runs, so this token's
// attention still holds the buffer): each token then copied every layer's whole cache, with a
// general strided copy of the update on top. The caller must know that no array it handed out
// shows slots [first, first + n) of the buffer; operations run in order on one stream, so the
// earlier ones have read what they need before the write. A buffer that is not dense and
// row-contiguous (a broadcast of zeros, a view) is first copied into one of its own.
mlx::core::array writeIntoCache(const mlx::core::array& buffer, const mlx::core::array& update, int first);

// The same written into a new buffer, `buffer` left as it was, as mx::slice_update gives it: the
// copy of the rest runs on the kernel pool rather than on the stream's thread alone.
mlx::core::array copyWithUpdate(const mlx::core::array& buffer, const mlx::core::array& update, int first);

// Whether writeIntoCache and copyWithUpdate serve the pair: both four-dimensional of one dtype, the update's
// batch, heads and head dimension the buffer's, and its slots within the buffer's.
bool servesCacheWrite(const mlx::core::array& buffer, const mlx::core::array& update, int first);

}  // namespace vantorel::lm::kernels
