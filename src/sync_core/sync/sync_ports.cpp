/*
 * Supplies the fallbacks a sync backend or catalog adapter inherits when it overrides just the
 * required calls, and builds the error for an envelope that would not open. The fallbacks call
 * other virtual methods, so overriding fetchCheckpoint and storeCheckpoint is enough to make
 * replaceCheckpoint work on real data.
 */
#include "sync_core/sync/sync_ports.h"

namespace vantorel::sync_core {

std::vector<CatalogEnvelope> SyncBackend::pull(std::int64_t sinceMs,
                                               const std::optional<std::string>&, int limit) {
  return pullSince(sinceMs, limit);
}

bool SyncBackend::claimEscrow(const CryptoBox::EscrowBlob& blob, std::int64_t keyVersion) {
  if (fetchEscrow()) return false;
  uploadEscrow(blob, keyVersion);
  return true;
}

std::optional<std::string> SyncBackend::fetchCheckpoint() { return std::nullopt; }

void SyncBackend::storeCheckpoint(const std::string&) {}

bool SyncBackend::replaceCheckpoint(const std::optional<std::string>& expected, const std::string& blob) {
  // Two empty optionals compare equal, and an empty one never equals a blob, so a first checkpoint
  // is stored only when the caller expected none.
  if (fetchCheckpoint() != expected) return false;
  storeCheckpoint(blob);
  return true;
}

std::optional<std::vector<CatalogStoreAdapter::RowState>> CatalogStoreAdapter::syncedRowStates() {
  return std::nullopt;
}

namespace {

std::string describe(const std::exception_ptr& error) {
  try {
    // Rethrowing a null pointer is undefined, so null skips to the fallback text, as does anything
    // not derived from std::exception.
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown error";
}

}  // namespace

SyncError SyncError::decryptFailed(CatalogEnvelope envelope, std::exception_ptr underlying) {
  // The text must be complete before the envelope and cause are moved from below.
  std::string text = "Decrypt failed aad=" + envelope.id + "|" + envelope.userId + "|" +
                     std::to_string(envelope.schemaVersion) + "|" +
                     std::to_string(envelope.keyVersion) + ": " + describe(underlying);
  return SyncError(std::move(text), std::move(envelope), std::move(underlying));
}

SyncError::SyncError(std::string text, CatalogEnvelope envelope, std::exception_ptr underlying)
    : std::runtime_error(std::move(text)), envelope_(std::move(envelope)),
      underlying_(std::move(underlying)) {}

}  // namespace vantorel::sync_core
