/*
 * Cuts a clip into fragments, encrypts them and seals the playlists that name them, all inside one
 * work folder. author calls segment to write plain fragments into a ScratchFolder, then hands them
 * to StreamFiles, which encrypts each one, writes it in place and returns a record with its IV,
 * hash and size. Playlists are built from those records, so the order is fixed: segments, then
 * their media playlist, then the master. Both renditions go through the same StreamFiles and so
 * share its set of used IVs.
 */
#include "sync_core/hls/hls_authoring_service.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/crypto/sha256.h"
#include "platform/foundation/user_folders.h"
#include "sync_core/crypto/crypto_box.h"
#include "sync_core/hls/aes128_cbc.h"
#include "sync_core/hls/hls_authoring_error.h"
#include "sync_core/hls/hls_manifest.h"

namespace vantorel::sync_core {

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t kMinMainBitrate = 2000000;
constexpr std::int64_t kMaxMainBitrate = 80000000;
constexpr int kMaxChannels = 2;
constexpr int kMaxSampleRate = 48000;
constexpr std::int64_t kBitratePerChannel = 96000;

[[noreturn]] void throwFileError(const std::string& what, const fs::path& path, int err) {
  throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

// A complete new file in place of `path`, or none: written aside, synced, then renamed.
void writeAtomically(const fs::path& path, std::span<const std::uint8_t> bytes) {
  // The temporary file lies in the target's own folder because rename replaces a file in one step
  // only within one file system. mkstemp fills in the X characters in this string, which then
  // holds the name that rename and unlink need.
  std::string aside = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(aside.data());
  if (fd < 0) throwFileError("cannot create a file", path, errno);
  std::size_t done = 0;
  int err = 0;
  // write may take fewer bytes than offered, so the loop goes on from done; empty input skips it
  // and gives an empty file.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // The data is synced before the rename, or a crash could leave the final name on incomplete
  // content.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(aside.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(aside.c_str());
    throwFileError("cannot write the file", path, err);
  }
}

Bytes readWhole(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throwFileError("cannot read the file", path, errno);
  Bytes bytes;
  std::size_t done = 0;
  int err = 0;
  for (;;) {
    // An empty buffer starts at 1 MiB and doubles once less than 64 KiB is free: with 1000000 of
    // 1048576 bytes filled, 48576 are left, so it grows to 2 MiB.
    if (bytes.size() - done < (1u << 16)) bytes.resize(std::max<std::size_t>(bytes.size() * 2, 1u << 20));
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (err != 0) throwFileError("cannot read the file", path, err);
  bytes.resize(done);
  return bytes;
}

// A private folder for one run's unencrypted fragments, inside the work folder, removed with
// its content on every way out.
class ScratchFolder {
 public:
  explicit ScratchFolder(const fs::path& workFolder) : path_(freshPrivateFolder("hls", workFolder)) {}
  ~ScratchFolder() {
    std::error_code ec;
    // The error_code overload is used because a filesystem exception leaving a destructor would
    // end the program.
    fs::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The files of one call: the clip key and the IVs used so far, shared by both renditions.
class StreamFiles {
 public:
  // The key and clip id are kept as views, so the caller's data must outlive this object.
  StreamFiles(std::span<const std::uint8_t> key, std::string_view clipID, const fs::path& folder)
      : key_(key), clipID_(clipID), folder_(folder) {}

  // Encrypts and writes one file under a fresh random IV. The record's hash and size describe the
  // encrypted bytes: 32 plain bytes give a size of 48.
  HLSSegment encrypted(const std::string& name, std::span<const std::uint8_t> plain, double duration) {
    Bytes iv(16);
    if (fillRandomBytes(iv) != 0) throw CryptoBoxError::randomFailed();
    // insert reports false for an IV already in the set, and the call fails before anything is
    // encrypted under it again.
    if (!usedIVs_.insert(iv).second) throw HLSAuthoringError::duplicateIV(name);
    const Bytes sealed = AES128CBC::encrypt(plain, key_, iv);
    writeAtomically(folder_ / name, sealed);
    return {name, duration, std::move(iv), crypto::sha256(sealed).hexString(),
            static_cast<std::int64_t>(sealed.size())};
  }

  HLSSegment playlist(const std::string& name, const std::string& text) {
    const Bytes sealed = HLSManifest::seal(text, key_, clipID_);
    writeAtomically(folder_ / name, sealed);
    // The IV field is only 16 zero bytes here, since playlists go through seal and not through the
    // CBC path above.
    return {name, 0, Bytes(16, 0), crypto::sha256(sealed).hexString(), static_cast<std::int64_t>(sealed.size())};
  }

  // The initialization and media segment files of one rendition, each fragment file removed as
  // soon as its encrypted copy is in place.
  std::vector<HLSSegment> rendition(const media::FragmentedMP4& out, const char* initName, bool low) {
    std::vector<HLSSegment> records;
    // The initialization segment must exist, as it is dereferenced unchecked; author tests it
    // first. Its record is placed at the front, which lets author split the list after the first
    // element.
    records.push_back(encrypted(initName, *out.initSegment, 0));
    for (std::size_t i = 0; i < out.media.size(); ++i) {
      const auto index = static_cast<std::int64_t>(i);
      const std::string name = low ? hls_files::lowSegmentName(index) : hls_files::segmentName(index);
      records.push_back(encrypted(name, readWhole(out.media[i].path), out.media[i].duration));
      std::error_code ec;
      fs::remove(out.media[i].path, ec);
    }
    return records;
  }

 private:
  std::span<const std::uint8_t> key_;
  std::string_view clipID_;
  fs::path folder_;
  std::set<Bytes> usedIVs_;
};

HLSAuthoringError mapped(const media::FragmentError& e) {
  switch (e.code()) {
    case media::FragmentError::Code::noTracks: return HLSAuthoringError::noTracks();
    case media::FragmentError::Code::rejectedTrack: return HLSAuthoringError::writerRejectedTrack(e.mediaType());
    case media::FragmentError::Code::readerFailed: return HLSAuthoringError::readerFailed();
    case media::FragmentError::Code::writerFailed: return HLSAuthoringError::writerFailed();
  }
  return HLSAuthoringError::writerFailed();
}

}  // namespace

// Six channels at 96000 Hz become 2 channels at 48000 Hz and 192000 bit/s; zero for both gives 1
// channel, 48000 Hz and 96000 bit/s.
media::AACEncoding HLSAuthoringService::audioEncoding(int sourceChannels, int sourceSampleRate) {
  const int channels = std::max(1, sourceChannels <= kMaxChannels ? sourceChannels : kMaxChannels);
  const int rate = sourceSampleRate > 0 && sourceSampleRate <= kMaxSampleRate ? sourceSampleRate : kMaxSampleRate;
  return {channels, rate, channels * kBitratePerChannel};
}

media::SourcePicture HLSAuthoringService::lowRenditionSize(int width, int height, std::int64_t maxLongEdge) {
  // 64-bit arithmetic keeps side * maxLongEdge from overflowing an int. For 1366x768 and a bound
  // of 960, 768 * 960 / 1366 truncates to 539 and is rounded down to 538, giving 960x538. A bound
  // of zero or less means no scaling.
  const std::int64_t larger = std::max(width, height);
  if (maxLongEdge <= 0 || larger <= maxLongEdge) return {width, height};
  // Exact in integers: the scaled sides truncated, then down to even.
  auto scaled = [&](std::int64_t side) { return static_cast<int>((side * maxLongEdge / larger) & ~std::int64_t{1}); };
  return {scaled(width), scaled(height)};
}

std::int64_t HLSAuthoringService::mainVideoBitrate(double width, double height) {
  const double raw = std::floor(std::fabs(width * height) * 30 * 0.12);
  // The negated test also sends NaN to the minimum. At 30 * 0.12 = 3.6 bits per pixel, 1280x720
  // gives about 3.3 Mbit/s, 640x360 is raised to 2 and 7680x4320 is capped at 80.
  if (!(raw >= static_cast<double>(kMinMainBitrate))) return kMinMainBitrate;
  if (raw >= static_cast<double>(kMaxMainBitrate)) return kMaxMainBitrate;
  return static_cast<std::int64_t>(raw);
}

media::FragmentedMP4 HLSAuthoringService::segment(const fs::path& source, bool reencode,
                                                  const std::optional<HLSLowRendition>& lowTarget,
                                                  const fs::path& scratch) const {
  media::FragmentPlan plan;
  plan.segmentDuration = segmentDuration();
  if (reencode) {
    // The writer supplies the picture size, so the encoding is computed in a callback. lowTarget
    // is captured by value, so the callback does not depend on the caller's reference. Without
    // reencode, plan.hevc is not set here and lowTarget has no effect.
    plan.hevc = [lowTarget](const media::SourcePicture& picture) {
      media::HEVCEncoding e;
      if (lowTarget) {
        const auto size = lowRenditionSize(picture.width, picture.height, lowTarget->maxLongEdge);
        e.profile = media::HEVCEncoding::Profile::main;
        e.width = size.width;
        e.height = size.height;
        e.bitRate = lowTarget->videoBitrate;
      } else {
        e.profile = media::HEVCEncoding::Profile::main10;
        e.width = picture.width;
        e.height = picture.height;
        e.bitRate = mainVideoBitrate(picture.width, picture.height);
      }
      return e;
    };
  }
  plan.aac = [](const media::SourceSound& sound) { return audioEncoding(sound.channels, sound.sampleRate); };
  try {
    return media::writeFragmentedMP4(source, plan, scratch);
  } catch (const media::FragmentError& e) {
    throw mapped(e);
  }
}

EncryptedHLSResult HLSAuthoringService::author(const fs::path& source, std::string_view clipID,
                                               std::span<const std::uint8_t> clipKey, const fs::path& workFolder,
                                               bool reencode, const std::optional<HLSLowRendition>& lowTarget) const {
  if (clipKey.size() != 16) throw HLSAuthoringError::badKeyLength(static_cast<std::int64_t>(clipKey.size()));
  fs::create_directories(workFolder);

  EncryptedHLSResult result;
  StreamFiles files(clipKey, clipID, workFolder);
  std::vector<HLSSegment> mainMedia;
  HLSSegment mainPlaylist;
  {
    // Held by pointer so the retry can swap in a new folder; the block's end deletes the plain
    // fragments before the low rendition starts.
    auto scratch = std::make_unique<ScratchFolder>(workFolder);
    media::FragmentedMP4 main;
    bool reencoded = reencode;
    if (reencode) {
      main = segment(source, true, std::nullopt, scratch->path());
    } else {
      try {
        main = segment(source, false, std::nullopt, scratch->path());
      } catch (const std::exception&) {
        // The passthrough's own error is not reported: the re-encoding retry answers for it.
        scratch = std::make_unique<ScratchFolder>(workFolder);
        // The retry writes to a fresh folder, so fragments of the failed run cannot mix with its
        // own. Its errors reach the caller.
        main = segment(source, true, std::nullopt, scratch->path());
        reencoded = true;
      }
    }
    if (!main.initSegment) throw HLSAuthoringError::noInitSegment();
    if (main.media.empty()) throw HLSAuthoringError::noSegments();
    result.files = files.rendition(main, hls_files::kInit, false);
    mainMedia.assign(result.files.begin() + 1, result.files.end());
    mainPlaylist = files.playlist(hls_files::kSealedMediaPlaylist,
                                  HLSManifest::mediaPlaylist(clipID, result.files.front(), mainMedia));
    for (const auto& s : mainMedia) result.duration += s.duration;
    result.segmentCount = static_cast<std::int64_t>(mainMedia.size());
    result.reencoded = reencoded;
  }
  if (!lowTarget) {
    result.files.push_back(std::move(mainPlaylist));
    result.entryName = hls_files::kSealedMediaPlaylist;
    return result;
  }

  ScratchFolder scratch(workFolder);
  // The low rendition is made from the source again, and re-encoded even when the main one was
  // copied.
  const media::FragmentedMP4 low = segment(source, true, lowTarget, scratch.path());
  if (!low.initSegment || low.media.empty()) throw HLSAuthoringError::noSegments();
  std::vector<HLSSegment> lowRecords = files.rendition(low, hls_files::kLowInit, true);
  const std::vector<HLSSegment> lowMedia(lowRecords.begin() + 1, lowRecords.end());
  const HLSSegment lowPlaylist =
      files.playlist(hls_files::kSealedLowPlaylist, HLSManifest::mediaPlaylist(clipID, lowRecords.front(), lowMedia));
  std::vector<HLSManifest::Variant> variants = HLSManifest::masterVariants(mainMedia, lowTarget->videoBitrate);
  for (auto& variant : variants) {
    // Each variant carries the hash of a sealed playlist file, so both media playlists must be
    // written before the master is built.
    variant.sha256 = variant.playlist == hls_files::kMediaPlaylist ? mainPlaylist.sha256 : lowPlaylist.sha256;
  }
  const HLSSegment master = files.playlist(hls_files::kSealedMasterPlaylist, HLSManifest::masterPlaylist(variants));
  // lowRecords can be emptied now: lowMedia is a copy and the low playlist is already built.
  result.files.insert(result.files.end(), std::make_move_iterator(lowRecords.begin()),
                      std::make_move_iterator(lowRecords.end()));
  result.files.push_back(lowPlaylist);
  result.files.push_back(master);
  result.files.push_back(std::move(mainPlaylist));
  result.entryName = hls_files::kSealedMasterPlaylist;
  return result;
}

}  // namespace vantorel::sync_core
