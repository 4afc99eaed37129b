/*
 * Moves one account's sealed catalog rows, key escrow and checkpoint between the sync engine's
 * types and REST requests. Pulls build a query ordered by the server's change time, run it through
 * executePull and decode the answer in envelopesOf; a push goes the other way, from envelopes to
 * base64 rows. Nothing here encrypts or decrypts: sealed bytes only change between raw and base64.
 * The object keeps no pull position, so the caller holds the cursor and passes it to each call.
 * The escrow claim and the checkpoint replacement report a lost race as false; other errors reach
 * the caller.
 */
#include "app/backend/supabase_catalog_sync_backend.h"

#include "platform/backend/rest_error.h"
#include "platform/foundation/base64.h"
#include "platform/foundation/json.h"

namespace vantorel::app {
namespace {

using sync_core::CatalogEnvelope;
using EscrowBlob = sync_core::CryptoBox::EscrowBlob;

std::string text(std::int64_t v) { return std::to_string(v); }

}  // namespace

// Writes eight keys while fromJson requires nine, so the output of this method cannot be read back
// by fromJson.
nlohmann::json SupabaseCatalogSyncBackend::Row::toJson() const {
  return {{"id", id},
          {"user_id", userId},
          {"updated_at_ms", updatedAtMs},
          {"schema_version", schemaVersion},
          {"key_version", keyVersion},
          {"deleted", deleted},
          {"nonce", nonce},
          {"ciphertext", ciphertext}};
}

SupabaseCatalogSyncBackend::Row SupabaseCatalogSyncBackend::Row::fromJson(const nlohmann::json& v) {
  json::requireObject(v);
  // The braces fill Row by position: these entries must stay in the order of the struct's members,
  // whatever the JSON's own key order.
  return {json::required<std::string>(v, "id"),
          json::required<std::string>(v, "user_id"),
          json::required<std::int64_t>(v, "updated_at_ms"),
          json::required<std::int64_t>(v, "schema_version"),
          json::required<std::int64_t>(v, "key_version"),
          json::required<bool>(v, "deleted"),
          json::required<std::string>(v, "nonce"),
          json::required<std::string>(v, "ciphertext"),
          json::required<std::int64_t>(v, "server_changed_at_ms")};
}

nlohmann::json SupabaseCatalogSyncBackend::KDFParams::toJson() const {
  nlohmann::json v = {{"kdf", kdf}, {"iterations", iterations}};
  json::put(v, "key_check", keyCheck);
  json::put(v, "memory_kib", memoryKiB);
  json::put(v, "lanes", lanes);
  return v;
}

SupabaseCatalogSyncBackend::KDFParams SupabaseCatalogSyncBackend::KDFParams::fromJson(
    const nlohmann::json& v) {
  json::requireObject(v);
  return {json::required<std::string>(v, "kdf"), json::required<std::int64_t>(v, "iterations"),
          json::optional<std::string>(v, "key_check"), json::optional<std::int64_t>(v, "memory_kib"),
          json::optional<std::int64_t>(v, "lanes")};
}

nlohmann::json SupabaseCatalogSyncBackend::EscrowRow::toJson() const {
  json::Value v = json::Value::object();
  json::put(v, "user_id", userId);
  v["wrapped_key"] = wrappedKey;
  v["salt"] = salt;
  v["kdf_params"] = kdfParams.toJson();
  json::put(v, "key_version", keyVersion);
  return v;
}

SupabaseCatalogSyncBackend::EscrowRow SupabaseCatalogSyncBackend::EscrowRow::fromJson(
    const nlohmann::json& v) {
  json::requireObject(v);
  return {json::optional<std::string>(v, "user_id"), json::required<std::string>(v, "wrapped_key"),
          json::required<std::string>(v, "salt"), json::required<KDFParams>(v, "kdf_params"),
          json::optional<std::int64_t>(v, "key_version")};
}

// An empty sink is replaced here, so envelopesOf can call the sink it is given without testing it
// first.
SupabaseCatalogSyncBackend::SupabaseCatalogSyncBackend(std::shared_ptr<const backend::RestClient> supabase,
                                                       std::string userId, sync_core::SyncLineSink lines)
    : supabase_(std::move(supabase)),
      userId_(std::move(userId)),
      lines_(lines ? std::move(lines) : sync_core::standardOutputLines()) {}

// Matches rows stored later than sinceMs, or in the same millisecond with a greater id. For 1000
// and "abc" the text is server_changed_at_ms.gt.1000,and(server_changed_at_ms.eq.1000,id.gt.abc).
// Commas and parentheses have a meaning in this syntax, which is why the id goes through the
// quoting helper.
std::string SupabaseCatalogSyncBackend::keysetFilter(std::int64_t sinceMs, const std::string& sinceId) {
  return "server_changed_at_ms.gt." + text(sinceMs) + ",and(server_changed_at_ms.eq." + text(sinceMs) +
         ",id.gt." + backend::quotedWhenReserved(sinceId) + ")";
}

nlohmann::json SupabaseCatalogSyncBackend::executePull(const backend::TableQuery& query) {
  try {
    return query.execute();
  } catch (const backend::RestError& e) {
    // 42703 is PostgreSQL's code for an undefined column. The message is checked too, so that a
    // different missing column is rethrown as it came and not reported as an outdated server.
    if (e.code() == "42703" && e.message().find("server_changed_at_ms") != std::string::npos) {
      throw std::runtime_error(kServerTooOldMessage);
    }
    throw;
  }
}

// The bound is strict and on time alone: a row stored at exactly sinceMs is not returned.
std::vector<CatalogEnvelope> SupabaseCatalogSyncBackend::pullSince(std::int64_t sinceMs, int limit) {
  auto query = supabase_->from("catalog_records").select(kColumns);
  query.eq("user_id", userId_).gt("server_changed_at_ms", text(sinceMs)).order("server_changed_at_ms").limit(limit);
  return envelopesOf(executePull(query), lines_);
}

nlohmann::json SupabaseCatalogSyncBackend::keysetPage(const char* columns, std::int64_t sinceMs,
                                                      const std::optional<std::string>& sinceId, int limit) const {
  auto query = supabase_->from("catalog_records").select(columns);
  query.eq("user_id", userId_);
  // With an id the page starts just after the pair; without one it includes the rows at sinceMs
  // itself. For rows (1000, a), (1000, b) and (1001, a), sinceMs 1000 without an id gives all
  // three, and with id a gives the last two.
  if (sinceId) {
    query.orFilter(keysetFilter(sinceMs, *sinceId));
  } else {
    query.gte("server_changed_at_ms", text(sinceMs));
  }
  // The order must be the one the filter compares by, time and then id. The last row of a full
  // page is then a valid cursor; with ties left unordered, the limit could cut between rows of one
  // millisecond and the next page would miss some.
  query.order("server_changed_at_ms").order("id").limit(limit);
  return executePull(query);
}

std::vector<CatalogEnvelope> SupabaseCatalogSyncBackend::pull(std::int64_t sinceMs,
                                                              const std::optional<std::string>& sinceId,
                                                              int limit) {
  return envelopesOf(keysetPage(kColumns, sinceMs, sinceId, limit), lines_);
}

std::vector<CatalogEnvelope> SupabaseCatalogSyncBackend::pullHeads(std::int64_t sinceMs,
                                                                   const std::optional<std::string>& sinceId,
                                                                   int limit) {
  nlohmann::json answer = keysetPage(kHeadColumns, sinceMs, sinceId, limit);
  // The same decoding as whole rows, with empty sealed bytes.
  if (answer.is_array()) {
    // kHeadColumns does not ask for these two keys, but Row::fromJson requires them, so they are
    // added before decoding.
    for (auto& row : answer) {
      // Left as it is for envelopesOf to reject with a JsonError. Indexing it by key would turn a
      // null into an object, and would throw the JSON library's own error for a number or text.
      if (!row.is_object()) continue;
      row["nonce"] = "";
      row["ciphertext"] = "";
    }
  }
  return envelopesOf(answer, lines_);
}

// Static and free of requests, so pullSince, pull and pullHeads share it. The answer is a bare
// array, while the decoding helper reads a named member, hence the wrapping under "rows".
std::vector<CatalogEnvelope> SupabaseCatalogSyncBackend::envelopesOf(const nlohmann::json& answer,
                                                                    const sync_core::SyncLineSink& lines) {
  // Decode the whole answer first: one bad row fails the pull, with nothing returned.
  const auto rows = json::required<std::vector<Row>>(json::Value{{"rows", answer}}, "rows");
  std::vector<CatalogEnvelope> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    auto nonce = base64Decode(row.nonce);
    auto ciphertext = base64Decode(row.ciphertext);
    // Unlike a missing key, bad base64 does not fail the pull. The envelope is still returned with
    // its id and server time, so the caller can see the row and move its cursor past it.
    if (!nonce || !ciphertext) {
      lines("[CatalogSyncBackend] pull: malformed base64 for record " + row.id +
             " \u2014 will fail to decrypt");
    }
    out.push_back({row.id, row.userId, row.updatedAtMs, row.schemaVersion, row.keyVersion,
                   row.deleted, nonce.value_or(std::vector<std::uint8_t>{}),
                   ciphertext.value_or(std::vector<std::uint8_t>{}), row.serverChangedAtMs});
  }
  return out;
}

void SupabaseCatalogSyncBackend::push(const std::vector<CatalogEnvelope>& envelopes) {
  if (envelopes.empty()) return;
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& e : envelopes) {
    // The closing 0 only fills serverChangedAtMs, which toJson leaves out, so it never reaches the
    // table.
    rows.push_back(Row{e.id, e.userId, e.updatedAt, e.schemaVersion, e.keyVersion, e.deleted,
                       base64Encode(e.nonce), base64Encode(e.ciphertext), 0}
                       .toJson());
  }
  // The table's key: each account's rows apart, whatever ids another account holds.
  supabase_->from("catalog_records").upsert(std::move(rows), "user_id,id").execute();
}

// In the blob a memory or lane count of 0 means "not used", while in the row the key is absent.
// Counts of 65536 and 4 are both sent, 0 and 0 send neither, and escrowOf turns the absent keys
// back into 0.
SupabaseCatalogSyncBackend::EscrowRow SupabaseCatalogSyncBackend::escrowRow(const EscrowBlob& blob,
                                                                            std::int64_t keyVersion) const {
  return {userId_, base64Encode(blob.wrappedKey), base64Encode(blob.salt),
          KDFParams{blob.kdf, blob.iterations,
                    blob.keyCheck ? std::optional<std::string>(base64Encode(*blob.keyCheck)) : std::nullopt,
                    blob.memoryKiB ? std::optional<std::int64_t>(blob.memoryKiB) : std::nullopt,
                    blob.lanes ? std::optional<std::int64_t>(blob.lanes) : std::nullopt},
          keyVersion};
}

// Replaces whatever escrow the account has; claimEscrow is the variant that leaves an existing one
// alone.
void SupabaseCatalogSyncBackend::uploadEscrow(const EscrowBlob& blob, std::int64_t keyVersion) {
  supabase_->from("catalog_key_escrow").upsert(escrowRow(blob, keyVersion).toJson(), "user_id").execute();
}

// The account id and key version are not selected, which is why EscrowRow::fromJson must accept a
// row without them.
std::optional<EscrowBlob> SupabaseCatalogSyncBackend::fetchEscrow() {
  return escrowOf(supabase_->from("catalog_key_escrow")
                      .select("wrapped_key,salt,kdf_params")
                      .eq("user_id", userId_)
                      .limit(1)
                      .execute());
}

std::optional<EscrowBlob> SupabaseCatalogSyncBackend::escrowOf(const nlohmann::json& answer) {
  const auto rows = json::required<std::vector<EscrowRow>>(json::Value{{"rows", answer}}, "rows");
  if (rows.empty()) return std::nullopt;
  const auto& row = rows.front();
  // Text that is not base64 does not throw here: the wrapped key and the salt become empty bytes,
  // and the key check becomes none, the same as when it is absent.
  return EscrowBlob{base64Decode(row.wrappedKey).value_or(std::vector<std::uint8_t>{}),
                    base64Decode(row.salt).value_or(std::vector<std::uint8_t>{}),
                    row.kdfParams.iterations, row.kdfParams.kdf,
                    row.kdfParams.keyCheck ? base64Decode(*row.kdfParams.keyCheck) : std::nullopt,
                    row.kdfParams.memoryKiB.value_or(0), row.kdfParams.lanes.value_or(0)};
}

bool SupabaseCatalogSyncBackend::claimEscrow(const EscrowBlob& blob, std::int64_t keyVersion) {
  try {
    supabase_->from("catalog_key_escrow").insert(escrowRow(blob, keyVersion).toJson()).execute();
    return true;
  } catch (const backend::RestError& e) {
    // 23505 is PostgreSQL's unique violation: the account already has an escrow row, and the plain
    // insert has left it unchanged.
    if (e.code() == "23505") return false;
    throw;
  }
}

std::optional<std::string> SupabaseCatalogSyncBackend::fetchCheckpoint() {
  return checkpointOf(
      supabase_->from("catalog_checkpoints").select("checkpoint").eq("user_id", userId_).limit(1).execute());
}

std::optional<std::string> SupabaseCatalogSyncBackend::checkpointOf(const nlohmann::json& answer) {
  if (!answer.is_array()) throw json::JsonError(json::JsonError::Code::wrongType, "", "the answer is not a list of rows");
  // Tested before front(), which must not be called on an empty array.
  if (answer.empty()) return std::nullopt;
  if (!answer.front().is_object()) throw json::JsonError(json::JsonError::Code::notAnObject, "[0]", "");
  return json::required<std::string>(answer.front(), "checkpoint");
}

// Overwrites without looking at the stored text; a writer that must not lose another device's
// change uses replaceCheckpoint.
void SupabaseCatalogSyncBackend::storeCheckpoint(const std::string& blob) {
  supabase_->from("catalog_checkpoints")
      .upsert(nlohmann::json{{"user_id", userId_}, {"checkpoint", blob}}, "user_id")
      .execute();
}

bool SupabaseCatalogSyncBackend::replaceCheckpoint(const std::optional<std::string>& expected,
                                                   const std::string& blob) {
  return replaceCheckpointIn(*supabase_, "catalog_checkpoints", userId_, expected, blob);
}

bool SupabaseCatalogSyncBackend::replaceCheckpointIn(const backend::RestClient& rest, const std::string& table,
                                                     const std::string& userId,
                                                     const std::optional<std::string>& expected,
                                                     const std::string& blob) {
  // No row is expected, so the insert itself is the test. When two devices both found none, the
  // table's key lets one insert through and the other gets false.
  if (!expected) {
    try {
      rest.from(table).insert(nlohmann::json{{"user_id", userId}, {"checkpoint", blob}}).execute();
      return true;
    } catch (const backend::RestError& e) {
      if (e.code() == "23505") return false;
      throw;
    }
  }
  // The comparison and the write are one statement, so no other write can slip between them. If
  // the stored text is A and two devices both expect A, the first to write B gets true; the second
  // then finds B, matches no row and gets false.
  const auto touched = rest.from(table)
                           .update(nlohmann::json{{"checkpoint", blob}})
                           .eq("user_id", userId)
                           .eq("checkpoint", *expected)
                           .returning("user_id")
                           .execute();
  // The returned rows are the only sign of a match, since an update that touches nothing is not an
  // error.
  return touched.is_array() && !touched.empty();
}

}  // namespace vantorel::app
