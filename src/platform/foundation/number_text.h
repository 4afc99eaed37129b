#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Numbers as text, the same whatever the process locale: the decimal mark is always ".", there
// is never a grouping separator.
namespace vantorel::text {

// The shortest decimal text that reads back as the same double, in the platform's default form
// of a double: a whole value keeps ".0" ("12.0", "2.5", "-0.0", "1920.0"); values below 1e-4 or
// above 2^53 in magnitude use an exponent ("1e-05", "1.5e+20"); "inf", "-inf", "nan".
std::string formatDouble(double value);
// The same for a 32-bit float, with the shortest digits that read back as the same float
// ("0.1" for 0.1f, not 0.10000000149011612).
std::string formatFloat(float value);

// printf-style formatting ("%.2f", "%02d", "%.1f", "%5.1f%%", "%s") under the "C" locale,
// whatever the process or thread locale is. The compiler checks the arguments against the format.
std::string formatPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Strict decimal reading: the whole text must be one number. An optional leading "+" or "-",
// digits with an optional fraction and exponent ("12", "-0.5", "+37.3349", "1e-3", ".5", "5.");
// no spaces, no hexadecimal, no "inf" or "nan". A value beyond the double's range gives none.
std::optional<double> parseDouble(std::string_view text);
// Strict decimal integer: optional sign, digits only, within the 64-bit range.
std::optional<std::int64_t> parseInt64(std::string_view text);

}  // namespace vantorel::text
