#pragma once

#include <cstddef>
#include <string_view>

namespace vantorel::app {

// The one kind of link a second process may hand the running instance: a sign-in callback,
// scheme "vantorel", host "auth", path "/callback", nothing else before its query or fragment,
// at most 8 KiB. Case of scheme and host does not matter.
inline constexpr std::size_t kMaxInstanceLinkBytes = 8192;
bool isAcceptedInstanceLink(std::string_view url);

}  // namespace vantorel::app
