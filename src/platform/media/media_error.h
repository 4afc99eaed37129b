#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace vantorel::media {

// Failure of the media layer: a file that cannot be opened or read, content that is not media we
// can decode, a frame that cannot be produced, an image that cannot be encoded or written.
//
// Callers above this layer match on a platform-style error domain and code (a file the process
// may not read is "NSCocoaErrorDomain" 257; content that cannot be opened is
// "AVFoundationErrorDomain" -11829), so each code carries that pair deliberately.
class MediaError : public std::runtime_error {
 public:
  enum class Code {
    noSuchFile,        // NSCocoaErrorDomain 260
    permissionDenied,  // NSCocoaErrorDomain 257
    readFailed,        // NSCocoaErrorDomain 256
    cannotOpen,        // AVFoundationErrorDomain -11829: not media, truncated, no decoder
    decodeFailed,      // AVFoundationErrorDomain -11821
    frameUnavailable,  // AVFoundationErrorDomain -11832: no frame within the tolerances
    encodeFailed,      // AVFoundationErrorDomain -11800
    writeFailed,       // NSCocoaErrorDomain 512
    writePermissionDenied,  // NSCocoaErrorDomain 513
    outOfSpace,        // NSCocoaErrorDomain 640
  };

  MediaError(Code code, std::string description);
  ~MediaError() override;

  Code code() const { return code_; }
  // The platform-style error domain and integer code of this failure.
  const char* domain() const;
  int errorCode() const;
  // The sentence a person reads (also what()).
  std::string localizedDescription() const { return what(); }

  // The error for a failed file-system call on `path` with the given errno.
  static MediaError fromErrno(int err, const std::filesystem::path& path, bool writing);

 private:
  Code code_;
};

}  // namespace vantorel::media
