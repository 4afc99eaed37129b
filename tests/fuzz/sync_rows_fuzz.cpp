// The sync engines over rows a server could send, and the sync readers of outside bytes. Each
// input is read by one of them; every row a pull applies opened under the account's key and
// names the clip or block its envelope was filed under, and no pull fails on a row's content.
//
// Input: one selector byte, then
//   0: a catalog record's JSON text (the plaintext another device sealed),
//   1: a JSON array of catalog envelopes, pulled by a catalog engine in pages of 2,
//   2: a JSON array of memory block envelopes, pulled likewise,
//   3: a sync state file's text.
// Envelopes use the keys of their JSON form; the seeds are sealed under the key bytes 0..31 for
// user "user-1".
#include "fuzz_target.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/json.h"
#include "platform/foundation/text.h"
#include "sync_core/sync/catalog_sync_engine.h"
#include "sync_core/sync/file_sync_state_store.h"
#include "sync_core/sync/memory_block_sync_engine.h"
#include "sync_doubles.h"

namespace {

namespace sc = vantorel::sync_core;
namespace json = vantorel::json;
namespace text = vantorel::text;

sc::CryptoBox box() {
  std::vector<std::uint8_t> raw(32);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i);
  return sc::CryptoBox(vantorel::crypto::SymmetricKey(raw));
}

void quiet(const std::string&) {}

void readRecord(std::string_view in) {
  sc::CatalogRecord record;
  try {
    record = sc::CatalogRecord::fromJsonText(in);
  } catch (const json::JsonError&) {
    return;
  }
  std::string written;
  try {
    written = record.jsonText();
  } catch (const json::JsonError&) {
    return;  // a number beyond the double range read as infinity
  }
  FUZZ_CHECK(sc::CatalogRecord::fromJsonText(written) == record);
  if (record.embedding) (void)sc::CatalogRecord::decodeEmbedding(*record.embedding);
}

template <typename Envelope>
std::vector<Envelope> envelopesOf(std::string_view in) {
  std::vector<Envelope> out;
  const auto value = json::tryParse(in);
  if (!value || !value->is_array()) return out;
  for (const auto& item : *value) {
    try {
      out.push_back(Envelope::fromJson(item));
    } catch (const json::JsonError&) {
    }
  }
  return out;
}

void pullCatalog(std::string_view in) {
  auto backend = std::make_shared<sc::test::InMemorySyncBackend>();
  for (const auto& e : envelopesOf<sc::CatalogEnvelope>(in)) backend->table.put(e);
  auto catalog = std::make_shared<sc::test::InMemoryCatalog>();
  sc::CatalogSyncEngine engine(box(), "user-1", 1, backend, catalog,
                               std::make_shared<sc::test::InMemoryStateStore>(), 2, 50, {}, quiet);
  const std::int64_t applied = engine.pull();
  FUZZ_CHECK(applied >= 0 && static_cast<std::size_t>(applied) <= backend->table.size());
  // Each applied row came from an envelope filed under its id, and a live one holds that id.
  std::set<std::string> filed;
  for (const auto& e : backend->table.page(INT64_MIN, std::nullopt, 1 << 20))
    filed.insert(text::toLower(e.id));
  for (const auto& [id, row] : catalog->rows()) {
    FUZZ_CHECK(filed.count(id) == 1);
    if (!row.deleted) FUZZ_CHECK(text::toLower(row.record.id) == id);
  }
  FUZZ_CHECK(catalog->size() <= backend->table.size());
}

void pullMemory(std::string_view in) {
  auto backend = std::make_shared<sc::test::InMemoryMemoryBackend>();
  for (const auto& e : envelopesOf<sc::MemoryBlockEnvelope>(in)) backend->table.put(e);
  auto blocks = std::make_shared<sc::test::InMemoryBlocks>();
  sc::MemoryBlockSyncEngine engine(box(), "user-1", 1, backend, blocks,
                                   std::make_shared<sc::test::InMemoryStateStore>(), 2, 20, {},
                                   quiet);
  const std::int64_t applied = engine.pull();
  FUZZ_CHECK(applied >= 0 && static_cast<std::size_t>(applied) <= backend->table.size());
  for (const auto& [label, block] : blocks->blocks()) {
    FUZZ_CHECK(backend->table.find(label).has_value());
    FUZZ_CHECK(block.record.label == label);
  }
}

void readState(std::string_view in) {
  const auto state = sc::FileSyncStateStore::decode(in);
  if (!state) return;
  FUZZ_CHECK(sc::FileSyncStateStore::decode(sc::FileSyncStateStore::encode(*state)) == state);
}

}  // namespace

VANTOREL_FUZZ_TARGET(sync_rows) {
  if (size == 0) return 0;
  const std::string_view in = vantorel::fuzz::text(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: readRecord(in); break;
    case 1: pullCatalog(in); break;
    case 2: pullMemory(in); break;
    case 3: readState(in); break;
  }
  return 0;
}
