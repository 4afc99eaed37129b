#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vantorel::system {

// Bytes an unprivileged process may still write on the volume holding `path` (statvfs's
// f_bavail blocks of f_frsize); none when the volume cannot be asked.
std::optional<std::uint64_t> availableBytes(const std::filesystem::path& path);

// The smaller free space of the home volume and of the volume of the private work folder,
// where transcodes and stream packages are written; the one that can be read when the other
// cannot, none when neither can.
std::optional<std::uint64_t> workVolumesAvailableBytes(const std::filesystem::path& home,
                                                       const std::filesystem::path& workFolder);

}  // namespace vantorel::system
