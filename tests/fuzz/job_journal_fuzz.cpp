// Job journal rows as a store reads them back from disk, over any bytes: a row reads whole or
// fails with json::JsonError, and a row that reads writes back to one that reads equal.
#include "fuzz_target.h"

#include <cstdlib>
#include <string>

#include "platform/foundation/json.h"
#include "sync_core/jobs/job_records.h"

VANTOREL_FUZZ_TARGET(job_journal) {
  namespace json = vantorel::json;
  using vantorel::sync_core::JournaledJob;
  std::optional<json::Value> value = json::tryParse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  try {
    const JournaledJob job = JournaledJob::fromJson(*value);
    // A double that does not survive the stored form would be a lost row.
    const JournaledJob again = JournaledJob::fromJson(json::parse(json::dump(job.toJson())));
    FUZZ_CHECK(again == job);
    for (std::size_t i = 0; i < job.videos.size() && i < 4; ++i) {
      if (job.videos[i].frameCount > 64) continue;
      (void)job.framePaths(i);
    }
  } catch (const json::JsonError&) {
  }
  return 0;
}
