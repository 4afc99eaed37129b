#pragma once

// Reading an authored stream back the way a peer does: the sealed playlist opened with the clip
// key, each listed file decrypted with its own IV.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vantorel::sync_core::testing {

using Bytes = std::vector<std::uint8_t>;

struct ListedFile {
  std::string name;
  Bytes iv;
  double duration = 0;  // 0 for the map
  std::string sha256;   // the hash line before it; empty without one
};

struct OpenedPlaylist {
  std::string text;
  ListedFile map;
  std::vector<ListedFile> media;
};

Bytes readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& text);
void writeFile(const std::filesystem::path& path, const Bytes& bytes);

// Opens `folder`/`sealedName` with the key and clip id and reads its key, map and segment lines.
OpenedPlaylist openPlaylist(const std::filesystem::path& folder, const std::string& sealedName, const Bytes& key,
                            const std::string& clipID);

// The map and every segment decrypted and joined, in play order: the plain fragmented MP4.
Bytes decryptedStream(const std::filesystem::path& folder, const OpenedPlaylist& playlist, const Bytes& key);

// Writes the playlist text as `plainName` beside the encrypted files, its key URI pointed at a
// key file there, for ffmpeg and ffprobe to read the encrypted stream as any HLS client would.
std::filesystem::path playableCopy(const std::filesystem::path& folder, const OpenedPlaylist& playlist,
                                   const Bytes& key, const std::string& clipID, const std::string& plainName);

}  // namespace vantorel::sync_core::testing
