#pragma once

// Where each exported scene goes, and whether a real cut sits there. The path of a scene depends
// only on the root, the clip, the label, the whole seconds of its bounds and the codec's
// container, so a later drag or export finds a file written earlier.

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/chat/sections_for_export.h"
#include "app/export/export_configuration.h"
#include "catalogkit/data/video_asset.h"

namespace vantorel::app {

// The extended attribute that marks a placeholder at a cut's place: the one the chat's drag-out
// sets ("user." because Linux keeps unprivileged attributes in that namespace).
inline constexpr const char* kExportPlaceholderAttribute = kScenePlaceholderAttribute;

// A scene bound as "%02dm%02ds" of its whole seconds; negative and non-finite values count as 0,
// values beyond 64 bits as the largest.
std::string exportTimeLabel(double seconds);

// Letters, marks, digits and spaces of `label` kept, everything else a space; the words joined
// with "_", cut to 25 characters, "_" trimmed from both ends. May be empty.
std::string sanitizedFileComponent(std::string_view label);

// root/parent/stem/base_start-end.ext. Folder and file names from a synced relative path are
// made safe ("." and ".." pieces replaced); none when the result would not lie inside `root`
// (a link on the way leading out).
std::optional<std::filesystem::path> exportDestinationURL(const std::filesystem::path& root,
                                                          const catalogkit::VideoAsset& asset, double start, double end,
                                                          std::string_view label, ExportConfiguration::Codec codec);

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
