// The realtime socket's messages as the client reads them, over any bytes: a message is an
// object or nothing, and a change payload yields a change whose fields are texts and objects
// and ids that are all named.
#include "fuzz_target.h"

#include "platform/backend/realtime_client.h"

namespace {

using vantorel::backend::PostgresChange;
using vantorel::backend::RealtimeClient;

}  // namespace

VANTOREL_FUZZ_TARGET(realtime_messages) {
  const auto message = RealtimeClient::decodeMessage(vantorel::fuzz::text(data, size));
  if (!message) return 0;
  FUZZ_CHECK(message->payload.is_object());
  std::vector<std::string> ids;
  const PostgresChange change = RealtimeClient::decodeChange(message->payload, ids);
  FUZZ_CHECK(change.kind == PostgresChange::Kind::change);
  FUZZ_CHECK(change.record.is_object() && change.oldRecord.is_object());
  if (message->payload.contains("ids") && message->payload["ids"].is_array()) {
    FUZZ_CHECK(ids.size() <= message->payload["ids"].size());
  } else {
    FUZZ_CHECK(ids.empty());
  }
  return 0;
}
