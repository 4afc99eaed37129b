#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantorel::hub {

// A model repository on the hub, "namespace/name".
struct RepoId {
  std::string owner;
  std::string name;

  // Strict: exactly one "/", each side of letters, digits, "_", "-" and "." that starts and ends
  // with a letter, digit or "_", no "--" or "..", at most 96 characters in all, no ".git" end.
  static std::optional<RepoId> parse(std::string_view text);

  std::string text() const { return owner + "/" + name; }
  // The repository's folder in the cache: "models--namespace--name".
  std::string cacheFolderName() const { return "models--" + owner + "--" + name; }

  friend bool operator==(const RepoId&, const RepoId&) = default;
};

// A full commit id: 40 lower-case hex digits.
bool isCommitHash(std::string_view text);

}  // namespace vantorel::hub
