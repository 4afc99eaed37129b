#pragma once

// The one-second black movies copied to the places of scenes not yet cut: one master per file
// extension, written on first demand and reused afterwards.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

namespace vantorel::app {

// userDataFolder()/"Vantorel/PlaceholderMasters".
std::filesystem::path placeholderMastersFolder();

// The master "black_1s.<extension>" in `folder` (created when missing): H.264 1280 x 720, two
// black frames at 0 and 1 s, no sound, MPEG-4 for exactly "mp4" and QuickTime otherwise. A
// finished master is returned as it is. Calls for one extension take turns, so overlapping
// calls write it once; the movie is written beside it and moved into place, so an interrupted
// write never leaves a half master that later calls would take for finished. Blocks; run it off
// the GUI thread. Throws SceneExportService::ExportError, std::filesystem::filesystem_error for
// the folder, and CancellationError when `stop` is requested while waiting for another writer.
// `onWrite`, when set, is called once per master actually written.
std::filesystem::path writePlaceholder(const std::string& extension, const std::filesystem::path& folder,
                                       std::stop_token stop = {}, const std::function<void()>& onWrite = {});

}  // namespace vantorel::app
