// The stored folder bookmark (the source folder's and the proxy origins', read back from the
// user's settings file): bytes that read as a bookmark name an absolute path without NUL and are
// exactly what writing it again gives; any record written reads back unchanged.
//
// Input: the stored bytes.
#include "fuzz_target.h"

#include "platform/system/folder_bookmark.h"

VANTOREL_FUZZ_TARGET(folder_bookmark) {
  if (size > 64 * 1024) return 0;
  const std::string_view bytes = vantorel::fuzz::text(data, size);
  if (auto bookmark = vantorel::system::FolderBookmark::decode(bytes)) {
    FUZZ_CHECK(!bookmark->path.empty() && bookmark->path.front() == '/');
    FUZZ_CHECK(bookmark->path.find('\0') == std::string::npos);
    FUZZ_CHECK(bookmark->encode() == bytes);
  }
  return 0;
}
