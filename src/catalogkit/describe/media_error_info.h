#pragma once

#include <exception>
#include <string>

namespace vantorel::catalogkit {

// An error seen as a platform error: domain, integer code, localized description and the
// description of an underlying error (empty when none), as log lines of the description
// subsystem print them.
struct ErrorInfo {
  std::string domain;
  int code = 0;
  std::string description;
  std::string underlying;
};

ErrorInfo errorInfo(const std::exception& e);

}  // namespace vantorel::catalogkit
