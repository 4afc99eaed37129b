/*
 * Uploads files through the engine into an in-memory store and checks both the reference returned
 * and the object kept. In plain mode the bytes are stored as they are under user, clip and name;
 * in sealed mode the name is a keyed hash and the content is encrypted and bound to its storage
 * path. Download takes the reference, puts the user's folder in front of its path, and opens or
 * checks what it finds according to mode and name. The tests change the stored objects directly to
 * see which alterations are noticed.
 */
#include "sync_core/sync/file_sync_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/crypto/crypto_error.h"
#include "platform/crypto/sha256.h"
#include "tests/platform/crypto/hex.h"
#include "tests/sync_core/crypto/crypto_oracle.h"

namespace vantorel::sync_core {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The store as a map; can be switched to fail every call, as an unavailable store would.
class MemoryFileBackend final : public FileBackend {
 public:
  // Ends up in the backend field of each reference the engine returns.
  std::string id() const override { return "icloud"; }
  void write(const std::string& path, const Bytes& data) override {
    std::lock_guard guard(lock_);
    if (failing) throw std::runtime_error("store down");
    objects[path] = data;
  }
  // An absent object is nullopt while a store that is down throws, so the engine can tell the two
  // apart. The bytes are copied out while the lock is held.
  std::optional<Bytes> read(const std::string& path) override {
    std::lock_guard guard(lock_);
    if (failing) throw std::runtime_error("store down");
    const auto it = objects.find(path);
    if (it == objects.end()) return std::nullopt;
    return it->second;
  }
  void remove(const std::string& path) override {
    std::lock_guard guard(lock_);
    objects.erase(path);
  }
  // Throws on purpose when failing, so that a test can see the engine turn it into false.
  bool exists(const std::string& path) override {
    std::lock_guard guard(lock_);
    if (failing) throw std::runtime_error("a backend that breaks its promise");
    return objects.contains(path);
  }

  // Guards the map inside the methods above. Tests that use objects directly take no lock, so they
  // may do so just while no other thread is running.
  std::mutex lock_;
  // Keyed by the full storage path, user folder included, whereas a reference's path lacks that
  // folder.
  std::map<std::string, Bytes> objects;
  bool failing = false;
};

Bytes bytes(std::string_view text) { return {text.begin(), text.end()}; }

class FileSyncEngineTest : public ::testing::Test {
 protected:
  // Engines from here share one store and one key, so what differs between two of them is mode and
  // user alone.
  FileSyncEngine engine(FileSyncEngine::Mode mode, std::string user = "abc") {
    return FileSyncEngine(CryptoBox(key_), std::move(user), backend_, mode);
  }
  // New and random for each test, so names and sealed bytes cannot be compared with fixed values.
  crypto::SymmetricKey key_ = crypto::SymmetricKey::random(256);
  std::shared_ptr<MemoryFileBackend> backend_ = std::make_shared<MemoryFileBackend>();
  const std::string clip_ = "0f4e5a1c-2b3d-4e5f-8a9b-0c1d2e3f4a5b";
};

TEST_F(FileSyncEngineTest, PlainStoresTheBytesUnderUserClipAndNameAndRefersToClipAndName) {
  auto plain = engine(FileSyncEngine::Mode::plain);
  const Bytes frame = bytes("jpeg bytes");
  const auto ref = plain.upload(frame, clip_, "0.jpg");
  // The user is left out of the reference; the store's key below has "abc/" in front.
  EXPECT_EQ(ref.path, clip_ + "/0.jpg");
  EXPECT_EQ(ref.sha256, crypto::sha256(frame).hexString());
  EXPECT_EQ(ref.size, 10);
  EXPECT_EQ(ref.backend, "icloud");
  EXPECT_FALSE(ref.profile || ref.fingerprint || ref.generatorDeviceId);
  ASSERT_TRUE(backend_->objects.contains("abc/" + clip_ + "/0.jpg"));
  EXPECT_EQ(backend_->objects["abc/" + clip_ + "/0.jpg"], frame);
  EXPECT_EQ(plain.download(ref), frame);

  // Whatever the store holds comes back, even when it no longer matches the reference.
  backend_->objects["abc/" + clip_ + "/0.jpg"] = bytes("changed");
  // Plain mode does not compare the content with the digest on download.
  EXPECT_EQ(plain.download(ref), bytes("changed"));
}

TEST_F(FileSyncEngineTest, EmptyFilesHaveTheDigestOfNothingAndSealTo28Bytes) {
  const std::string emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  auto plain = engine(FileSyncEngine::Mode::plain);
  const auto ref = plain.upload({}, clip_, "thumbnail.jpg");
  EXPECT_EQ(ref.sha256, emptyDigest);
  EXPECT_EQ(ref.size, 0);
  EXPECT_TRUE(backend_->objects.at("abc/" + ref.path).empty());

  auto sealed = engine(FileSyncEngine::Mode::sealed);
  const auto sref = sealed.upload({}, clip_, "thumbnail.jpg");
  // Digest and size describe the file's content, not the sealed object, so they are the same in
  // both modes.
  EXPECT_EQ(sref.sha256, emptyDigest);
  // 12 bytes of nonce and 16 of tag around an empty ciphertext.
  EXPECT_EQ(backend_->objects.at("abc/" + sref.path).size(), 28u);
  // An empty file comes back as empty bytes, which is not the nullopt of an absent one.
  EXPECT_EQ(sealed.download(sref), Bytes{});
}

TEST_F(FileSyncEngineTest, SealedNamesAreStableKeyedHexWithoutSlashes) {
  auto sealed = engine(FileSyncEngine::Mode::sealed);
  const std::string name = sealed.objectName(clip_, "0.jpg");
  // 32 bytes of HMAC-SHA-256 written as hex.
  ASSERT_EQ(name.size(), 64u);
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos);
  // A second engine with the same key and user finds the same name, so another device can address
  // the object without being told. Changing name, user or key, as below, gives another one.
  EXPECT_EQ(name, engine(FileSyncEngine::Mode::sealed).objectName(clip_, "0.jpg"));
  EXPECT_NE(name, sealed.objectName(clip_, "1.jpg"));
  EXPECT_NE(name, engine(FileSyncEngine::Mode::sealed, "other").objectName(clip_, "0.jpg"));
  EXPECT_NE(name, FileSyncEngine(CryptoBox(crypto::SymmetricKey::random(256)), "abc", backend_,
                                 FileSyncEngine::Mode::sealed)
                      .objectName(clip_, "0.jpg"));

  // A second upload of the same owner and name replaces the first object.
  sealed.upload(bytes("first"), clip_, "0.jpg");
  const auto ref = sealed.upload(bytes("second"), clip_, "0.jpg");
  // The stable name makes the second upload land on the first object instead of beside it.
  EXPECT_EQ(backend_->objects.size(), 1u);
  EXPECT_EQ(ref.path, name);
  EXPECT_EQ(ref.sha256, crypto::sha256(bytes("second")).hexString());
  EXPECT_NE(backend_->objects.at("abc/" + name), bytes("second"));  // sealed, not plain
  EXPECT_EQ(sealed.download(ref), bytes("second"));
}

TEST_F(FileSyncEngineTest, SealedDownloadOfShortOrMovedObjects) {
  auto sealed = engine(FileSyncEngine::Mode::sealed);
  FileSyncEngine::FileRef ref;
  ref.path = "obj";
  ref.backend = "icloud";
  EXPECT_EQ(sealed.download(ref), std::nullopt);  // nothing stored

  // Parentheses matter: twelve bytes of value 7, where braces would give the two bytes 12 and 7.
  backend_->objects["abc/obj"] = Bytes(12, 7);
  EXPECT_EQ(sealed.download(ref), std::nullopt);  // no room for more than a nonce: nothing, not a failure
  // From 13 to 27 bytes there is something after the nonce but not enough for nonce and tag
  // together, which takes 28. That counts as malformed and throws, while 12 or fewer gave nothing.
  for (std::size_t size : {13u, 20u, 27u}) {
    backend_->objects["abc/obj"] = Bytes(size, 7);
    try {
      sealed.download(ref);
      // Reached when the download did not throw; without it a silent success would pass.
      ADD_FAILURE() << size << " bytes opened";
    } catch (const CryptoBoxError& e) {
      EXPECT_EQ(e.code(), CryptoBoxError::Code::malformedCiphertext) << size;
    }
  }

  // The storage path is bound in: a copy at another path or in another user's folder fails.
  const auto good = sealed.upload(bytes("frame"), clip_, "0.jpg");
  backend_->objects["abc/elsewhere"] = backend_->objects.at("abc/" + good.path);
  backend_->objects["eve/" + good.path] = backend_->objects.at("abc/" + good.path);
  FileSyncEngine::FileRef moved = good;
  // The bytes are genuine and the key is right, but they were sealed for another path, so the tag
  // does not match.
  moved.path = "elsewhere";
  EXPECT_THROW(sealed.download(moved), crypto::CryptoError);
  EXPECT_THROW(engine(FileSyncEngine::Mode::sealed, "eve").download(good), crypto::CryptoError);
  // A wrong key fails the same way.
  EXPECT_THROW(FileSyncEngine(CryptoBox(crypto::SymmetricKey::random(256)), "abc", backend_,
                              FileSyncEngine::Mode::sealed)
                   .download(good),
               crypto::CryptoError);
}

// A plain object stored before files were sealed (by a device of the account that has not
// updated) still reads through a sealed engine, but only with the bytes its record names.
TEST_F(FileSyncEngineTest, ASealedEngineReadsPlainObjectsStoredBeforeByTheirDigest) {
  const auto old = engine(FileSyncEngine::Mode::plain).upload(bytes("old frame"), clip_, "0.jpg");
  // The name tells the kinds apart: a plain one holds a slash between clip and file, a sealed one
  // is 64 hex digits.
  ASSERT_TRUE(FileSyncEngine::isPlainObjectName(old.path));
  auto sealed = engine(FileSyncEngine::Mode::sealed);
  EXPECT_FALSE(FileSyncEngine::isPlainObjectName(sealed.objectName(clip_, "0.jpg")));
  EXPECT_EQ(sealed.download(old), bytes("old frame"));
  FileSyncEngine::FileRef shouted = old;
  // The digest is compared without regard to case.
  std::transform(shouted.sha256.begin(), shouted.sha256.end(), shouted.sha256.begin(), ::toupper);
  EXPECT_EQ(sealed.download(shouted), bytes("old frame"));

  // Named without its digest, or changed in the folder: nothing, never the unchecked bytes.
  FileSyncEngine::FileRef undigested = old;
  undigested.sha256.clear();
  // Plain objects have no tag, so the digest is the one check a sealed engine has on them; without
  // it the bytes are withheld.
  EXPECT_EQ(sealed.download(undigested), std::nullopt);
  backend_->objects.at("abc/" + old.path) = bytes("swapped frame");
  EXPECT_EQ(sealed.download(old), std::nullopt);
  EXPECT_EQ(engine(FileSyncEngine::Mode::plain).download(old), bytes("swapped frame")) << "plain mode as before";
}

TEST_F(FileSyncEngineTest, ExistsAndRemoveUseOnlyThePathAndExistsNeverThrows) {
  auto plain = engine(FileSyncEngine::Mode::plain);
  auto ref = plain.upload(bytes("x"), clip_, "1.jpg");
  // Neither digest nor backend fits the object any more, yet both calls still find it by its path.
  ref.sha256 = "bogus";
  ref.backend = "tigris";
  EXPECT_TRUE(plain.exists(ref));
  plain.remove(ref);
  EXPECT_FALSE(plain.exists(ref));

  backend_->failing = true;
  // False may therefore also mean that the store could not be asked. Upload and download let the
  // error through instead.
  EXPECT_FALSE(plain.exists(ref));
  EXPECT_THROW(plain.upload(bytes("x"), clip_, "1.jpg"), std::runtime_error);
  EXPECT_THROW(plain.download(ref), std::runtime_error);
}

TEST_F(FileSyncEngineTest, ParallelEnginesOnOneStore) {
  // Declared before the threads that refer to it, so it is destroyed after they have been joined.
  auto shared = engine(FileSyncEngine::Mode::sealed);
  std::vector<std::jthread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([this, t, &shared] {
      // Half the threads share one engine, the others make their own.
      auto own = engine(FileSyncEngine::Mode::sealed);
      FileSyncEngine& sealed = t % 2 == 0 ? shared : own;
      for (int i = 0; i < 20; ++i) {
        // Thread and round make each name unique, so no thread overwrites another's object: 6
        // times 20 gives the 120 below.
        const std::string name = std::to_string(t) + "-" + std::to_string(i) + ".jpg";
        const auto ref = sealed.upload(bytes(name), clip_, name);
        EXPECT_EQ(sealed.download(ref), bytes(name));
      }
    });
  }
  // Destroying the jthreads joins them, which must happen before the map is read without the lock.
  threads.clear();
  EXPECT_EQ(backend_->objects.size(), 120u);
}

// Names and sealed objects against python-cryptography: the same HMAC name, and each side opens
// the other's object only under the same storage path.
TEST_F(FileSyncEngineTest, SealedObjectsMatchAnIndependentImplementation) {
  using test_oracle::oracle;
  const std::string key = crypto::hexString(key_.bytes());
  auto sealed = engine(FileSyncEngine::Mode::sealed);
  // The hash is taken over the full plain path, user folder included, under the engine's own key.
  EXPECT_EQ(sealed.objectName(clip_, "thumbnail.jpg"),
            oracle({"hmac", key, "abc/" + clip_ + "/thumbnail.jpg"})["mac"].get<std::string>());

  const auto ref = sealed.upload(bytes("frame zero"), clip_, "0.jpg");
  const std::string path = "abc/" + ref.path;
  const std::string stored = crypto::hexString(backend_->objects.at(path));
  // The associated data is the storage path with the hashed name, not the clip's readable one.
  EXPECT_EQ(oracle({"gcm-open", key, stored, path})["plain"], crypto::hexString(bytes("frame zero")));

  const std::string theirs = oracle({"gcm-seal", key, "cafebabefacedbaddecaf888", crypto::hexString(bytes("their frame")),
                                     path})["blob"];
  // Replaces our object with theirs at the same path, so the old reference now leads to it.
  backend_->objects[path] = crypto::testing::fromHex(theirs);
  EXPECT_EQ(sealed.download(ref), bytes("their frame"));
  const std::string elsewhere = oracle({"gcm-seal", key, "cafebabefacedbaddecaf888",
                                        crypto::hexString(bytes("their frame")), "abc/other"})["blob"];
  backend_->objects[path] = crypto::testing::fromHex(elsewhere);
  // Key and format are right, but the object was sealed for "abc/other" and is stored elsewhere.
  EXPECT_THROW(sealed.download(ref), crypto::CryptoError);
}

}  // namespace
}  // namespace vantorel::sync_core
