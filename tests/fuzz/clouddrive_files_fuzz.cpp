// The cloud-drive store over names, paths and bytes from outside (directory entries that other
// devices made, paths and digests from synced records, objects in the shared folder): a path
// resolves only inside the folder, so no answer, write or removal reaches a file outside it;
// a listed entry maps only to its clip's proxy path; a sealed object of any bytes either opens,
// gives nothing (too short) or fails with the box's or the cipher's error, and a plain one
// stored before sealing reads only as the bytes its digest names.
//
// Input: an entry name, a line end, a relative path, a line end, an expected digest, a line
// end, then the bytes of a stored object.
#include "fuzz_target.h"

#include <cctype>
#include <filesystem>
#include <fstream>

#include "app/sync/icloud_file_backend.h"
#include "platform/crypto/crypto_error.h"
#include "platform/crypto/sha256.h"

VANTOREL_FUZZ_TARGET(clouddrive_files) {
  if (size > 8192) return 0;
  namespace fs = std::filesystem;
  using vantorel::app::ICloudFileBackend;
  std::string_view input = vantorel::fuzz::text(data, size);
  const auto field = [&input] {
    const auto cut = input.find('\n');
    const std::string part(input.substr(0, cut));
    input = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
    return part;
  };
  const std::string name = field();
  const std::string path = field();
  const std::string digest = field();
  const std::vector<std::uint8_t> object(input.begin(), input.end());

  static const fs::path base = fs::path(vantorel::fuzz::scratchFolder()) / "clouddrive_files";
  static const fs::path root = base / "drive";
  static const fs::path outside = base / "outside.mov";
  static const bool ready = [] {
    fs::create_directories(root / "Documents/Proxies/u");
    fs::create_directories(root / "Documents/CatalogFiles/u");
    std::ofstream(outside) << "keep";
    return true;
  }();
  (void)ready;
  ICloudFileBackend::Options options;
  options.readPolls = 1;
  options.resolveSleeps = 0;
  options.cachesFolder = base / "caches";
  ICloudFileBackend backend("icloud", vantorel::clouddrive::CloudDriveContainer(root),
                            std::make_shared<vantorel::clouddrive::FolderCloudDriveAgent>(), options);

  // An entry of the user's proxy folder.
  if (!name.empty() && name.find('/') == std::string::npos && name.find('\0') == std::string::npos &&
      name != "." && name != ".." && name.size() < 200) {
    const fs::path entry = root / "Documents/Proxies/u" / name;
    std::ofstream(entry) << "x";
    for (const auto& [clip, listed] : backend.listProxyFiles("u")) {
      FUZZ_CHECK(listed == ICloudFileBackend::proxyRelativePath("u", clip));
    }
    std::error_code ec;
    fs::remove(entry, ec);
  }

  const auto url = backend.documentURL(path);
  if (url) {
    const std::string text = url->lexically_normal().string();
    FUZZ_CHECK(text.rfind((root / "Documents").string() + "/", 0) == 0);
    for (const auto& part : *url) FUZZ_CHECK(part != "..");
  }
  (void)backend.fileExists(path);
  (void)backend.isUploaded(path);
  (void)backend.resolveVerifiedFile(path, digest);
  for (const auto& [clip, listed] : backend.listProxyFiles(path)) {
    FUZZ_CHECK(listed == ICloudFileBackend::proxyRelativePath(path, clip));
  }
  backend.removeItem(path);
  backend.evictItem(path);
  try {
    backend.write(path, object);
  } catch (const vantorel::app::FileSyncBackendError&) {
  } catch (const fs::filesystem_error&) {
  }
  (void)backend.read(path);
  (void)backend.exists(path);
  backend.remove(path);

  // The object as another device's sealed upload of this user.
  backend.write("u/object", object);
  vantorel::sync_core::FileSyncEngine engine(vantorel::sync_core::CryptoBox(vantorel::crypto::SymmetricKey(
                                                 std::vector<std::uint8_t>(32, 9))),
                                             "u", std::shared_ptr<vantorel::sync_core::FileBackend>(
                                                      &backend, [](vantorel::sync_core::FileBackend*) {}),
                                             vantorel::sync_core::FileSyncEngine::Mode::sealed);
  vantorel::sync_core::CatalogRecord::FileRef ref;
  ref.path = "object";
  try {
    const auto opened = engine.download(ref);
    if (!opened) FUZZ_CHECK(object.size() <= 12);
  } catch (const vantorel::sync_core::CryptoBoxError&) {
    FUZZ_CHECK(object.size() > 12);
  } catch (const vantorel::crypto::CryptoError&) {
    FUZZ_CHECK(object.size() > 12);
  }

  // The object as a plain file stored before files were sealed: it reads only with the digest
  // its record names, never as bytes that differ from it.
  backend.write("u/c/object", object);
  ref.path = "c/object";
  ref.sha256 = digest;
  if (const auto opened = engine.download(ref)) {
    FUZZ_CHECK(*opened == object);
    std::string lowered = digest;
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    FUZZ_CHECK(vantorel::crypto::sha256(*opened).hexString() == lowered);
  }

  FUZZ_CHECK(fs::exists(outside));
  std::ifstream in(outside);
  std::string kept;
  in >> kept;
  FUZZ_CHECK(kept == "keep");
  return 0;
}
