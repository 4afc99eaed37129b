#pragma once

#include <QImage>
#include <QStringList>
#include <QVariant>

#include <functional>

#include <filesystem>
#include <memory>
#include <string>

#include "app/mainwindow/content_view.h"
#include "app/shell/app_state.h"
#include "app/shell/process_activity.h"
#include "main_window_fixture.h"
#include "player/wait_for.h"
#include "run_fakes.h"

namespace vantorel::app::testing {

// A window whose runs go to the scripted double, with its activity on a private bus where the
// login and screen saver stand-ins record what is held.
struct RunWindow {
  PrivateBus bus;
  FakeLogin login;
  FakeScreenSaver saver;
  std::unique_ptr<ProcessActivity> activity;
  std::shared_ptr<ScriptedRuns> runs = std::make_shared<ScriptedRuns>();
  std::shared_ptr<RecordingCrashReporter> reporter = std::make_shared<RecordingCrashReporter>();
  std::unique_ptr<MainWindow> window;
  std::filesystem::path footage;
  QStringList statuses;

  RunWindow() {
    EXPECT_TRUE(bus.ok()) << "dbus-daemon did not start";
    QDBusConnection services = bus.connect("services");
    EXPECT_TRUE(login.registerOn(services));
    EXPECT_TRUE(saver.registerOn(services));
    QDBusConnection client = bus.connect("client");
    activity = std::make_unique<ProcessActivity>(client, client);
    // The view gets the activity as a raw pointer, so the activity is declared above the window:
    // members are destroyed in reverse order, and the window goes first.
    window = std::make_unique<MainWindow>(false, false, MainWindow::Count{},
                                                   [this](ContentView::Environment& e) {
                                                     e.runs = runs;
                                                     e.activity = activity.get();
                                                     e.crashReporter = [this] { return reporter; };
                                                   });
    footage = std::filesystem::path(window->home.path().toStdString()) / "Footage";
    std::filesystem::create_directories(footage);
    // Each change appends the status read at that moment, so a test can still find one that was
    // soon replaced.
    QObject::connect(&state(), &AppState::scanStatusChanged, [this] { statuses.append(state().scanStatus()); });
  }
  ~RunWindow() {
    // A run still held ends before the window and its fakes go.
    if (view().processingTask()) view().processingTask()->cancel();
    while (!runs->pendingQueue.empty()) runs->finishQueue(std::make_exception_ptr(CancellationError()));
    // The cancel above is only a request; this gives the view up to 10 seconds to drop its task
    // before the fakes go.
    waitFor([this] { return !view().processingTask(); }, 10000);
    window->settle();
  }

  ContentView& view() { return *window->view; }
  AppState& state() { return window->state; }
  // Both the task and its control must be gone; either one alone still counts as a run under way.
  bool ended() {
    return waitFor([this] { return !view().processingTask() && !view().processingControl(); });
  }
  bool released() {
    return waitFor([this] { return login.held() == 0 && saver.active.empty() && activity->activeCount() == 0; });
  }
  // Writes a plain white 32 by 24 picture into the window's home and returns its path. QImage
  // picks the format from the suffix, so the name needs one it can write, such as "a.png".
  std::filesystem::path image(const std::string& name) {
    QImage white(32, 24, QImage::Format_RGB32);
    white.fill(Qt::white);
    const std::filesystem::path p = std::filesystem::path(window->home.path().toStdString()) / name;
    EXPECT_TRUE(white.save(QString::fromStdString(p.string())));
    return p;
  }
};

// The folder chooser as the page sees it: open() and an answer given by the test.
class FakeChooser final : public QObject {
  Q_OBJECT

 public:
  int opened = 0;
  // Runs inside open(), after the count went up, so a callback can emit the answer at once; left
  // empty, open() only counts.
  std::function<void()> onOpen;
  Q_INVOKABLE void open() {
    ++opened;
    if (onOpen) onOpen();
  }

 signals:
  void chosen(QVariant folders);
  void cancelled();
};

}  // namespace vantorel::app::testing
