#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vantorel::system {

// The text of a small /sys attribute without its trailing white space; none when it cannot
// be read.
std::optional<std::string> readSysfsText(const std::filesystem::path& file);
// The attribute as a decimal integer (optionally signed); none when it is not one.
std::optional<std::int64_t> readSysfsInteger(const std::filesystem::path& file);

}  // namespace vantorel::system
