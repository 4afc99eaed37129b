// The folder container over names and relative paths from outside (directory entries, synced
// rows): an entry name maps to a clip only in its exact lower-case forms, and a path resolves
// only inside the folder, so no answer or removal reaches a file outside it.
//
// Input: an entry name, a line end, then a relative path (also tried as a user id).
#include "fuzz_target.h"

#include <filesystem>
#include <fstream>

#include "app/proxy/folder_proxy_container.h"

VANTOREL_FUZZ_TARGET(proxy_container) {
  if (size > 4096) return 0;
  namespace fs = std::filesystem;
  using vantorel::app::FolderProxyContainer;
  const std::string_view input = vantorel::fuzz::text(data, size);
  const auto cut = input.find('\n');
  const std::string name(input.substr(0, cut));
  const std::string path(cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1));

  if (const auto id = FolderProxyContainer::clipIDOfEntryName(name)) {
    const std::string movie = id->toLowerString() + ".mov";
    FUZZ_CHECK(name == movie || name == "." + movie + ".icloud");
  }

  static const fs::path base = fs::path(vantorel::fuzz::scratchFolder()) / "proxy_container";
  static const fs::path root = base / "drive";
  static const fs::path outside = base / "outside.mov";
  static const bool ready = [] {
    fs::create_directories(root / "Proxies" / "u");
    std::ofstream(outside) << "keep";
    return true;
  }();
  (void)ready;
  FolderProxyContainer container(root);
  const auto url = container.containerURL(path);
  if (url) {
    const std::string text = url->lexically_normal().string();
    FUZZ_CHECK(text.rfind(root.string() + "/", 0) == 0);
    for (const auto& part : *url) FUZZ_CHECK(part != "..");
  }
  container.setUploaded(path, true);
  FUZZ_CHECK(container.isUploaded(path) == url.has_value());
  (void)container.fileExists(path);
  try {
    container.removeItem(path);
    FUZZ_CHECK(url.has_value());
  } catch (const vantorel::app::ProxyContainerError&) {
  }
  for (const auto& [clip, listed] : container.listProxyFiles(path)) {
    FUZZ_CHECK(listed.rfind("Proxies/", 0) == 0);
    FUZZ_CHECK(listed.ends_with("/" + clip.toLowerString() + ".mov"));
  }
  FUZZ_CHECK(fs::exists(outside));
  return 0;
}
