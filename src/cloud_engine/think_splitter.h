#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_engine/ascii_scan.h"

namespace vantorel::cloud {

// Splits streamed model text into reasoning (between "<think>" and "</think>") and answer
// text, handing text out as soon as it cannot be the start of the next marker. Lengths count
// characters (grapheme clusters). The markers are never handed out.
class ThinkSplitter {
 public:
  struct Segment {
    bool isReasoning = false;
    std::string text;  // never empty
    friend bool operator==(const Segment&, const Segment&) = default;
  };

  std::vector<Segment> feed(std::string_view text);
  // Whether feed(text) would hand `text` out whole as one segment of the current kind (or give
  // nothing for empty text), cutting nothing and holding nothing back.
  bool passesWhole(std::string_view text) const {
    return buffer_.empty() && !containsByte(text, '<');
  }
  // Whether no text is held back: then text without "<" passes whole.
  bool holdsNothing() const { return buffer_.empty(); }
  // The held-back text as one segment of the current kind; the kind stays.
  std::optional<Segment> flush();

  bool inReasoning() const { return inReasoning_; }

 private:
  bool inReasoning_ = false;
  std::string buffer_;
};

}  // namespace vantorel::cloud
