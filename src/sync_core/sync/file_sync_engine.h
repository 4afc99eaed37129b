#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sync_core/catalog_record.h"
#include "sync_core/crypto/crypto_box.h"

namespace vantorel::sync_core {

// The store of a file sync engine. Paths are relative, "/" between components, of the form
// user id "/" object name. Calls block and may come from any thread; failures are the
// implementer's exceptions, which the engine passes on unchanged.
class FileBackend {
 public:
  virtual ~FileBackend() = default;

  // Copied into `backend` of every reference the engine makes.
  virtual std::string id() const = 0;
  // Stores the bytes at the path, replacing an object already there.
  virtual void write(const std::string& path, const std::vector<std::uint8_t>& data) = 0;
  // The object's bytes; none when it is absent or cannot be obtained.
  virtual std::optional<std::vector<std::uint8_t>> read(const std::string& path) = 0;
  virtual void remove(const std::string& path) = 0;
  // Whether the store holds the object. Never throws.
  virtual bool exists(const std::string& path) = 0;
};

// Whole files of a catalogued clip (preview frames, thumbnail) in a per-user file store, plain
// or sealed under the catalog key; a sealed engine still reads the plain objects stored before.
// Sealed objects are nonce (12) ‖ ciphertext ‖ tag (16) with the full storage path as
// associated data, so an object moved to another path or another user's folder no longer opens.
// Immutable, so safe from any thread; calls interleave only in the store, as they would at the
// store's own waits.
class FileSyncEngine {
 public:
  using FileRef = CatalogRecord::FileRef;
  enum class Mode { plain, sealed };

  // `userId` is used as given (callers lower-case it); nothing is validated.
  FileSyncEngine(CryptoBox box, std::string userId, std::shared_ptr<FileBackend> backend, Mode mode);

  const std::string& userId() const { return userId_; }
  bool encrypt() const { return mode_ == Mode::sealed; }
  const std::shared_ptr<FileBackend>& backend() const { return backend_; }

  // Plain: owner "/" name. Sealed: lower-case hex HMAC-SHA-256 under the catalog key over
  // user id "/" owner "/" name (64 digits, no "/"); the same inputs always give the same name.
  std::string objectName(const std::string& owner, const std::string& name) const;
  // Whether a name is of the plain form: only those hold a "/".
  static bool isPlainObjectName(const std::string& objectName);

  // Stores the file and returns its reference: path = the object name, SHA-256 and size of the
  // plaintext, backend = the backend's id. Sealing and write failures pass on.
  FileRef upload(const std::vector<std::uint8_t>& data, const std::string& owner, const std::string& name);
  // The file of a reference. None when the store has nothing, or a sealed object is 12 bytes or
  // fewer; read failures and CryptoBox::open failures (CryptoBoxError malformedCiphertext for
  // 13-27 bytes, the cipher's authentication failure) pass on. Plain mode uses only `path`. A
  // sealed engine reads a plain object name (owner "/" name: stored before files were sealed)
  // as stored, and only when its bytes have the reference's SHA-256; else none.
  std::optional<std::vector<std::uint8_t>> download(const FileRef& ref);
  // Passes the backend's failure on.
  void remove(const FileRef& ref);
  // Never throws: a failing backend answers no.
  bool exists(const FileRef& ref);

 private:
  std::string storagePath(const std::string& objectName) const { return userId_ + "/" + objectName; }

  const CryptoBox box_;
  const std::string userId_;
  const std::shared_ptr<FileBackend> backend_;
  const Mode mode_;
};

}  // namespace vantorel::sync_core
