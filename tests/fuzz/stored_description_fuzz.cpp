// Stored descriptions the scene stage reads back: model text, possibly synced from another
// device, cut to its JSON, closed when truncated and decoded. The reader never throws and
// gives the same answer for the same text.
#include "fuzz_target.h"

#include "catalogkit/pipeline/stored_description.h"

VANTOREL_FUZZ_TARGET(stored_description) {
  if (size > 64 * 1024) return 0;
  const std::string text(vantorel::fuzz::text(data, size));
  const auto first = vantorel::catalogkit::readStoredDescription(text);
  const auto second = vantorel::catalogkit::readStoredDescription(text);
  FUZZ_CHECK(first == second);
  return 0;
}
