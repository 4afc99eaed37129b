#include "platform/foundation/number_text.h"

#include <locale.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace vantorel::text {

namespace {

// Lays out shortest digits (from to_chars in scientific form: "d[.ddd]e[+-]XX") the way the
// platform prints a double: positional for 1e-4 <= |v| <= 2^53, otherwise with an exponent.
std::string layOut(std::string_view scientific, double magnitude) {
  bool negative = !scientific.empty() && scientific[0] == '-';
  if (negative) scientific.remove_prefix(1);
  auto e = scientific.find('e');
  std::string mantissa(scientific.substr(0, e));
  int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits.push_back(c);

  std::string out = negative ? "-" : "";
  if (magnitude != 0.0 && (exponent < -4 || magnitude > 0x1.0p53)) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char exp[16];
    std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return out + exp;
  }
  // Positional: the point goes after digit number exponent + 1.
  int point = exponent + 1;
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

template <typename T>
std::string formatShortest(T value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  return layOut(std::string_view(buf, static_cast<std::size_t>(result.ptr - buf)),
                std::fabs(static_cast<double>(value)));
}

locale_t cLocale() {
  static locale_t c = [] {
    locale_t made = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (!made) throw std::system_error(errno, std::generic_category(), "newlocale");
    return made;
  }();
  return c;
}

// Switches the calling thread to the "C" locale for its lifetime.
class CLocaleScope {
 public:
  CLocaleScope() : previous_(uselocale(cLocale())) {}
  ~CLocaleScope() { uselocale(previous_); }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t previous_;
};

}  // namespace

std::string formatDouble(double value) { return formatShortest(value); }
std::string formatFloat(float value) { return formatShortest(value); }

std::string formatPrintf(const char* format, ...) {
  CLocaleScope scope;
  char stack[256];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(stack, sizeof stack, format, args);
  va_end(args);
  std::string out;
  if (n < 0) {
    va_end(again);
    throw std::invalid_argument(std::string("bad format: ") + format);
  }
  if (static_cast<std::size_t>(n) < sizeof stack) {
    out.assign(stack, static_cast<std::size_t>(n));
  } else {
    out.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, again);
    out.resize(static_cast<std::size_t>(n));
  }
  va_end(again);
  return out;
}

std::optional<double> parseDouble(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view body = text;
  bool negative = false;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  // from_chars would also take "inf", "nan" and a second sign; only plain decimals pass here.
  if (body.empty() || !(body[0] == '.' || (body[0] >= '0' && body[0] <= '9'))) return std::nullopt;
  bool sawDigit = false;
  for (char c : body) {
    if (c >= '0' && c <= '9') {
      sawDigit = true;
    } else if (c == 'e' || c == 'E') {
      break;
    } else if (c != '.') {
      return std::nullopt;
    }
  }
  if (!sawDigit) return std::nullopt;
  double value = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value,
                                   std::chars_format::general);
  if (ec != std::errc() || ptr != body.data() + body.size()) return std::nullopt;
  return negative ? -value : value;
}

std::optional<std::int64_t> parseInt64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view body = text;
  if (body[0] == '+') body.remove_prefix(1);
  if (body.empty() || (text[0] == '+' && body[0] == '-')) return std::nullopt;
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec != std::errc() || ptr != body.data() + body.size()) return std::nullopt;
  return value;
}

}  // namespace vantorel::text
