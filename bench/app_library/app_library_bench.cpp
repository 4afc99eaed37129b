// The Library page on the 10,000-clip catalog with JPEG previews beside a plain QML ListView over
// an in-memory model of the same rows (same order, same-size delegates showing the same first
// preview), on an X server, in one process: the time to the page's first frame and to its
// pictures, each page turn while paging through 40 pages, and the frame intervals while paging
// and while scrolling. Printed as medians with p95 and the share over 16.7 ms, the load average,
// and last the ratios library / ListView.
//
// Run it under Xvfb, as the screenshot tests run:
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/ci/bench/app_library/app_library_bench
// The program picks the xcb platform and the basic render loop itself unless told otherwise: in
// the basic loop every frame is rendered and swapped on the GUI thread, so each
// QQuickWindow::frameSwapped of the window that shows the view is counted where the view's
// changes are made, and the animations run on Qt's own clock (no test clock is installed). That
// loop renders only when something changed, so every measured frame is driven: a page turn
// waits for the frame that shows the new page's cards, and each scroll step moves contentY and
// waits for the frame that shows it. QT_QPA_UPDATE_IDLE_TIME is 0 so that an interval is the
// frame's own cost, not the platform's 5 ms wait before an update.
//
// The first frame is timed from building the view over rows already in memory: for the library
// page that includes its own filter, sort and folder tree of the 10,000 clips (AppState.setAssets)
// and the page read, which the ListView, given the rows in the page's order, does not do; the
// library page's steps are printed apart.
//
// Each measured run writes its own catalog (new clip ids, new preview files), so that the cards'
// entrances and the image caches start cold in every run, as on a first look; a warm-up run on a
// small catalog goes first and is not counted. The sides alternate which goes first.
// Options (before Google Benchmark's own): --runs=N (default 3).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QAbstractListModel>
#include <QBuffer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/library/card_loader.h"
#include "app/library/library_catalog_fixture.h"
#include "app/library/library_grid_model.h"
#include "app/library/library_page.h"
#include "app/library/library_view_model.h"
#include "app/shell/app_state.h"
#include "app/shell/qml_engine_setup.h"
#include "app/shell/qt_main_executor.h"
#include "bench/support/bench_support.h"
#include "bench/support/window_frames.h"
#include "catalogkit/data/file_url.h"
#include "catalogkit/store/catalog_store.h"

Q_IMPORT_QML_PLUGIN(VantorelPlugin)

// A benchmark, not a leak check: what Mesa and fontconfig keep until exit is theirs (the tests
// suppress it the same way), and nothing here is worth a failing exit status after the figures.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

namespace fs = std::filesystem;
using namespace vantorel;
using Clock = std::chrono::steady_clock;
using bench::findItem;
using bench::loadAverage1;
double percentile(const std::vector<double>& v, double p) { return bench::nearestRankPercentile(v, p); }
using catalogkit::VideoAsset;

constexpr int kCatalogClips = 10000;
constexpr int kPageSize = app::LibraryPage::kPageSize;
constexpr int kPageTurns = 40;
constexpr double kScrollStepPx = 20;    // one frame's move, as a wheel or a slow flick
constexpr double kScrollRangePx = 1400;  // within one page of the grid (7 rows of 4 cards)
constexpr int kScrollLegs = 4;          // down, up, down, up
constexpr double kFrameBudgetMs = 1000.0 / 60;
const QSize kWindowSize(1440, 900);

double msBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "app_library_bench: %s\n", what.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}


// ---- Input: the catalog and its previews

// Preview pictures as the scanner writes them: frame-sized JPEGs, a few different ones.
std::vector<QByteArray> previewJpegs() {
  std::vector<QByteArray> out;
  for (int seed = 0; seed < 16; ++seed) {
    QImage image(640, 360, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 640, 360);
    sky.setColorAt(0, QColor::fromHsv((seed * 37) % 360, 160, 220));
    sky.setColorAt(1, QColor::fromHsv((seed * 37 + 120) % 360, 200, 90));
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor(20, 20, 30));
    painter.drawRect(0, 250, 640, 110);
    painter.setBrush(QColor(250, 220, 150));
    painter.drawEllipse(QPoint(160 + (seed % 5) * 80, 120), 40, 40);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPG", 85)) fail("cannot encode a JPEG (no jpeg image format plugin?)");
    out.push_back(bytes);
  }
  return out;
}

// One run's catalog: a new database of generated clips (new ids), the key read of it as the app
// makes at launch, the clips in the page's order, and JPEG previews for every clip, as a scanned
// library has (the view model's warm-up decodes each clip's first one in the background). The
// preview files are hard links to a few written pictures: each path is its own file to the image
// caches and decoders, without writing 20,000 files' bytes per run.
struct Catalog {
  fs::path file;
  fs::path previews;
  std::vector<VideoAsset> rows;
  std::vector<const VideoAsset*> order;  // into rows, as the library page sorts them
  double keyReadMs = 0;
};

std::unique_ptr<Catalog> makeCatalog(const fs::path& folder, int clips, const std::vector<QByteArray>& jpegs) {
  auto catalog = std::make_unique<Catalog>();
  fs::create_directories(folder);
  catalog->file = folder / "catalog.sqlite";
  catalog->previews = folder / "Previews";
  app::testing::writeGeneratedCatalog(catalog->file, clips);
  const auto start = Clock::now();
  catalog->rows = catalogkit::CatalogStore(catalog->file).allAssetsForLibrary();
  catalog->keyReadMs = msBetween(start, Clock::now());
  if (catalog->rows.size() != static_cast<std::size_t>(clips)) fail("the key read missed clips");
  catalog->order = app::LibraryViewModel().filteredAssets(catalog->rows, {}, {});

  std::vector<fs::path> pictures;
  for (std::size_t i = 0; i < jpegs.size(); ++i) {
    pictures.push_back(folder / ("picture" + std::to_string(i) + ".jpg"));
    std::ofstream out(pictures.back(), std::ios::binary);
    out.write(jpegs[i].constData(), jpegs[i].size());
    if (!out) fail("cannot write " + pictures.back().string());
  }
  // The key read keeps a clip's first preview only; the page read, which the cards load from,
  // has them all.
  std::vector<Uuid> ids;
  for (const VideoAsset* clip : catalog->order) ids.push_back(clip->id());
  std::size_t n = 0;
  for (const VideoAsset& clip : catalogkit::CatalogStore(catalog->file).lightweightAssets(ids)) {
    for (const QString& path : app::LibraryGridModel::framePaths(clip, catalog->previews, false)) {
      const fs::path file = path.toStdString();
      fs::create_directories(file.parent_path());
      fs::create_hard_link(pictures[n++ % pictures.size()], file);
    }
  }
  return catalog;
}

// ---- Frames

// The frames swapped by one window. In the basic render loop the signal comes on the GUI thread
// inside the window's render call, after the frame that holds every change made before it. A
// frame's own cost is the time from the window's update request event (polish, sync, render,
// swap follow in that call) to its swap.
class FrameClock final : public QObject {
 public:
  explicit FrameClock(QQuickWindow& window) : window_(window) {
    window.installEventFilter(this);
    connection_ = QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [this] { swapped(); }, Qt::DirectConnection);
  }
  ~FrameClock() override {
    QObject::disconnect(connection_);
    window_.removeEventFilter(this);
  }
  FrameClock(const FrameClock&) = delete;
  FrameClock& operator=(const FrameClock&) = delete;

  // Runs the event loop until a frame swaps on which `shown` holds, and returns when; none when
  // `limit` passed first. `nudge` asks for a frame first, for a state that may already hold.
  std::optional<Clock::time_point> waitFor(std::function<bool()> shown, std::chrono::milliseconds limit,
                                           bool nudge = false) {
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    shown_ = std::move(shown);
    hit_.reset();
    loop_ = &loop;
    if (nudge) window_.update();
    timer.start(limit);
    loop.exec();
    loop_ = nullptr;
    shown_ = {};
    if (offThread_) fail("frames swap off the GUI thread: run with QSG_RENDER_LOOP=basic");
    return hit_;
  }
  std::optional<Clock::time_point> nextFrame(std::chrono::milliseconds limit) {
    return waitFor([] { return true; }, limit);
  }

  const std::vector<Clock::time_point>& swaps() const { return swaps_; }
  // Per swap, the frame's own cost in ms; negative when the frame came without an update request.
  const std::vector<double>& costs() const { return costs_; }
  static const std::string& renderer() { return renderer_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &window_ && event->type() == QEvent::UpdateRequest) frameStart_ = Clock::now();
    return false;
  }

 private:
  void swapped() {
    const auto now = Clock::now();
    if (QThread::currentThread() != window_.thread()) {
      offThread_ = true;  // read on the GUI thread after the loop; nothing else is touched here
      return;
    }
    swaps_.push_back(now);
    costs_.push_back(frameStart_ ? msBetween(*frameStart_, now) : -1);
    frameStart_.reset();
    if (renderer_.empty()) {
      if (QOpenGLContext* gl = QOpenGLContext::currentContext()) {
        const auto* text = reinterpret_cast<const char*>(gl->functions()->glGetString(GL_RENDERER));
        renderer_ = std::string("OpenGL: ") + (text ? text : "?");
      } else if (window_.rendererInterface()->graphicsApi() == QSGRendererInterface::Software) {
        renderer_ = "software";
      }
    }
    if (loop_ && shown_ && shown_()) {
      hit_ = now;
      shown_ = {};
      loop_->quit();
    }
  }

  QQuickWindow& window_;
  QMetaObject::Connection connection_;
  std::vector<Clock::time_point> swaps_;
  std::vector<double> costs_;
  std::optional<Clock::time_point> frameStart_;
  std::function<bool()> shown_;
  std::optional<Clock::time_point> hit_;
  QEventLoop* loop_ = nullptr;
  std::atomic<bool> offThread_{false};
  static inline std::string renderer_;
};

// The delegates of a view that are on screen: children of its content item carrying `marker`,
// not in the reuse pool, overlapping the viewport.
std::vector<QQuickItem*> delegatesInView(QQuickItem* view, const char* marker) {
  std::vector<QQuickItem*> out;
  auto* content = view->property("contentItem").value<QQuickItem*>();
  if (!content) return out;
  const double top = view->property("contentY").toDouble();
  const double bottom = top + view->height();
  for (QQuickItem* child : content->childItems()) {
    if (!child->property(marker).isValid() || !child->isVisible() || child->property("pooled").toBool()) continue;
    if (child->y() + child->height() <= top || child->y() >= bottom) continue;
    out.push_back(child);
  }
  return out;
}

int heldDelegates(QQuickItem* view, const char* marker) {
  auto* content = view->property("contentItem").value<QQuickItem*>();
  if (!content) return 0;
  const QList<QQuickItem*> children = content->childItems();
  return static_cast<int>(std::count_if(children.begin(), children.end(),
                                        [marker](QQuickItem* c) { return c->property(marker).isValid(); }));
}

void append(std::vector<double>& to, const std::vector<double>& more) { to.insert(to.end(), more.begin(), more.end()); }


std::unique_ptr<QQuickItem> loadInto(QQmlEngine& engine, const QByteArray& document, QQuickWindow& window,
                                     const QVariantMap& properties = {}) {
  QQmlComponent component(&engine);
  component.setData(document, QUrl(QStringLiteral("file:///vantorel-bench/Host.qml")));
  QObject* object = component.createWithInitialProperties(properties);
  auto* item = qobject_cast<QQuickItem*>(object);
  if (!item) fail("cannot load the view: " + component.errorString().toStdString());
  item->setParentItem(window.contentItem());
  item->setSize(QSizeF(window.size()));
  return std::unique_ptr<QQuickItem>(item);
}

// ---- The two sides

// What one side measured, over all its runs; times in ms.
struct Figures {
  std::vector<double> firstFrameMs;     // building the view to the frame that shows the first page
  std::vector<double> buildMs;          // of which the synchronous part (models and QML objects)
  std::vector<double> firstPicturesMs;  // to the frame in which every card on screen has its pictures
  std::vector<double> pageTurnMs;       // a page asked for to the frame that shows it
  std::vector<double> pagingIntervalMs;
  std::vector<double> pagingFrameCostMs;
  std::vector<double> pageFrameCostMs;  // the cost of the frame that shows a new page
  std::vector<double> settleMs;  // the last page's pictures after the last turn
  std::vector<double> scrollIntervalMs;
  std::vector<double> scrollFrameCostMs;
  std::vector<double> pagingFrames;  // frames swapped while paging, per run
  std::vector<double> delegatesHeld;  // the most delegates the view held at once, per run
  // The library page only: its steps.
  std::vector<double> setAssetsMs;      // AppState.setAssets: filter, sort, folder tree, first page's ids
  std::vector<double> pageReadMs;       // the page read on the worker pool (store opened, 28 rows read)
  std::vector<double> gridResetMs;      // the grid's model reset on the GUI thread, delegates rebound
  std::vector<double> resetToFrameMs;   // the reset to the frame that shows it
};

class Side {
 public:
  virtual ~Side() = default;
  virtual const char* name() const = 0;
  // What comes before the timed part: the rows are in memory already.
  virtual void prepare(const Catalog&) {}
  // Builds the view over the rows in the window.
  virtual void start(QQuickWindow& window, const Catalog& catalog) = 0;
  virtual void requestPage(int page) = 0;
  // The frame about to swap shows this page: its first clip has a delegate on screen.
  virtual bool pageShown(int page) const = 0;
  // Every delegate on screen shows its picture.
  virtual bool picturesShown() const = 0;
  virtual QQuickItem* view() const = 0;
  // The delegates on screen, for a failure's message.
  virtual std::string describe() const { return {}; }
  // Every delegate the view holds, on screen, pooled or kept.
  virtual int delegatesHeld() const = 0;
  // The frame that showed a page swapped then; the side notes its own steps.
  virtual void pageFrame(Clock::time_point) {}
  // Adds the side's own step timings.
  virtual void collect(Figures&) {}
  virtual void stop() = 0;
};

// The Library page as the app builds it: app state, view model, grid model over the catalog
// file, LibraryPage, and LibraryPageView with its GridView of DescriptionCards.
class LibrarySide final : public Side {
 public:
  const char* name() const override { return "library"; }

  // The key read's rows, copied outside the timed part; the page takes them as the app hands
  // them over after its launch read.
  void prepare(const Catalog& catalog) override { rows_ = catalog.rows; }

  void start(QQuickWindow& window, const Catalog& catalog) override {
    app::LibraryGridModel::Dependencies deps;
    // The page read as the app makes it, timed on the worker that runs it.
    deps.read = [read = app::LibraryGridModel::catalogPageRead(catalog.file), times = readTimes_](const std::vector<Uuid>& ids) {
      const auto start = Clock::now();
      std::vector<VideoAsset> clips = read(ids);
      const double ms = msBetween(start, Clock::now());
      std::lock_guard lock(times->mutex);
      times->ms.push_back(ms);
      return clips;
    };
    deps.readOne = app::LibraryGridModel::catalogClipRead(catalog.file);
    deps.previewsFolder = catalog.previews;
    grid_ = std::make_unique<app::LibraryGridModel>(deps);
    QObject::connect(grid_.get(), &QAbstractItemModel::modelAboutToBeReset, [this] { resetStart_ = Clock::now(); });
    QObject::connect(grid_.get(), &app::LibraryGridModel::pageShown, [this] {
      resetEnd_ = Clock::now();
      if (resetStart_) resetMs_.push_back(msBetween(*resetStart_, *resetEnd_));
      resetStart_.reset();
    });
    page_ = std::make_unique<app::LibraryPage>(state_, viewModel_, *grid_, catalog.previews);
    const auto assetsStart = Clock::now();
    state_.setAssets(std::move(rows_));
    setAssetsMs_ = msBetween(assetsStart, Clock::now());
    engine_ = std::make_unique<QQmlEngine>();
    engine_->addImportPath(QStringLiteral("qrc:/"));
    app::prepareQmlEngine(*engine_, state_);
    engine_->rootContext()->setContextProperty(QStringLiteral("libraryPage"), page_.get());
    root_ = loadInto(*engine_, "import QtQuick\nimport Vantorel\nLibraryPageView { library: libraryPage }\n", window);
    grid_view_ = findItem(root_.get(), QStringLiteral("libraryGrid"));
    if (!grid_view_) fail("the library page has no libraryGrid");
    expectFirst(0);
  }

  void requestPage(int page) override {
    if (page != page_->shownPage() + 1) fail("library pages are turned one at a time");
    page_->nextPage();  // what the Next button calls
    expectFirst(page);
  }

  bool pageShown(int page) const override {
    if (page_->shownPage() != page || grid_->loading()) return false;
    for (QQuickItem* cell : delegatesInView(grid_view_, "clipId")) {
      if (cell->property("clipId").toString() == first_) return true;
    }
    return false;
  }

  bool picturesShown() const override {
    const std::vector<QQuickItem*> cells = delegatesInView(grid_view_, "clipId");
    if (cells.empty()) return false;
    for (QQuickItem* cell : cells) {
      const QString card = QStringLiteral("card_") + cell->property("clipId").toString();
      QQuickItem* item = findItem(cell, card);
      auto* loader = item ? item->property("loader").value<app::CardLoader*>() : nullptr;
      if (!loader) return false;
      if (loader->frameCount() < cell->property("framePaths").toStringList().size()) return false;
    }
    return true;
  }

  QQuickItem* view() const override { return grid_view_; }

  int delegatesHeld() const override { return heldDelegates(grid_view_, "clipId"); }

  void pageFrame(Clock::time_point at) override {
    if (resetEnd_) resetToFrame_.push_back(msBetween(*resetEnd_, at));
    resetEnd_.reset();
  }

  void collect(Figures& figures) override {
    figures.setAssetsMs.push_back(setAssetsMs_);
    append(figures.gridResetMs, resetMs_);
    append(figures.resetToFrameMs, resetToFrame_);
    std::lock_guard lock(readTimes_->mutex);
    append(figures.pageReadMs, readTimes_->ms);
  }

  std::string describe() const override {
    std::string out;
    for (QQuickItem* cell : delegatesInView(grid_view_, "clipId")) {
      QQuickItem* item = findItem(cell, QStringLiteral("card_") + cell->property("clipId").toString());
      auto* loader = item ? item->property("loader").value<app::CardLoader*>() : nullptr;
      out += " [" + std::to_string(static_cast<int>(cell->y())) + ": " +
             (loader ? std::to_string(loader->frameCount()) + (loader->active() ? " active" : " idle") : std::string("no loader")) +
             " of " + std::to_string(cell->property("framePaths").toStringList().size()) + "]";
    }
    return out;
  }

  void stop() override {
    root_.reset();
    engine_.reset();
  }

 private:
  void expectFirst(int page) {
    const std::vector<Uuid>& ids = page_->pageIDs();
    if (ids.empty() || page_->shownPage() != page) fail("the library page has no page " + std::to_string(page));
    first_ = QString::fromStdString(ids.front().toString());
  }

  std::vector<VideoAsset> rows_;
  app::AppState state_;
  app::LibraryViewModel viewModel_;
  std::unique_ptr<app::LibraryGridModel> grid_;
  std::unique_ptr<app::LibraryPage> page_;
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<QQuickItem> root_;
  QQuickItem* grid_view_ = nullptr;
  QString first_;
  struct ReadTimes {
    std::mutex mutex;
    std::vector<double> ms;  // guarded by mutex: the page reads run on the worker pool
  };
  std::shared_ptr<ReadTimes> readTimes_ = std::make_shared<ReadTimes>();
  double setAssetsMs_ = 0;
  std::optional<Clock::time_point> resetStart_;
  std::optional<Clock::time_point> resetEnd_;
  std::vector<double> resetMs_;
  std::vector<double> resetToFrame_;
};

// The peer: every row of the catalog in memory behind a minimal list model.
class BaselineRows final : public QAbstractListModel {
 public:
  enum Role { FileNameRole = Qt::UserRole + 1, SummaryRole, PictureRole };

  BaselineRows(const std::vector<const VideoAsset*>& rows, fs::path previews)
      : rows_(rows), previews_(std::move(previews)) {}

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const VideoAsset& clip = *rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
      case FileNameRole:
        return QString::fromStdString(catalogkit::urlLastPathComponent(clip.url));
      case SummaryRole:
        return QString::fromStdString(clip.insights.summary);
      case PictureRole: {
        const QStringList frames = app::LibraryGridModel::framePaths(clip, previews_, true);
        return frames.isEmpty() ? QUrl() : QUrl::fromLocalFile(frames.front());
      }
      default:
        return {};
    }
  }
  QHash<int, QByteArray> roleNames() const override {
    return {{FileNameRole, "fileName"}, {SummaryRole, "summary"}, {PictureRole, "picture"}};
  }

 private:
  const std::vector<const VideoAsset*>& rows_;
  fs::path previews_;
};

// A plain ListView where the grid is, with delegates of the grid's cell size: a rounded
// rectangle with the first preview (loaded asynchronously, as the cards load theirs), the name
// and the summary.
const char* const kBaselineQml = R"(import QtQuick
Item {
    id: host
    required property real cellWidth
    required property real cellHeight
    ListView {
        objectName: "baselineList"
        anchors.fill: parent
        anchors.margins: 24
        clip: true
        cacheBuffer: 0
        boundsBehavior: Flickable.StopAtBounds
        model: baselineRows
        delegate: Item {
            id: row
            required property int index
            required property string fileName
            required property string summary
            required property url picture
            readonly property bool pictureReady: image.status === Image.Ready
            width: host.cellWidth
            height: host.cellHeight
            Rectangle {
                x: 10
                y: 10
                width: parent.width - 20
                height: parent.height - 20
                radius: 16
                color: "#1a1a1a"
                border.width: 1
                border.color: "#33ffffff"
                clip: true
                Image {
                    id: image
                    width: parent.width
                    height: width * 9 / 16
                    source: row.picture
                    asynchronous: true
                    fillMode: Image.PreserveAspectCrop
                    sourceSize.width: width
                }
                Column {
                    x: 20
                    y: image.height + 20
                    width: parent.width - 40
                    spacing: 12
                    Text { width: parent.width; text: row.fileName; elide: Text.ElideRight; font.pixelSize: 15; font.weight: Font.DemiBold; color: "white" }
                    Text { width: parent.width; text: row.summary; wrapMode: Text.WordWrap; maximumLineCount: 3; elide: Text.ElideRight; font.pixelSize: 13; color: "#cccccc" }
                }
            }
        }
    }
}
)";

class ListViewSide final : public Side {
 public:
  explicit ListViewSide(QSizeF cell) : cell_(cell) {}
  const char* name() const override { return "listview"; }

  void start(QQuickWindow& window, const Catalog& catalog) override {
    model_ = std::make_unique<BaselineRows>(catalog.order, catalog.previews);
    engine_ = std::make_unique<QQmlEngine>();
    engine_->rootContext()->setContextProperty(QStringLiteral("baselineRows"), model_.get());
    root_ = loadInto(*engine_, kBaselineQml, window,
                     {{QStringLiteral("cellWidth"), cell_.width()}, {QStringLiteral("cellHeight"), cell_.height()}});
    list_ = findItem(root_.get(), QStringLiteral("baselineList"));
    if (!list_) fail("the baseline has no list");
  }

  void requestPage(int page) override {
    QMetaObject::invokeMethod(list_, "positionViewAtIndex", Q_ARG(int, page * kPageSize), Q_ARG(int, 0 /* Beginning */));
  }

  bool pageShown(int page) const override {
    for (QQuickItem* row : delegatesInView(list_, "pictureReady")) {
      if (row->property("index").toInt() == page * kPageSize) return true;
    }
    return false;
  }

  bool picturesShown() const override {
    const std::vector<QQuickItem*> rows = delegatesInView(list_, "pictureReady");
    return !rows.empty() && std::all_of(rows.begin(), rows.end(), [](QQuickItem* r) { return r->property("pictureReady").toBool(); });
  }

  QQuickItem* view() const override { return list_; }
  int delegatesHeld() const override { return heldDelegates(list_, "pictureReady"); }

  void stop() override {
    root_.reset();
    engine_.reset();
  }

 private:
  QSizeF cell_;
  std::unique_ptr<BaselineRows> model_;
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<QQuickItem> root_;
  QQuickItem* list_ = nullptr;
};

// ---- One side's run

struct Plan {
  int pageTurns = kPageTurns;
  int scrollLegs = kScrollLegs;
  double scrollRangePx = kScrollRangePx;
};

std::vector<double> intervalsFrom(Clock::time_point start, const std::vector<Clock::time_point>& swaps,
                                  std::size_t from) {
  std::vector<double> out;
  Clock::time_point last = start;
  for (std::size_t i = from; i < swaps.size(); ++i) {
    out.push_back(msBetween(last, swaps[i]));
    last = swaps[i];
  }
  return out;
}

// The costs of the frames swapped from `from` on, those with an update request behind them.
std::vector<double> costsFrom(const std::vector<double>& costs, std::size_t from) {
  std::vector<double> out;
  for (std::size_t i = from; i < costs.size(); ++i) {
    if (costs[i] >= 0) out.push_back(costs[i]);
  }
  return out;
}

void runSide(Side& side, const Catalog& catalog, const Plan& plan, Figures& figures, QSizeF* cellSize = nullptr) {
  using namespace std::chrono_literals;
  const std::string name = side.name();
  QQuickWindow window;
  window.setColor(Qt::black);
  window.resize(kWindowSize);
  FrameClock clock(window);
  window.show();
  // The window's own first frame (context, surface) comes before the page is built.
  if (!clock.waitFor([&] { return window.isExposed(); }, 20s)) fail("the window never showed a frame (no X server?)");

  side.prepare(catalog);
  const auto t0 = Clock::now();
  side.start(window, catalog);
  figures.buildMs.push_back(msBetween(t0, Clock::now()));
  const auto first = clock.waitFor([&] { return side.pageShown(0); }, 60s);
  if (!first) fail(name + ": no frame showed the first page");
  figures.firstFrameMs.push_back(msBetween(t0, *first));
  side.pageFrame(*first);
  int held = side.delegatesHeld();
  const auto pictures = clock.waitFor([&] { return side.picturesShown(); }, 60s, true);
  if (!pictures) fail(name + ": the first page's pictures never showed:" + side.describe());
  figures.firstPicturesMs.push_back(msBetween(t0, *pictures));
  if (cellSize) {
    *cellSize = QSizeF(side.view()->property("cellWidth").toDouble(), side.view()->property("cellHeight").toDouble());
  }

  // Paging: the next page is asked for on the frame that shows the current one.
  const std::size_t pagingFrom = clock.swaps().size();
  const auto pagingStart = Clock::now();
  for (int page = 1; page <= plan.pageTurns; ++page) {
    const auto asked = Clock::now();
    side.requestPage(page);
    const auto shown = clock.waitFor([&] { return side.pageShown(page); }, 30s);
    if (!shown) fail(name + ": no frame showed page " + std::to_string(page + 1));
    figures.pageTurnMs.push_back(msBetween(asked, *shown));
    if (clock.costs().back() >= 0) figures.pageFrameCostMs.push_back(clock.costs().back());
    side.pageFrame(*shown);
    held = std::max(held, side.delegatesHeld());
  }
  const std::vector<double> paging = intervalsFrom(pagingStart, clock.swaps(), pagingFrom);
  if (paging.size() < static_cast<std::size_t>(plan.pageTurns)) fail(name + ": fewer frames than page turns");
  append(figures.pagingIntervalMs, paging);
  append(figures.pagingFrameCostMs, costsFrom(clock.costs(), pagingFrom));
  figures.pagingFrames.push_back(static_cast<double>(paging.size()));
  const auto settleStart = Clock::now();
  const auto settled = clock.waitFor([&] { return side.picturesShown(); }, 60s, true);
  if (!settled) fail(name + ": the last page's pictures never showed:" + side.describe());
  figures.settleMs.push_back(msBetween(settleStart, *settled));

  // Scrolling: one step per frame, down and up over the same distance on both sides.
  QQuickItem* view = side.view();
  const double top = view->property("contentY").toDouble();
  const double room = view->property("contentHeight").toDouble() + view->property("originY").toDouble() - view->height() - top;
  if (room + 0.5 < plan.scrollRangePx) fail(name + ": the view scrolls only " + std::to_string(room) + " px");
  const int steps = static_cast<int>(plan.scrollRangePx / kScrollStepPx);
  const std::size_t scrollFrom = clock.swaps().size();
  const auto scrollStart = Clock::now();
  double y = top;
  for (int leg = 0; leg < plan.scrollLegs; ++leg) {
    const double direction = leg % 2 == 0 ? 1 : -1;
    for (int s = 0; s < steps; ++s) {
      y += direction * kScrollStepPx;
      view->setProperty("contentY", y);
      if (!clock.nextFrame(10s)) fail(name + ": a scroll step showed no frame");
      held = std::max(held, side.delegatesHeld());
    }
  }
  const std::vector<double> scrolling = intervalsFrom(scrollStart, clock.swaps(), scrollFrom);
  if (scrolling.size() != static_cast<std::size_t>(plan.scrollLegs * steps)) fail(name + ": scroll frames do not match the steps");
  append(figures.scrollIntervalMs, scrolling);
  append(figures.scrollFrameCostMs, costsFrom(clock.costs(), scrollFrom));
  figures.delegatesHeld.push_back(held);
  side.collect(figures);

  side.stop();
  window.hide();
  // Late answers (page reads, image loads) land on nothing and are dropped.
  QEventLoop drain;
  QTimer::singleShot(300, &drain, &QEventLoop::quit);
  drain.exec();
}

// ---- Reporting

double median(const std::vector<double>& v) { return percentile(v, 50); }
double overBudgetShare(const std::vector<double>& v) {
  if (v.empty()) return 0;
  return 100.0 * static_cast<double>(std::count_if(v.begin(), v.end(), [](double ms) { return ms > kFrameBudgetMs; })) /
         static_cast<double>(v.size());
}

void registerSamples(const std::string& name, const std::vector<double>& ms) {
  std::vector<double> seconds;
  for (double m : ms) seconds.push_back(m / 1000.0);
  bench::registerPeerPasses(name, seconds, static_cast<int>(seconds.size()));
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--runs=", 0) == 0) {
      runs = std::max(1, std::atoi(arg.c_str() + 7));
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      --i;
    }
  }
  ::setenv("QT_QPA_PLATFORM", "xcb", 0);
  ::setenv("QSG_RENDER_LOOP", "basic", 0);
  ::setenv("QT_QPA_UPDATE_IDLE_TIME", "0", 0);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
  if (std::string(std::getenv("QT_QPA_PLATFORM")) == "xcb" && !std::getenv("DISPLAY")) {
    std::fprintf(stderr, "app_library_bench needs an X server: xvfb-run -a -s \"-screen 0 1600x1000x24\" %s\n", argv[0]);
    return 2;
  }
  QTemporaryDir work;  // home, caches and catalogs of this run, removed at exit
  if (!work.isValid()) return 1;
  const fs::path root = work.path().toStdString();
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);

  QGuiApplication::setApplicationName(QStringLiteral("Vantorel"));
  QGuiApplication::setOrganizationName(QStringLiteral("Vantorel"));
  QGuiApplication application(argc, argv);
  auto mainExecutor = app::QtMainExecutor::shared().attach();
  MainExecutor::MainThreadScope mainThread;
  benchmark::Initialize(&argc, argv);

  const double loadAtStart = loadAverage1();
  const std::vector<QByteArray> jpegs = previewJpegs();
  std::printf("warm-up on a 140-clip catalog ...\n");
  std::fflush(stdout);
  QSizeF cell;
  {
    const auto small = makeCatalog(root / "warmup", 5 * kPageSize, jpegs);
    Figures ignored;
    const Plan warm{3, 1, 200};
    LibrarySide library;
    runSide(library, *small, warm, ignored, &cell);
    ListViewSide list(cell);
    runSide(list, *small, warm, ignored);
    fs::remove_all(root / "warmup");
  }

  Figures library, listview;
  std::vector<double> keyReads;
  for (int run = 0; run < runs; ++run) {
    std::printf("run %d of %d: writing a %d-clip catalog with two previews a clip ...\n", run + 1, runs, kCatalogClips);
    std::fflush(stdout);
    const fs::path folder = root / ("run" + std::to_string(run));
    const auto catalog = makeCatalog(folder, kCatalogClips, jpegs);
    keyReads.push_back(catalog->keyReadMs);
    const Plan plan;
    LibrarySide librarySide;
    ListViewSide listSide(cell);
    std::printf("  load average %.2f; %s first\n", loadAverage1(), run % 2 == 0 ? "library" : "listview");
    std::fflush(stdout);
    if (run % 2 == 0) {
      runSide(librarySide, *catalog, plan, library);
      runSide(listSide, *catalog, plan, listview);
    } else {
      runSide(listSide, *catalog, plan, listview);
      runSide(librarySide, *catalog, plan, library);
    }
    fs::remove_all(folder);
  }
  const double loadAtEnd = loadAverage1();

  struct Row {
    const char* label;
    const char* key;
    std::vector<double> Figures::*samples;
  };
  const Row rows[] = {
      {"first frame of the page", "first_frame", &Figures::firstFrameMs},
      {"  of which building it (synchronous)", "build", &Figures::buildMs},
      {"first page's pictures shown", "first_pictures", &Figures::firstPicturesMs},
      {"page turn, asked to shown", "page_turn", &Figures::pageTurnMs},
      {"frame interval while paging", "paging_frame_interval", &Figures::pagingIntervalMs},
      {"  frame's own cost while paging", "paging_frame_cost", &Figures::pagingFrameCostMs},
      {"  cost of the frame showing a new page", "page_frame_cost", &Figures::pageFrameCostMs},
      {"last page's pictures after paging", "settle_pictures", &Figures::settleMs},
      {"frame interval while scrolling", "scroll_frame_interval", &Figures::scrollIntervalMs},
      {"  frame's own cost while scrolling", "scroll_frame_cost", &Figures::scrollFrameCostMs},
  };
  for (const Row& row : rows) {
    registerSamples(std::string("library_") + row.key, library.*row.samples);
    registerSamples(std::string("listview_") + row.key, listview.*row.samples);
  }
  bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

#if defined(__OPTIMIZE__)
  const char* build = "optimized";
#else
  const char* build = "unoptimized";
#endif
#if defined(__SANITIZE_ADDRESS__)
  const char* sanitizer = ", AddressSanitizer";
#else
  const char* sanitizer = "";
#endif
  std::printf("\nThe Library page beside a plain ListView over the same %d rows, in one process: %d run(s), window %dx%d,"
              " platform %s, render loop %s, %s; %s build%s\n",
              kCatalogClips, runs, kWindowSize.width(), kWindowSize.height(), qPrintable(QGuiApplication::platformName()),
              std::getenv("QSG_RENDER_LOOP"), FrameClock::renderer().c_str(), build, sanitizer);
  std::printf("paging: %d turns a run, each asked on the frame that shows the one before; scrolling: %d px a frame,"
              " %d legs of %.0f px; times in ms\n", kPageTurns, static_cast<int>(kScrollStepPx), kScrollLegs, kScrollRangePx);
  std::printf("%-40s %29s %29s\n", "", "library median / p95 / max", "listview median / p95 / max");
  for (const Row& row : rows) {
    const auto& a = library.*row.samples;
    const auto& b = listview.*row.samples;
    std::printf("%-40s %11.1f %8.1f %8.1f %11.1f %8.1f %8.1f\n", row.label, median(a), percentile(a, 95),
                percentile(a, 100), median(b), percentile(b, 95), percentile(b, 100));
  }
  std::printf("%-40s %11.1f %29.1f\n", "intervals over 16.7 ms while paging (%)", overBudgetShare(library.pagingIntervalMs),
              overBudgetShare(listview.pagingIntervalMs));
  std::printf("%-40s %11.1f %29.1f\n", "intervals over 16.7 ms while scrolling (%)",
              overBudgetShare(library.scrollIntervalMs), overBudgetShare(listview.scrollIntervalMs));
  std::printf("%-40s %11.0f %29.0f\n", "frames swapped while paging (a run)", median(library.pagingFrames),
              median(listview.pagingFrames));
  std::printf("%-40s %11.0f %29.0f\n", "most delegates held by the view", percentile(library.delegatesHeld, 100),
              percentile(listview.delegatesHeld, 100));
  std::printf("the library page's steps (median / p95 / max):\n");
  const auto step = [](const char* label, const std::vector<double>& v) {
    std::printf("  %-38s %11.1f %8.1f %8.1f\n", label, median(v), percentile(v, 95), percentile(v, 100));
  };
  step("setAssets (filter, sort, folder tree)", library.setAssetsMs);
  step("page read on the worker pool", library.pageReadMs);
  step("grid model reset on the GUI thread", library.gridResetMs);
  step("reset to the frame that shows it", library.resetToFrameMs);
  std::printf("key read of the catalog (before either side, median): %.1f ms\n", median(keyReads));
  std::printf("load average (1 min): %.2f at start, %.2f at end\n", loadAtStart, loadAtEnd);
  std::printf("ratios library / listview (medians; above 1 the library page is slower):\n");
  for (const Row& row : rows) {
    const double b = median(listview.*row.samples);
    std::printf("  %-38s %7.2f\n", row.label, b > 0 ? median(library.*row.samples) / b : 0.0);
  }
  benchmark::Shutdown();
  return 0;
}
