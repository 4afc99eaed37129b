#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::backend {

// The parameters a sign-in callback URL carries: every query item that has a value (names and
// values percent-decoded, later items replacing earlier ones), then the fragment's "name=value"
// pieces, which replace query parameters of the same name. A fragment piece is split once at its
// first "=" with empty parts dropped, so "a=b=c" gives a = "b=c" while "=x" and "x=" give
// nothing; its name stays as written and its value is percent-decoded (kept as written when that
// does not give UTF-8). A URL that cannot be split (white space, control or non-ASCII bytes, a
// "%" not followed by two hex digits) has no parameters.
std::map<std::string, std::string> callbackParameters(std::string_view url);

// Percent-decoding; none for a malformed escape or a result that is not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text);

}  // namespace vantorel::backend
