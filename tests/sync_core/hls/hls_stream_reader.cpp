/*
 * Loads an authored stream from its folder and undoes the encryption for the tests. openPlaylist
 * unseals the text and walks it once, carrying the latest IV, duration and hash forward to the
 * file line they belong to. Its result feeds the other two steps: decryptedStream takes the names
 * and IVs from it, and playableCopy takes the text.
 */
#include "hls_stream_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "platform/foundation/number_text.h"
#include "sync_core/hls/aes128_cbc.h"
#include "sync_core/hls/hls_manifest.h"

namespace vantorel::sync_core::testing {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty, with no error.
Bytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

void writeFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

namespace {

// Reads up to 32 hex digits after "IV=0x" as bytes, 16 for a full IV. A key line without an IV
// gives an empty result.
Bytes ivOf(const std::string& keyLine) {
  const auto at = keyLine.find("IV=0x");
  Bytes iv;
  if (at == std::string::npos) return iv;
  const std::string hex = keyLine.substr(at + 5, 32);
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    iv.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return iv;
}

}  // namespace

OpenedPlaylist openPlaylist(const fs::path& folder, const std::string& sealedName, const Bytes& key,
                            const std::string& clipID) {
  OpenedPlaylist out;
  out.text = HLSManifest::open(readFile(folder / sealedName), key, clipID);
  std::istringstream lines(out.text);
  Bytes iv;
  double duration = 0;
  std::string hash;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("#EXT-X-KEY:", 0) == 0) {
      iv = ivOf(line);
    } else if (line.rfind(HLSManifest::kSha256Tag, 0) == 0) {
      hash = line.substr(HLSManifest::kSha256Tag.size());
    } else if (line.rfind("#EXT-X-MAP:URI=\"", 0) == 0) {
      // 16 is the length of the tag up to the opening quote and 17 adds the closing one, so URI
      // must be the last attribute: a 25-character line with "init.mp4" leaves 8. The exchange
      // empties the hash so that the next file cannot inherit it.
      out.map = {line.substr(16, line.size() - 17), iv, 0, std::exchange(hash, {})};
    } else if (line.rfind("#EXTINF:", 0) == 0) {
      // Takes the text between the tag and the comma, "6.00000" from "#EXTINF:6.00000,"; -1 marks
      // a duration that does not parse.
      duration = text::parseDouble(line.substr(8, line.find(',') - 8)).value_or(-1);
    } else if (!line.empty() && line[0] != '#') {
      // The IV is copied, not cleared: it holds for further segments until another key line
      // replaces it.
      out.media.push_back({line, iv, duration, std::exchange(hash, {})});
    }
  }
  return out;
}

Bytes decryptedStream(const fs::path& folder, const OpenedPlaylist& playlist, const Bytes& key) {
  Bytes all = AES128CBC::decrypt(readFile(folder / playlist.map.name), key, playlist.map.iv);
  for (const auto& m : playlist.media) {
    // Each file is its own CBC message, so it is decrypted separately before joining.
    const Bytes plain = AES128CBC::decrypt(readFile(folder / m.name), key, m.iv);
    all.insert(all.end(), plain.begin(), plain.end());
  }
  return all;
}

fs::path playableCopy(const fs::path& folder, const OpenedPlaylist& playlist, const Bytes& key,
                      const std::string& clipID, const std::string& plainName) {
  writeFile(folder / "key.bin", key);
  std::string text = playlist.text;
  const std::string uri = HLSManifest::keyURI(clipID);
  // Each pass replaces one occurrence, and the loop ends because the key file path does not
  // contain the URI.
  for (std::size_t at; (at = text.find(uri)) != std::string::npos;)
    text.replace(at, uri.size(), (folder / "key.bin").string());
  writeFile(folder / plainName, text);
  return folder / plainName;
}

}  // namespace vantorel::sync_core::testing
