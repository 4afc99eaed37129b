/*
 * Converts Markdown to the HTML that Qt rich text displays. cmark-gfm parses the input into a
 * tree, and a writer walks that tree once, adding an opening tag when it enters a container and
 * the closing tag when it leaves. Text, code, raw HTML and URLs taken from the input are escaped
 * on the way out, so markup in a message appears as characters. Links become anchors only for http
 * and https addresses, and images are written as text or links. Table details are held in the
 * writer between the table's events and those of its cells.
 */
#include "app/chat/markdown_writer.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace vantorel::app {
namespace {

// Quotes are escaped too because the result also goes inside attribute values. Working byte by
// byte leaves UTF-8 intact, since bytes of multi-byte characters never equal these ASCII ones.
void appendEscaped(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
}

// The view points into the node's own memory and must not outlive the tree. A null literal becomes
// an empty view.
std::string_view literalOf(cmark_node* node) {
  const char* s = cmark_node_get_literal(node);
  return s ? std::string_view(s) : std::string_view();
}

std::string_view urlOf(cmark_node* node) {
  const char* s = cmark_node_get_url(node);
  return s ? std::string_view(s) : std::string_view();
}

// The plain text under a node (an image's alt text).
std::string plainText(cmark_node* node) {
  std::string out;
  cmark_iter* iter = cmark_iter_new(node);
  for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
    cmark_node* n = cmark_iter_get_node(iter);
    // Text, code and breaks are leaves, which cmark reports with an enter event alone. Emphasis or
    // links inside the alt text add nothing themselves, but their text children are still reached.
    if (ev != CMARK_EVENT_ENTER) continue;
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
      case CMARK_NODE_HTML_INLINE: out.append(literalOf(n)); break;
      // A break becomes a space so that the words on either side do not run together.
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK: out.push_back(' '); break;
      default: break;
    }
  }
  cmark_iter_free(iter);
  return out;
}

// Must run before the extensions are looked up by name, as unregistered ones are not found. The
// once flag keeps concurrent renders from registering them at the same time.
void ensureExtensions() {
  static std::once_flag once;
  std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

// Objects made by cmark have to go back through its own free functions, not delete.
struct ParserDeleter {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeDeleter {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};

// Serves one document: write moves the finished text out. The style is held by reference and must
// outlive the writer.
class Writer {
 public:
  explicit Writer(const MarkdownStyle& style) : style_(style) {}

  std::string write(cmark_node* document) {
    cmark_iter* iter = cmark_iter_new(document);
    for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
      cmark_node* node = cmark_iter_get_node(iter);
      const bool entering = ev == CMARK_EVENT_ENTER;
      if (entering && cmark_node_get_type(node) == CMARK_NODE_IMAGE) {
        image(node);
        // Makes the image's exit the current event, so the next step lands after the whole image.
        // Without it the walk would enter the children and write the alt text a second time.
        cmark_iter_reset(iter, node, CMARK_EVENT_EXIT);
        continue;
      }
      visit(node, entering);
    }
    cmark_iter_free(iter);
    return std::move(out_);
  }

 private:
  void visit(cmark_node* node, bool entering) {
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_DOCUMENT: return;
      case CMARK_NODE_PARAGRAPH:
        // Taken on both enter and exit, so neither tag is written and the item's text follows its
        // <li> directly.
        if (tightParagraph(node)) return;
        out_ += entering ? "<p>" : "</p>";
        return;
      case CMARK_NODE_HEADING: heading(node, entering); return;
      case CMARK_NODE_BLOCK_QUOTE: out_ += entering ? "<blockquote>" : "</blockquote>"; return;
      case CMARK_NODE_LIST: {
        const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
        if (entering) {
          // A list that begins at 3 becomes <ol start="3">; 1 is the HTML default and needs no
          // attribute.
          if (ordered && cmark_node_get_list_start(node) != 1) {
            out_ += "<ol start=\"" + std::to_string(cmark_node_get_list_start(node)) + "\">";
          } else {
            out_ += ordered ? "<ol>" : "<ul>";
          }
        } else {
          out_ += ordered ? "</ol>" : "</ul>";
        }
        return;
      }
      case CMARK_NODE_ITEM: out_ += entering ? "<li>" : "</li>"; return;
      // A code block is a leaf with no exit event, so both tags are written in this one visit. The
      // same holds for raw HTML blocks and inline code.
      case CMARK_NODE_CODE_BLOCK:
        out_ += "<pre>";
        appendEscaped(out_, literalOf(node));
        out_ += "</pre>";
        return;
      case CMARK_NODE_HTML_BLOCK:
        // Raw HTML is shown as the text it is.
        out_ += "<p>";
        appendEscaped(out_, literalOf(node));
        out_ += "</p>";
        return;
      case CMARK_NODE_THEMATIC_BREAK: out_ += "<hr/>"; return;
      case CMARK_NODE_TEXT:
      case CMARK_NODE_HTML_INLINE: appendEscaped(out_, literalOf(node)); return;
      case CMARK_NODE_SOFTBREAK: out_ += ' '; return;
      case CMARK_NODE_LINEBREAK: out_ += "<br/>"; return;
      case CMARK_NODE_CODE:
        out_ += "<code>";
        appendEscaped(out_, literalOf(node));
        out_ += "</code>";
        return;
      case CMARK_NODE_EMPH: out_ += entering ? "<i>" : "</i>"; return;
      case CMARK_NODE_STRONG: out_ += entering ? "<b>" : "</b>"; return;
      case CMARK_NODE_LINK:
        // The same test runs on enter and exit, which keeps the anchor tags paired. For any other
        // URL only the link's text remains, written by its child nodes.
        if (isLinkableUrl(urlOf(node))) {
          if (entering) {
            openLink(urlOf(node));
          } else {
            out_ += "</a>";
          }
        }
        return;
      // Extension node types get their values when registered at run time, so they cannot be case
      // labels and are told apart by name instead.
      default: extension(node, entering); return;
    }
  }

  void extension(cmark_node* node, bool entering) {
    const char* kind = cmark_node_get_type_string(node);
    if (!kind) return;
    if (std::strcmp(kind, "table") == 0) {
      if (entering) {
        out_ += "<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\">";
        // The array belongs to the table node; it is kept for the cells that follow and dropped
        // again at the table's exit.
        alignments_ = cmark_gfm_extensions_get_table_alignments(node);
        columns_ = cmark_gfm_extensions_get_table_columns(node);
      } else {
        out_ += "</table>";
        alignments_ = nullptr;
        columns_ = 0;
      }
    } else if (std::strcmp(kind, "table_row") == 0 || std::strcmp(kind, "table_header") == 0) {
      if (entering) {
        // Stays set until the next row begins, so the opening and closing tags of each cell agree
        // on th or td.
        header_ = std::strcmp(kind, "table_header") == 0 || cmark_gfm_extensions_get_table_row_is_header(node) != 0;
        column_ = 0;
      }
      out_ += entering ? "<tr>" : "</tr>";
    } else if (std::strcmp(kind, "table_cell") == 0) {
      if (entering) {
        out_ += header_ ? "<th" : "<td";
        // The array has one byte per column: 'l', 'c', 'r' or 0 for no alignment. The bound keeps
        // a cell past the last column from reading beyond it; such a cell gets no align attribute.
        const char align = alignments_ && column_ < columns_ ? static_cast<char>(alignments_[column_]) : 0;
        if (align == 'c') out_ += " align=\"center\"";
        if (align == 'r') out_ += " align=\"right\"";
        if (align == 'l') out_ += " align=\"left\"";
        out_ += '>';
        ++column_;
      } else {
        out_ += header_ ? "</th>" : "</td>";
      }
    } else if (std::strcmp(kind, "strikethrough") == 0) {
      out_ += entering ? "<s>" : "</s>";
    }
  }

  void heading(cmark_node* node, bool entering) {
    const int level = cmark_node_get_heading_level(node);
    if (level == 2 && style_.restyleLevel2Headings) {
      // A two-cell table: the 2-pixel accent bar beside the heading. Qt paints a cell's
      // background only behind its own content, so the bar cell holds a zero-width space as tall
      // as the heading with its 6-pixel padding above and below.
      if (entering) {
        out_ += "<table cellspacing=\"0\" cellpadding=\"0\" style=\"margin-top:6px; margin-bottom:6px;\"><tr>"
                "<td width=\"2\" bgcolor=\"";
        appendEscaped(out_, style_.accentColor);
        // The spacer's font size is the heading size plus both paddings: a heading of 16 gives 16
        // + 12 = 28 pixels.
        out_ += "\"><span style=\"font-size:" + std::to_string(style_.headingSize + 12) +
                "px;\">&#8203;</span></td><td valign=\"middle\" style=\"padding-left:10px;\">"
                "<span style=\"font-size:" +
                std::to_string(style_.headingSize) + "px; font-weight:600;\">";
      } else {
        out_ += "</span></td></tr></table>";
      }
      return;
    }
    // A level outside 1 to 6 falls back to h6, as HTML has no other heading tags.
    const std::string tag = "h" + std::to_string(level < 1 || level > 6 ? 6 : level);
    out_ += entering ? "<" + tag + ">" : "</" + tag + ">";
  }

  // No picture is loaded. A linkable image becomes a link showing its alt text, or its URL when
  // the alt text is empty; otherwise the alt text stands alone.
  void image(cmark_node* node) {
    const std::string alt = plainText(node);
    if (isLinkableUrl(urlOf(node))) {
      openLink(urlOf(node));
      appendEscaped(out_, alt.empty() ? std::string(urlOf(node)) : alt);
      out_ += "</a>";
    } else {
      appendEscaped(out_, alt);
    }
  }

  // Writes only the opening tag; the caller adds </a> after the link's content.
  void openLink(std::string_view url) {
    out_ += "<a href=\"";
    appendEscaped(out_, url);
    out_ += "\" style=\"color:";
    appendEscaped(out_, style_.linkColor);
    out_ += ";\">";
  }

  // Paragraphs inside the items of a tight list are not set as paragraphs of their own.
  static bool tightParagraph(cmark_node* node) {
    cmark_node* parent = cmark_node_parent(node);
    // Only a direct child of an item qualifies: a paragraph in a quote inside the item has the
    // quote as its parent and keeps its <p>.
    if (!parent || cmark_node_get_type(parent) != CMARK_NODE_ITEM) return false;
    cmark_node* list = cmark_node_parent(parent);
    return list && cmark_node_get_list_tight(list) != 0;
  }

  const MarkdownStyle& style_;
  std::string out_;
  uint8_t* alignments_ = nullptr;
  uint16_t columns_ = 0;
  uint16_t column_ = 0;
  bool header_ = false;
};

}  // namespace

bool isLinkableUrl(std::string_view url) {
  auto startsWithNoCase = [&](std::string_view prefix) {
    if (url.size() <= prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  return startsWithNoCase("http://") || startsWithNoCase("https://");
}

std::string renderMarkdownRichText(std::string_view markdown, const MarkdownStyle& style) {
  ensureExtensions();
  std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
  // Extensions must be attached before any text is fed, or tables and strikethrough would be
  // parsed as ordinary text. One that is not found is skipped and the rest still apply.
  for (const char* name : {"table", "strikethrough", "autolink"}) {
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser.get(), ext);
    }
  }
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  std::unique_ptr<cmark_node, NodeDeleter> document(cmark_parser_finish(parser.get()));
  if (!document) return {};
  return Writer(style).write(document.get());
}

}  // namespace vantorel::app
