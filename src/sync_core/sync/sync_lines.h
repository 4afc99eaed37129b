#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vantorel::sync_core {

// Where a sync engine's diagnostic lines go, one call per line without its line end. Engines
// default to standard output; tests pass their own to read the lines.
using SyncLineSink = std::function<void(const std::string& line)>;

// Writes each line and a line end to standard output and flushes.
SyncLineSink standardOutputLines();

}  // namespace vantorel::sync_core

namespace vantorel::sync_core::sync_text {

// The forms values take in the engines' lines.
inline std::string orNil(const std::optional<std::string>& id) { return id ? *id : "nil"; }
inline const char* boolText(bool b) { return b ? "true" : "false"; }
inline std::string str(std::int64_t v) { return std::to_string(v); }

}  // namespace vantorel::sync_core::sync_text
