#include "platform/lm/weight_store.h"

#include "platform/lm/lm_error.h"

#include <mlx/io.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>
#include <optional>
#include <set>

namespace fs = std::filesystem;
namespace mx = mlx::core;

namespace vantorel::lm {

namespace {

// Bytes per element of the safetensors dtypes MLX reads; nothing for any other.
std::optional<uint64_t> dtypeSize(const std::string& dtype) {
  static const std::pair<const char*, uint64_t> sizes[] = {
      {"BOOL", 1}, {"U8", 1},  {"I8", 1},  {"F8_E4M3", 1}, {"F8_E5M2", 1}, {"U16", 2},
      {"I16", 2},  {"F16", 2}, {"BF16", 2}, {"U32", 4},    {"I32", 4},     {"F32", 4},
      {"U64", 8},  {"I64", 8}, {"F64", 8},  {"C64", 8}};
  for (const auto& [name, size] : sizes) {
    if (dtype == name) return size;
  }
  return std::nullopt;
}

bool isInside(const fs::path& root, const fs::path& p) {
  auto r = root.lexically_normal();
  auto q = p.lexically_normal();
  auto [rootEnd, _] = std::mismatch(r.begin(), r.end(), q.begin(), q.end());
  return rootEnd == r.end();
}

}  // namespace

fs::path resolveInsideFolder(const fs::path& directory, const std::string& name) {
  const fs::path relative(name);
  bool bad = name.empty() || relative.is_absolute() || relative.has_root_name() ||
             relative.has_root_directory();
  for (const auto& part : relative) bad = bad || part == "..";
  if (bad) throw LmError("Refusing weight file name \"" + name + "\" outside " + directory.string());

  std::error_code ec;
  const fs::path root = fs::canonical(directory, ec);
  if (ec) throw LmError("Cannot open model folder " + directory.string());
  const fs::path joined = root / relative;
  // Folders on the way must not lead elsewhere.
  fs::path walk = root;
  for (auto it = relative.begin(); it != relative.end(); ++it) {
    walk /= *it;
    if (std::next(it) != relative.end() && fs::is_symlink(walk)) {
      throw LmError("Refusing weight file \"" + name + "\": a folder on its path is a link");
    }
  }
  if (!fs::exists(joined)) return joined;  // the caller reports the missing shard
  const fs::path target = fs::canonical(joined, ec);
  if (ec) return joined;
  if (isInside(root, target)) return joined;
  // The hub cache: <repo>/snapshots/<revision>/<file> -> <repo>/blobs/<hash>.
  if (root.parent_path().filename() == "snapshots" &&
      isInside(root.parent_path().parent_path() / "blobs", target)) {
    return joined;
  }
  throw LmError("Refusing weight file \"" + name + "\": it links outside " + directory.string());
}

std::vector<std::string> checkSafetensorsFile(const fs::path& file) {
  const std::string label = file.filename().string();
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) throw LmError("Cannot read weight file " + label + " in " + file.parent_path().string());
  std::ifstream in(file, std::ios::binary);
  unsigned char lenBytes[8];
  if (size < 8 || !in.read(reinterpret_cast<char*>(lenBytes), 8)) {
    throw LmError("Weight file " + label + " is truncated: it has no safetensors header");
  }
  uint64_t headerLength = 0;
  for (int i = 7; i >= 0; --i) headerLength = (headerLength << 8) | lenBytes[i];
  if (headerLength > size - 8) {
    throw LmError("Weight file " + label + " is truncated: its header runs past the end");
  }
  std::string header(headerLength, '\0');
  in.read(header.data(), static_cast<std::streamsize>(headerLength));
  auto json = nlohmann::json::parse(header, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    throw LmError("Weight file " + label + " has a malformed safetensors header");
  }
  const uint64_t dataSize = size - 8 - headerLength;
  std::vector<std::string> names;
  for (const auto& [name, entry] : json.items()) {
    if (name == "__metadata__") continue;
    const auto offsets = entry.is_object() ? entry.find("data_offsets") : entry.end();
    if (offsets == entry.end() || !offsets->is_array() || offsets->size() != 2 ||
        !(*offsets)[0].is_number_unsigned() || !(*offsets)[1].is_number_unsigned()) {
      throw LmError("Weight file " + label + " has a malformed entry for \"" + name + "\"");
    }
    const auto end = (*offsets)[1].get<uint64_t>();
    const auto begin = (*offsets)[0].get<uint64_t>();
    if (end > dataSize || begin > end) {
      throw LmError("Weight file " + label + " is truncated: tensor \"" + name + "\" needs " +
                    std::to_string(end) + " data bytes, the file holds " +
                    std::to_string(dataSize));
    }
    // The shape and dtype must describe exactly the bytes the offsets give.
    const auto dtype = entry.find("dtype");
    const auto shape = entry.find("shape");
    std::optional<uint64_t> size;
    if (dtype != entry.end() && dtype->is_string()) size = dtypeSize(dtype->get<std::string>());
    if (!size || shape == entry.end() || !shape->is_array()) {
      throw LmError("Weight file " + label + " has a malformed entry for \"" + name + "\"");
    }
    uint64_t bytes = *size;
    for (const auto& d : *shape) {
      if (!d.is_number_unsigned()) {
        throw LmError("Weight file " + label + " has a malformed entry for \"" + name + "\"");
      }
      if (__builtin_mul_overflow(bytes, d.get<uint64_t>(), &bytes)) {
        throw LmError("Weight file " + label + ": the shape of tensor \"" + name +
                      "\" is too large");
      }
    }
    if (bytes != end - begin) {
      throw LmError("Weight file " + label + ": tensor \"" + name + "\" declares " +
                    std::to_string(end - begin) + " data bytes, its shape and dtype need " +
                    std::to_string(bytes));
    }
    names.push_back(name);
  }
  return names;
}

WeightStore::WeightStore(std::unordered_map<std::string, mx::array> arrays, std::string origin)
    : arrays_(std::move(arrays)), origin_(std::move(origin)) {}

WeightStore WeightStore::open(const fs::path& directory) {
  WeightStore store;
  store.origin_ = directory.string();
  const auto index = directory / "model.safetensors.index.json";
  std::vector<fs::path> files;
  if (fs::exists(index)) {
    std::ifstream in(index, std::ios::binary);
    auto json = nlohmann::json::parse(in, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
      throw LmError("model.safetensors.index.json in " + directory.string() + " is not valid JSON");
    }
    auto map = json.find("weight_map");
    if (map == json.end() || !map->is_object()) {
      throw LmError("model.safetensors.index.json lacks the key \"weight_map\"");
    }
    std::set<std::string> shards;
    for (const auto& [name, shard] : map->items()) {
      if (!shard.is_string()) {
        throw LmError("model.safetensors.index.json: the shard of \"" + name + "\" is not a text");
      }
      shards.insert(shard.get<std::string>());
    }
    for (const auto& shard : shards) {
      auto path = resolveInsideFolder(directory, shard);
      if (!fs::exists(path)) {
        throw LmError("Missing weight shard " + shard + " named in model.safetensors.index.json");
      }
      files.push_back(path);
    }
  } else if (fs::exists(directory / "model.safetensors")) {
    files.push_back(resolveInsideFolder(directory, "model.safetensors"));
  } else {
    throw LmError("No model.safetensors or model.safetensors.index.json in " +
                  directory.string());
  }
  for (const auto& file : files) {
    checkSafetensorsFile(file);
    try {
      auto [arrays, metadata] = mx::load_safetensors(file.string());
      for (auto& [name, array] : arrays) store.arrays_.insert_or_assign(name, std::move(array));
    } catch (const LmError&) {
      throw;
    } catch (const std::exception& e) {
      throw LmError("Cannot load weight file " + file.filename().string() + ": " + e.what());
    }
    store.files_.push_back(file);
  }
  return store;
}

const mx::array* WeightStore::find(const std::string& name) const {
  auto it = arrays_.find(name);
  return it == arrays_.end() ? nullptr : &it->second;
}

const mx::array& WeightStore::get(const std::string& name) const {
  if (const auto* a = find(name)) return *a;
  throw LmError("The weights in " + origin_ + " lack \"" + name + "\"");
}

}  // namespace vantorel::lm
