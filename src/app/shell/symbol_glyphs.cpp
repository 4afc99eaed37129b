#include "app/shell/symbol_glyphs.h"

#include <array>
#include <utility>

namespace vantorel::app {

namespace {

// symbol name -> Material Icons code point (the font's own names in the comments).
constexpr std::array<std::pair<std::string_view, char32_t>, 7> kGlyphs = {{
    {"xmark", 0xe5cd},                               // close
    {"minus", 0xe15b},                               // remove
    {"arrow.up.left.and.arrow.down.right", 0xe5d0},  // fullscreen
    {"arrow.down.right.and.arrow.up.left", 0xe5d1},  // fullscreen_exit
    {"stop.fill", 0xe047},                           // stop
    {"play.fill", 0xe037},                           // play_arrow
    {"pause.fill", 0xe034},                          // pause
}};

}  // namespace

QString SymbolGlyphs::glyph(std::string_view symbolName) {
  for (const auto& [name, codePoint] : kGlyphs) {
    if (name == symbolName) {
      const char32_t text[] = {codePoint};
      return QString::fromUcs4(text, 1);
    }
  }
  return {};
}

QString SymbolsObject::glyph(const QString& symbolName) const {
  return SymbolGlyphs::glyph(symbolName.toStdString());
}

}  // namespace vantorel::app
