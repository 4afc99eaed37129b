/*
 * Runs the preview upload and download passes on simulated devices and checks which clips they
 * pick, what they store and which catalog writes follow. A device joins an in-memory catalog, its
 * own previews folder and a backend that can fail, stall and count overlapping work. Devices built
 * over the same drive folder share one account key, so files uploaded by one can be restored by
 * another. The passes reach all of this through callbacks, and the sweep stamp and the clock live
 * in the device, so they carry over from one pass to the next. A test sets the switches and the
 * clock, runs a pass, then compares the recorded writes and the files on disk.
 */
#include "app/sync/preview_file_passes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/sync/icloud_file_backend.h"
#include "file_sync_test_support.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using catalogkit::SyncFileRefs;
using FileRef = sync_core::CatalogRecord::FileRef;
using Entry = PreviewFilePasses::Entry;
using testing::readFile;
using testing::ScratchFolder;
using testing::writeFile;

// The default backend is the one the passes store to. Tests pass another name to make a reference
// foreign.
FileRef ref(std::string path, std::string backend = "icloud") {
  FileRef r;
  r.path = std::move(path);
  r.backend = std::move(backend);
  return r;
}

// The catalog in memory, with every write recorded.
class FakeCatalog {
 public:
  // The callbacks hold this catalog's address, so it must outlive the passes that use them. They
  // take the lock because clips are worked on side by side.
  PreviewFileCatalog seam() {
    return {
        .allFileRefs = [this] {
          // Returns a copy, so a pass works on a snapshot while its own writes change the list.
          std::lock_guard guard(lock);
          return clips;
        },
        .setSyncFileRefs = [this](const Uuid& id, const SyncFileRefs& refs) {
          // The references are replaced as a whole, so anything the pass doesn't hand back, such
          // as a proxy, would be lost. The id is recorded even when no clip matches, which lets
          // tests count the calls themselves.
          std::lock_guard guard(lock);
          refWrites.push_back(id);
          for (auto& clip : clips) {
            if (clip.id == id) clip.refs = refs;
          }
        },
        .setPreviews = [this](const Uuid& id, const std::vector<std::string>& paths) {
          std::lock_guard guard(lock);
          previewWrites.push_back(id);
          for (auto& clip : clips) {
            if (clip.id == id) clip.previews = paths;
          }
        },
    };
  }
  // Takes no lock, so call it only between passes. The reference points into the vector and ends
  // when a clip is added.
  Entry& clip(const Uuid& id) {
    for (auto& clip : clips) {
      if (clip.id == id) return clip;
    }
    throw std::logic_error("no such clip");
  }

  std::mutex lock;
  std::vector<Entry> clips;
  std::vector<Uuid> refWrites;
  std::vector<Uuid> previewWrites;
};

// The real folder store, with a switch that makes writes fail and a count of the clips whose
// files are being written or read at the same moment.
class WatchedBackend final : public sync_core::FileBackend {
 public:
  explicit WatchedBackend(std::shared_ptr<ICloudFileBackend> inner) : inner_(std::move(inner)) {}
  std::string id() const override { return inner_->id(); }
  void write(const std::string& path, const std::vector<std::uint8_t>& data) override {
    // Throws before the operation is counted or anything reaches the folder, so a failed write
    // leaves no file behind.
    if (failWrites) throw std::runtime_error("the drive is full");
    const Busy busy(*this);
    inner_->write(path, data);
  }
  std::optional<std::vector<std::uint8_t>> read(const std::string& path) override {
    const Busy busy(*this);
    return inner_->read(path);
  }
  void remove(const std::string& path) override { inner_->remove(path); }
  bool exists(const std::string& path) override { return inner_->exists(path); }

  std::atomic<bool> failWrites{false};
  std::atomic<int> mostAtOnce{0};
  // Plain, unlike the two atomics above, so set it before a pass starts its workers.
  std::chrono::milliseconds hold{0};

 private:
  // Counts one read or write for as long as it lives and raises the recorded peak when needed.
  struct Busy {
    explicit Busy(WatchedBackend& b) : backend(b) {
      const int now = ++backend.busy_;
      int seen = backend.mostAtOnce.load();
      // Raises the peak without a lock. A failed exchange reloads seen: if threads hold 2 and 3
      // while the peak is 1 and the 3 lands first, the thread with 2 reads back 3 and stops, so
      // the peak never drops.
      while (now > seen && !backend.mostAtOnce.compare_exchange_weak(seen, now)) {
      }
      // Sleeping while counted stretches the operation so that parallel ones overlap visibly.
      std::this_thread::sleep_for(backend.hold);
    }
    // Runs on exceptions too, so a read or write that throws inside the real store doesn't stay
    // counted.
    ~Busy() { --backend.busy_; }
    WatchedBackend& backend;
  };
  std::shared_ptr<ICloudFileBackend> inner_;
  std::atomic<int> busy_{0};
};

// A missing file's read waits its twenty polls without the half-second sleeps.
ICloudFileBackend::Options quickPolls() {
  ICloudFileBackend::Options options;
  // Twenty polls now take about 20 ms in place of 10 s.
  options.pollInterval = std::chrono::milliseconds(1);
  return options;
}

// One device: its catalog, its previews folder and its passes, over a shared drive folder.
class Device {
 public:
  Device(const fs::path& previews, const fs::path& drive, std::string user = "ABC")
      : previews_(previews),
        drive_(std::make_shared<ICloudFileBackend>("icloud", clouddrive::CloudDriveContainer(drive),
                                                   std::make_shared<clouddrive::FolderCloudDriveAgent>(),
                                                   quickPolls())),
        backend(std::make_shared<WatchedBackend>(drive_)),
        user_(std::move(user)) {}

  // Each call builds new passes, so whatever one pass leaves for the next is in this device or on
  // disk. The services hold the device's address, and they read its switches when called, so a
  // test can change them after this returns.
  PreviewFilePasses passes() {
    PreviewFileServices services;
    services.isAvailable = [this] { return available(); };
    services.makeSyncFileStore = [this]() -> std::shared_ptr<sync_core::FileSyncEngine> {
      // A null engine is how the passes learn that nobody is signed in.
      if (!signedIn) return nullptr;
      return engine();
    };
    services.setStorageNotice = [this](std::optional<std::string> text) {
      std::lock_guard guard(noticeLock);
      // The list keeps each call, including those that clear the notice, while the single value
      // keeps the latest. An empty list therefore proves that no call was made.
      notices.push_back(text);
      notice = std::move(text);
    };
    services.lastDeepSweep = [this] { return stamp; };
    services.setLastDeepSweep = [this](double seconds) { stamp = seconds; };
    services.now = [this] { return clock; };
    return PreviewFilePasses(catalog.seam(), services, previews_);
  }

  // A clip with `frames` local frame files, frame i holding "frame <clip> <i>".
  Entry& addClip(std::size_t frames, SyncFileRefs refs = {}) {
    // The clip is filled in before it enters the catalog. The reference returned at the end points
    // into the catalog's vector, so copy the id or the entry if more clips are to follow.
    Entry clip{Uuid::random(), {}, std::move(refs)};
    for (std::size_t i = 0; i < frames; ++i) {
      const std::string path = clip.id.toLowerString() + "/frame_" + std::to_string(i) + ".jpg";
      writeFile(previews_ / path, frameBytes(clip.id, i));
      clip.previews.push_back(path);
    }
    catalog.clips.push_back(clip);
    return catalog.clips.back();
  }
  // The clip and index in the text make each frame distinct, so a swapped or misplaced file is
  // noticed. Frames 0 to 9 of a clip have equal length, which the size check on sealed files
  // relies on.
  static std::string frameBytes(const Uuid& clip, std::size_t i) {
    return "frame " + clip.toLowerString() + " " + std::to_string(i);
  }
  // The folder is fixed to the lower-cased default user, so this finds files only of devices built
  // with that user.
  fs::path stored(const std::string& path) const { return drive_->documentURL("CatalogFiles/abc/" + path).value(); }
  // This device's engine: the passes' mode unless the device runs an earlier version's.
  std::shared_ptr<sync_core::FileSyncEngine> engine() const {
    // Built anew on each call from the current mode, so a mode change takes effect from the next
    // call. The passes get their engine here as well, so names and contents computed by the tests
    // match what the passes store.
    return std::make_shared<sync_core::FileSyncEngine>(box_, user_ == "ABC" ? "abc" : user_, backend, mode);
  }
  // The name under which the passes store a clip's file.
  std::string object(const Uuid& clip, const std::string& name) const {
    return engine()->objectName(clip.toLowerString(), name);
  }
  std::vector<std::string> objects(const Uuid& clip, std::initializer_list<int> indices) const {
    std::vector<std::string> out;
    for (int i : indices) out.push_back(object(clip, std::to_string(i) + ".jpg"));
    return out;
  }
  // A stored file as a device of the account reads it.
  std::string open(const FileRef& ref) const {
    // A missing file yields a marker that can't equal a frame, since frames start with "frame ".
    const auto data = engine()->download(ref);
    return data ? std::string(data->begin(), data->end()) : "(none)";
  }

  FakeCatalog catalog;
  sync_core::FileSyncEngine::Mode mode = PreviewFilePasses::kStorageMode;
  std::function<bool()> available = [] { return true; };
  bool signedIn = true;
  // Empty until a sweep has been recorded, which makes the first upload pass a deep one.
  std::optional<double> stamp;
  // Moves only when a test moves it, so the distance to the last sweep is exact.
  double clock = 1'800'000'000;
  std::mutex noticeLock;
  std::optional<std::string> notice;
  std::vector<std::optional<std::string>> notices;

 private:
  fs::path previews_;
  std::shared_ptr<ICloudFileBackend> drive_;

 public:
  // Declared after the folder store because the constructor wraps that store, and members are
  // built in declaration order.
  std::shared_ptr<WatchedBackend> backend;

 private:
  std::string user_;
  // The devices of one account share its catalog key.
  static const crypto::SymmetricKey& accountKey() {
    // Made once on first use and shared by all devices in the process. It differs from run to run,
    // so expected object names have to be computed and can't be written out.
    static const crypto::SymmetricKey key = crypto::SymmetricKey::random(256);
    return key;
  }
  sync_core::CryptoBox box_{accountKey()};
};

// An absent list and an empty one both come out empty, so check the optional itself where the
// difference matters.
std::vector<std::string> pathsOf(const std::optional<std::vector<FileRef>>& refs) {
  std::vector<std::string> out;
  for (const auto& r : refs.value_or(std::vector<FileRef>{})) out.push_back(r.path);
  return out;
}

TEST(PreviewFilePassRules, CandidateTable) {
  const auto refs = [](std::optional<FileRef> thumb, std::optional<std::vector<FileRef>> previews) {
    SyncFileRefs r;
    r.thumbnail = std::move(thumb);
    r.previews = std::move(previews);
    return r;
  };
  const std::vector<std::string> three{"a", "b", "c"};
  // More frames than the upload limit of eight, so eight stored references already complete the
  // clip.
  const std::vector<std::string> twelve(12, "f");
  const FileRef icloud = ref("c/x.jpg");
  const FileRef tigris = ref("c/x.jpg", "tigris");
  struct Row {
    const char* what;
    std::vector<std::string> frames;
    SyncFileRefs refs;
    bool deep;
    bool upload;
    bool download;
  };
  // A clip needs as many references as it has frames, up to eight: three frames with two
  // references fall short, twelve with eight are complete. One foreign file is enough to ask for
  // an upload. A download needs a clip without local frames and at least one reference this
  // backend can read, so one usable frame next to a foreign one qualifies.
  const std::vector<Row> rows{
      {"no frames, even deep", {}, {}, true, false, false},
      {"deep sweep", three, refs(icloud, std::vector<FileRef>(3, icloud)), true, true, false},
      {"no thumbnail", three, refs(std::nullopt, std::vector<FileRef>(3, icloud)), false, true, false},
      {"foreign thumbnail", three, refs(tigris, std::vector<FileRef>(3, icloud)), false, true, false},
      {"complete", three, refs(icloud, std::vector<FileRef>(3, icloud)), false, false, false},
      {"one frame short", three, refs(icloud, std::vector<FileRef>(2, icloud)), false, true, false},
      {"absent list", three, refs(icloud, std::nullopt), false, true, false},
      {"eight of twelve suffice", twelve, refs(icloud, std::vector<FileRef>(8, icloud)), false, false, false},
      {"a foreign frame", three, refs(icloud, std::vector<FileRef>{icloud, icloud, tigris}), false, true, false},
      {"arrived with frames", {}, refs(std::nullopt, std::vector<FileRef>{tigris, icloud}), false, false, true},
      {"arrived with a thumbnail", {}, refs(icloud, std::nullopt), false, false, true},
      {"arrived with foreign files", {}, refs(tigris, std::vector<FileRef>{tigris}), false, false, false},
      {"arrived with nothing", {}, {}, false, false, false},
      {"local frames are never replaced", three, refs(icloud, std::vector<FileRef>{icloud}), false, true, false},
  };
  for (const auto& row : rows) {
    const Entry clip{Uuid::random(), row.frames, row.refs};
    EXPECT_EQ(PreviewFilePasses::needsPreviewUpload(clip, row.deep), row.upload) << row.what;
    EXPECT_EQ(PreviewFilePasses::needsPreviewDownload(clip), row.download) << row.what;
  }
}

class PreviewFilePassTest : public ::testing::Test {
 protected:
  // The folder is declared first because the device's paths lie inside it.
  ScratchFolder scratch_;
  Device device_{scratch_ / "a/Previews", scratch_ / "drive"};
};

TEST_F(PreviewFilePassTest, TwelveFramesBecomeAThumbnailAndEightFramesOnce) {
  const Uuid id = device_.addClip(12).id;
  device_.passes().uploadPreviewFiles();
  ASSERT_EQ(device_.catalog.refWrites, std::vector<Uuid>{id});
  const auto& refs = device_.catalog.clip(id).refs;
  ASSERT_TRUE(refs.thumbnail);
  EXPECT_EQ(refs.thumbnail->path, device_.object(id, "thumbnail.jpg"));
  EXPECT_EQ(device_.open(*refs.thumbnail), Device::frameBytes(id, 0));
  EXPECT_EQ(pathsOf(refs.previews), device_.objects(id, {0, 1, 2, 3, 4, 5, 6, 7}));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(device_.open((*refs.previews)[i]), Device::frameBytes(id, i));
  // Index 8 is the ninth frame, the first one past the limit.
  EXPECT_FALSE(fs::exists(device_.stored(device_.object(id, "8.jpg"))));
  EXPECT_EQ(device_.stamp, device_.clock) << "the first pass on a machine is a deep sweep";
  EXPECT_FALSE(PreviewFilePasses::needsPreviewUpload(device_.catalog.clip(id), false));

  // Within a day: not deep, nothing to do, nothing written.
  device_.clock += 3600;
  device_.passes().uploadPreviewFiles();
  EXPECT_EQ(device_.catalog.refWrites.size(), 1u);
  // The stamp still holds the time of the first pass, so a pass within the day neither sweeps nor
  // moves it.
  EXPECT_EQ(device_.stamp, device_.clock - 3600);
}

TEST_F(PreviewFilePassTest, ADeepSweepKeepsExactRefsAndRewritesOthersInIndexOrder) {
  // Four clips for four outcomes: one left alone, one with its references out of order, one with a
  // reference too many and one whose stored file disappears. All have a thumbnail and enough
  // references, so an ordinary pass would skip them.
  const Uuid exact = device_.addClip(3).id;
  const Uuid shuffled = device_.addClip(3).id;
  const Uuid extra = device_.addClip(2).id;
  const Uuid vanished = device_.addClip(2).id;
  device_.passes().uploadPreviewFiles();
  ASSERT_EQ(device_.catalog.refWrites.size(), 4u);
  // Drops the four first-time writes so that only those of the second sweep are compared.
  device_.catalog.refWrites.clear();

  auto& s = device_.catalog.clip(shuffled).refs.previews.value();
  // The order becomes 2, 1, 0, and the sweep has to bring it back to 0, 1, 2.
  std::swap(s[0], s[2]);
  auto& e = device_.catalog.clip(extra).refs.previews.value();
  // Names a frame 5 for a clip that has only frames 0 and 1, so the sweep must drop it.
  e.push_back(ref(extra.toLowerString() + "/5.jpg"));
  fs::remove(device_.stored(device_.object(vanished, "1.jpg")));

  // Exactly 86400 seconds after the last sweep is already enough for the next one.
  device_.clock += 86400;
  device_.passes().uploadPreviewFiles();
  // Compared as sets because clips are worked on in parallel and may finish in any order.
  EXPECT_EQ(std::set<Uuid>(device_.catalog.refWrites.begin(), device_.catalog.refWrites.end()),
            (std::set<Uuid>{shuffled, extra})) << "unchanged references are not written";
  EXPECT_EQ(pathsOf(device_.catalog.clip(shuffled).refs.previews), device_.objects(shuffled, {0, 1, 2}));
  EXPECT_EQ(pathsOf(device_.catalog.clip(extra).refs.previews), device_.objects(extra, {0, 1}));
  EXPECT_EQ(pathsOf(device_.catalog.clip(exact).refs.previews), device_.objects(exact, {0, 1, 2}));
  // The vanished frame is stored again; its reference (same path and digest) is unchanged.
  EXPECT_EQ(device_.open((*device_.catalog.clip(vanished).refs.previews)[1]), Device::frameBytes(vanished, 1));
}

TEST_F(PreviewFilePassTest, ForeignReferencesAreReplaced) {
  SyncFileRefs foreign;
  foreign.thumbnail = ref("elsewhere/thumb", "tigris");
  // A mixed list: frame 0 is foreign, and frame 1 has the right backend but a path the passes
  // would not have chosen. Both must end up under the clip's own object names.
  foreign.previews = std::vector<FileRef>{ref("elsewhere/0", "tigris"), ref("x/1.jpg")};
  FileRef proxy = ref("Proxies/abc/x.mov");
  proxy.profile = "hevc";
  foreign.proxy = proxy;
  const Uuid id = device_.addClip(2, foreign).id;
  // With the sweep ruled out, only the foreign references can select this clip.
  device_.stamp = device_.clock;  // not a deep sweep
  device_.passes().uploadPreviewFiles();
  const auto& refs = device_.catalog.clip(id).refs;
  EXPECT_EQ(refs.thumbnail->backend, "icloud");
  EXPECT_EQ(pathsOf(refs.previews), device_.objects(id, {0, 1})) << "the foreign frame dropped, frame 1 made anew";
  EXPECT_EQ(refs.proxy, proxy) << "carried through";
}

TEST_F(PreviewFilePassTest, NoticesFollowTheDriveAndClearOnTheNextSuccess) {
  const Uuid first = device_.addClip(1).id;
  // Available when the pass starts, gone when the files are about to be stored.
  std::atomic<int> asked{0};
  // The first question gets yes and each later one no. A pass that asked only at the start would
  // miss the change and try to store.
  device_.available = [&] { return ++asked == 1; };
  device_.passes().uploadPreviewFiles();
  EXPECT_EQ(device_.notice, PreviewFilePasses::kUnavailableNotice);
  EXPECT_TRUE(device_.catalog.refWrites.empty()) << "nothing stored, nothing claimed";

  device_.available = [] { return true; };
  device_.backend->failWrites = true;
  // A full day passes before each retry, so it is a deep sweep whether or not the failed pass
  // moved the stamp.
  device_.clock += 86400;
  device_.passes().uploadPreviewFiles();
  EXPECT_EQ(device_.notice, PreviewFilePasses::kStoreFailedNotice);
  EXPECT_TRUE(device_.catalog.refWrites.empty());

  device_.backend->failWrites = false;
  device_.clock += 86400;
  device_.passes().uploadPreviewFiles();
  // The store-failed text was set just before, so an empty notice here shows that the success
  // cleared it.
  EXPECT_EQ(device_.notice, std::nullopt);
  EXPECT_EQ(device_.catalog.refWrites, std::vector<Uuid>{first});

  // Unavailable at the start: nothing at all, no notice.
  device_.notices.clear();
  device_.available = [] { return false; };
  device_.addClip(1);
  device_.passes().uploadPreviewFiles();
  // Even a call that clears the notice would appear here, so the pass stopped before touching it.
  EXPECT_TRUE(device_.notices.empty());
  EXPECT_EQ(device_.catalog.refWrites.size(), 1u);
}

TEST_F(PreviewFilePassTest, SignedOutStoresNothingAndWritesNothing) {
  // The store factory now returns null although the drive is available and the frames are on disk.
  device_.signedIn = false;
  device_.addClip(3);
  device_.passes().uploadPreviewFiles();
  EXPECT_TRUE(device_.catalog.refWrites.empty());
  EXPECT_EQ(device_.passes().downloadPreviewFiles(), 0);
}

TEST_F(PreviewFilePassTest, DownloadsKeepSourcePositionsAndSkipClipsWithFrames) {
  // Another device stored these.
  Device other(scratch_ / "b/Previews", scratch_ / "drive");
  // The reference stays valid because this device gets no second clip.
  const Entry& full = other.addClip(3);
  other.passes().uploadPreviewFiles();
  const SyncFileRefs stored = other.catalog.clip(full.id).refs;

  // Arrived with all three, of which the middle one has gone from the drive: a gap.
  Entry arrived{full.id, {}, stored};
  // The file goes after the references were copied, so the receiving clip still names frame 1 and
  // finds nothing behind it.
  fs::remove(other.stored(other.object(full.id, "1.jpg")));
  // Arrived with only a thumbnail.
  SyncFileRefs thumbOnly;
  thumbOnly.thumbnail = stored.thumbnail;
  const Uuid thumbClip = Uuid::random();
  // Already has local frames: never downloaded.
  Entry local = device_.addClip(1, stored);
  // These additions may move the vector's storage, which is why the local clip above was taken as
  // a copy. That clip carries the full set of stored references, so its own frame is the only
  // reason to skip it.
  device_.catalog.clips.push_back(arrived);
  device_.catalog.clips.push_back(Entry{thumbClip, {}, thumbOnly});

  // The result counts clips, not files: three files are restored for two clips. The clip with a
  // gap counts as well.
  EXPECT_EQ(device_.passes().downloadPreviewFiles(), 2);
  const fs::path previews = scratch_ / "a/Previews";
  const std::string synced = "Synced/" + full.id.toLowerString();
  // Names keep the source index. Renumbering 2 to 1 would hide the gap and put the wrong picture
  // at that position.
  EXPECT_EQ(device_.catalog.clip(full.id).previews, (std::vector<std::string>{synced + "/0.jpg", synced + "/2.jpg"}));
  EXPECT_EQ(readFile(previews / synced / "0.jpg"), Device::frameBytes(full.id, 0));
  EXPECT_EQ(readFile(previews / synced / "2.jpg"), Device::frameBytes(full.id, 2));
  const std::string thumbFolder = "Synced/" + thumbClip.toLowerString();
  // With no frame references, the thumbnail takes the place of frame 0. Its bytes are those of the
  // other clip's first frame, because that is what the thumbnail was made from.
  EXPECT_EQ(device_.catalog.clip(thumbClip).previews, std::vector<std::string>{thumbFolder + "/0.jpg"});
  EXPECT_EQ(readFile(previews / thumbFolder / "0.jpg"), Device::frameBytes(full.id, 0));
  EXPECT_EQ(device_.catalog.clip(local.id).previews, local.previews);
  EXPECT_FALSE(fs::exists(previews / ("Synced/" + local.id.toLowerString())));

  // Now that they have frames, the next pass has nothing to fetch.
  EXPECT_EQ(device_.passes().downloadPreviewFiles(), 0);
}

TEST_F(PreviewFilePassTest, FramePathsLeadingOutOfThePreviewsFolderAreNotRead) {
  // The file really exists, so an empty result can't be put down to a missing file.
  writeFile(scratch_ / "a/secret.jpg", "not a frame");
  Entry& clip = device_.addClip(0);
  // Three ways out: a parent step at the start, an absolute path, and a parent step behind a
  // harmless-looking folder. The last resolves to ../secret.jpg, so a check of the first component
  // alone would let it through.
  clip.previews = {"../secret.jpg", "/etc/hostname", "x/../../secret.jpg"};
  device_.passes().uploadPreviewFiles();
  EXPECT_TRUE(device_.catalog.refWrites.empty());
  EXPECT_FALSE(fs::exists(device_.stored(device_.object(clip.id, "thumbnail.jpg"))));
}

// The drive's provider sees no frame: what lands in the cloud-drive folder is neither a frame's
// bytes nor named by its clip, yet the account's other device restores the frames; frames that a
// device of an earlier version stored plain still restore, and are not stored again.
TEST_F(PreviewFilePassTest, FramesLeaveSealedForTheAccountsDevicesAndPlainOnesStoredBeforeStillRead) {
  // Held by reference through the whole test, which works because no clip is added to this device
  // afterwards.
  const Entry& sealed = device_.addClip(2);
  device_.passes().uploadPreviewFiles();
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(scratch_ / "drive")) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string bytes = readFile(entry.path());
    SCOPED_TRACE(entry.path().string());
    // Each frame's plain bytes begin with this text, so finding it would mean a file was stored
    // unsealed.
    EXPECT_EQ(bytes.find("frame "), std::string::npos);
    EXPECT_EQ(entry.path().string().find(sealed.id.toLowerString()), std::string::npos);
    // Sealing adds a fixed 28 bytes. One size fits all three files because the thumbnail is a copy
    // of frame 0 and frame 1 is just as long.
    EXPECT_EQ(bytes.size(), Device::frameBytes(sealed.id, 0).size() + 28) << "nonce, ciphertext and tag";
  }
  EXPECT_EQ(files, 3u) << "thumbnail and two frames";

  // A device of an earlier version stores its clip's frames plain, in the same folder.
  Device earlier(scratch_ / "old/Previews", scratch_ / "drive");
  // Has to be set before the pass, since the engine takes the mode at the moment it is built.
  earlier.mode = sync_core::FileSyncEngine::Mode::plain;
  const Entry& plain = earlier.addClip(2);
  earlier.passes().uploadPreviewFiles();
  const SyncFileRefs plainRefs = earlier.catalog.clip(plain.id).refs;
  // Plain names show the clip id and the frame index, which the sealed names above must not.
  EXPECT_EQ(pathsOf(plainRefs.previews), (std::vector<std::string>{plain.id.toLowerString() + "/0.jpg",
                                                                     plain.id.toLowerString() + "/1.jpg"}));

  // Another device of the account receives both clips without frames.
  Device other(scratch_ / "b/Previews", scratch_ / "drive");
  // Only the references travel. The frame lists are empty, so both clips qualify for download.
  other.catalog.clips.push_back(Entry{sealed.id, {}, device_.catalog.clip(sealed.id).refs});
  other.catalog.clips.push_back(Entry{plain.id, {}, plainRefs});
  // This device runs in the passes' own mode and still has to read the plain files next to the
  // sealed ones.
  EXPECT_EQ(other.passes().downloadPreviewFiles(), 2);
  const fs::path restored = scratch_ / "b/Previews/Synced";
  for (const Entry* clip : {&sealed, &plain}) {
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(readFile(restored / clip->id.toLowerString() / (std::to_string(i) + ".jpg")),
                Device::frameBytes(clip->id, static_cast<std::size_t>(i)));
    }
  }

  // An updated device that holds the plain clip's frames keeps its plain references, deep sweep or not.
  Device updated(scratch_ / "old/Previews", scratch_ / "drive");
  // Uses the earlier device's previews folder, so the frames named in the copied entry are on its
  // disk. Without them the pass would have nothing to compare and the check below would prove
  // little.
  updated.catalog.clips.push_back(earlier.catalog.clip(plain.id));
  updated.passes().uploadPreviewFiles();
  EXPECT_EQ(updated.stamp, updated.clock) << "a deep sweep";
  // Replacing the plain references with sealed ones would appear here as a write.
  EXPECT_TRUE(updated.catalog.refWrites.empty());
}

TEST_F(PreviewFilePassTest, AtMostSixClipsAreInFlight) {
  // At 30 ms per operation the workers overlap for certain enough to be counted. Fourteen clips
  // are more than twice the limit, so a pass without a cap could go well past six.
  device_.backend->hold = std::chrono::milliseconds(30);
  for (int i = 0; i < 14; ++i) device_.addClip(1);
  device_.passes().uploadPreviewFiles();
  EXPECT_EQ(device_.catalog.refWrites.size(), 14u);
  EXPECT_LE(device_.backend->mostAtOnce.load(), 6);
  // The lower bound is only 2, because how many workers overlap at once depends on the scheduler.
  // It still fails if clips are handled one by one.
  EXPECT_GE(device_.backend->mostAtOnce.load(), 2) << "clips are worked on side by side";

  Device receiver(scratch_ / "c/Previews", scratch_ / "drive");
  receiver.backend->hold = std::chrono::milliseconds(30);
  // The entries carry references but no frames, so all 14 qualify, and their files are already in
  // the shared drive folder.
  for (const auto& clip : device_.catalog.clips) receiver.catalog.clips.push_back(Entry{clip.id, {}, clip.refs});
  EXPECT_EQ(receiver.passes().downloadPreviewFiles(), 14);
  // The download pass must keep to the same limit, measured this time by overlapping reads on the
  // receiver's own backend.
  EXPECT_LE(receiver.backend->mostAtOnce.load(), 6);
  EXPECT_GE(receiver.backend->mostAtOnce.load(), 2);
}

}  // namespace
}  // namespace vantorel::app
