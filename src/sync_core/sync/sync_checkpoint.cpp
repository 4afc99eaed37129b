#include "sync_core/sync/sync_checkpoint.h"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "platform/crypto/sha256.h"
#include "platform/foundation/base64.h"
#include "platform/foundation/text.h"

namespace vantorel::sync_core {
namespace {

std::vector<std::uint8_t> associatedData(std::string_view userId, std::int64_t keyVersion) {
  const std::string text = "catalog-checkpoint|" + std::string(userId) + "|" + std::to_string(SyncCheckpoint::kFormat) +
                           "|" + std::to_string(keyVersion);
  return {text.begin(), text.end()};
}

bool isLowerHexDigest(const std::string& text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string plural(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

SyncCheckpoint SyncCheckpoint::of(std::vector<Row> rows) {
  std::map<std::string, Row> newest;
  for (Row& row : rows) {
    row.id = text::toLower(row.id);
    auto [it, fresh] = newest.try_emplace(row.id, row);
    if (!fresh && row.updatedAtMs > it->second.updatedAtMs) it->second = row;
  }
  std::string lines;
  SyncCheckpoint out;
  for (const auto& [id, row] : newest) {
    lines += id + "|" + std::to_string(row.updatedAtMs) + "|" + (row.deleted ? "1" : "0") + "\n";
    out.newestMs = std::max(out.newestMs, row.updatedAtMs);
  }
  out.count = static_cast<std::int64_t>(newest.size());
  out.sha256 = crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(lines.data()), lines.size())).hexString();
  return out;
}

std::string SyncCheckpoint::seal(const CryptoBox& box, std::string_view userId, std::int64_t keyVersion) const {
  const std::string plain = nlohmann::json{{"count", count}, {"newestMs", newestMs}, {"sha256", sha256}}.dump();
  const auto sealed = box.seal(std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()),
                               associatedData(userId, keyVersion));
  return nlohmann::json{{"v", kFormat}, {"nonce", base64Encode(sealed.nonce)}, {"ciphertext", base64Encode(sealed.ciphertext)}}
      .dump();
}

SyncCheckpoint SyncCheckpoint::open(std::string_view blob, const CryptoBox& box, std::string_view userId,
                                    std::int64_t keyVersion) {
  const auto outer = nlohmann::json::parse(blob, nullptr, false);
  if (!outer.is_object()) throw SyncCheckpointError::unreadable();
  const auto version = outer.find("v");
  if (version == outer.end() || !version->is_number_integer()) throw SyncCheckpointError::unreadable();
  if (version->get<std::int64_t>() != kFormat) throw SyncCheckpointError::unknownFormat();
  const auto field = [&](const char* key) {
    const auto it = outer.find(key);
    if (it == outer.end() || !it->is_string()) throw SyncCheckpointError::unreadable();
    auto bytes = base64Decode(it->get<std::string>());
    if (!bytes) throw SyncCheckpointError::unreadable();
    return std::move(*bytes);
  };
  const auto nonce = field("nonce");
  const auto ciphertext = field("ciphertext");
  std::vector<std::uint8_t> plain;
  try {
    plain = box.open(nonce, ciphertext, associatedData(userId, keyVersion));
  } catch (const std::exception&) {
    throw SyncCheckpointError::unreadable();
  }
  const auto inner = nlohmann::json::parse(plain.begin(), plain.end(), nullptr, false);
  SyncCheckpoint out;
  try {
    out.count = inner.at("count").get<std::int64_t>();
    out.newestMs = inner.at("newestMs").get<std::int64_t>();
    out.sha256 = inner.at("sha256").get<std::string>();
  } catch (const nlohmann::json::exception&) {
    throw SyncCheckpointError::unreadable();
  }
  if (out.count < 0 || !isLowerHexDigest(out.sha256)) throw SyncCheckpointError::unreadable();
  return out;
}

std::optional<std::string> SyncCheckpoint::regressionIn(const SyncCheckpoint& served) const {
  if (served.count < count) {
    return "The backend served " + plural(served.count, "catalog row", "catalog rows") + " where this account held " +
           std::to_string(count) + ": clips or deletions are missing.";
  }
  if (served.newestMs < newestMs) {
    return "The backend served a catalog older than this account's last sync: its newest change is missing.";
  }
  if (served.count == count && served.newestMs == newestMs && served.sha256 != sha256) {
    return "The backend served older versions of catalog rows than this account's last sync.";
  }
  return std::nullopt;
}

}  // namespace vantorel::sync_core
