#pragma once

// The scenes of a list whose movie file still has to be cut: each section once, none whose cut
// file is already finished. The export machinery supplies where a section's cut goes.

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "app/export/finished_export.h"
#include "catalogkit/search/section_search_result.h"

namespace vantorel::app {

using SceneDestination =
    std::function<std::optional<std::filesystem::path>(const catalogkit::SectionSearchResult&)>;

// The export layer's finished-file test, without an injected attribute probe.
bool isFinishedSceneFile(const std::filesystem::path& file);

// `seen` is read and extended: a key is recorded even when its section is skipped as finished.
std::vector<catalogkit::SectionSearchResult> sectionsForExport(
    std::span<const catalogkit::SectionSearchResult> sections, std::set<std::string>& seen,
    const SceneDestination& destination,
    const std::function<bool(const std::filesystem::path&)>& isFinished = isFinishedSceneFile);

}  // namespace vantorel::app
