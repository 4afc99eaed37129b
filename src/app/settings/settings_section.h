#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace vantorel::app {

// The sections of the settings page, in menu order; raw text equals the case name.
enum class SettingsSection { account, processing, library, exportSettings, cloudSync, about, developer };

inline constexpr std::array<SettingsSection, 7> kAllSettingsSections = {
    SettingsSection::account,   SettingsSection::processing, SettingsSection::library, SettingsSection::exportSettings,
    SettingsSection::cloudSync, SettingsSection::about,      SettingsSection::developer};

// "account", "processing", "library", "export", "cloudSync", "about", "developer".
std::string_view toRaw(SettingsSection section);
std::optional<SettingsSection> settingsSectionFromRaw(std::string_view raw);

// What the page and its menu show of a section: the header title and subtitle, and the menu's
// symbol name.
std::string_view settingsSectionTitle(SettingsSection section);
std::string_view settingsSectionSubtitle(SettingsSection section);
std::string_view settingsSectionSymbol(SettingsSection section);

// The rows of the section menu: every section, in declaration order.
inline constexpr const std::array<SettingsSection, 7>& menuSections() { return kAllSettingsSections; }

}  // namespace vantorel::app
