#pragma once

// An encrypted HLS stream for the playback bridge benchmarks: ffmpeg cuts a clip into 6 s
// fragmented-MP4 segments, each file is sealed for a loopback relay and kept plain for a
// loopback static server, and the playlist is sealed as the hosted tables hand it out. Both
// servers answer from memory, so what differs between them is the bridge's own work.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "platform/crypto/random.h"
#include "platform/crypto/sha256.h"
#include "platform/net/loopback_http_server.h"
#include "sync_core/hls/aes128_cbc.h"
#include "sync_core/hls/hls_manifest.h"
#include "sync_core/hls/hls_cloud_client.h"

namespace vantorel::bench {

inline std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(std::filesystem::file_size(path), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// The value of `name` in a request target's query, undecoded; empty when absent.
inline std::string queryValue(const std::string& target, const std::string& name) {
  const std::size_t at = target.find(name + "=");
  if (at == std::string::npos) return {};
  const std::size_t end = target.find('&', at);
  return target.substr(at + name.size() + 1, end == std::string::npos ? std::string::npos : end - at - name.size() - 1);
}

class EncryptedStream {
 public:
  // `encode`: the ffmpeg command up to its output options (program, input and codec); the HLS
  // output into `work`/plain is appended. `relayPrefix`: what the loader puts before a file's
  // name in the relay's "path" (the playback reference's path; empty for none).
  EncryptedStream(const std::filesystem::path& work, std::vector<std::string> encode, const std::string& clipID,
                  std::string relayPrefix)
      : prefix_(std::move(relayPrefix)) {
    namespace fs = std::filesystem;
    const fs::path plain = work / "plain";
    fs::create_directories(plain);
    for (const std::string& option :
         {std::string("-f"), std::string("hls"), std::string("-hls_time"), std::string("6"),
          std::string("-hls_segment_type"), std::string("fmp4"), std::string("-hls_playlist_type"), std::string("vod"),
          std::string("-hls_fmp4_init_filename"), std::string("init.mp4"), std::string("-hls_segment_filename"),
          (plain / "seg_%05d.m4s").string(), (plain / "index.m3u8").string()}) {
      encode.push_back(option);
    }
    if (runQuiet(encode) != 0) throw std::runtime_error("ffmpeg could not make the benchmark stream");

    crypto::randomBytesOrThrow(key_);
    const auto seal = [&](const std::string& name, double duration) {
      sync_core::HLSSegment file;
      file.name = name;
      file.duration = duration;
      file.iv.resize(16);
      crypto::randomBytesOrThrow(file.iv);
      const std::string bytes = readAll(plain / name);
      bytes_ += bytes.size();
      plain_["/" + name] = bytes;
      const auto sealed = sync_core::AES128CBC::encrypt(
          std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), key_, file.iv);
      sealed_[name] = std::string(sealed.begin(), sealed.end());
      file.sha256 = crypto::sha256(sealed).hexString();
      return file;
    };
    const sync_core::HLSSegment init = seal("init.mp4", 0);
    std::vector<sync_core::HLSSegment> media;
    std::ifstream playlist(plain / "index.m3u8");
    double duration = 0;
    for (std::string line; std::getline(playlist, line);) {
      if (line.rfind("#EXTINF:", 0) == 0) duration = std::stod(line.substr(8));
      else if (!line.empty() && line[0] != '#') media.push_back(seal(line, duration));
    }
    plain_["/index.m3u8"] = readAll(plain / "index.m3u8");
    const auto sealed = sync_core::HLSManifest::seal(sync_core::HLSManifest::mediaPlaylist(clipID, init, media), key_, clipID);
    sealedPlaylist_.assign(sealed.begin(), sealed.end());

    relay_ = std::make_unique<net::LoopbackHttpServer>([this](const net::LoopbackRequest& request, std::stop_token) {
      std::string name = queryValue(request.target, "path");
      if (!name.starts_with(prefix_)) return net::LoopbackResponse{404, {}, {}};
      name.erase(0, prefix_.size());
      if (name.starts_with('/')) name.erase(0, 1);
      const auto it = sealed_.find(name);
      if (it == sealed_.end()) return net::LoopbackResponse{404, {}, {}};
      return net::LoopbackResponse{200, "application/octet-stream", it->second};
    });
    static_ = std::make_unique<net::LoopbackHttpServer>([this](const net::LoopbackRequest& request, std::stop_token) {
      const auto it = plain_.find(request.target);
      if (it == plain_.end()) return net::LoopbackResponse{404, {}, {}};
      return net::LoopbackResponse{200, request.target.ends_with(".m3u8") ? "application/vnd.apple.mpegurl" : "video/mp4",
                                   it->second};
    });
  }

  const std::vector<std::uint8_t>& key() const { return key_; }
  std::size_t bytes() const { return bytes_; }  // of the plain files
  std::string staticPlaylistURL() const { return static_->origin() + "/index.m3u8"; }

  // The playback port: a fresh session per mint and the sealed playlist; segments go through
  // the relay.
  std::shared_ptr<sync_core::HLSPlaybackBackend> backend() const {
    class Backend final : public sync_core::HLSPlaybackBackend {
     public:
      Backend(std::string relay, std::string playlist) : relay_(std::move(relay)), playlist_(std::move(playlist)) {}
      sync_core::HLSPlaybackSession playbackSession(const std::string&, std::optional<double>,
                                                    std::stop_token) override {
        return {"tok", std::chrono::system_clock::now() + std::chrono::hours(1), "", relay_ + "/segment"};
      }
      std::string fetchSegment(const std::string&, const std::string&, std::stop_token) override { return playlist_; }

     private:
      const std::string relay_, playlist_;
    };
    return std::make_shared<Backend>(relay_->origin(), sealedPlaylist_);
  }

 private:
  const std::string prefix_;
  std::vector<std::uint8_t> key_ = std::vector<std::uint8_t>(16);
  std::size_t bytes_ = 0;
  std::string sealedPlaylist_;
  std::map<std::string, std::string> sealed_;  // file name -> sealed bytes
  std::map<std::string, std::string> plain_;   // static server path -> bytes
  std::unique_ptr<net::LoopbackHttpServer> relay_, static_;  // last: their handlers read the maps
};

}  // namespace vantorel::bench
