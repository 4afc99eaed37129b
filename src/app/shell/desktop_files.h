#pragma once

#include <QDBusConnection>

#include <filesystem>
#include <vector>

namespace vantorel::app {

// Shows the file selected in the desktop's file manager (org.freedesktop.FileManager1.ShowItems
// with the one file URI); where no file manager answers on the bus, opens the folder that holds
// it instead, and where nothing opens that either, says so through DesktopHandOff. Never blocks
// the GUI thread on the bus.
void revealInFileManager(const std::filesystem::path& file,
                         const QDBusConnection& bus = QDBusConnection::sessionBus());
// The same for several files at once (one ShowItems call with every URI, in order); without a file
// manager, opens the folder of the first.
void revealItemsInFileManager(const std::vector<std::filesystem::path>& files,
                              const QDBusConnection& bus = QDBusConnection::sessionBus());
// Hands the file to the application registered for its type; false, and said through
// DesktopHandOff, when the desktop has none.
bool openWithDefaultApplication(const std::filesystem::path& file);

}  // namespace vantorel::app
