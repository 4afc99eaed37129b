#include "platform/crypto/content_hash.h"

#include <openssl/evp.h>

#include <fstream>
#include <stdexcept>
#include <vector>

namespace vantorel::crypto {

struct ContentHash::Context {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(ctx); }
};

namespace {
const EVP_MD* digestOf(ContentHash::Kind kind) {
  return kind == ContentHash::Kind::sha256 ? EVP_sha256() : EVP_sha1();
}
}  // namespace

ContentHash::ContentHash(Kind kind) : kind_(kind), context_(std::make_unique<Context>()) {
  if (!context_->ctx || EVP_DigestInit_ex(context_->ctx, digestOf(kind_), nullptr) != 1) {
    throw std::runtime_error("Could not start a content hash.");
  }
}

ContentHash::~ContentHash() = default;

void ContentHash::update(const void* data, std::size_t size) {
  EVP_DigestUpdate(context_->ctx, data, size);
}

std::string ContentHash::finishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->ctx, digest, &length);
  EVP_DigestInit_ex(context_->ctx, digestOf(kind_), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

std::optional<std::string> fileSHA256Hex(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  ContentHash hash(ContentHash::Kind::sha256);
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.gcount() > 0) hash.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return std::nullopt;
  return hash.finishHex();
}

}  // namespace vantorel::crypto
