// The hosted backend's answers as the three table adapters read them, over any bytes: each
// reader returns or refuses with json::JsonError; envelopes keep the ids and labels of their
// rows in order, and a pull's malformed base64 gives one line per row that has it.
#include "fuzz_target.h"

#include <string>

#include "app/backend/supabase_catalog_sync_backend.h"
#include "app/backend/supabase_collection_key_backend.h"
#include "app/backend/supabase_memory_block_sync_backend.h"
#include "platform/foundation/json.h"

namespace {

namespace app = vantorel::app;
namespace json = vantorel::json;

template <typename F>
void refusedOnlyAsJson(F&& read) {
  try {
    read();
  } catch (const json::JsonError&) {
  }
}

}  // namespace

VANTOREL_FUZZ_TARGET(backend_rows) {
  json::Value answer;
  try {
    answer = json::parse(vantorel::fuzz::text(data, size));
  } catch (const json::JsonError&) {
    return 0;
  }
  refusedOnlyAsJson([&] {
    std::size_t lines = 0;
    const auto envelopes =
        app::SupabaseCatalogSyncBackend::envelopesOf(answer, [&](const std::string&) { ++lines; });
    FUZZ_CHECK(answer.is_array() && envelopes.size() == answer.size());
    FUZZ_CHECK(lines <= envelopes.size());
    for (std::size_t i = 0; i < envelopes.size(); ++i) FUZZ_CHECK(envelopes[i].id == answer[i]["id"]);
  });
  refusedOnlyAsJson([&] {
    const auto envelopes = app::SupabaseMemoryBlockSyncBackend::envelopesOf(answer);
    for (std::size_t i = 0; i < envelopes.size(); ++i) FUZZ_CHECK(envelopes[i].label == answer[i]["label"]);
  });
  refusedOnlyAsJson([&] { (void)app::SupabaseCatalogSyncBackend::escrowOf(answer); });
  refusedOnlyAsJson([&] {
    const auto checkpoint = app::SupabaseCatalogSyncBackend::checkpointOf(answer);
    FUZZ_CHECK(checkpoint.has_value() == !answer.empty());
  });
  using Port = app::SupabaseCollectionKeyBackend;
  refusedOnlyAsJson([&] { (void)Port::collectionsOf(answer); });
  refusedOnlyAsJson([&] { (void)Port::membersOf(answer); });
  refusedOnlyAsJson([&] { (void)Port::clipsOf(answer); });
  refusedOnlyAsJson([&] { (void)Port::publicKeyOf(answer); });
  refusedOnlyAsJson([&] { (void)Port::invitesOf(answer); });
  refusedOnlyAsJson([&] { (void)Port::groupsOf(answer); });
  refusedOnlyAsJson([&] {
    const auto ids = Port::groupMemberIdsOf(answer);
    FUZZ_CHECK(ids.size() == answer.size());
  });
  refusedOnlyAsJson([&] { (void)Port::rotationAnswerOf(answer); });
  return 0;
}
