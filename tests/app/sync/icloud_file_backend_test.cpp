/*
 * Checks ICloudFileBackend on a drive folder inside a scratch folder, with agents that stand in
 * for the cloud. Methods such as write() and read() address files below Documents/CatalogFiles,
 * while the proxy methods address files below Documents, so the same relative path names two
 * different files. Tests put files or placeholders on disk, call the backend and look at the disk
 * again. Most waits are turned into polls of the fake drive and take no time; the cancellation
 * test waits for real.
 */
#include "app/sync/icloud_file_backend.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "file_sync_test_support.h"
#include "platform/clouddrive/fake_cloud_drive_agent.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using clouddrive::CloudDriveContainer;
using clouddrive::FakeCloudDriveAgent;
using clouddrive::FolderCloudDriveAgent;
using testing::readFile;
using testing::ScratchFolder;
using testing::writeFile;

// The text without a closing zero, as the backend takes and returns it.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The order of the members matters: backend_ is built from agent_ and from paths below scratch_,
// so both come before it. Each test gets a new fixture and with it an empty drive.
class ICloudFileBackendTest : public ::testing::Test {
 protected:
  // A backend whose sleeps are polls of the fake drive, so a download arrives after a counted
  // number of polls without waiting.
  std::unique_ptr<ICloudFileBackend> backendOver(std::shared_ptr<FakeCloudDriveAgent> agent) {
    ICloudFileBackend::Options options;
    // The lambda holds its own shared pointer, so the agent lives as long as the backend that
    // sleeps through it.
    options.sleep = [agent](std::stop_token, std::chrono::milliseconds) { agent->poll(); };
    // Keeps the verification markers inside the scratch folder, away from the user's caches and
    // removed with the rest.
    options.cachesFolder = scratch_ / "caches";
    return std::make_unique<ICloudFileBackend>("icloud", CloudDriveContainer(root()), agent, options);
  }
  fs::path root() const { return scratch_ / "drive"; }
  fs::path documents() const { return root() / "Documents"; }
  fs::path store() const { return documents() / "CatalogFiles"; }

  ScratchFolder scratch_;
  // With -1 a placeholder never arrives. Tests that need a download build an agent of their own
  // with a number of polls.
  std::shared_ptr<FakeCloudDriveAgent> agent_ = std::make_shared<FakeCloudDriveAgent>(-1);
  std::unique_ptr<ICloudFileBackend> backend_ = backendOver(agent_);
  // Contains letters, so its upper-case and lower-case forms differ, which the path and listing
  // tests rely on.
  const Uuid clip_ = *Uuid::fromString("0F4E5A1C-2B3D-4E5F-8A9B-0C1D2E3F4A5B");
};

TEST_F(ICloudFileBackendTest, AnUnavailableContainerThrowsOnWriteAndAnswersNothingElsewhere) {
  // A plain file in the place of the parent folder keeps the container from being created,
  // whatever rights the tests run with.
  writeFile(scratch_ / "blocker", "a file where the container's parent should be");
  ICloudFileBackend backend("icloud", CloudDriveContainer(scratch_ / "blocker" / "drive"),
                            std::make_shared<FolderCloudDriveAgent>());
  EXPECT_FALSE(backend.isAvailable());
  // Caught by hand and not with EXPECT_THROW, because the error's code is checked too.
  try {
    backend.write("u/c/0.jpg", bytes("x"));
    ADD_FAILURE() << "wrote";
  } catch (const FileSyncBackendError& e) {
    EXPECT_EQ(e.code(), FileSyncBackendError::Code::unavailable);
  }
  EXPECT_EQ(backend.read("u/c/0.jpg"), std::nullopt);
  EXPECT_FALSE(backend.exists("u/c/0.jpg"));
  EXPECT_EQ(backend.documentURL("Proxies/u/x.mov"), std::nullopt);
  EXPECT_FALSE(backend.fileExists("Proxies/u/x.mov"));
  EXPECT_FALSE(backend.isUploaded("Proxies/u/x.mov"));
  EXPECT_TRUE(backend.listProxyFiles("u").empty());
  // Nothing to compare for these two: the check is that they return without throwing.
  backend.remove("u/c/0.jpg");
  backend.evictItem("Proxies/u/x.mov");
  writeFile(scratch_ / "local.mov", "movie");
  // moveIntoContainer() throws like write(), and the local file, possibly the only copy, must
  // still be there.
  EXPECT_THROW(backend.moveIntoContainer(scratch_ / "local.mov", "Proxies/u/x.mov"), FileSyncBackendError);
  EXPECT_TRUE(fs::exists(scratch_ / "local.mov"));
}

TEST_F(ICloudFileBackendTest, StoreWritesReplaceAtomicallyBelowCatalogFiles) {
  backend_->write("abc/clip/0.jpg", bytes("first"));
  // The second write finds a file at the path and has to replace it as a whole.
  backend_->write("abc/clip/0.jpg", bytes("second"));
  EXPECT_EQ(readFile(store() / "abc/clip/0.jpg"), "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(store() / "abc/clip"), fs::directory_iterator()), 1)
      << "no temporary file left beside it";
  EXPECT_TRUE(backend_->exists("abc/clip/0.jpg"));
  EXPECT_EQ(backend_->read("abc/clip/0.jpg"), bytes("second"));
  EXPECT_TRUE(agent_->requests().empty()) << "a present file is read without a download";
  backend_->remove("abc/clip/0.jpg");
  EXPECT_FALSE(backend_->exists("abc/clip/0.jpg"));
  backend_->remove("abc/clip/0.jpg");  // nothing there: no failure
}

TEST_F(ICloudFileBackendTest, APlaceholderExistsAndIsReadWhenItArrivesWithinTwentyPolls) {
  struct Row {
    int arrivalPolls;
    bool delivered;
  };
  // The first look comes after 0 polls and the twentieth after 19, so a file that arrives at poll
  // 19 is just caught, one at poll 20 is too late, and -1 never comes.
  for (const Row row : {Row{0, true}, Row{1, true}, Row{19, true}, Row{20, false}, Row{-1, false}}) {
    SCOPED_TRACE(row.arrivalPolls);
    auto agent = std::make_shared<FakeCloudDriveAgent>(row.arrivalPolls);
    auto backend = backendOver(agent);
    // The rows share one drive folder, so each uses its own name, from 0.jpg for -1 to 21.jpg for
    // 20. A file downloaded for an earlier row would otherwise already be there.
    const std::string path = "abc/clip/" + std::to_string(row.arrivalPolls + 1) + ".jpg";
    FakeCloudDriveAgent::placeRemote(store() / path, "frame bytes");
    // A placeholder counts as existing before anything is downloaded.
    EXPECT_TRUE(backend->exists(path));
    const auto data = backend->read(path);
    // One request for each read, however many looks follow.
    EXPECT_EQ(agent->requests().size(), 1u);
    if (row.delivered) {
      EXPECT_EQ(data, bytes("frame bytes"));
    } else {
      EXPECT_EQ(data, std::nullopt);
      EXPECT_EQ(agent->polls(), 19) << "twenty looks, a sleep between each";
    }
  }
}

TEST_F(ICloudFileBackendTest, CancellationCutsTheWaitsShort) {
  ICloudFileBackend::Options options;
  // options.sleep is left unset here, so the waits are real and the stop request is what has to
  // end them.
  options.cachesFolder = scratch_ / "caches";
  ICloudFileBackend backend("icloud", CloudDriveContainer(root()), agent_, options);
  FakeCloudDriveAgent::placeRemote(store() / "abc/clip/0.jpg", "never arrives");
  FakeCloudDriveAgent::placeRemote(documents() / "Proxies/abc/x.mov", "never arrives");
  // Covers both waiting paths: read() on a store file first, then resolveVerifiedFile() on a
  // proxy.
  for (const bool resolve : {false, true}) {
    std::stop_source stop;
    // Declared after stop, so at the end of each round the thread is joined before the stop source
    // goes away.
    std::jthread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    if (resolve) {
      EXPECT_EQ(backend.resolveVerifiedFile("Proxies/abc/x.mov", std::nullopt, stop.get_token()), std::nullopt);
    } else {
      EXPECT_EQ(backend.read("abc/clip/0.jpg", stop.get_token()), std::nullopt);
    }
    // The stop request comes after 200 ms; the rest of the three seconds is slack for a slow
    // machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << resolve;
  }
}

TEST_F(ICloudFileBackendTest, UploadFlagsComeFromTheDriveOrTheLonePlaceholder) {
  const std::string path = ICloudFileBackend::proxyRelativePath("abc", clip_);
  writeFile(documents() / path, "movie");
  // The fake keeps the flag as an extended attribute on the file, so the test needs a file system
  // that stores them.
  if (!FakeCloudDriveAgent::setUploaded(documents() / path, false)) {
    GTEST_SKIP() << "this file system keeps no user extended attributes (user.vantorel.uploaded)";
  }
  EXPECT_FALSE(backend_->isUploaded(path));
  FakeCloudDriveAgent::setUploaded(documents() / path, true);
  EXPECT_TRUE(backend_->isUploaded(path));
  EXPECT_TRUE(backend_->fileExists(path));

  // Eviction swaps the movie for a placeholder: the file itself is gone, yet fileExists() still
  // answers true.
  backend_->evictItem(path);
  EXPECT_FALSE(fs::exists(documents() / path));
  EXPECT_TRUE(backend_->fileExists(path));
  // The flag on the placeholder says "not uploaded" on purpose, to show that it is not consulted
  // once the movie itself is gone.
  FakeCloudDriveAgent::setUploaded(clouddrive::placeholderOf(documents() / path), false);
  EXPECT_TRUE(backend_->isUploaded(path)) << "only the placeholder left: it is in the cloud";

  // The plain folder: a present file is uploaded and eviction keeps it (no other copy).
  ICloudFileBackend folder("icloud", CloudDriveContainer(root()), std::make_shared<FolderCloudDriveAgent>());
  const std::string other = ICloudFileBackend::proxyRelativePath("abc", Uuid::random());
  writeFile(documents() / other, "movie");
  EXPECT_TRUE(folder.isUploaded(other));
  folder.evictItem(other);
  EXPECT_EQ(readFile(documents() / other), "movie");
  // Unlike evictItem(), this deletes the file even when no other copy exists.
  folder.removeItem(other);
  EXPECT_FALSE(folder.fileExists(other));
  EXPECT_FALSE(folder.isUploaded(other));
}

TEST_F(ICloudFileBackendTest, ProxyPathsAndListing) {
  // Both the user id and the clip id are lower-cased, so every spelling leads to the same file.
  EXPECT_EQ(ICloudFileBackend::proxyRelativePath("ABC", clip_), "Proxies/abc/0f4e5a1c-2b3d-4e5f-8a9b-0c1d2e3f4a5b.mov");

  const Uuid evicted = Uuid::random();
  const Uuid other = Uuid::random();
  const fs::path folder = documents() / "Proxies/abc";
  // The folder holds three names with a clip id, each in another form (upper case, placeholder,
  // other extension), and three names without one, which must not be listed.
  writeFile(folder / (clip_.toString() + ".mov"), "upper-case movie");
  writeFile(folder / ("." + evicted.toString() + ".mov.icloud"), "placeholder");
  writeFile(folder / (other.toLowerString() + ".mp4"), "another extension");
  writeFile(folder / "notes.txt", "not a clip");
  writeFile(folder / ".DS_Store", "hidden");
  writeFile(folder / ".icloud", "bare");
  const auto listed = backend_->listProxyFiles("ABC");
  // The paths are built from the ids, not taken from the disk: the upper-case movie and the .mp4
  // file are both listed under their lower-case .mov path.
  const std::map<Uuid, std::string> expected{
      {clip_, ICloudFileBackend::proxyRelativePath("abc", clip_)},
      {evicted, ICloudFileBackend::proxyRelativePath("abc", evicted)},
      {other, ICloudFileBackend::proxyRelativePath("abc", other)},
  };
  EXPECT_EQ(listed, expected);
  EXPECT_TRUE(backend_->listProxyFiles("nobody").empty());
}

TEST_F(ICloudFileBackendTest, ResolveVerifiesOnceKeepsMismatchesAndRehashesReplacedFiles) {
  const std::string path = ICloudFileBackend::proxyRelativePath("abc", clip_);
  const fs::path file = documents() / path;
  writeFile(file, "proxy movie");
  const std::string digest = ICloudFileBackend::sha256Hex(file);
  const auto marker = backend_->verifiedMarkerURL(path, digest);
  ASSERT_TRUE(marker);
  // The marker's name is the relative path with its slashes turned into underscores, then a dot
  // and the first 12 digits of the digest. Another digest therefore looks for another marker.
  EXPECT_EQ(*marker, scratch_ / "caches/ProxyVerified" /
                         ("Proxies_abc_" + clip_.toLowerString() + ".mov." + digest.substr(0, 12)));

  // A wrong hash: none, and the file stays for the caller to make a fresh proxy beside.
  EXPECT_EQ(backend_->resolveVerifiedFile(path, std::string(64, 'a')), std::nullopt);
  EXPECT_EQ(readFile(file), "proxy movie");

  // The first match hashes the file and writes the marker, which later calls accept while the
  // file's size and time stay the same.
  EXPECT_EQ(backend_->resolveVerifiedFile(path, digest), file);
  EXPECT_TRUE(fs::exists(*marker));

  // Same size and time, other bytes: the marker is trusted, so nothing was hashed.
  const auto time = fs::last_write_time(file);
  // Both texts are 11 bytes long, so the size does not give the change away. Writing moves the
  // file's time, which is why the next line puts it back.
  writeFile(file, "PROXY MOVIE");
  fs::last_write_time(file, time);
  EXPECT_EQ(backend_->resolveVerifiedFile(path, digest), file);

  // Replaced in place (other size): hashed again, a mismatch, kept.
  writeFile(file, "a different proxy");
  EXPECT_EQ(backend_->resolveVerifiedFile(path, digest), std::nullopt);
  EXPECT_TRUE(fs::exists(file));
  // The mismatch also removes the marker; left in place, it would vouch for content that is no
  // longer there.
  EXPECT_FALSE(fs::exists(*marker));

  // No hash, or an empty one: the file unchecked.
  EXPECT_EQ(backend_->resolveVerifiedFile(path, std::nullopt), file);
  EXPECT_EQ(backend_->resolveVerifiedFile(path, ""), file);
  // A hash that could never be a digest names no marker and matches nothing.
  EXPECT_EQ(backend_->resolveVerifiedFile(path, "../../../x"), std::nullopt);
  EXPECT_FALSE(fs::exists(scratch_ / "x"));
}

TEST_F(ICloudFileBackendTest, ResolveDownloadsAPlaceholderAndClearsItsOldMarker) {
  auto agent = std::make_shared<FakeCloudDriveAgent>(3);
  auto backend = backendOver(agent);
  const std::string path = ICloudFileBackend::proxyRelativePath("abc", clip_);
  const fs::path file = documents() / path;
  // Written outside the drive only to learn the digest, since the drive will hold nothing but a
  // placeholder at first.
  writeFile(scratch_ / "content", "downloaded movie");
  const std::string digest = ICloudFileBackend::sha256Hex(scratch_ / "content");
  const auto marker = backend->verifiedMarkerURL(path, digest);
  // Carries the right name for this digest but belongs to an earlier copy, so it must not count
  // for the file about to arrive.
  writeFile(*marker, "a marker of an older copy");

  FakeCloudDriveAgent::placeRemote(file, "downloaded movie");
  EXPECT_EQ(backend->resolveVerifiedFile(path, digest), file);
  EXPECT_EQ(agent->polls(), 3);
  // The marker was written anew, which shows that the downloaded file was verified and not taken
  // on the old marker's word.
  EXPECT_NE(readFile(*marker), "a marker of an older copy");

  // Not a cloud item at all: none at once, nothing asked for.
  const std::string absent = ICloudFileBackend::proxyRelativePath("abc", Uuid::random());
  EXPECT_EQ(backend->resolveVerifiedFile(absent, std::nullopt), std::nullopt);
  // Still the single request of the download above; the absent path added none.
  EXPECT_EQ(agent->requests().size(), 1u);
}

TEST_F(ICloudFileBackendTest, StoringAFileReplacesTheOldOneAndReportsItsDigestAndSize) {
  const std::string path = ICloudFileBackend::proxyRelativePath("abc", clip_);
  writeFile(documents() / path, "an older proxy");
  // 3145745 bytes, an odd number, so hashing in blocks of an even size has to deal with a short
  // last block.
  std::string content(3 * 1048576 + 17, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131) >> 3);
  const fs::path local = scratch_ / "work/fresh.mov";
  writeFile(local, content);
  // An independent digest. It has to be taken now, because storing moves the local file away.
  const std::string expected = testing::sha256sumOf(local);
  // The helper returns less when the tool is missing or fails; stopping here keeps that from
  // looking like a wrong digest below.
  ASSERT_EQ(expected.size(), 64u);

  const StoredFile stored = storeFileInContainer(*backend_, local, path);
  EXPECT_EQ(stored.sha256, expected);
  EXPECT_EQ(stored.size, static_cast<std::int64_t>(content.size()));
  EXPECT_FALSE(fs::exists(local));
  EXPECT_EQ(readFile(documents() / path), content);

  EXPECT_THROW(ICloudFileBackend::sha256Hex(scratch_ / "missing"), std::system_error);
  // The missing local file is noticed before the proxy already stored at the path is touched.
  EXPECT_THROW(storeFileInContainer(*backend_, scratch_ / "missing", path), std::system_error);
  EXPECT_EQ(readFile(documents() / path), content) << "a failed store leaves what was there";
}

TEST_F(ICloudFileBackendTest, PathsLeadingOutOfTheFolderAreRefusedEverywhere) {
  writeFile(scratch_ / "outside/x", "keep");
  writeFile(scratch_ / "outside/x.mov", "keep");
  fs::create_directories(store());
  // One link in each of the two base folders, since store paths and proxy paths start from
  // different ones. "link/x" contains no "..", so only following the link shows that it leads
  // outside.
  fs::create_directory_symlink(scratch_ / "outside", documents() / "link");
  fs::create_directory_symlink(scratch_ / "outside", store() / "link");
  writeFile(scratch_ / "local.mov", "movie");
  // Some of these, such as "a//b", "./x" and "x/", would stay inside the folder but are refused as
  // well: a path has to be in its plain form.
  for (const std::string path : {"../x", "/abs", "a/../../b", "a//b", "./x", "x/", "", "link/x", "link/x.mov",
                                 "../../outside/x"}) {
    SCOPED_TRACE(path);
    try {
      backend_->write(path, bytes("overwritten"));
      ADD_FAILURE() << "wrote";
    } catch (const FileSyncBackendError& e) {
      EXPECT_EQ(e.code(), FileSyncBackendError::Code::invalidPath);
    }
    EXPECT_EQ(backend_->read(path), std::nullopt);
    EXPECT_FALSE(backend_->exists(path));
    // The calls without a result must return quietly; that they touched nothing shows in the files
    // read after the loop.
    backend_->remove(path);
    EXPECT_EQ(backend_->documentURL(path), std::nullopt);
    EXPECT_FALSE(backend_->fileExists(path));
    EXPECT_FALSE(backend_->isUploaded(path));
    backend_->removeItem(path);
    backend_->evictItem(path);
    EXPECT_EQ(backend_->resolveVerifiedFile(path, std::nullopt), std::nullopt);
    // The local file has to survive each refusal, as the next round tries to move it again.
    EXPECT_THROW(backend_->moveIntoContainer(scratch_ / "local.mov", path), FileSyncBackendError);
    // Here the string is taken as a user id, which also becomes part of a path.
    EXPECT_TRUE(backend_->listProxyFiles(path).empty());
  }
  // No refused path may lead to a download request either.
  EXPECT_TRUE(agent_->requests().empty());
  EXPECT_EQ(readFile(scratch_ / "outside/x"), "keep");
  EXPECT_EQ(readFile(scratch_ / "outside/x.mov"), "keep");
  EXPECT_TRUE(fs::exists(scratch_ / "local.mov"));
}

}  // namespace
}  // namespace vantorel::app
