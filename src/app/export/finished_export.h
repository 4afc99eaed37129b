#pragma once

// Whether a real cut sits at an export destination, or only a placeholder handed out during a
// drag. The chat's pending-scene filter and the export layer share this one rule.

#include <filesystem>
#include <functional>

namespace vantorel::app {

// The extended attribute that marks a placeholder at a cut's place (value "1"); "user." because
// Linux keeps unprivileged attributes in that namespace.
inline constexpr const char* kExportPlaceholderAttribute = "user.com.vantorel.placeholder";

// The placeholder mark of a file system without extended attributes: a hidden file beside it.
std::filesystem::path placeholderSidecar(const std::filesystem::path& file);

// Reads the size of `file`'s `name` attribute: its size, or -1 with errno set (getxattr(2)).
using AttributeProbe = std::function<long(const std::filesystem::path& file, const char* name)>;
long probeAttribute(const std::filesystem::path& file, const char* name);

// A real, non-empty cut is at `file`: a regular file with bytes and no placeholder mark. Only a
// missing attribute (ENODATA) counts as unmarked; where attributes are unsupported (ENOTSUP) the
// sidecar mark decides; any other attribute error counts as not finished.
bool isFinishedExport(const std::filesystem::path& file, const AttributeProbe& probe = probeAttribute);

// Marks `file` as a placeholder: the attribute with value "1", or the sidecar where the file
// system has no extended attributes. False when neither can be written.
bool markPlaceholder(const std::filesystem::path& file);

}  // namespace vantorel::app
