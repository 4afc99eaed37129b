/*
 * Tells finished exports from placeholders by an extended attribute, or by a hidden sidecar file
 * where the file system does not support attributes.
 */
#include "app/export/finished_export.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <fstream>

namespace vantorel::app {

namespace fs = std::filesystem;

fs::path placeholderSidecar(const fs::path& file) {
  return file.parent_path() / ("." + file.filename().string() + ".vantorel-placeholder");
}

long probeAttribute(const fs::path& file, const char* name) {
  // A size of 0 asks for the value's length without reading it; -1 means failure, with the reason
  // in errno.
  return static_cast<long>(::getxattr(file.c_str(), name, nullptr, 0));
}

bool isFinishedExport(const fs::path& file, const AttributeProbe& probe) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return false;
  // Cleared so that a probe failing without setting errno leaves 0, which counts as not finished.
  errno = 0;
  if (probe(file, kExportPlaceholderAttribute) >= 0) return false;
  const int error = errno;
  if (error == ENODATA) return true;
  if (error == ENOTSUP) {
    std::error_code ec;
    return !fs::exists(placeholderSidecar(file), ec) && !ec;
  }
  return false;
}

bool markPlaceholder(const fs::path& file) {
  if (::setxattr(file.c_str(), kExportPlaceholderAttribute, "1", 1, 0) == 0) return true;
  // Other failures create no sidecar, because isFinishedExport consults one only on ENOTSUP.
  if (errno != ENOTSUP) return false;
  std::ofstream sidecar(placeholderSidecar(file), std::ios::binary | std::ios::trunc);
  sidecar << '1';
  return static_cast<bool>(sidecar.flush());
}

}  // namespace vantorel::app
