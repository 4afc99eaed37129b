#include "catalogkit/models/model_hub.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "platform/hub/file_patterns.h"
#include "platform/lm/tokenizer/tokenizer.h"
#include "platform/hub/repo_id.h"

namespace vantorel::catalogkit {
namespace fs = std::filesystem;

HubDownloadError HubDownloadError::invalidRepositoryID(const std::string& identifier) {
  return HubDownloadError(Code::invalidRepositoryID, identifier,
                          "Invalid Hugging Face repository ID: '" + identifier +
                              "'. Expected format 'namespace/name'.");
}

namespace {

// A folder only this user can use: owned by us, not a link, no access for group or others.
bool isPrivateFolder(const fs::path& folder) {
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 077) == 0;
}

fs::path privateTemporaryFolder(const fs::path& temporary) {
  const fs::path named = temporary / ("vantorel-" + std::to_string(::getuid()));
  ::mkdir(named.c_str(), 0700);
  if (isPrivateFolder(named)) return named;
  // Someone else holds the expected name: take a fresh, unpredictable one.
  std::string pattern = (temporary / "vantorel-XXXXXX").string();
  if (::mkdtemp(pattern.data())) return fs::path(pattern);
  return named;
}

std::optional<std::string> readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

bool existsNoThrow(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

std::optional<std::int64_t> integerValue(const nlohmann::json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      const auto u = value.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (!std::isfinite(d) || std::fabs(d) >= 9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(d));
  }
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    // Accumulate negatively so that the most negative value fits.
    std::int64_t result = 0;
    for (; i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      const int digit = text[i] - '0';
      if (result < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
      result = result * 10 - digit;
    }
    if (!negative) {
      if (result == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
      result = -result;
    }
    return result;
  }
  return std::nullopt;
}

std::optional<std::int64_t> firstInteger(const fs::path& file, std::initializer_list<const char*> keys) {
  const auto text = readText(file);
  if (!text) return std::nullopt;
  const nlohmann::json json = nlohmann::json::parse(*text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  for (const char* key : keys) {
    auto it = json.find(key);
    if (it == json.end()) continue;
    if (const auto v = integerValue(*it)) return v;
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> ModelHub::hubCacheFolder(const EnvironmentLookup& environment) {
  const auto variable = [&](const char* name) -> std::optional<std::string> {
    const char* value = environment(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
  };
  // The home folder as the client finds it: $HOME, else the user's entry in the password file.
  const auto home = [&]() -> std::optional<std::string> {
    if (auto value = variable("HOME")) return value;
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
      return std::string(found->pw_dir);
    return std::nullopt;
  };
  // As the client expands its settings: "~" and "~/..." stand for the home folder, and a
  // relative path is relative to the working folder.
  const auto expanded = [&](const std::string& text) -> std::optional<fs::path> {
    fs::path path = text;
    if (text == "~" || text.rfind("~/", 0) == 0) {
      const auto folder = home();
      if (!folder) return std::nullopt;
      path = fs::path(*folder) / text.substr(std::min<std::size_t>(2, text.size()));
    }
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec) return std::nullopt;
    return absolute.lexically_normal();
  };
  const auto under = [](std::optional<fs::path> folder, const fs::path& relative) -> std::optional<fs::path> {
    if (folder) return *folder / relative;
    return std::nullopt;
  };
  for (const char* name : {"HF_HUB_CACHE", "HUGGINGFACE_HUB_CACHE"}) {
    if (const auto value = variable(name)) return expanded(*value);
  }
  if (const auto value = variable("HF_HOME")) return under(expanded(*value), "hub");
  const std::optional<std::string> caches = variable("XDG_CACHE_HOME");
  return under(expanded(caches ? *caches : "~/.cache"), fs::path("huggingface") / "hub");
}

fs::path ModelHub::modelCacheDirectoryFrom(const std::optional<fs::path>& hubCache,
                                           const fs::path& temporary) {
  if (hubCache) {
    std::error_code ec;
    fs::create_directories(*hubCache, ec);
    if (fs::is_directory(*hubCache, ec)) return *hubCache;
  }
  const fs::path fallback = privateTemporaryFolder(temporary) / "huggingface" / "hub";
  std::error_code ec;
  fs::create_directories(fallback, ec);
  return fallback;
}

const fs::path& ModelHub::modelCacheDirectory() {
  static const fs::path directory = [] {
    std::error_code ec;
    fs::path temporary = fs::temp_directory_path(ec);
    if (ec) temporary = "/tmp";
    return modelCacheDirectoryFrom(hubCacheFolder([](const char* name) { return std::getenv(name); }), temporary);
  }();
  return directory;
}

const std::vector<std::string>& ModelHub::downloadPatterns() {
  // chat_template.jinja: some repositories keep the chat template beside tokenizer_config.json
  // in that file, which the two weight and configuration patterns would leave out.
  static const std::vector<std::string> patterns = {"*.safetensors", "*.json", "chat_template.jinja"};
  return patterns;
}

std::shared_ptr<const lm::Tokenizer> HuggingFaceTokenizerLoader::load(const fs::path& modelDirectory) const {
  return lm::Tokenizer::load(modelDirectory);
}

HubClientDownloader ModelHub::makeHubClientFor(const fs::path& cacheRoot, const std::string& endpoint) {
  hub::HubClient::Options options;
  options.endpoint = endpoint;
  options.cacheRoot = cacheRoot;
  options.maxParallelFiles = 8;
  return HubClientDownloader(hub::HubClient(options));
}

std::string ModelHub::endpointFrom(const EnvironmentLookup& environment) {
  const char* value = environment("HF_ENDPOINT");
  return value && *value ? std::string(value) : std::string(kDefaultEndpoint);
}

std::string ModelHub::endpoint() {
  return endpointFrom([](const char* name) { return std::getenv(name); });
}

HubClientDownloader ModelHub::makeHubClient() { return makeHubClientFor(modelCacheDirectory(), endpoint()); }

fs::path HubClientDownloader::download(const std::string& identifier,
                                       const std::optional<std::string>& revision,
                                       const std::vector<std::string>& patterns, bool /*useLatest*/,
                                       const std::function<void(double)>& progress,
                                       std::stop_token stop) const {
  const auto repo = hub::RepoId::parse(identifier);
  if (!repo) throw HubDownloadError::invalidRepositoryID(identifier);
  return client_.downloadSnapshot(*repo, revision.value_or("main"), patterns, progress, std::move(stop));
}

std::optional<fs::path> ModelHub::snapshotDirectoryIn(const fs::path& cacheRoot, const std::string& identifier,
                                                      std::string_view revision) {
  const auto repo = hub::RepoId::parse(identifier);
  if (!repo) return std::nullopt;
  try {
    return hub::HubCache(cacheRoot).snapshotDirectory(*repo, revision);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<fs::path> ModelHub::snapshotDirectory(const std::string& identifier, std::string_view revision) {
  return snapshotDirectoryIn(modelCacheDirectory(), identifier, revision);
}

bool ModelHub::isModelDownloadedIn(const fs::path& cacheRoot, const std::string& identifier) {
  try {
    const auto directory = snapshotDirectoryIn(cacheRoot, identifier, "main");
    if (!directory) return false;
    std::set<std::string> listing;
    std::error_code ec;
    for (fs::directory_iterator it(*directory, ec), end; !ec && it != end; it.increment(ec)) {
      listing.insert(it->path().filename().string());
    }
    if (ec) return false;
    // Existence is checked through the snapshot's links, inside the repository's folder only.
    const fs::path repoFolder = directory->parent_path().parent_path();
    const auto present = [&](const std::string& name) {
      const auto relative = hub::safeRelativePath(name);
      if (!relative) return false;
      const fs::path path = *directory / *relative;
      return existsNoThrow(path) && hub::isInside(repoFolder, path);
    };
    if (!listing.count("config.json") || !present("config.json")) return false;
    if (listing.count("model.safetensors.index.json")) {
      if (!present("model.safetensors.index.json")) return false;
      const auto text = readText(*directory / "model.safetensors.index.json");
      if (!text) return false;
      const nlohmann::json index = nlohmann::json::parse(*text, nullptr, false);
      if (!index.is_object()) return false;
      const auto map = index.find("weight_map");
      if (map == index.end() || !map->is_object()) return false;
      std::set<std::string> shards;
      for (const auto& [tensor, file] : map->items()) {
        if (!file.is_string()) return false;
        shards.insert(file.get<std::string>());
      }
      if (shards.empty()) return false;
      for (const auto& shard : shards) {
        if (!present(shard)) return false;  // also refuses "..", absolute and linked-out names
      }
      return true;
    }
    return present("model.safetensors");
  } catch (...) {
    return false;
  }
}

bool ModelHub::isModelDownloaded(const std::string& identifier) {
  return isModelDownloadedIn(modelCacheDirectory(), identifier);
}

fs::path ModelHub::downloadWith(const HubClientDownloader& downloader, const std::string& identifier,
                                const std::function<void(double)>& progress, std::stop_token stop) {
  return downloader.download(identifier, std::nullopt, downloadPatterns(), false,
                             [&progress](double fraction) {
                               if (progress) progress(fraction);
                             },
                             std::move(stop));
}

fs::path ModelHub::download(const std::string& identifier, const std::function<void(double)>& progress,
                            std::stop_token stop) {
  return downloadWith(makeHubClient(), identifier, progress, std::move(stop));
}

std::optional<std::int64_t> ModelHub::contextLengthInDirectory(const fs::path& directory) {
  try {
    const auto fromConfig =
        firstInteger(directory / "config.json", {"max_position_embeddings", "max_seq_len", "max_sequence_length",
                                                 "model_max_length", "n_positions", "seq_length"});
    if (fromConfig && *fromConfig >= 1) return fromConfig;
    const auto fromTokenizer =
        firstInteger(directory / "tokenizer_config.json", {"model_max_length", "max_position_embeddings"});
    if (fromTokenizer && *fromTokenizer >= 1) return fromTokenizer;
  } catch (...) {
  }
  return std::nullopt;
}

std::optional<std::int64_t> ModelHub::contextLength(const std::string& identifier, std::string_view revision) {
  const auto directory = snapshotDirectory(identifier, revision);
  if (!directory) return std::nullopt;
  return contextLengthInDirectory(*directory);
}

}  // namespace vantorel::catalogkit
