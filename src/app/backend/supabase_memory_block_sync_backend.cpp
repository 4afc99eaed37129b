/*
 * Translates between the sync engine's envelopes and the JSON rows of the REST tables. A pull
 * builds a keyset query, lets the catalog backend execute it and turns the answer into envelopes
 * by way of Row, decoding the base64 columns; a push takes the same path backwards and ends in an
 * upsert. Full and head pulls share the query and the decoder and differ in the columns they ask
 * for. Fetching and replacing the checkpoint reuse the catalog backend's helpers with this store's
 * table name.
 */
#include "app/backend/supabase_memory_block_sync_backend.h"

#include <algorithm>
#include <cctype>

#include "app/backend/supabase_catalog_sync_backend.h"
#include "platform/foundation/base64.h"
#include "platform/foundation/json.h"

namespace vantorel::app {
namespace {

using sync_core::MemoryBlockEnvelope;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char may hold for non-ASCII bytes.
std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

// Leaves out server_changed_at_ms, which fromJson requires, so a row written here cannot be read
// back by fromJson as it stands.
nlohmann::json SupabaseMemoryBlockSyncBackend::Row::toJson() const {
  return {{"label", label},
          {"user_id", userId},
          {"updated_at_ms", updatedAtMs},
          {"schema_version", schemaVersion},
          {"key_version", keyVersion},
          {"deleted", deleted},
          {"nonce", nonce},
          {"ciphertext", ciphertext}};
}

SupabaseMemoryBlockSyncBackend::Row SupabaseMemoryBlockSyncBackend::Row::fromJson(const nlohmann::json& v) {
  json::requireObject(v);
  // Filled by position: the order must follow the member declarations in Row. Several neighbours
  // share a type, so a swapped pair would still compile.
  return {json::required<std::string>(v, "label"),
          json::required<std::string>(v, "user_id"),
          json::required<std::int64_t>(v, "updated_at_ms"),
          json::required<std::int64_t>(v, "schema_version"),
          json::required<std::int64_t>(v, "key_version"),
          json::required<bool>(v, "deleted"),
          json::required<std::string>(v, "nonce"),
          json::required<std::string>(v, "ciphertext"),
          json::required<std::int64_t>(v, "server_changed_at_ms")};
}

SupabaseMemoryBlockSyncBackend::SupabaseMemoryBlockSyncBackend(
    std::shared_ptr<const backend::RestClient> supabase, std::string userId)
    : supabase_(std::move(supabase)), userId_(std::move(userId)) {}

// Selects the rows strictly after the cursor. For 1000 and label b: time above 1000, or time equal
// to 1000 and label above b. The label is quoted because a comma or parenthesis in it would
// otherwise read as filter syntax.
std::string SupabaseMemoryBlockSyncBackend::keysetFilter(std::int64_t sinceMs, const std::string& sinceLabel) {
  const std::string t = std::to_string(sinceMs);
  return "server_changed_at_ms.gt." + t + ",and(server_changed_at_ms.eq." + t + ",label.gt." +
         backend::quotedAlways(sinceLabel) + ")";
}

nlohmann::json SupabaseMemoryBlockSyncBackend::keysetPage(const char* columns, std::int64_t sinceMs,
                                                          const std::optional<std::string>& sinceLabel,
                                                          int limit) const {
  auto query = supabase_->from("memory_blocks").select(columns);
  query.eq("user_id", userId_);
  if (sinceLabel) {
    query.orFilter(keysetFilter(sinceMs, *sinceLabel));
  } else {
    query.gte("server_changed_at_ms", std::to_string(sinceMs));
  }
  // The sort has to match the cursor's (time, label) order. Otherwise the last row of a limited
  // page would not mark where the next page starts, and rows could be skipped.
  query.order("server_changed_at_ms").order("label").limit(limit);
  return SupabaseCatalogSyncBackend::executePull(query);
}

std::vector<MemoryBlockEnvelope> SupabaseMemoryBlockSyncBackend::pull(
    std::int64_t sinceMs, const std::optional<std::string>& sinceLabel, int limit) {
  return envelopesOf(keysetPage(kColumns, sinceMs, sinceLabel, limit));
}

std::vector<MemoryBlockEnvelope> SupabaseMemoryBlockSyncBackend::pullHeads(
    std::int64_t sinceMs, const std::optional<std::string>& sinceLabel, int limit) {
  nlohmann::json answer = keysetPage(kHeadColumns, sinceMs, sinceLabel, limit);
  // An answer of another shape goes on untouched, as do rows that are not objects, so that
  // envelopesOf is the one place that rejects them.
  if (answer.is_array()) {
    for (auto& row : answer) {
      if (!row.is_object()) continue;
      // Row::fromJson requires both columns, but the head query does not select them; without
      // these fillers every head row would throw.
      row["nonce"] = "";
      row["ciphertext"] = "";
    }
  }
  return envelopesOf(answer);
}

std::vector<MemoryBlockEnvelope> SupabaseMemoryBlockSyncBackend::envelopesOf(const nlohmann::json& answer) {
  // The answer is wrapped in an object because json::required reads a named member. All rows are
  // converted before the first envelope is built.
  const auto rows = json::required<std::vector<Row>>(json::Value{{"rows", answer}}, "rows");
  std::vector<MemoryBlockEnvelope> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    out.push_back({row.label, row.userId, row.updatedAtMs, row.schemaVersion, row.keyVersion,
                   row.deleted, base64Decode(row.nonce).value_or(std::vector<std::uint8_t>{}),
                   base64Decode(row.ciphertext).value_or(std::vector<std::uint8_t>{}),
                   row.serverChangedAtMs});
  }
  return out;
}

void SupabaseMemoryBlockSyncBackend::push(const std::vector<MemoryBlockEnvelope>& envelopes) {
  // With nothing to push, no request is sent.
  if (envelopes.empty()) return;
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& e : envelopes) {
    // The final 0 fills serverChangedAtMs, which toJson drops.
    rows.push_back(Row{e.label, e.userId, e.updatedAt, e.schemaVersion, e.keyVersion, e.deleted,
                       base64Encode(e.nonce), base64Encode(e.ciphertext), 0}
                       .toJson());
  }
  // Conflicts resolve on (user_id, label), so pushing a block again updates its row instead of
  // adding a second.
  supabase_->from("memory_blocks").upsert(std::move(rows), "user_id,label").execute();
}

bool SupabaseMemoryBlockSyncBackend::isMissingTableError(const std::exception& error) {
  // Both texts are lower-cased, so each needle below must be lower case too: the code 42P01 is
  // found as 42p01.
  const std::string text = lowered(backend::errorReflection(error)) + " " + lowered(error.what());
  const auto has = [&](std::string_view needle) { return text.find(needle) != std::string::npos; };
  // "does not exist" alone also fits other missing objects, such as a function, so the table's
  // name must appear as well.
  return has("42p01") || has("pgrst205") || has("could not find the table") ||
         (has("memory_blocks") && has("does not exist"));
}

std::optional<std::string> SupabaseMemoryBlockSyncBackend::fetchCheckpoint() {
  return SupabaseCatalogSyncBackend::checkpointOf(
      supabase_->from("memory_checkpoints").select("checkpoint").eq("user_id", userId_).limit(1).execute());
}

bool SupabaseMemoryBlockSyncBackend::replaceCheckpoint(const std::optional<std::string>& expected,
                                                       const std::string& blob) {
  return SupabaseCatalogSyncBackend::replaceCheckpointIn(*supabase_, "memory_checkpoints", userId_, expected, blob);
}

// Takes no expected value, unlike replaceCheckpoint: the upsert on user_id creates the account's
// row or overwrites whatever checkpoint it holds.
void SupabaseMemoryBlockSyncBackend::storeCheckpoint(const std::string& blob) {
  supabase_->from("memory_checkpoints")
      .upsert(nlohmann::json{{"user_id", userId_}, {"checkpoint", blob}}, "user_id")
      .execute();
}

}  // namespace vantorel::app
