/*
 * Checks the HTML that renderMarkdownRichText makes from Markdown, mostly by searching the output
 * for fragments that must or must not be there. Tables are instead compared with the cmark-gfm
 * program, which runs on a temporary file and whose tag counts serve as the expected values. The
 * build has to define VANTOREL_CMARK_GFM as the command that starts that program. Replies with raw
 * HTML, images and links of several schemes are checked down to the set of tag names left in the
 * output.
 */
#include "app/chat/markdown_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <unistd.h>

namespace vantorel::app {
namespace {

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t count(const std::string& s, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = s.find(needle); at != std::string::npos; at = s.find(needle, at + 1)) ++n;
  return n;
}

// The tag names of the output, in order.
std::vector<std::string> tags(const std::string& html) {
  // The group takes in an optional slash, so a closing tag is told apart: "<a href=..></a>" yields
  // "a" and "/a". Escaped text such as "&lt;b" has no "<" and yields nothing.
  static const std::regex tag("<(/?[a-zA-Z0-9]+)");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), tag); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

// The cmark-gfm program's HTML of the same text, with the table extension.
std::string cmarkGfmHtml(const std::string& markdown) {
  // The process id keeps test programs running side by side from sharing a file. Calls within one
  // process reuse the name, which works because each call removes the file before it returns.
  const std::string input = std::filesystem::temp_directory_path() / ("md_oracle_" + std::to_string(::getpid()));
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the command reads it.
  std::ofstream(input) << markdown;
  const std::string command = std::string(VANTOREL_CMARK_GFM) + " -e table " + input;
  std::string out;
  // When the pipe can't be opened the result stays empty, and the calling test stops on that.
  if (FILE* p = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer;
    // The buffer is not null-terminated, so exactly the n bytes read are appended.
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), p)) > 0;) out.append(buffer.data(), n);
    ::pclose(p);
  }
  std::filesystem::remove(input);
  return out;
}

TEST(MarkdownRichText, WritesTheBlocksInQtsSubset) {
  // The literals join into one document. Two spaces before a line feed ask for a hard break, and
  // the list starting at 3 has to keep its number.
  const std::string html = renderMarkdownRichText(
      "# Title\n\nSome *em* and **strong** and `code` and ~~gone~~.\n\n- one\n- two\n\n3. three\n4. four\n\n"
      "> quote\n\n```\nint a<b;\n```\n\n---\nline one  \nline two");
  for (const char* piece : {"<h1>Title</h1>", "<i>em</i>", "<b>strong</b>", "<code>code</code>", "<s>gone</s>",
                            "<ul><li>one</li><li>two</li></ul>", "<ol start=\"3\"><li>three</li>", "<blockquote>",
                            "<pre>int a&lt;b;\n</pre>", "<hr/>", "line one<br/>line two"}) {
    EXPECT_NE(html.find(piece), std::string::npos) << piece << " in " << html;
  }
}

TEST(MarkdownRichText, LevelTwoHeadingsCarryTheAccentBar) {
  MarkdownStyle style;
  style.accentColor = "#123456";
  const std::string html = renderMarkdownRichText("## Beat Sheet\n\n### Small", style);
  // The bar is a narrow table cell filled with the accent colour; its sole content is a zero-width
  // space, so the cell has text but shows no glyph.
  EXPECT_NE(html.find("<td width=\"2\" bgcolor=\"#123456\"><span style=\"font-size:27px;\">&#8203;</span></td>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("font-size:15px; font-weight:600;\">Beat Sheet</span>"), std::string::npos) << html;
  // Restyling is on by default, as the style above sets just the colour, yet a level-3 heading
  // keeps its plain tag.
  EXPECT_NE(html.find("<h3>Small</h3>"), std::string::npos);
  style.restyleLevel2Headings = false;
  EXPECT_EQ(renderMarkdownRichText("## Plain", style), "<h2>Plain</h2>");
}

TEST(MarkdownRichText, TablesHaveTheStructureCmarkGfmGivesThem) {
  // The rows are uneven on purpose. In the first table the last row lacks its third cell, which
  // GFM fills in, giving 2 * 3 = 6 "<td"; in the second, the third cell of a two-column row is
  // dropped.
  const std::vector<std::string> tables = {
      "| Beat | Clip | Time |\n|:---|:-:|--:|\n| Hook - open | C1 | 0:05 |\n| Close | C2 |\n",
      "a | b\n-|-\n1 | 2 | 3\n\ntext after\n\n|x|\n|-|\n",
      "| only header |\n|---|\n",
  };
  for (const std::string& md : tables) {
    const std::string ours = renderMarkdownRichText(md);
    const std::string oracle = cmarkGfmHtml(md);
    ASSERT_FALSE(oracle.empty());
    // "<th>" and "<th " are counted apart, because a bare "<th" would also match "<thead>".
    for (const char* tag : {"<table", "<tr>", "<th>", "<th ", "<td", "align=\"center\"", "align=\"right\"", "align=\"left\""}) {
      EXPECT_EQ(count(ours, tag), count(oracle, tag)) << tag << "\nours: " << ours << "\noracle: " << oracle;
    }
  }
}

TEST(MarkdownRichText, UntrustedRepliesPassNoHtmlAndLinkOnlyTheWeb) {
  const std::string html = renderMarkdownRichText(
      "<script>alert(1)</script>\n\nInline <b onclick=\"x\">bold</b> <img src=x>\n\n"
      "![x](http://127.0.0.1:9/x.png) ![local](file:///etc/passwd)\n\n"
      "[a](file:///etc/passwd) [b](javascript:alert(1)) [c](data:text/html,hi) [web](https://example.com/a?b=1&c=\"2\")"
      " [plain](HTTP://example.org) <https://auto.example> www.example.net");
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find("<img"), std::string::npos);
  // The quote belongs to the needle: the escaped text still holds the word onclick, but followed
  // by "=&quot;", which makes no attribute.
  EXPECT_EQ(html.find("onclick=\""), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos) << html;
  EXPECT_NE(html.find("&lt;b onclick=&quot;x&quot;&gt;bold&lt;/b&gt;"), std::string::npos) << html;
  // The image is its alt text, a link to where it is; never an image.
  EXPECT_NE(html.find("<a href=\"http://127.0.0.1:9/x.png\""), std::string::npos) << html;
  EXPECT_NE(html.find(">x</a>"), std::string::npos);
  EXPECT_EQ(html.find("href=\"file:"), std::string::npos);
  EXPECT_EQ(html.find("href=\"javascript:"), std::string::npos);
  EXPECT_EQ(html.find("href=\"data:"), std::string::npos);
  EXPECT_NE(html.find("x</a> local</p>"), std::string::npos) << html;  // their texts stay as plain text
  EXPECT_NE(html.find("<p>a b c <a"), std::string::npos) << html;
  EXPECT_NE(html.find("href=\"https://example.com/a?b=1&amp;c=&quot;2&quot;\""), std::string::npos) << html;
  EXPECT_NE(html.find("href=\"HTTP://example.org\""), std::string::npos);
  EXPECT_NE(html.find("href=\"https://auto.example\""), std::string::npos);
  EXPECT_NE(html.find("href=\"http://www.example.net\""), std::string::npos) << html;
  // This closes the gaps between the single searches: a tag that none of them names still fails
  // here.
  for (const std::string& tag : tags(html)) {
    EXPECT_TRUE(tag == "p" || tag == "/p" || tag == "a" || tag == "/a") << tag;
  }
}

TEST(IsLinkableUrl, OnlyHttpAndHttps) {
  // The scheme is matched in either case, but something must follow the slashes, and a leading
  // space is not trimmed away.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://a", true},  {"HTTPS://a", true},       {"https://", false},          {"http:/a", false},
      {"file:///x", false}, {"javascript:x", false},   {" http://a", false},          {"ftp://a", false},
      {"", false},          {"httpx://a", false},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(isLinkableUrl(url), expected) << url;
}

}  // namespace
}  // namespace vantorel::app
