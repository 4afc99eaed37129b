#pragma once

// An immutable text held shared: copies share one string, so a message built from an event
// holds the event's own text rather than a copy of it. Nothing ever changes the string in
// place; assigning or appending gives this value a fresh string and leaves every copy holding
// the old one. Reads like a const std::string.

#include <compare>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace vantorel::agent {

class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string text)  // NOLINT(google-explicit-constructor)
      : text_(text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text))) {}
  SharedText(const char* text) : SharedText(std::string(text)) {}  // NOLINT(google-explicit-constructor)
  SharedText(std::string_view text) : SharedText(std::string(text)) {}  // NOLINT(google-explicit-constructor)

  // A string already held shared, e.g. one of many that share an allocation; none changes it again.
  static SharedText adopt(std::shared_ptr<const std::string> text) {
    SharedText out;
    if (text && !text->empty()) out.text_ = std::move(text);
    return out;
  }

  SharedText& operator=(std::string text) { return *this = SharedText(std::move(text)); }
  SharedText& operator=(const char* text) { return *this = SharedText(text); }
  SharedText& operator=(std::string_view text) { return *this = SharedText(text); }
  SharedText& operator+=(std::string_view more) {
    std::string joined;
    joined.reserve(size() + more.size());
    joined.append(str()).append(more);
    return *this = SharedText(std::move(joined));
  }

  const std::string& str() const { return text_ ? *text_ : empty_; }
  operator const std::string&() const { return str(); }  // NOLINT(google-explicit-constructor)
  operator std::string_view() const { return str(); }    // NOLINT(google-explicit-constructor)

  std::size_t size() const { return str().size(); }
  std::size_t length() const { return str().size(); }
  bool empty() const { return str().empty(); }
  const char* data() const { return str().data(); }
  const char* c_str() const { return str().c_str(); }
  std::string::const_iterator begin() const { return str().begin(); }
  std::string::const_iterator end() const { return str().end(); }
  char operator[](std::size_t i) const { return str()[i]; }
  std::size_t find(std::string_view s, std::size_t from = 0) const { return str().find(s, from); }
  std::size_t find(char c, std::size_t from = 0) const { return str().find(c, from); }
  std::string substr(std::size_t from, std::size_t count = std::string::npos) const { return str().substr(from, count); }
  bool starts_with(std::string_view s) const { return str().starts_with(s); }
  bool ends_with(std::string_view s) const { return str().ends_with(s); }

  // Whether both hold the very same string (not merely equal text).
  bool sharesWith(const SharedText& other) const { return text_ != nullptr && text_ == other.text_; }

  friend bool operator==(const SharedText& a, const SharedText& b) { return a.str() == b.str(); }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.str() == b; }
  friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) { return a.str() <=> b.str(); }
  friend std::strong_ordering operator<=>(const SharedText& a, std::string_view b) {
    return std::string_view(a.str()) <=> b;
  }

  friend std::string operator+(const SharedText& a, std::string_view b) { return std::string(a.str()).append(b); }
  friend std::string operator+(const SharedText& a, const char* b) { return std::string(a.str()).append(b); }
  friend std::string operator+(const SharedText& a, const std::string& b) { return a.str() + b; }
  friend std::string operator+(std::string a, const SharedText& b) { return std::move(a.append(b.str())); }
  friend std::string operator+(const char* a, const SharedText& b) { return std::string(a).append(b.str()); }
  friend std::string operator+(const SharedText& a, const SharedText& b) { return a.str() + b.str(); }

  friend std::ostream& operator<<(std::ostream& out, const SharedText& t) { return out << t.str(); }

 private:
  inline static const std::string empty_;
  std::shared_ptr<const std::string> text_;
};

}  // namespace vantorel::agent
