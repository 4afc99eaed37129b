/*
 * Condenses a set of rows into a count, a newest time and a digest, seals these three as a blob,
 * and compares such summaries to notice when a backend serves less or older data than was seen
 * before. A pass goes in a fixed order: this machine's floor is read, the stored blob is read and
 * held against it, a whole pull is judged against both, and only then may this device's own
 * summary be written. A regression, or a floor or blob that cannot be fetched, ends the pass
 * before the write. Callers must set box, fetch and replace before calling keep.
 */
#include "sync_core/sync/sync_checkpoint.h"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "platform/crypto/sha256.h"
#include "platform/foundation/base64.h"
#include "platform/foundation/text.h"
#include "sync_core/collections/collection_trust_store.h"

namespace vantorel::sync_core {
namespace {

// Binds the blob to its stream, user, format and key version: one moved to another user or key
// version does not open.
std::vector<std::uint8_t> associatedData(std::string_view userId, std::int64_t keyVersion,
                                         SyncCheckpoint::Stream stream) {
  const std::string text = std::string(SyncCheckpoint::nameOf(stream)) + "-checkpoint|" + std::string(userId) + "|" + std::to_string(SyncCheckpoint::kFormat) +
                           "|" + std::to_string(keyVersion);
  return {text.begin(), text.end()};
}

// Upper case is refused because digests are compared as plain strings, where "AB" and "ab" would
// differ.
bool isLowerHexDigest(const std::string& text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string plural(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// The map sorts by id, so the digest does not depend on the order of the rows. Of duplicates the
// newest stays, and at equal times the first. Example: live rows a at 5, a at 7 and b at 6 give
// count 2, newest 7 and the lines a|7|0 and b|6|0.
SyncCheckpoint SyncCheckpoint::of(std::vector<Row> rows, Stream stream) {
  std::map<std::string, Row> newest;
  for (Row& row : rows) {
    // Catalog ids that differ only in case are one row; memory labels keep their case and stay
    // apart.
    if (stream == Stream::catalog) row.id = text::toLower(row.id);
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
  // The digest covers the exact line text, so devices agree only while they all write the same
  // separators and the same 0 or 1 for deletion.
  out.sha256 = crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(lines.data()), lines.size())).hexString();
  return out;
}

// The format number stays outside the seal, so a reader can recognise an unknown format without
// decrypting.
std::string SyncCheckpoint::seal(const CryptoBox& box, std::string_view userId, std::int64_t keyVersion,
                                 Stream stream) const {
  const std::string plain = nlohmann::json{{"count", count}, {"newestMs", newestMs}, {"sha256", sha256}}.dump();
  const auto sealed = box.seal(std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()),
                               associatedData(userId, keyVersion, stream));
  return nlohmann::json{{"v", kFormat}, {"nonce", base64Encode(sealed.nonce)}, {"ciphertext", base64Encode(sealed.ciphertext)}}
      .dump();
}

SyncCheckpoint SyncCheckpoint::open(std::string_view blob, const CryptoBox& box, std::string_view userId,
                                    std::int64_t keyVersion, Stream stream) {
  // With exceptions turned off, text that does not parse yields a discarded value, which is not an
  // object and is refused by the next line.
  const auto outer = nlohmann::json::parse(blob, nullptr, false);
  if (!outer.is_object()) throw SyncCheckpointError::unreadable();
  const auto version = outer.find("v");
  if (version == outer.end() || !version->is_number_integer()) throw SyncCheckpointError::unreadable();
  // Tested before the other fields, because a different format may lay them out differently. The
  // pass treats this error apart from unreadable: it leaves such a blob in place.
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
    plain = box.open(nonce, ciphertext, associatedData(userId, keyVersion, stream));
  } catch (const std::exception&) {
    throw SyncCheckpointError::unreadable();
  }
  const auto inner = nlohmann::json::parse(plain.begin(), plain.end(), nullptr, false);
  SyncCheckpoint out;
  try {
    // If the plaintext did not parse, at() throws a type error here, which ends up as unreadable
    // like a missing key or a wrong type.
    out.count = inner.at("count").get<std::int64_t>();
    out.newestMs = inner.at("newestMs").get<std::int64_t>();
    out.sha256 = inner.at("sha256").get<std::string>();
  } catch (const nlohmann::json::exception&) {
    throw SyncCheckpointError::unreadable();
  }
  if (out.count < 0 || !isLowerHexDigest(out.sha256)) throw SyncCheckpointError::unreadable();
  return out;
}

// Tombstones count as rows, so a deletion does not lower the count. Example, for a checkpoint of
// count 10 and newest 500: 9 rows are too few, 10 rows with newest 400 are too old, and 10 rows
// with newest 500 but another digest are older versions. With 11 rows and newest 500 nothing is
// reported, since digests of sets of different size cannot be compared.
std::optional<std::string> SyncCheckpoint::regressionIn(const SyncCheckpoint& served, Stream stream) const {
  const bool catalog = stream == Stream::catalog;
  if (served.count < count) {
    return "The backend served " + plural(served.count, catalog ? "catalog row" : "memory block",
                                          catalog ? "catalog rows" : "memory blocks") +
           " where this account held " + std::to_string(count) + ": " + (catalog ? "clips" : "blocks") +
           " or deletions are missing.";
  }
  if (served.newestMs < newestMs) {
    return "The backend served " + std::string(catalog ? "a catalog" : "memory blocks") +
           " older than this account's last sync: its newest change is missing.";
  }
  if (served.count == count && served.newestMs == newestMs && served.sha256 != sha256) {
    return "The backend served older versions of " + std::string(catalog ? "catalog rows" : "memory blocks") +
           " than this account's last sync.";
  }
  return std::nullopt;
}

namespace {

using Floor = CollectionTrustStore::CheckpointFloor;

SyncCheckpoint checkpointOf(const Floor& floor) { return {floor.count, floor.newestMs, floor.sha256}; }
Floor floorOf(const SyncCheckpoint& c) { return {c.count, c.newestMs, c.sha256}; }

}  // namespace

bool CheckpointPass::regressionStands(const std::shared_ptr<CollectionTrustStore>& floors,
                                      SyncCheckpoint::Stream stream) {
  if (!floors) return false;
  try {
    return floors->checkpointRegressed(std::string(SyncCheckpoint::nameOf(stream)));
  } catch (const std::exception&) {
    return false;  // the pass itself then stops at the floor it cannot read
  }
}

void CheckpointPass::keep(const std::optional<std::vector<SyncCheckpoint::Row>>& served, bool changed) const {
  using sync_text::str;
  const std::string name(SyncCheckpoint::nameOf(stream));
  const auto line = [&](const std::string& text) {
    if (lines) lines(tag + name + " checkpoint " + text);
  };
  // Failing to keep the mark is only logged; the pass and its report go on.
  const auto standing = [&](bool regressed) {
    if (!floors) return;
    try {
      floors->setCheckpointRegressed(name, regressed);
    } catch (const std::exception& error) {
      line(std::string("regression mark not kept: ") + error.what());
    }
  };
  // The mark is set before the callback runs. While it stands, the next sync moves its pull cursor
  // back to the start and so pulls everything again.
  const auto report = [&](const std::string& text) {
    line("REGRESSION " + text);
    standing(true);
    if (onRegression) onRegression(text);
  };
  std::optional<SyncCheckpoint> floor;
  try {
    if (floors) {
      if (const auto kept = floors->checkpointFloor(name)) floor = checkpointOf(*kept);
    }
  } catch (const std::exception& error) {
    line(std::string("floor unreadable: ") + error.what());
    return;  // never trusting less than this machine knows
  }
  // Moves the floor upwards only: a summary that does not cover the present floor changes nothing.
  // The local copy follows after the store has taken the new value, so both stay in step when the
  // store throws.
  const auto raiseFloor = [&](const SyncCheckpoint& seen) {
    if (!floors || (floor && !seen.coversAtLeast(*floor))) return;
    try {
      floors->raiseCheckpointFloor(name, floorOf(seen));
      floor = seen;
    } catch (const std::exception& error) {
      line(std::string("floor not kept: ") + error.what());
    }
  };

  // The account's stored blob as last read, what it opens to, and whether this version may
  // replace it (not a newer peer's format).
  std::optional<std::string> blob;
  std::optional<SyncCheckpoint> stored;
  bool replaceable = true;
  // Reads the stored blob and checks it against the floor: false after a regression or a
  // failed read, when the pass goes no further.
  const auto readStored = [&](bool wholePull) {
    // Cleared on each call, since the write loop reads again and must not judge by the previous
    // blob's contents.
    stored.reset();
    replaceable = true;
    try {
      blob = fetch();
    } catch (const std::exception& error) {
      line(std::string("fetch failed: ") + error.what());
      return false;
    }
    if (blob) {
      try {
        stored = SyncCheckpoint::open(*blob, *box, userId, keyVersion, stream);
      } catch (const SyncCheckpointError& error) {
        line(std::string("unreadable: ") + error.what());
        if (error.code() == SyncCheckpointError::Code::unknownFormat) {
          // The pass goes on, so a whole pull is still checked against the floor, but the write
          // further down is ruled out.
          replaceable = false;
        } else if (wholePull) {
          // A whole pull that cannot be checked is reported, and vouched for by no one.
          report(error.what());
          return false;
        }
      }
    }
    // A floor means a checkpoint was seen or stored before, so its absence counts as a regression.
    // On a machine without a floor, a missing blob is an ordinary first pass.
    if (floor && !blob) {
      report("The backend served no " + name + " checkpoint where this device has seen one of " +
             str(floor->count) + " rows.");
      return false;
    }
    if (floor && stored && floor->regressionIn(*stored, stream)) {
      report("The backend served a " + name + " checkpoint older than one this device has seen.");
      return false;
    }
    // Only a blob that passed the test against the floor gets here, so an older one cannot
    // influence it.
    if (stored) raiseFloor(*stored);
    return true;
  };

  if (!readStored(served.has_value())) return;
  if (served) {
    // Comes before the comparison of counts: these rows are not among the served ones, so they
    // could otherwise be reported as missing.
    if (unopenable > 0) {
      const bool catalog = stream == SyncCheckpoint::Stream::catalog;
      report("The backend served " +
             plural(unopenable, catalog ? "catalog row" : "memory block", catalog ? "catalog rows" : "memory blocks") +
             " of this account that " + (unopenable == 1 ? "does" : "do") + " not open under its key.");
      return;
    }
    const SyncCheckpoint seen = SyncCheckpoint::of(*served, stream);
    // Both are needed: there may be no stored checkpoint, or one in an unknown format, while the
    // floor still applies. The reverse holds on a machine that keeps no floor.
    for (const std::optional<SyncCheckpoint>& against : {stored, floor}) {
      if (!against) continue;
      line("check against count=" + str(against->count) + " newest=" + str(against->newestMs) +
           " served count=" + str(seen.count) + " newest=" + str(seen.newestMs));
      if (const auto regression = against->regressionIn(seen, stream)) {
        report(*regression);
        return;  // what this device now holds came from that older state: it vouches for nothing
      }
    }
    // The whole cloud copy stands at or above everything this machine has seen of it.
    if (regressionStands(floors, stream)) {
      standing(false);
      line("verified again: the regression no longer stands");
    }
  }
  // A checkpoint that opens is rewritten only after a change, whereas a missing one is written
  // even in a pass that moved nothing.
  if (!replaceable || (stored && !changed)) return;
  // Everything thrown from here on is logged and swallowed, so a failed write does not undo or
  // fail the sync before it.
  try {
    const std::optional<SyncCheckpoint> mine = local ? local() : std::nullopt;
    if (!mine) return;
    std::string sealed;
    for (int attempt = 1;; ++attempt) {
      // After a lost race the other device may have written this very summary, and then nothing is
      // left to store.
      if (!replaceable || (stored && *stored == *mine)) return;
      // Writing a summary that covers less would lower what other devices check against, so a
      // device that is behind leaves the stored one in place.
      for (const std::optional<SyncCheckpoint>& against : {stored, floor}) {
        if (against && !mine->coversAtLeast(*against)) {
          line("kept: this device holds less than it");
          return;
        }
      }
      // Sealed once and reused, because this device's summary does not change between attempts.
      if (sealed.empty()) sealed = mine->seal(*box, userId, keyVersion, stream);
      // Succeeds only while the stored blob is still the one last read. Example: this device reads
      // X, another replaces X with Y, so this call returns false and the loop goes on to read Y.
      if (replace(blob, sealed)) {
        line("stored count=" + str(mine->count) + " newest=" + str(mine->newestMs));
        // Raised after the store succeeded, so the floor does not demand a checkpoint the backend
        // never received.
        raiseFloor(*mine);
        return;
      }
      // Attempts count from 1, so replace is called at most kWriteAttempts times.
      if (attempt == kWriteAttempts) {
        line("not stored: other devices kept writing theirs");
        return;
      }
      // Another device wrote first: its checkpoint is judged as any read one, then this
      // device's replaces it only if it still covers it.
      line("another device wrote first; reading it again");
      // Passes false because the served rows were judged earlier: a blob that does not open is
      // logged here, not reported as a regression.
      if (!readStored(false)) return;
    }
  } catch (const std::exception& error) {
    line(std::string("store failed: ") + error.what());
  }
}

}  // namespace vantorel::sync_core
