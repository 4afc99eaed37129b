#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vantorel::crypto {

// An incremental SHA-256 or SHA-1 (OpenSSL). The hub names large files by the SHA-256 of their
// content and small ones by their git blob id (SHA-1 of "blob <size>\0" and the content).
class ContentHash {
 public:
  enum class Kind { sha256, sha1 };
  explicit ContentHash(Kind kind);
  ~ContentHash();
  ContentHash(const ContentHash&) = delete;
  ContentHash& operator=(const ContentHash&) = delete;

  void update(const void* data, std::size_t size);
  // Lower-case hex digest; the hash is then reset.
  std::string finishHex();

 private:
  struct Context;
  Kind kind_;
  std::unique_ptr<Context> context_;
};

// Lower-case hex SHA-256 of a file's content, read in 1 MiB blocks; none when it cannot be read.
std::optional<std::string> fileSHA256Hex(const std::filesystem::path& file);

}  // namespace vantorel::crypto
