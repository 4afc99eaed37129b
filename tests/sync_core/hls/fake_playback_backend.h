#pragma once

// A playback port in memory for the loader's and the fetcher's tests: published files by path,
// sessions minted on demand, every call recorded, and hooks where a test stalls or fails one.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/concurrency/cancellation_error.h"
#include "platform/crypto/random.h"
#include "platform/crypto/sha256.h"
#include "sync_core/hls/aes128_cbc.h"
#include "sync_core/hls/hls_cloud_client.h"
#include "sync_core/hls/hls_manifest.h"

namespace vantorel::sync_core::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes randomBytes(std::size_t n) {
  Bytes out(n);
  crypto::randomBytesOrThrow(out);
  return out;
}

inline std::string asText(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

class FakePlaybackBackend final : public HLSPlaybackBackend {
 public:
  // Runs before a fetch answers (may block or throw); the path asked for.
  std::function<void(const std::string& path, std::stop_token stop)> onFetch;
  // Runs before a session is answered (may block or throw).
  std::function<void()> onSession;
  std::chrono::seconds sessionLifetime{3600};
  std::string sessionPrefix = "server/prefix/";
  std::string segmentEndpoint = "https://relay.example/api/v2/proxy/segment";

  HLSPlaybackSession playbackSession(const std::string& clipId, std::optional<double> durationSeconds,
                                     std::stop_token) override {
    if (onSession) onSession();
    std::lock_guard lock(mutex_);
    sessionCalls_.push_back({clipId, durationSeconds});
    const int n = static_cast<int>(sessionCalls_.size());
    return {"tok-" + std::to_string(n), std::chrono::system_clock::now() + sessionLifetime, sessionPrefix,
            segmentEndpoint};
  }

  std::string fetchSegment(const std::string& path, const std::string& token, std::stop_token stop) override {
    {
      std::lock_guard lock(mutex_);
      fetches_.push_back({path, token});
    }
    if (onFetch) onFetch(path, stop);
    throwIfCancelled(stop);
    std::lock_guard lock(mutex_);
    const auto it = files_.find(path);
    if (it == files_.end()) throw HLSCloudError::httpError(404, "relay " + path + ": not found");
    return it->second;
  }

  void put(const std::string& path, std::string bytes) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(bytes);
  }
  std::string get(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return files_.at(path);
  }
  struct SessionCall {
    std::string clipId;
    std::optional<double> duration;
  };
  struct Fetch {
    std::string path, token;
  };
  std::vector<SessionCall> sessionCalls() const {
    std::lock_guard lock(mutex_);
    return sessionCalls_;
  }
  std::vector<Fetch> fetches() const {
    std::lock_guard lock(mutex_);
    return fetches_;
  }
  void clearCalls() {
    std::lock_guard lock(mutex_);
    sessionCalls_.clear();
    fetches_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::vector<SessionCall> sessionCalls_;
  std::vector<Fetch> fetches_;
};

// Whether the sealed playlist vouches for its files (as this build writes it) or is the older
// form without hashes.
enum class PlaylistForm { checked, older };

// A published stream of `count` segments of `seconds` each under `prefix`, sealed with `key`:
// the plain bytes of the map and each segment are kept for comparison.
struct FakeStream {
  Bytes key;
  Bytes init;
  std::vector<Bytes> segments;
  std::string playlist;
};

inline FakeStream publishFakeStream(FakePlaybackBackend& backend, const std::string& prefix, const std::string& clipID,
                                    int count, double seconds = 6.0, std::size_t segmentBytes = 3000,
                                    PlaylistForm form = PlaylistForm::checked) {
  FakeStream stream;
  stream.key = randomBytes(16);
  const auto encryptAs = [&](const std::string& name, const Bytes& plain, double duration) {
    HLSSegment file;
    file.name = name;
    file.duration = duration;
    file.iv = randomBytes(16);
    const Bytes encrypted = AES128CBC::encrypt(plain, stream.key, file.iv);
    if (form == PlaylistForm::checked) file.sha256 = crypto::sha256(encrypted).hexString();
    backend.put(prefix + name, asText(encrypted));
    return file;
  };
  stream.init = randomBytes(700);
  const HLSSegment init = encryptAs("init.mp4", stream.init, 0);
  std::vector<HLSSegment> media;
  for (int i = 0; i < count; ++i) {
    stream.segments.push_back(randomBytes(segmentBytes + static_cast<std::size_t>(i)));
    media.push_back(encryptAs(hls_files::segmentName(i), stream.segments.back(), seconds));
  }
  stream.playlist = HLSManifest::mediaPlaylist(clipID, init, media);
  backend.put(prefix + "manifest.m3u8.enc", asText(HLSManifest::seal(stream.playlist, stream.key, clipID)));
  return stream;
}

// A master playlist over the published stream's media playlist, sealed beside it; the checked
// form gives the sealed media playlist's SHA-256 as it stands now.
inline std::string publishFakeMaster(FakePlaybackBackend& backend, const std::string& prefix, const std::string& clipID,
                                     const FakeStream& stream, PlaylistForm form = PlaylistForm::checked) {
  HLSManifest::Variant main{hls_files::kMediaPlaylist, 2000000, 3840, 2160, {}};
  if (form == PlaylistForm::checked) {
    const std::string sealed = backend.get(prefix + "manifest.m3u8.enc");
    main.sha256 = crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(sealed.data()), sealed.size())).hexString();
  }
  const std::string master = HLSManifest::masterPlaylist({main});
  backend.put(prefix + "master.m3u8.enc", asText(HLSManifest::seal(master, stream.key, clipID)));
  return master;
}

// A fresh folder, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantorel-hls-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace vantorel::sync_core::testing
