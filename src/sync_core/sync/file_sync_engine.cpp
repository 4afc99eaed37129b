/*
 * Stores files in a FileBackend and reads them back, plain or sealed. Upload derives an object
 * name, writes under the user's folder and returns that name in a reference; the other operations
 * rebuild the path from the reference alone. In sealed mode the path is also bound into the seal,
 * so upload and download must build it the same way. Download decides by the form of the name
 * whether to open a seal or compare a digest.
 */
#include "sync_core/sync/file_sync_engine.h"

#include <algorithm>
#include <cctype>
#include <span>

#include "platform/crypto/sha256.h"

namespace vantorel::sync_core {

namespace {

// Upload stores no length before the nonce, so download splits the object at this fixed offset; it
// must match the nonce size the box produces.
constexpr std::size_t kNonceBytes = 12;

std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

FileSyncEngine::FileSyncEngine(CryptoBox box, std::string userId, std::shared_ptr<FileBackend> backend, Mode mode)
    : box_(std::move(box)), userId_(std::move(userId)), backend_(std::move(backend)), mode_(mode) {}

std::string FileSyncEngine::objectName(const std::string& owner, const std::string& name) const {
  if (mode_ == Mode::plain) return owner + "/" + name;
  // With the user id in the input, two users get different names for the same owner and name even
  // under one key.
  const std::string input = userId_ + "/" + owner + "/" + name;
  return crypto::hmacSha256(box_.key(), bytesOf(input)).hexString();
}

FileSyncEngine::FileRef FileSyncEngine::upload(const std::vector<std::uint8_t>& data, const std::string& owner,
                                               const std::string& name) {
  const std::string object = objectName(owner, name);
  const std::string path = storagePath(object);
  if (mode_ == Mode::plain) {
    backend_->write(path, data);
  } else {
    const auto sealed = box_.seal(data, bytesOf(path));
    std::vector<std::uint8_t> stored;
    stored.reserve(sealed.nonce.size() + sealed.ciphertext.size());
    stored.insert(stored.end(), sealed.nonce.begin(), sealed.nonce.end());
    stored.insert(stored.end(), sealed.ciphertext.begin(), sealed.ciphertext.end());
    backend_->write(path, stored);
  }
  // Reached only once the write has returned, so a failed write yields no reference.
  FileRef ref;
  ref.path = object;
  ref.sha256 = crypto::sha256(data).hexString();
  ref.size = static_cast<std::int64_t>(data.size());
  ref.backend = backend_->id();
  return ref;
}

bool FileSyncEngine::isPlainObjectName(const std::string& objectName) {
  return objectName.find('/') != std::string::npos;
}

std::optional<std::vector<std::uint8_t>> FileSyncEngine::download(const FileRef& ref) {
  const std::string path = storagePath(ref.path);
  auto stored = backend_->read(path);
  if (!stored || mode_ == Mode::plain) return stored;
  if (isPlainObjectName(ref.path)) {
    // Stored plain before files were sealed. Without a tag of its own, the object is trusted only
    // as far as the digest in the (sealed) record that names it.
    std::string expected = ref.sha256;
    std::transform(expected.begin(), expected.end(), expected.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (crypto::sha256(*stored).hexString() != expected) return std::nullopt;
    return stored;
  }
  // A 100-byte file is stored as 12 + 100 + 16 = 128 bytes: the first 12 are the nonce, the other
  // 116 go to open.
  if (stored->size() <= kNonceBytes) return std::nullopt;
  const std::span<const std::uint8_t> all(*stored);
  return box_.open(all.first(kNonceBytes), all.subspan(kNonceBytes), bytesOf(path));
}

void FileSyncEngine::remove(const FileRef& ref) {
  backend_->remove(storagePath(ref.path));
}

bool FileSyncEngine::exists(const FileRef& ref) {
  try {
    return backend_->exists(storagePath(ref.path));
  } catch (...) {
    // The port promises no failure; an implementation that breaks it still answers no.
    return false;
  }
}

}  // namespace vantorel::sync_core
