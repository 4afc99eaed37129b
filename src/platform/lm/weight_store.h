#pragma once

#include <mlx/array.h>

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vantorel::lm {

// The weights of a model folder: "model.safetensors", or the shards that
// "model.safetensors.index.json" names in its "weight_map". Arrays are loaded lazily (MLX
// maps each tensor's bytes on first evaluation); every file's header is checked against the
// file's size first, so a truncated file fails here with its name rather than later.
class WeightStore {
 public:
  static WeightStore open(const std::filesystem::path& directory);

  // Builds a store over arrays already in memory (tests, converted weights).
  explicit WeightStore(std::unordered_map<std::string, mlx::core::array> arrays,
                       std::string origin = "weights");

  bool has(const std::string& name) const { return arrays_.contains(name); }
  // The array of `name`; the error names the missing weight and the folder.
  const mlx::core::array& get(const std::string& name) const;
  const mlx::core::array* find(const std::string& name) const;
  const std::unordered_map<std::string, mlx::core::array>& arrays() const { return arrays_; }
  const std::vector<std::filesystem::path>& files() const { return files_; }
  const std::string& origin() const { return origin_; }

 private:
  WeightStore() = default;
  std::unordered_map<std::string, mlx::core::array> arrays_;
  std::vector<std::filesystem::path> files_;
  std::string origin_;
};

// Checks the safetensors header of `file` against its size and returns the tensor names it
// declares; throws an LmError naming the file when it is short, malformed or truncated.
std::vector<std::string> checkSafetensorsFile(const std::filesystem::path& file);

// Resolves `name` (a shard name read from an index file) inside `directory`. Refuses an
// absolute name, a ".." component and a link that leads outside the folder; a file that is a
// link into the hub cache's "blobs" folder of the same repository is accepted, since that is
// how the hub cache lays out its snapshots.
std::filesystem::path resolveInsideFolder(const std::filesystem::path& directory,
                                          const std::string& name);

}  // namespace vantorel::lm
