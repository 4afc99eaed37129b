/*
 * Takes a callback URL apart in stages that share one map: the whole text is checked first, then
 * the query is read, then the fragment, whose later writes win. The pieces are views into the
 * caller's text until they are stored as strings. The query drops an item that does not decode,
 * while the fragment keeps such a value as written.
 */
#include "platform/backend/callback_url.h"

#include <vector>

#include "platform/foundation/text.h"

namespace vantorel::backend {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool splittable(std::string_view url) {
  for (std::size_t i = 0; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (c <= 0x20 || c >= 0x7f) return false;
    if (c == '%') {
      // Both digits must lie inside the text: "%41" passes with i = 0 because 2 < 3, while "%4"
      // fails.
      if (i + 2 >= url.size()) return false;
      if (hexValue(url[i + 1]) < 0 || hexValue(url[i + 2]) < 0) return false;
    }
  }
  return true;
}

// Empty parts are kept: "a&&b" gives "a", "" and "b", and an empty text gives one empty part. The
// views are valid only as long as `text`'s characters are.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

}  // namespace

std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // "%41" gives 4 * 16 + 1 = 65, an "A". A "+" is not turned into a space.
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  // Checked on the whole result, since one character may span several escapes, as in "%C3%A9".
  if (!text::isValidUtf8(out)) return std::nullopt;
  return out;
}

std::map<std::string, std::string> callbackParameters(std::string_view url) {
  std::map<std::string, std::string> parameters;
  if (!splittable(url)) return parameters;

  std::string_view fragment;
  bool hasFragment = false;
  // The fragment is cut off before the query is looked for, so a "?" or "&" behind the "#" cannot
  // be taken for part of the query.
  if (const auto hash = url.find('#'); hash != std::string_view::npos) {
    fragment = url.substr(hash + 1);
    url = url.substr(0, hash);
    hasFragment = true;
  }
  if (const auto mark = url.find('?'); mark != std::string_view::npos) {
    for (std::string_view item : split(url.substr(mark + 1), '&')) {
      const auto equals = item.find('=');
      if (equals == std::string_view::npos) continue;  // an item without a value
      const auto name = percentDecoded(item.substr(0, equals));
      // An empty value counts here: "a=" stores an empty string, unlike in the fragment below.
      const auto value = percentDecoded(item.substr(equals + 1));
      if (!name || !value) continue;
      parameters[*name] = *value;
    }
  }
  if (hasFragment) {
    for (std::string_view piece : split(fragment, '&')) {
      if (piece.empty()) continue;
      const auto equals = piece.find('=');
      if (equals == std::string_view::npos || equals == 0 || equals + 1 == piece.size()) continue;
      const std::string_view value = piece.substr(equals + 1);
      // splittable() has already refused malformed escapes, so the fallback serves values that are
      // not UTF-8: "%FF" stays "%FF".
      parameters[std::string(piece.substr(0, equals))] =
          percentDecoded(value).value_or(std::string(value));
    }
  }
  return parameters;
}

}  // namespace vantorel::backend
