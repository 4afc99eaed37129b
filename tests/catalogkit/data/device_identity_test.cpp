#include "catalogkit/data/device_identity.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "platform/foundation/uuid.h"
#include "platform/keychain/memory_keychain.h"

namespace vantorel::catalogkit {
namespace {

using keychain::MemoryKeychain;
using keychain::Status;

class DeviceIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override { DeviceIdentity::useKeychain(keychain_); }
  void TearDown() override { DeviceIdentity::useKeychain(std::make_shared<MemoryKeychain>()); }
  keychain::ItemKey key() const { return {DeviceIdentity::kService, DeviceIdentity::kAccount}; }
  std::shared_ptr<MemoryKeychain> keychain_ = std::make_shared<MemoryKeychain>();
};

TEST_F(DeviceIdentityTest, CreatedOnceCachedAndReadBackAfterRestart) {
  auto first = DeviceIdentity::current();
  ASSERT_TRUE(first);
  auto parsed = Uuid::fromString(*first);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*first, parsed->toLowerString());  // lower-case canonical text
  EXPECT_EQ(keychain_->read(key()).data->view(), *first);
  EXPECT_EQ(keychain_->addCount(), 1);

  int reads = keychain_->readCount();
  EXPECT_EQ(DeviceIdentity::current(), first);
  EXPECT_EQ(keychain_->readCount(), reads) << "a cached identifier must not touch the keychain";

  DeviceIdentity::useKeychain(keychain_);  // a restart: same keychain, empty cache
  EXPECT_EQ(DeviceIdentity::current(), first);
  EXPECT_EQ(keychain_->addCount(), 1);
  auto stored = DeviceIdentity::readStored();
  EXPECT_EQ(stored.kind, DeviceIdentity::Stored::Kind::found);
  EXPECT_EQ(stored.text, *first);
}

TEST_F(DeviceIdentityTest, RefusedWritesGiveNothingAndCacheNothing) {
  keychain_->failWritesWith(Status::failed);
  EXPECT_FALSE(DeviceIdentity::current());
  int reads = keychain_->readCount();
  EXPECT_FALSE(DeviceIdentity::current());
  EXPECT_GT(keychain_->readCount(), reads) << "a failure must not be cached";
  EXPECT_EQ(keychain_->itemCount(), 0u);

  keychain_->failWritesWith(std::nullopt);  // the keychain recovers
  EXPECT_TRUE(DeviceIdentity::current());
}

TEST_F(DeviceIdentityTest, UnreadableKeychainNeverCreatesAnIdentifier) {
  keychain_->failReadsWith(Status::locked);
  EXPECT_FALSE(DeviceIdentity::current());
  EXPECT_EQ(DeviceIdentity::readStored().kind, DeviceIdentity::Stored::Kind::failed);
  EXPECT_EQ(keychain_->addCount(), 0);
}

TEST_F(DeviceIdentityTest, NonUtf8ValueIsAFailureAndStaysInPlace) {
  ASSERT_EQ(keychain_->add(key(), keychain::SecretBytes("\xff\xfe-not-text"),
                           keychain::Accessibility::afterFirstUnlockThisDeviceOnly),
            Status::success);
  EXPECT_FALSE(DeviceIdentity::current());
  EXPECT_FALSE(DeviceIdentity::current());
  EXPECT_EQ(keychain_->read(key()).data->view(), "\xff\xfe-not-text");
  EXPECT_EQ(keychain_->addCount(), 1);
}

TEST_F(DeviceIdentityTest, ExistingIdentifierIsKeptAsStored) {
  const std::string existing = "0f6f3c1e-aaaa-4bbb-8ccc-0123456789ab";
  ASSERT_TRUE(DeviceIdentity::store(existing));
  EXPECT_EQ(DeviceIdentity::current(), existing);
  // store replaces what is there.
  ASSERT_TRUE(DeviceIdentity::store("replacement"));
  EXPECT_EQ(DeviceIdentity::readStored().text, "replacement");
  EXPECT_EQ(keychain_->itemCount(), 1u);
}

TEST_F(DeviceIdentityTest, ConcurrentFirstCallsShareOneIdentifier) {
  std::vector<std::thread> threads;
  std::vector<std::optional<std::string>> results(10);
  for (std::size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] { results[i] = DeviceIdentity::current(); });
  for (auto& t : threads) t.join();
  std::set<std::string> distinct;
  for (const auto& r : results) {
    ASSERT_TRUE(r);
    distinct.insert(*r);
  }
  EXPECT_EQ(distinct.size(), 1u);
  EXPECT_EQ(keychain_->addCount(), 1);
}

}  // namespace
}  // namespace vantorel::catalogkit
