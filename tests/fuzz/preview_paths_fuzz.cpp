// Preview paths of catalog rows (synced rows are outside input) as the player's scrub previews
// and the scene pictures resolve them against the previews folder: whatever the text, an answer
// lies inside the folder, also through the link inside it that leads out.
//
// Input: the path text; absolute paths inside the folder are made by a leading '@'.
#include "fuzz_target.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "app/player/preview_path.h"

namespace {

namespace fs = std::filesystem;

// The folder, with a subfolder and a link out of it, made once per process and removed at exit.
struct Folder {
  fs::path root = fs::temp_directory_path() / ("fuzz_preview_paths_" + std::to_string(::getpid()));
  fs::path previews = root / "Previews";
  Folder() {
    std::error_code ec;
    fs::create_directories(previews / "A001", ec);
    fs::create_directory_symlink(root, previews / "out", ec);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

const Folder& folder() {
  static Folder made;
  return made;
}

}  // namespace

VANTOREL_FUZZ_TARGET(preview_paths) {
  if (size > 4096) return 0;
  const fs::path& previews = folder().previews;
  std::string path(vantorel::fuzz::text(data, size));
  if (!path.empty() && path.front() == '@') path = previews.string() + "/" + path.substr(1);
  const auto file = vantorel::app::previewFileInside(previews, path);
  if (!file) return 0;
  const fs::path relative = file->lexically_normal().lexically_relative(previews);
  FUZZ_CHECK(!relative.empty() && !relative.is_absolute());
  FUZZ_CHECK(*relative.begin() != "..");
  FUZZ_CHECK(*relative.begin() != "out");
  return 0;
}
