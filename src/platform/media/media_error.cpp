#include "platform/media/media_error.h"

#include <cerrno>
#include <cstring>

namespace vantorel::media {

namespace {
constexpr const char* kCocoa = "NSCocoaErrorDomain";
constexpr const char* kAv = "AVFoundationErrorDomain";
}  // namespace

MediaError::MediaError(Code code, std::string description)
    : std::runtime_error(std::move(description)), code_(code) {}

MediaError::~MediaError() = default;

const char* MediaError::domain() const {
  switch (code_) {
    case Code::noSuchFile:
    case Code::permissionDenied:
    case Code::readFailed:
    case Code::writeFailed:
    case Code::writePermissionDenied:
    case Code::outOfSpace:
      return kCocoa;
    case Code::cannotOpen:
    case Code::decodeFailed:
    case Code::frameUnavailable:
    case Code::encodeFailed:
      return kAv;
  }
  return kAv;
}

int MediaError::errorCode() const {
  switch (code_) {
    case Code::noSuchFile: return 260;
    case Code::permissionDenied: return 257;
    case Code::readFailed: return 256;
    case Code::writeFailed: return 512;
    case Code::writePermissionDenied: return 513;
    case Code::outOfSpace: return 640;
    case Code::cannotOpen: return -11829;
    case Code::decodeFailed: return -11821;
    case Code::frameUnavailable: return -11832;
    case Code::encodeFailed: return -11800;
  }
  return -11800;
}

MediaError MediaError::fromErrno(int err, const std::filesystem::path& path, bool writing) {
  const std::string name = path.filename().string();
  const std::string reason = std::strerror(err);
  if (writing) {
    if (err == EACCES || err == EPERM || err == EROFS)
      return {Code::writePermissionDenied,
              "You don't have permission to save the file \"" + name + "\" (" + reason + ")."};
    if (err == ENOSPC || err == EDQUOT)
      return {Code::outOfSpace,
              "The file \"" + name + "\" couldn't be saved because there isn't enough space."};
    return {Code::writeFailed, "The file \"" + name + "\" couldn't be saved (" + reason + ")."};
  }
  if (err == ENOENT || err == ENOTDIR)
    return {Code::noSuchFile, "The file \"" + name + "\" couldn't be opened because there is no such file."};
  if (err == EACCES || err == EPERM)
    return {Code::permissionDenied, "The file \"" + name +
                                        "\" couldn't be opened because you don't have permission to view it."};
  return {Code::readFailed, "The file \"" + name + "\" couldn't be opened (" + reason + ")."};
}

}  // namespace vantorel::media
