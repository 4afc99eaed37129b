// Bytes a second process (any program of this user) hands the running instance over its
// socket: whatever they are, only a sign-in callback of at most 8 KiB is accepted, and the
// answer does not depend on anything but the bytes.
#include "fuzz_target.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "app/shell/instance_link.h"

VANTOREL_FUZZ_TARGET(instance_link) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool accepted = vantorel::app::isAcceptedInstanceLink(text);
  FUZZ_CHECK(accepted == vantorel::app::isAcceptedInstanceLink(text));
  if (accepted) {
    FUZZ_CHECK(size <= vantorel::app::kMaxInstanceLinkBytes);
    // Scheme and host in any case, then exactly the path, then the end, a query or a fragment.
    constexpr std::string_view prefix = "vantorel://auth/callback";
    FUZZ_CHECK(size >= prefix.size());
    FUZZ_CHECK(std::equal(prefix.begin(), prefix.begin() + 15, text.begin(),
                          [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }));
    FUZZ_CHECK(text.substr(15, 9) == "/callback");
    FUZZ_CHECK(size == prefix.size() || text[prefix.size()] == '?' || text[prefix.size()] == '#');
  }
  return 0;
}
