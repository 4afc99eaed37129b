#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hub/hub_client.h"

namespace vantorel::lm {
class Tokenizer;
}

namespace vantorel::catalogkit {

class HubDownloadError : public std::runtime_error {
 public:
  enum class Code { invalidRepositoryID };

  static HubDownloadError invalidRepositoryID(const std::string& identifier);

  Code code() const { return code_; }
  const std::string& identifier() const { return identifier_; }

 private:
  HubDownloadError(Code code, std::string identifier, const std::string& text)
      : std::runtime_error(text), code_(code), identifier_(std::move(identifier)) {}
  Code code_;
  std::string identifier_;
};

// The model runtime's downloader over the model-hub client.
class HubClientDownloader {
 public:
  explicit HubClientDownloader(hub::HubClient client) : client_(std::move(client)) {}

  // Downloads the files of `revision` ("main" when none) matching `patterns`, at most 8 at a
  // time, and returns the snapshot folder. `useLatest` is accepted and ignored. Throws
  // HubDownloadError for a malformed identifier; the client's errors pass unchanged.
  std::filesystem::path download(const std::string& identifier,
                                 const std::optional<std::string>& revision,
                                 const std::vector<std::string>& patterns, bool useLatest,
                                 const std::function<void(double)>& progress,
                                 std::stop_token stop = {}) const;

  const hub::HubClient& client() const { return client_; }

 private:
  hub::HubClient client_;
};

// The model runtime's tokenizer loader: the tokenizer that a model folder's tokenizer files
// describe. The runtime has a single tokenizer type, so no bridge sits between a tokenizer
// library and it; the runtime's errors (its missing-chat-template error among them) pass
// unchanged.
class HuggingFaceTokenizerLoader {
 public:
  std::shared_ptr<const lm::Tokenizer> load(const std::filesystem::path& modelDirectory) const;
};

// Where models live on this machine and how they are fetched. The `...In` forms take the cache
// root explicitly (tests); the others use modelCacheDirectory().
class ModelHub {
 public:
  static constexpr const char* kDefaultEndpoint = "https://huggingface.co";

  // The hub cache the public hub client uses, so that models a user already has are found:
  // hubCacheFolder() of the process's environment, created on first use; computed once. When
  // that cannot be created: a private per-user folder (mode 0700) under the temporary folder,
  // never a shared predictable one.
  static const std::filesystem::path& modelCacheDirectory();
  // The rule behind it, for a given hub cache folder and temporary folder.
  static std::filesystem::path modelCacheDirectoryFrom(const std::optional<std::filesystem::path>& hubCache,
                                                       const std::filesystem::path& temporary);
  // The public client's choice of cache folder: $HF_HUB_CACHE, then $HUGGINGFACE_HUB_CACHE (its
  // older name), then $HF_HOME + "hub", then ($XDG_CACHE_HOME, else ~/.cache) +
  // "huggingface/hub". A leading "~" stands for the home folder ($HOME, else the password
  // file's); a relative path is taken from the working folder; an empty variable counts as
  // unset. Nothing when no home is known either.
  using EnvironmentLookup = std::function<const char*(const char* name)>;
  static std::optional<std::filesystem::path> hubCacheFolder(const EnvironmentLookup& environment);

  // The hub the public hub client talks to: $HF_ENDPOINT (its own setting, which points it at
  // a mirror), else kDefaultEndpoint; read at every call. An empty variable counts as unset.
  static std::string endpoint();
  static std::string endpointFrom(const EnvironmentLookup& environment);

  // A client over modelCacheDirectory() and endpoint().
  static HubClientDownloader makeHubClient();
  static HuggingFaceTokenizerLoader makeTokenizerLoader() { return {}; }
  static HubClientDownloader makeHubClientFor(const std::filesystem::path& cacheRoot,
                                              const std::string& endpoint);

  static std::optional<std::filesystem::path> snapshotDirectory(const std::string& identifier,
                                                                std::string_view revision);
  static std::optional<std::filesystem::path> snapshotDirectoryIn(const std::filesystem::path& cacheRoot,
                                                                  const std::string& identifier,
                                                                  std::string_view revision);

  // Whether the snapshot of "main" holds "config.json" and either every shard the index names
  // or "model.safetensors". Never throws.
  static bool isModelDownloaded(const std::string& identifier);
  static bool isModelDownloadedIn(const std::filesystem::path& cacheRoot, const std::string& identifier);

  // Downloads "*.safetensors", "*.json" and "chat_template.jinja" of "main"; returns the
  // snapshot folder.
  static std::filesystem::path download(const std::string& identifier,
                                        const std::function<void(double)>& progress,
                                        std::stop_token stop = {});
  static std::filesystem::path downloadWith(const HubClientDownloader& downloader,
                                            const std::string& identifier,
                                            const std::function<void(double)>& progress,
                                            std::stop_token stop = {});

  static std::optional<std::int64_t> contextLength(const std::string& identifier, std::string_view revision);
  static std::optional<std::int64_t> contextLengthInDirectory(const std::filesystem::path& directory);

  // The patterns a model download asks for.
  static const std::vector<std::string>& downloadPatterns();
};

}  // namespace vantorel::catalogkit
