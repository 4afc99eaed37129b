#pragma once

#include <stdexcept>
#include <string>

namespace vantorel::hub {

// Every failure of the model-hub client. The text is a sentence for a person; the code lets a
// caller tell a network problem from a refused or corrupt answer.
class HubError : public std::runtime_error {
 public:
  enum class Code {
    network,          // connection failed or broke off
    timedOut,         // no bytes for longer than the idle time-out
    http,             // the hub answered with an error status
    invalidResponse,  // an answer that is not what the hub protocol promises
    unsafePath,       // a name or link that would leave the cache folder
    integrity,        // size or content hash differs from what the hub stated
    disk,             // reading or writing the cache failed
  };

  HubError(Code code, const std::string& message, long httpStatus = 0)
      : std::runtime_error(message), code_(code), httpStatus_(httpStatus) {}

  Code code() const { return code_; }
  long httpStatus() const { return httpStatus_; }

 private:
  Code code_;
  long httpStatus_;
};

}  // namespace vantorel::hub
