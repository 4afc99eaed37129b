/*
 * Tests the JSON-backed UserDefaults store and the typed SettingsBinding laid over it. A write
 * notifies listeners at once on the writing thread, while saving to disk waits for a posted event,
 * so tests that look at the file first deliver posted events by hand. Bindings keep no value of
 * their own: they read the store on every use and fall back to their default. The last test runs
 * two child processes over one shared home, the first to change a setting and be killed, the
 * second to read what reached the disk.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <thread>

#include "app/settings/settings_binding.h"
#include "app/shell/user_defaults.h"

namespace vantorel::app {
namespace {

using ValueType = SettingsBinding::ValueType;

// A missing or unreadable file gives an empty array, which would satisfy a check that some text is
// absent; such a check needs a positive one beside it.
QByteArray fileText(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(UserDefaultsNotices, EveryWriteAndRemovalNamesItsKeyAndTheTurnsWritesAreSavedTogether) {
  QTemporaryDir dir;
  const QString path = dir.filePath("Vantorel.json");
  UserDefaults defaults(path);
  QSignalSpy changed(&defaults.notifier(), &UserDefaultsNotifier::changed);

  defaults.setValue("settings.a", 1.5);
  defaults.setValue("settings.b", QString("x"));
  defaults.remove("settings.a");
  // No events have been processed since the first write, so a queued notice would not be counted
  // yet.
  ASSERT_EQ(changed.count(), 3) << "each notice arrives during the write on this thread";
  EXPECT_EQ(changed.at(0).at(0).toString(), "settings.a");
  EXPECT_EQ(changed.at(1).at(0).toString(), "settings.b");
  EXPECT_EQ(changed.at(2).at(0).toString(), "settings.a");

  // Delivers the queued save, which writes the state as it is now: settings.a was set and removed
  // within the turn, so only settings.b reaches the file.
  QCoreApplication::sendPostedEvents();
  const QByteArray saved = fileText(path);
  EXPECT_TRUE(saved.contains("settings.b")) << saved.toStdString();
  EXPECT_FALSE(saved.contains("settings.a"));
}

TEST(UserDefaultsNotices, AStoreMadeAndWrittenOnAWorkerIsSavedByTheMainThread) {
  QTemporaryDir dir;
  const QString path = dir.filePath("Vantorel.json");
  std::unique_ptr<UserDefaults> defaults;
  std::thread worker([&] {
    // Made on a thread that ends at the join below, so a save posted to that thread would never be
    // delivered.
    defaults = std::make_unique<UserDefaults>(path);
    defaults->setValue("settings.frameIntervalSeconds", 4.0);
  });
  worker.join();
  // The worker has no event loop; the save must not wait for the store's end.
  for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents();
  // The store is still alive at this point, so a save made by its destructor could not satisfy
  // this.
  EXPECT_TRUE(fileText(path).contains("settings.frameIntervalSeconds"));
}

TEST(SettingsBinding, TwoBindingsOfOneKeySeeEachOthersWriteInTheSameTurn) {
  QTemporaryDir dir;
  UserDefaults defaults(dir.filePath("Vantorel.json"));
  SettingsBinding first("settings.frameIntervalSeconds", ValueType::Double, 1.0, defaults);
  SettingsBinding second("settings.frameIntervalSeconds", ValueType::Double, 1.0, defaults);
  // Shares the store but not the key, to show that a notice reaches only the bindings of the key
  // it names.
  SettingsBinding other("settings.filters.minFileSizeMB", ValueType::Double, 0.0, defaults);
  QSignalSpy secondChanged(&second, &SettingsBinding::valueChanged);
  QSignalSpy otherChanged(&other, &SettingsBinding::valueChanged);

  EXPECT_EQ(second.doubleValue(), 1.0) << "the default while nothing is stored";
  first.setValue(2.5);
  EXPECT_EQ(secondChanged.count(), 1);
  EXPECT_EQ(second.doubleValue(), 2.5);
  EXPECT_EQ(otherChanged.count(), 0);

  // A write from anywhere else is seen too, and read on every use.
  defaults.setValue("settings.frameIntervalSeconds", 3.0);
  EXPECT_EQ(first.doubleValue(), 3.0);
  defaults.remove("settings.frameIntervalSeconds");
  EXPECT_EQ(first.doubleValue(), 1.0);
  // One signal for each change of the key, whoever made it: the write through first, the write to
  // the store and the removal.
  EXPECT_EQ(secondChanged.count(), 3);
}

TEST(SettingsBinding, ValuesAreTypedAndAValueOfAnotherTypeReadsAsTheDefault) {
  QTemporaryDir dir;
  UserDefaults defaults(dir.filePath("Vantorel.json"));
  SettingsBinding flag("settings.export.includeAudio", ValueType::Bool, true, defaults);
  SettingsBinding text("settings.export.codec", ValueType::Text, QString("h264"), defaults);
  SettingsBinding bytes("settings.sceneExport.folderBookmark", ValueType::Bytes, QByteArray(), defaults);
  SettingsBinding number("settings.filters.minFileSizeMB", ValueType::Double, 0.0, defaults);

  defaults.setValue("settings.export.includeAudio", QString("false"));
  // The default is true and the stored text says "false", so true shows that the text was neither
  // parsed nor converted.
  EXPECT_TRUE(flag.boolValue()) << "a text is no flag";
  flag.setValue(false);
  EXPECT_EQ(defaults.boolValue("settings.export.includeAudio"), std::optional<bool>(false));

  text.setValue(QString("hevc"));
  EXPECT_EQ(defaults.stringValue("settings.export.codec"), std::optional<QString>("hevc"));
  // The length is passed explicitly, as these are raw bytes and not text.
  bytes.setValue(QByteArray("\x01\x02", 2));
  EXPECT_EQ(bytes.bytesValue(), QByteArray("\x01\x02", 2));

  defaults.setValue("settings.filters.minFileSizeMB", 100);  // a whole number stored as an integer
  EXPECT_EQ(number.doubleValue(), 100.0);
  // Neither this nor the infinity may reach the store. The default is 0.0, so reading 100
  // afterwards shows that the old value was kept and not merely cleared.
  number.setValue(QString("not a number"));
  number.setValue(std::numeric_limits<double>::infinity());
  EXPECT_EQ(number.doubleValue(), 100.0) << "what is no finite number is not written";
}

// A change made through the slider survives the process being killed at once: it is on disk
// within the event-loop turn, not whenever the settings object would save it.
TEST(SettingsBinding, TheIntervalSetThroughTheSliderSurvivesSigkill) {
  QTemporaryDir home;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // With HOME and the XDG folders inside the temporary home, both children use the same store and
  // the settings of whoever runs the tests stay untouched.
  env.insert("HOME", home.path());
  env.insert("XDG_CONFIG_HOME", home.filePath("config"));
  env.insert("XDG_DATA_HOME", home.filePath("data"));
  env.insert("XDG_CACHE_HOME", home.filePath("cache"));

  QProcess child;
  child.setProcessEnvironment(env);
  child.start(VANTOREL_SETTINGS_CHILD, {"slide"});
  ASSERT_TRUE(child.waitForStarted(10'000));
  QByteArray out;
  // Output is gathered across reads because the marker can arrive in pieces. A child that exits
  // early ends the loop too, and the assertion then prints its error output.
  while (!out.contains("moved\n") && child.state() == QProcess::Running) {
    if (child.waitForReadyRead(20'000)) out += child.readAllStandardOutput();
  }
  ASSERT_TRUE(out.contains("moved\n")) << child.readAllStandardError().toStdString();
  // The child says so once the move's turn, and the save queued behind it, are over.
  child.kill();  // SIGKILL
  ASSERT_TRUE(child.waitForFinished(10'000));
  // CrashExit confirms that the child died from the signal, so no orderly shutdown had a chance to
  // save the value.
  EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

  QProcess reader;
  reader.setProcessEnvironment(env);
  // A fresh process has nothing in memory, so what it prints must come from the disk.
  reader.start(VANTOREL_SETTINGS_CHILD, {"read"});
  ASSERT_TRUE(reader.waitForFinished(20'000));
  // The child puts the slider at 2.6; on the half-second grid that is 5.2 steps, rounded to 5,
  // hence 2.5, printed with three decimals.
  EXPECT_EQ(reader.readAllStandardOutput().trimmed().toStdString(), "2.500")
      << reader.readAllStandardError().toStdString();
}

}  // namespace
}  // namespace vantorel::app
