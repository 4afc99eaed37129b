#pragma once

// A hosted project is one address: its auth server under /auth/v1, its tables under /rest/v1.
// The stand-ins listen apart, so this front forwards each request to its own, as the project's
// gateway does. Plain HTTP on loopback; no realtime socket goes through it.

#include <memory>
#include <string>

namespace vantorel::testing {

class ProjectFront {
 public:
  ProjectFront(std::string auth, std::string rest);
  ~ProjectFront();
  ProjectFront(const ProjectFront&) = delete;
  ProjectFront& operator=(const ProjectFront&) = delete;

  std::string url() const;

 private:
  struct Server;
  std::unique_ptr<Server> server_;
};

}  // namespace vantorel::testing
