#pragma once

// Model folders served by a loopback hub into a fresh cache, and a shared loader of its own
// over that cache, so that services load through the same download and load paths as at home.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "catalogkit/models/model_hub.h"
#include "catalogkit/models/shared_vlm_loader.h"
#include "fake_hub.h"
#include "hub_test_support.h"

namespace vantorel::catalogkit::testing {

class ServedModels {
 public:
  ServedModels() : loader_(SharedVLMLoader::hubServices(downloader())) {}

  // Serves every file of `folder` (and of its sub-folders, by relative name) as the repository `id` (revision "main").
  void serve(const std::string& id, const std::filesystem::path& folder) {
    std::vector<hub::testing::FakeHub::File> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      const std::string name = entry.path().lexically_relative(folder).generic_string();
      files.push_back({name, std::make_shared<const std::string>(hub::testing::readFile(entry.path())),
                       false});  // the loopback hub keys large files by name alone
    }
    hub_.addRepo(id, "0123456789abcdef0123456789abcdef01234567", std::move(files));
  }

  HubClientDownloader downloader() const { return ModelHub::makeHubClientFor(cache_.path(), hub_.endpoint()); }
  SharedVLMLoader& loader() { return loader_; }
  const std::filesystem::path& cacheRoot() const { return cache_.path(); }
  hub::testing::FakeHub& hub() { return hub_; }

 private:
  hub::testing::FakeHub hub_;
  hub::testing::TempFolder cache_;
  SharedVLMLoader loader_;  // last: its flights use the hub and the cache
};

}  // namespace vantorel::catalogkit::testing
