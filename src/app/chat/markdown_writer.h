#pragma once

// GitHub-flavoured Markdown of a model reply, written as the subset of HTML that Qt's rich text
// shows. The reply is untrusted: every text is escaped, raw HTML comes out as literal text, no
// image is referenced (an image becomes its alt text, as a link when its address may be one),
// and only http and https addresses become links. Nothing in the output makes a viewer fetch
// anything.

#include <string>
#include <string_view>

namespace vantorel::app {

struct MarkdownStyle {
  std::string accentColor = "#fa4245";  // the level-2 heading's bar, "#rrggbb"
  std::string linkColor = "#fa4245";
  int headingSize = 15;  // level-2 heading, pixels
  bool restyleLevel2Headings = true;
};

std::string renderMarkdownRichText(std::string_view markdown, const MarkdownStyle& style = {});

// True for an absolute http or https address (scheme in any letter case) with something after
// "//"; the only addresses that become links.
bool isLinkableUrl(std::string_view url);

}  // namespace vantorel::app
