#pragma once

#include <gtest/gtest.h>

#include "sync_core/collections/collection_rows.h"

namespace vantorel::sync_core::testing {

// The CollectionKeyError that `f` throws; a test failure when it throws none.
template <typename F>
CollectionKeyError keyErrorOf(F&& f) {
  try {
    f();
  } catch (const CollectionKeyError& e) {
    return e;
  }
  ADD_FAILURE() << "no CollectionKeyError";
  return CollectionKeyError::malformedRow();
}

}  // namespace vantorel::sync_core::testing
