#pragma once

// The pieces the end-to-end programs share: a loopback hub serving tiny random checkpoints
// under the model ids the application asks for, a home as a finished first run leaves it, the
// one fake (the top bar's folder chooser), one start of the application object with its real
// window, and this program started again as a child on a given home.

#include <gtest/gtest.h>

#include <QObject>
#include <QProcess>
#include <QQuickItem>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/mainwindow/content_view.h"
#include "app/shell/app_state.h"
#include "app/shell/tessarine_ui_app.h"
#include "fake_hub.h"
#include "qml_screen.h"
#include "vision/tiny_vlm.h"

namespace vantorel::app {
class UserDefaults;
}

namespace vantorel::app::testing {

inline constexpr const char* kRoleVariable = "VANTOREL_E2E_ROLE";
// A folder run hangs when its stage label stays the same this long (one clip's description took
// about 80 s at load 45). The run itself has no limit in all: on a loaded machine it takes longer.
inline constexpr int kRunStallMs = 180000;
// The longest a child goes without a line on its standard output: its longest single wait (a
// stage that stays the same) and a minute for the work between two waits. Its parent bounds the
// child by this, not by a total, so that the child's own steps' limits decide when it failed.
inline constexpr int kChildQuietMs = kRunStallMs + 60000;
// The description stage's text while the queue takes the run over.
inline const QString kHandOverLabel = QStringLiteral("AI description (0/\u2026)");

// The loopback hub with the tiny checkpoints under the required ids; HF_ENDPOINT names it, so
// that anything the application still fetches comes from it (children of this process too).
// The fast tier's model (descriptions) and the medium one (the director's at the medium tier, and
// the search's) are written with the options given, by default plain random checkpoints.
struct TinyHub {
  QTemporaryDir folders;
  hub::testing::FakeHub hub;
  explicit TinyHub(const lm::testing::TinyVlmOptions& fast = {}, const lm::testing::TinyVlmOptions& medium = {});
};

// One clip of the footage folder: an ffmpeg test source and the file's name.
struct FootageClip {
  std::string source;
  std::string name;
};

// A home as a finished first run leaves it (consent given, introduction seen, Fast chosen), with
// the models in its cache and a folder "Footage" of 3 s 320x240 clips made by ffmpeg.
std::filesystem::path prepareHome(const std::filesystem::path& home, UserDefaults& defaults, const TinyHub& served,
                                  const std::vector<FootageClip>& clips);

// The source-folder chooser of the top bar, answering when the test says.
class FakeSourceChooser final : public QObject {
  Q_OBJECT

 public:
  int opened = 0;
  Q_INVOKABLE void open() { ++opened; }
  void choose(const QStringList& folders) { emit chosen(QVariant(folders)); }

 signals:
  void chosen(QVariant folders);
  void cancelled();
};

// One start of the application on this process's home: its object with the real services and
// the main window over it, the test's folder chooser in the top bar's place.
struct Session {
  FakeSourceChooser chooser;  // first: the window's view holds it to the end
  std::unique_ptr<TessarineUIApp> app;
  QmlScreen screen;
  std::vector<QString> labels;  // the stage labels, each change once
  QStringList statuses;

  // `makeDirectorEngine`: the director's engine in place of the on-device model's; none: that one.
  explicit Session(TessarineUIApp::DirectorEngineFactory makeDirectorEngine = {});
  ~Session();
  AppState& state() { return *app->state(); }
  ContentView& view() { return *app->contentView(); }
  bool shown(const QString& name) const;
  // Waits for the main window's content, then puts the test's chooser in the top bar.
  void showMain();
  // "Analyze Folder", the folder chosen, Start.
  void chooseAndStart(const std::filesystem::path& footage);
  // The description stage's texts: "AI description (n/m)" with m the clip count, n never above it.
  void expectEachClipDescribedAtMostOnce(int clips) const;
};

bool isRole(const char* role);

// A line on the standard output naming the step reached, with the time since the first one:
// where the time goes, and the child's sign of life to its parent.
void mark(const char* step);
// Marks that the wait just ended when nothing was written for a few seconds, so that a child's
// output never stays quiet for longer than one of its waits.
void heartbeat();
// A step's condition wait (testing::waitFor) followed by a heartbeat.
bool waitStep(const std::function<bool()>& condition, int milliseconds = 30000);

// Like waitStep, but sleeping between turns of the event loop, so that a wait of minutes leaves
// the cores to the work it waits for; false when `progress` stayed the same for `stallMs`. Each
// change of `progress` is a heartbeat.
bool waitWhileProgressing(const std::function<bool()>& done, const std::function<QString()>& progress, int stallMs);

// How far a run has come as the window shows it: the stage's label, the units done (which move
// inside a clip's description too: a clip on a loaded machine can take minutes) and the bar.
QString runProgress(Session& s);

// Spins the event loop until `until` holds for the child's standard output, gathered in `out`
// (and copied line by line to this process's standard error), or the child has ended. False when
// the child wrote nothing for kChildQuietMs: it hangs, as its own waits would have ended it.
bool watchChild(QProcess& child, QByteArray& out, const std::function<bool(const QByteArray&)>& until);

// Watches the child to its end as watchChild does (`out` holds what it wrote so far) and says
// whether it ended normally with its one test passed; the failure names the hang or the output.
::testing::AssertionResult endedPassing(QProcess& child, QByteArray& out);

// A movie's video stream as ffprobe reads it: its codec, and its length in seconds (the
// container's where the stream gives none). None when ffprobe cannot read the file.
struct ProbedVideo {
  QString codec;
  double seconds = 0;
};
std::optional<ProbedVideo> probeVideo(const std::filesystem::path& file);

// The run's stages in the order the labels first name them.
std::vector<std::string> stagesIn(const std::vector<QString>& labels);

// The folders of a new home that a start does not make itself: the settings folder, and the
// runtime folder (owner only, as the desktop's is).
void makeHomeFolders(const QString& home);

// This program again as a child on `home` in `role`, running the one test `test`
// ("Suite.Name"); its standard error goes to this process's.
std::unique_ptr<QProcess> startChild(const QString& home, const char* role, const QString& test);

}  // namespace vantorel::app::testing
