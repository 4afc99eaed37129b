/*
 * Holds the fixed texts of the settings sections as switches over the enum, plus the way back from
 * raw text to section. The switches have no default label, so a compiler that checks enum switches
 * can point out a section added to the enum without its text. The views returned refer to string
 * literals and stay valid for the whole run.
 */
#include "app/settings/settings_section.h"

namespace vantorel::app {

std::string_view toRaw(SettingsSection section) {
  switch (section) {
    case SettingsSection::account: return "account";
    case SettingsSection::processing: return "processing";
    case SettingsSection::library: return "library";
    // The one raw text that differs from its case name: `export` is a C++ keyword and cannot name
    // an enumerator.
    case SettingsSection::exportSettings: return "export";
    case SettingsSection::cloudSync: return "cloudSync";
    case SettingsSection::about: return "about";
    case SettingsSection::developer: return "developer";
  }
  // Reached only by a value cast from outside the enumerators, which then reads as the account
  // section.
  return "account";
}

// Searches by comparing against toRaw, so both directions share one table. The match is exact and
// case-sensitive: "export" finds exportSettings, while "Export" gives nullopt. A section left out
// of kAllSettingsSections would not be found.
std::optional<SettingsSection> settingsSectionFromRaw(std::string_view raw) {
  for (SettingsSection section : kAllSettingsSections) {
    if (toRaw(section) == raw) return section;
  }
  return std::nullopt;
}

std::string_view settingsSectionTitle(SettingsSection section) {
  switch (section) {
    case SettingsSection::account: return "Account";
    case SettingsSection::processing: return "Processing";
    case SettingsSection::library: return "Library & Scan";
    case SettingsSection::exportSettings: return "Export";
    case SettingsSection::cloudSync: return "Cloud & Sync";
    case SettingsSection::about: return "About";
    case SettingsSection::developer: return "Developer";
  }
  return "";
}

std::string_view settingsSectionSubtitle(SettingsSection section) {
  switch (section) {
    case SettingsSection::account: return "Sign in to your account.";
    case SettingsSection::processing: return "On-device model quality and analysis backends.";
    case SettingsSection::library: return "Vector search, scan filters and catalog database.";
    case SettingsSection::exportSettings: return "Codec, resolution, and scene export.";
    case SettingsSection::cloudSync: return "Encrypted catalog sync across your devices.";
    case SettingsSection::about: return "Version and software updates.";
    case SettingsSection::developer: return "Catalog maintenance: reset, regenerate and purge processing results.";
  }
  return "";
}

std::string_view settingsSectionSymbol(SettingsSection section) {
  switch (section) {
    case SettingsSection::account: return "person.crop.circle";
    case SettingsSection::processing: return "cpu";
    case SettingsSection::library: return "square.grid.2x2";
    case SettingsSection::exportSettings: return "square.and.arrow.up";
    case SettingsSection::cloudSync: return "arrow.triangle.2.circlepath";
    case SettingsSection::about: return "info.circle";
    case SettingsSection::developer: return "arrow.counterclockwise";
  }
  return "";
}

}  // namespace vantorel::app
