#include "app/shell/symbol_glyphs.h"

#include <utility>

namespace vantorel::app {

namespace {

// symbol name -> Material Icons code point (the font's own names in the comments).
constexpr std::pair<std::string_view, char32_t> kGlyphs[] = {
    {"xmark", 0xe5cd},                               // close
    {"minus", 0xe15b},                               // remove
    {"arrow.up.left.and.arrow.down.right", 0xe5d0},  // fullscreen
    {"arrow.down.right.and.arrow.up.left", 0xe5d1},  // fullscreen_exit
    {"stop.fill", 0xe047},                           // stop
    {"bolt.fill", 0xe3e7},                           // flash_on
    {"eye.fill", 0xe8f4},                            // visibility
    {"play.fill", 0xe037},                           // play_arrow
    {"pause.fill", 0xe034},                          // pause
    {"magnifyingglass", 0xe8b6},                     // search
    {"line.3.horizontal.decrease.circle", 0xe152},   // filter_list
    {"line.3.horizontal.decrease.circle.fill", 0xe152},
    {"arrow.up.arrow.down", 0xe8d5},                 // swap_vert
    {"internaldrive", 0xe1db},                       // storage
    {"internaldrive.fill", 0xe1c2},                  // sd_storage
    {"checkmark", 0xe5ca},                           // check
    {"checkmark.circle.fill", 0xe86c},               // check_circle
    {"circle", 0xe836},                              // radio_button_unchecked
    {"clock", 0xe192},                               // access_time
    {"calendar", 0xe878},                            // event
    {"eye", 0xe8f4},                                 // visibility
    {"tag", 0xe892},                                 // label
    {"mappin.circle.fill", 0xe55f},                  // place
    {"arrow.down.circle", 0xe2c4},                   // file_download
    {"folder", 0xe2c8},                              // folder_open
    {"folder.fill", 0xe2c7},                         // folder
    {"folder.badge.questionmark", 0xe2cc},           // create_new_folder
    {"doc.text", 0xe873},                            // description
    {"film.fill", 0xe02c},                           // movie
    {"film", 0xe54d},                                // local_movies
    {"checkmark.seal.fill", 0xe8e8},                 // verified
    {"house.fill", 0xe88a},                          // home
    {"person.2.fill", 0xe7fb},                       // people
    {"person.2.badge.plus", 0xe7f0},                 // group_add
    {"network", 0xe335},                             // device_hub
    {"gearshape.fill", 0xe8b8},                      // settings
    {"chevron.down", 0xe5cf},                        // expand_more
    {"chevron.right", 0xe5cc},                       // chevron_right
    {"chevron.left", 0xe5cb},                        // chevron_left
    {"cylinder.fill", 0xe1db},                       // storage
    {"sparkles", 0xe65f},                            // auto_awesome
    {"photo", 0xe410},                               // photo
    {"exclamationmark.triangle", 0xe002},            // warning
    {"doc.on.doc", 0xe14d},                          // content_copy
    {"brain", 0xea4a},                               // psychology
    {"arrow.up", 0xe5d8},                            // arrow_upward
    {"person.crop.circle", 0xe853},                  // account_circle
    {"person.crop.circle.fill", 0xe853},
    {"exclamationmark.triangle.fill", 0xe002},       // warning
    {"lock.open.fill", 0xe898},                      // lock_open
    {"list.bullet.rectangle", 0xe896},               // list_alt
    {"list.bullet", 0xe241},                         // format_list_bulleted
    {"chevron.up", 0xe5ce},                          // expand_less
    {"cpu", 0xe322},                                 // memory
    {"square.grid.2x2", 0xe5c3},                     // apps
    {"square.and.arrow.up", 0xe6b8},                 // ios_share
    {"arrow.triangle.2.circlepath", 0xe627},         // sync
    {"scissors", 0xe14e},                            // content_cut
    {"timer", 0xe425},                               // timer
    {"clock.arrow.circlepath", 0xe889},              // history
    {"arrow.up.doc.on.clipboard", 0xe2c6},           // file_upload
    {"info.circle", 0xe88f},                         // info_outline
    {"info.circle.fill", 0xe88e},                    // info
    {"arrow.down.circle.fill", 0xe884},              // get_app
    {"trash.fill", 0xe872},                          // delete
    {"exclamationmark.octagon.fill", 0xe160},        // report
    {"exclamationmark.circle.fill", 0xe000},         // error
    {"video.fill", 0xe04b},                          // videocam
    {"play.circle", 0xe039},                         // play_circle_outline
    {"lock.icloud", 0xe897},                         // lock
    {"lock.icloud.fill", 0xe897},                    // lock
    {"exclamationmark.icloud", 0xe2c1},              // cloud_off
    {"icloud.and.arrow.up", 0xe2c3},                 // cloud_upload
    {"externaldrive.badge.icloud", 0xe2c2},          // cloud_queue
    {"pause.circle", 0xe036},                        // pause_circle_outline
    {"lock.shield", 0xe32a},                         // security
    {"speaker.wave.2.fill", 0xe050},                 // volume_up
    {"speaker.slash.fill", 0xe04f},                  // volume_off
    {"person.fill", 0xe7fd},                         // person
    {"minus.circle", 0xe15d},                        // remove_circle_outline
    {"hourglass", 0xe88b},                           // hourglass_empty
    {"xmark.circle", 0xe888},                        // highlight_off
    {"qrcode", 0xef6b},                              // qr_code
    {"folder.badge.person.crop", 0xe2c9},            // folder_shared
    {"shared.with.you", 0xe7ef},                     // group
    {"play.rectangle", 0xe63a},                      // ondemand_video
    {"person.2", 0xe7fb},                            // people
    {"desktopcomputer", 0xe30c},                     // desktop_windows
    {"chevron.up.chevron.down", 0xe5d7},             // unfold_more
    {"bolt", 0xe932},                                // offline_bolt
    {"macbook", 0xe320},                             // laptop_mac
    {"iphone", 0xe325},                              // phone_iphone
    {"lock.shield.fill", 0xe32a},                    // security
    {"key.fill", 0xe0da},                            // vpn_key
    {"message", 0xe0cb},                             // chat_bubble_outline
    {"trash", 0xe92e},                               // delete_outline
    {"arrow.clockwise", 0xe5d5},                     // refresh
    {"arrow.counterclockwise", 0xe042},              // replay
    {"chart.line.uptrend.xyaxis", 0xe8e5},           // trending_up
    {"arrow.down.to.line", 0xe258},                  // vertical_align_bottom
    {"square.and.pencil", 0xe3c9},                   // edit
    {"plus", 0xe145},                                // add
};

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
