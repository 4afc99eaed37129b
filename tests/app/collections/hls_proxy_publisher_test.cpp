// The on-demand publisher: its phases and log lines by source, the work folder, the replaced
// stream kept or deleted, one publish at a time; and end to end, a clip published, shared with
// a member who lists it with its poster and plays it, then re-secured.
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/proxy/hls_proxy_publisher.h"
#include "collections_fixture.h"
#include "media_fixtures.h"
#include "platform/foundation/base64.h"
#include "sync_core/hls/vantorel_resource_loader.h"

namespace vantorel::app::testing {
namespace {

using Kind = HLSProxyPublisher::Phase::Kind;
using FileRef = sync_core::CatalogRecord::FileRef;
using ReplacedUpload = HLSProxyPublisher::ReplacedUpload;

// Runs a real HLSProxyPublisher against the fixture's peer server, catalog and key store, with
// only fetching a proxy and transcoding replaced by local functions. The fields below steer those
// functions. They are read when a publish runs, not when the publisher is built, so a test may
// change them between publishes of one publisher.
class PublisherTest : public CollectionsFixture {
 protected:
  fs::path source_;
  // Evaluated while the fixture is constructed, so root_ must already be set by the base class
  // constructor and not by its SetUp.
  fs::path workRoot_ = root_ / "work";
  std::mutex mutex_;
  std::vector<std::string> lines_;
  // What materialize returns. Left empty it means the proxy could not be fetched, and the
  // publisher then falls back to transcoding.
  std::optional<fs::path> materialized_;
  bool transcodeFails_ = false;
  std::atomic<int> materializeCalls_ = 0;

  void SetUp() override {
    CollectionsFixture::SetUp();
    fs::create_directories(root_ / "media");
    fs::create_directories(workRoot_);
    // One four-second clip serves both as the materialized proxy and as the transcoder's output,
    // so either source gives a stream of known length.
    source_ = media::testing::makePatternClip(root_ / "media" / "pattern.mp4", 4.0);
  }

  // The functions capture this fixture, so a publisher built from them must not outlive the test
  // body. The tests keep theirs as locals for that reason.
  HLSProxyPublisher::Services publisherServices() {
    HLSProxyPublisher::Services s;
    s.catalogDatabase = database_;
    s.streamingAPIBaseURL = peer_.baseURL();
    // Dereferences the user id without a check, so a signed-out account has to be turned away
    // before a token is asked for. probeAs builds its tokens in the same "tok:" form.
    s.accessToken = [](const HLSPublishAccount& account) { return "tok:" + *account.userId; };
    s.keyBackend = [store = store_](const HLSPublishAccount&, const std::string& id) { return store->account(id); };
    s.materialize = [this](const FileRef&, std::stop_token) {
      ++materializeCalls_;
      return materialized_;
    };
    // A stand-in for the HEVC encoder: the pattern clip is the fresh proxy.
    s.transcode = [this](const fs::path&, const fs::path& output, const sync_core::ProxyEncodingConfiguration&) {
      // The text of this exception is what the failed phase must carry.
      if (transcodeFails_) throw std::runtime_error("The encoder gave up.");
      // copy_file throws when the target exists, so this also requires each transcode to be given
      // an output path not used before, in a folder that is already there.
      fs::copy_file(source_, output);
    };
    s.workRoot = workRoot_;
    // Shared by pointer, so a test can store or remove kABRKey and the next publish of the same
    // publisher sees it.
    s.defaults = &defaults_;
    s.printLine = [this](const std::string& line) {
      // Lines may be added while the test thread searches or clears them, so all access to lines_
      // goes through this lock.
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    };
    return s;
  }
  // A signed-in account whose master key is derived from the user's seed, so repeated calls for
  // one user give the same key.
  static HLSPublishAccount publishAccount(const std::string& user) { return {user, nullptr, masterKeyOf(seedOf(user))}; }

  // Publishes and returns the phases seen on the way.
  std::vector<HLSProxyPublisher::Phase> publish(HLSProxyPublisher& publisher, const catalogkit::VideoAsset& clip,
                                                const HLSPublishAccount& account,
                                                ReplacedUpload replaced = ReplacedUpload::keep) {
    std::vector<HLSProxyPublisher::Phase> phases;
    const auto connection =
        QObject::connect(&publisher, &HLSProxyPublisher::phaseChanged, [&] { phases.push_back(publisher.phase()); });
    // True means that the publish was accepted and ran to an end, not that it succeeded: runs that
    // end in a failed phase pass here too. Tests that need a success check the last phase or the
    // catalog's reference.
    EXPECT_TRUE(awaitValue<bool>([&](auto done) { publisher.publish(clip, account, {}, replaced, done); }));
    // The slot writes to the local vector by reference, so it must be gone before the vector is
    // returned.
    QObject::disconnect(connection);
    return phases;
  }
  std::vector<Kind> kinds(const std::vector<HLSProxyPublisher::Phase>& phases) {
    std::vector<Kind> out;
    for (const auto& p : phases) out.push_back(p.kind);
    return out;
  }
  // Reads the catalog afresh, since the clip object in the test's hands is not updated by a
  // publish. Empty when no stream has been recorded.
  std::optional<FileRef> hlsRef(const catalogkit::VideoAsset& clip) { return catalog_->syncFileRefs(clip.id()).hlsProxy; }
  bool hasLine(const std::string& start) {
    std::lock_guard lock(mutex_);
    for (const auto& l : lines_) {
      // A match counts only at position 0, so a test can give the fixed start of a line and leave
      // out the part that varies, such as the name of a work folder.
      if (l.rfind(start, 0) == 0) return true;
    }
    return false;
  }
  // ffprobe's reading of a member's stream through the playback bridge.
  nlohmann::json probeAs(const std::string& user, const sync_core::SharedClip& clip) {
    // Requests carry this user's token, so the stream is fetched as that member and not as the
    // owner.
    auto client = std::make_shared<sync_core::HLSCloudClient>(peer_.baseURL(), [user] { return "tok:" + user; });
    // Everything needed to play comes from the shared clip itself: key, prefix, duration and
    // profile. Nothing is looked up in the owner's catalog, which a member does not have.
    sync_core::VantorelResourceLoader loader(clip.clipID, SecretBytes(clip.clipKey), clip.publishedPrefix(),
                                             clip.meta.durationSeconds, clip.meta.profile == "hls-aes128-abr", client);
    const auto asset = loader.makeAsset();
    // The loader and its asset stay in scope until ffprobe has finished, because the URL is read
    // through them.
    return nlohmann::json::parse(media::testing::ffprobeJson(asset.url));
  }
};

// Four scopes, each with its own publisher and clip, go through the ways a publish finds its
// source: refused early, no proxy known, a proxy that can be used, and a proxy that cannot be
// fetched.
TEST_F(PublisherTest, PhasesAndLinesBySource) {
  const std::vector<Kind> transcoded = {Kind::transcoding, Kind::authoring, Kind::uploading, Kind::publishingKey,
                                        Kind::done};
  // The same run without the transcoding phase, which is skipped when an existing proxy is the
  // source.
  const std::vector<Kind> reused = {Kind::authoring, Kind::uploading, Kind::publishingKey, Kind::done};
  {
    SCOPED_TRACE("signed out and no key");
    HLSProxyPublisher publisher(publisherServices());
    auto clip = addClip("a.mov", std::nullopt);
    // The whole list is compared, so the failure must be the first and only phase: no transcoding
    // or authoring may start for an account that is not signed in. The master key is given here so
    // that only the user id is missing.
    EXPECT_EQ(publish(publisher, clip, {std::nullopt, nullptr, masterKeyOf(1)}),
              std::vector{HLSProxyPublisher::Phase::failed("Not signed in")});
    EXPECT_FALSE(publisher.lastReplacedRef().has_value());
    EXPECT_EQ(publish(publisher, clip, {kOwner, nullptr, std::nullopt}),
              std::vector{HLSProxyPublisher::Phase::failed("Sync key not available on this device")});
    EXPECT_TRUE(fs::is_empty(workRoot_));
  }
  {
    SCOPED_TRACE("no proxy reference");
    HLSProxyPublisher publisher(publisherServices());
    auto clip = addClip("b.mov", std::nullopt);
    EXPECT_EQ(kinds(publish(publisher, clip, publishAccount(kOwner))), transcoded);
    EXPECT_TRUE(hasLine("[HLSPublish] no proxy ref for " + clip.id().toString() +
                        " — transcoding original with proxy params"));
    // Stops at the fixed start of the folder's name, since the rest differs from one publish to
    // the next.
    EXPECT_TRUE(hasLine("[HLSPublish] source = fresh transcode " + workRoot_.string() + "/hls-publish-"));
    ASSERT_TRUE(hlsRef(clip).has_value());
    EXPECT_EQ(hlsRef(clip)->backend, "tigris");
    EXPECT_EQ(hlsRef(clip)->profile, "hls-aes128-abr");
    // The temporary folder must already be gone when the publish calls done, not some time later.
    EXPECT_TRUE(fs::is_empty(workRoot_));
  }
  {
    SCOPED_TRACE("a verified iCloud proxy, ABR off");
    // With a stored false the low rendition is left out, and the recorded profile changes from
    // hls-aes128-abr to hls-aes128.
    defaults_.setValue(HLSProxyPublisher::kABRKey, false);
    HLSProxyPublisher publisher(publisherServices());
    auto clip = addClip("c.mov", std::nullopt);
    catalogkit::SyncFileRefs refs;
    refs.proxy = FileRef{"Proxies/u/c.mov", "abc", 1, "icloud", std::nullopt, {}, {}};
    catalog_->updateSyncFiles(clip.id(), *refs.jsonString());
    // Set after the publisher was built; the materialize function reads the field when it is
    // called.
    materialized_ = source_;
    EXPECT_EQ(kinds(publish(publisher, clip, publishAccount(kOwner))), reused);
    EXPECT_TRUE(hasLine("[HLSPublish] proxy ref: path=Proxies/u/c.mov backend=icloud profile=nil playable=true"));
    EXPECT_TRUE(hasLine("[HLSPublish] source = materialized proxy " + source_.string()));
    EXPECT_EQ(hlsRef(clip)->profile, "hls-aes128");
    // The other references are kept beside the new stream.
    EXPECT_EQ(catalog_->syncFileRefs(clip.id()).proxy, refs.proxy);
    // The defaults outlive this scope, so the key is removed to give the next one the default
    // setting again.
    defaults_.remove(HLSProxyPublisher::kABRKey);
  }
  {
    SCOPED_TRACE("a materialize that fails, then a failing transcode");
    HLSProxyPublisher publisher(publisherServices());
    auto clip = addClip("d.mov", std::nullopt);
    catalogkit::SyncFileRefs refs;
    refs.proxy = FileRef{"Proxies/u/d.mov", "abc", 1, "icloud", "hevc", {}, {}};
    catalog_->updateSyncFiles(clip.id(), *refs.jsonString());
    // The reference itself is playable, so materialize is tried and comes back empty. That is the
    // case with its own log line, unlike a reference that is never tried.
    materialized_.reset();
    EXPECT_EQ(kinds(publish(publisher, clip, publishAccount(kOwner))), transcoded);
    EXPECT_TRUE(hasLine("[HLSPublish] proxy materialize FAILED (download timeout / sha mismatch) — transcoding instead"));
    transcodeFails_ = true;
    const auto phases = publish(publisher, clip, publishAccount(kOwner));
    EXPECT_EQ(phases.back(), HLSProxyPublisher::Phase::failed("The encoder gave up."));
    // The work folder is cleaned up after a failure as well as after a success.
    EXPECT_TRUE(fs::is_empty(workRoot_));
    transcodeFails_ = false;
  }
}

TEST_F(PublisherTest, OnlyAPlayableICloudProxyIsMaterializedAndABRStaysOnUnlessStoredFalse) {
  struct Row {
    const char* why;
    std::string backend;
    std::optional<std::string> profile;
    bool materialized;
  };
  const Row rows[] = {
      {"no profile", "icloud", std::nullopt, true},
      {"hevc", "icloud", "hevc", true},
      {"hevc-main10", "icloud", "hevc-main10", true},
      {"another profile", "icloud", "h264", false},
      {"another backend", "tigris", "hevc", false},
  };
  // A file is on offer for every row, so a transcode can only come from the publisher's own choice
  // by backend and profile, not from a failed fetch.
  materialized_ = source_;
  HLSProxyPublisher publisher(publisherServices());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    auto clip = addClip(std::string(row.why) + ".mov", std::nullopt);
    catalogkit::SyncFileRefs refs;
    refs.proxy = FileRef{"Proxies/u/x.mov", "abc", 1, row.backend, row.profile, {}, {}};
    catalog_->updateSyncFiles(clip.id(), *refs.jsonString());
    // One publisher serves all the rows, so the count and the lines start afresh for each;
    // otherwise an earlier row could satisfy a later one's checks.
    materializeCalls_ = 0;
    {
      std::lock_guard lock(mutex_);
      lines_.clear();
    }
    const auto phases = kinds(publish(publisher, clip, publishAccount(kOwner)));
    EXPECT_EQ(phases.back(), Kind::done);
    EXPECT_EQ(materializeCalls_, row.materialized ? 1 : 0);
    EXPECT_EQ(std::find(phases.begin(), phases.end(), Kind::transcoding) != phases.end(), !row.materialized);
    EXPECT_EQ(hasLine("[HLSPublish] source = materialized proxy "), row.materialized);
    EXPECT_EQ(hasLine("[HLSPublish] source = fresh transcode "), !row.materialized);
    // A proxy that was passed over must not be reported as one that failed to materialize.
    EXPECT_FALSE(hasLine("[HLSPublish] proxy materialize FAILED"));
  }

  // The low rendition is left out only for a stored false, not for text that reads "false".
  const std::pair<QVariant, std::string> abr[] = {
      {QVariant(QStringLiteral("false")), "hls-aes128-abr"},
      {QVariant(false), "hls-aes128"},
      {QVariant(true), "hls-aes128-abr"},
  };
  for (const auto& [stored, profile] : abr) {
    SCOPED_TRACE(stored.toString().toStdString());
    defaults_.setValue(HLSProxyPublisher::kABRKey, stored);
    // The type's name keeps the clips apart: the first and third rows share a profile and differ
    // only in QString and bool.
    auto clip = addClip("abr-" + profile + stored.typeName() + ".mov", std::nullopt);
    publish(publisher, clip, publishAccount(kOwner));
    ASSERT_TRUE(hlsRef(clip).has_value());
    EXPECT_EQ(hlsRef(clip)->profile, profile);
  }
  defaults_.remove(HLSProxyPublisher::kABRKey);
}

TEST_F(PublisherTest, ReplacedStreamKeptThenDeletedAndOnePublishAtATime) {
  HLSProxyPublisher publisher(publisherServices());
  auto clip = addClip("a.mov", std::nullopt);
  publish(publisher, clip, publishAccount(kOwner));
  // Copied now, because the next publish puts its own reference in the catalog.
  const FileRef first = *hlsRef(clip);
  EXPECT_FALSE(publisher.lastReplacedRef().has_value());

  // Two publishes in a row: the second is refused at once, one new upload.
  const auto before = peer_.uploads().size();
  // Starts as true so that the check right after the call proves two things: the refusal came, and
  // it came before publish returned, with no event loop running in between.
  bool second = true;
  std::optional<bool> firstRan;
  publisher.publish(clip, publishAccount(kOwner), {}, ReplacedUpload::keep, [&](bool ran) { firstRan = ran; });
  publisher.publish(clip, publishAccount(kOwner), {}, ReplacedUpload::keep, [&](bool ran) { second = ran; });
  EXPECT_FALSE(second);
  ASSERT_TRUE(spinUntil([&] { return firstRan.has_value(); }));
  EXPECT_EQ(peer_.uploads().size(), before + 1);
  EXPECT_EQ(publisher.lastReplacedRef(), first);

  // A DELETE with the bearer token; the reference is forgotten even when the server fails.
  peer_.failRequests("proxy/upload", 500, "nope", 1, "DELETE");
  awaitDone([&](auto done) { publisher.deleteReplacedUpload(clip.id().toString(), publishAccount(kOwner), done); });
  EXPECT_FALSE(publisher.lastReplacedRef().has_value());
  const auto requests = peer_.requests();
  const auto& sent = requests.back();
  EXPECT_EQ(sent.method, "DELETE");
  // Takes the last folder name from a path ending in a slash. For "a/b/xyz/" of size 8 the search
  // starts at 6, past the final slash, and finds the one at 3; the part from 4 with length 8 - 3 -
  // 2 = 3 is "xyz".
  const std::string firstUpload = first.path.substr(first.path.rfind('/', first.path.size() - 2) + 1,
                                                    first.path.size() - first.path.rfind('/', first.path.size() - 2) - 2);
  // The address carries the clip id in lower case, although the call was given the form from
  // toString.
  EXPECT_EQ(sent.path, "/api/v2/proxy/upload/" + clip.id().toLowerString() + "/" + firstUpload);
  EXPECT_EQ(sent.headers.at("authorization"), "Bearer tok:" + kOwner);

  // Delete-now: the replaced upload goes at the end of the publish.
  const FileRef current = *hlsRef(clip);
  publish(publisher, clip, publishAccount(kOwner), ReplacedUpload::deleteNow);
  EXPECT_FALSE(publisher.lastReplacedRef().has_value());
  const auto uploads = peer_.uploads();
  // The stream that was current before this publish must be gone from the server: no upload still
  // held may have its name in the old path.
  for (const auto& u : uploads) EXPECT_EQ(current.path.find(u), std::string::npos) << u;

  // Nothing is sent for a reference on another backend.
  const auto count = peer_.requests().size();
  // No replaced reference is left after the delete-now publish. The call must still report done,
  // or this wait would not end, and must send no request.
  awaitDone([&](auto done) { publisher.deleteReplacedUpload(clip.id().toString(), publishAccount(kOwner), done); });
  EXPECT_EQ(peer_.requests().size(), count);
}

TEST_F(PublisherTest, EndToEndShareWithAMemberAndReSecure) {
  peer_.addAccount("b@example.com", kUserB);
  auto owner = serviceOf(kOwner);
  HLSProxyPublisher publisher(publisherServices());
  auto clip = addClip("harbour.mov", std::nullopt);
  clip.metadata.duration = 4.0;
  catalog_->upsert(clip);
  publish(publisher, clip, publishAccount(kOwner));
  // The helper accepts a failed run, so success is checked here before anything is built on the
  // stream.
  ASSERT_EQ(publisher.phase().kind, Kind::done);

  // The owner invites B by e-mail, resolves and pins B, and shares the clip.
  const auto id = *awaitValue<std::optional<std::string>>(
      [&](auto done) { owner->createCollection("Trip", "manual", std::nullopt, done); });
  awaitDone([&](auto done) { owner->inviteByEmail("b@example.com", id, done); });
  using Resolved = std::vector<std::pair<sync_core::PendingInvite, CollectionsService::ResolvedInvitee>>;
  const auto resolved = awaitValue<Resolved>([&](auto done) { owner->resolvePendingInvites(done); });
  ASSERT_EQ(resolved.size(), 1u);
  // The invite alone does not make B a member. The order is invite, resolve, add, and only then
  // share, so that the clip's key can be wrapped for B.
  ASSERT_TRUE(awaitValue<bool>([&](auto done) { owner->addResolvedMember(resolved[0].second, id, done); }));
  // The previews of a catalog clip lie in "Previews" beside the catalog.
  const fs::path previews = database_.parent_path() / "Previews";
  fs::create_directories(previews / "frames");
  // The image keeps its relative path under the new folder, because shareClips looks for it by
  // that path from the folder it is given. copy_file makes no folders, hence the step before.
  fs::copy_file(previewsRoot_ / clip.insights.previewImagePaths[0], previews / clip.insights.previewImagePaths[0]);
  EXPECT_EQ(awaitValue<CollectionsService::ShareOutcome>(
                [&](auto done) { owner->shareClips({clip}, previews, id, done); }),
            (CollectionsService::ShareOutcome{1, 0, 0}));

  // A collection of C holds the clip too, shared by the owner as a member there.
  auto c = serviceOf(kUserC);
  const auto cCollection = *awaitValue<std::optional<std::string>>(
      [&](auto done) { c->createCollection("C's", "manual", std::nullopt, done); });
  // The owner joins C's collection directly through the engine, with the public key from the
  // owner's own account, so no invitation is needed here.
  c->engine()->addMember(kOwner, *base64Decode(store_->account(kOwner)->fetchPublicKey(kOwner)->publicKey), cCollection);
  // Two collections now name the same upload. This second use is what must hold back its deletion
  // in the first re-secure below.
  EXPECT_EQ(awaitValue<CollectionsService::ShareOutcome>(
                [&](auto done) { owner->shareClips({clip}, previews, cCollection, done); }).shared,
            1);

  auto member = serviceOf(kUserB);
  awaitDone([&](auto done) { member->refresh(done); });
  ASSERT_EQ(member->collections().size(), 1u);
  awaitDone([&](auto done) { member->loadClips(id, done); });
  ASSERT_EQ(member->clipsByCollection().at(id).size(), 1u);
  const auto item = member->clipsByCollection().at(id)[0];
  EXPECT_TRUE(item.poster.has_value());
  const auto probe = probeAs(kUserB, item.clip);
  // ffprobe gives the duration as text, hence the conversion.
  EXPECT_NEAR(std::stod(probe["format"]["duration"].get<std::string>()), 4.0, 0.5);
  const std::string oldPrefix = item.clip.publishedPrefix();

  // Re-secure: a new stream and key; B still plays it; C's collection still names the old
  // upload, so it stays.
  ASSERT_TRUE(awaitValue<bool>([&](auto done) {
    owner->resecureClip(clip, publisher, publishAccount(kOwner), {}, previews, done);
  }));
  awaitDone([&](auto done) { member->loadClips(id, done); });
  // B only loads the clips again, without a new invitation or refresh, so the re-secure itself
  // must have rewrapped the new key for the members.
  const auto renewed = member->clipsByCollection().at(id)[0];
  EXPECT_NE(renewed.clip.meta.uploadID, item.clip.meta.uploadID);
  EXPECT_NE(renewed.clip.clipKey, item.clip.clipKey);
  EXPECT_NEAR(std::stod(probeAs(kUserB, renewed.clip)["format"]["duration"].get<std::string>()), 4.0, 0.5);
  const auto prefixes = peer_.publishedPrefixes();
  EXPECT_NE(std::find(prefixes.begin(), prefixes.end(), oldPrefix), prefixes.end());
  EXPECT_TRUE(publisher.lastReplacedRef().has_value());
  // The upload that was kept is remembered for this clip, which lets a later re-secure come back
  // to it.
  EXPECT_EQ(publisher.replacedAwaitingDeletion(clip.id().toString()).size(), 1u);

  // Once C's collection no longer holds it, the next re-secure removes what it replaced and
  // the original upload the first one had to keep.
  awaitDone([&](auto done) { owner->removeClip(clip.id().toLowerString(), cCollection, done); });
  ASSERT_TRUE(awaitValue<bool>([&](auto done) {
    owner->resecureClip(clip, publisher, publishAccount(kOwner), {}, previews, done);
  }));
  EXPECT_FALSE(publisher.lastReplacedRef().has_value());
  EXPECT_TRUE(publisher.replacedAwaitingDeletion(clip.id().toString()).empty());
  const auto after = peer_.publishedPrefixes();
  // This is the stream the second re-secure replaced; the next check is for the original one that
  // had been kept until now.
  EXPECT_EQ(std::find(after.begin(), after.end(), renewed.clip.publishedPrefix()), after.end());
  EXPECT_EQ(std::find(after.begin(), after.end(), oldPrefix), after.end());
}

// Two clips are published in turn to show that the waiting list is kept for each clip, while
// lastReplacedRef belongs to the latest publish alone.
TEST_F(PublisherTest, KeptUploadsAwaitDeletionUntilEachIsDeleted) {
  HLSProxyPublisher publisher(publisherServices());
  auto clip = addClip("a.mov", std::nullopt);
  auto other = addClip("b.mov", std::nullopt);
  publish(publisher, clip, publishAccount(kOwner));
  const FileRef first = *hlsRef(clip);
  publish(publisher, clip, publishAccount(kOwner));
  const FileRef second = *hlsRef(clip);
  publish(publisher, other, publishAccount(kOwner));
  publish(publisher, other, publishAccount(kOwner));
  publish(publisher, clip, publishAccount(kOwner));
  // The latest publish names only what it replaced; the clip's earlier one still waits.
  EXPECT_EQ(publisher.lastReplacedRef(), second);
  // Three publishes of this clip leave two replaced streams, listed oldest first. The other clip's
  // two publishes leave one, and its list is found by the lower-case id as well.
  EXPECT_EQ(publisher.replacedAwaitingDeletion(clip.id().toString()), (std::vector{first, second}));
  EXPECT_EQ(publisher.replacedAwaitingDeletion(other.id().toLowerString()).size(), 1u);

  // A failed publish keeps them, and a delete-now publish deletes only its own.
  transcodeFails_ = true;
  publish(publisher, clip, publishAccount(kOwner));
  transcodeFails_ = false;
  // A failed publish replaced nothing, so the last replaced reference is cleared while the waiting
  // list stays as it was.
  EXPECT_FALSE(publisher.lastReplacedRef().has_value());
  publish(publisher, clip, publishAccount(kOwner), ReplacedUpload::deleteNow);
  // The delete-now publish replaced the clip's third stream and deleted that one; the two older
  // ones still wait.
  EXPECT_EQ(publisher.replacedAwaitingDeletion(clip.id().toString()), (std::vector{first, second}));

  // The current stream is not one of them: nothing is sent.
  const auto sentBefore = peer_.requests().size();
  awaitDone([&](auto done) {
    publisher.deleteAwaitingUpload(clip.id().toString(), *hlsRef(clip), publishAccount(kOwner), done);
  });
  EXPECT_EQ(peer_.requests().size(), sentBefore);

  // The earliest goes on its own, even when the server fails the delete.
  peer_.failRequests("proxy/upload", 500, "nope", 1, "DELETE");
  awaitDone([&](auto done) { publisher.deleteAwaitingUpload(clip.id().toString(), first, publishAccount(kOwner), done); });
  // The entry is dropped once the delete has been tried, whatever the server answered, so a
  // refused delete is not tried again from this list.
  EXPECT_EQ(publisher.replacedAwaitingDeletion(clip.id().toString()), (std::vector{second}));
  awaitDone([&](auto done) { publisher.deleteAwaitingUpload(clip.id().toString(), second, publishAccount(kOwner), done); });
  EXPECT_TRUE(publisher.replacedAwaitingDeletion(clip.id().toString()).empty());
  const auto prefixes = peer_.publishedPrefixes();
  EXPECT_EQ(std::find(prefixes.begin(), prefixes.end(), second.path), prefixes.end());

  // deleteReplacedUpload forgets what it deleted from the waiting list too.
  publish(publisher, other, publishAccount(kOwner));
  awaitDone([&](auto done) { publisher.deleteReplacedUpload(other.id().toString(), publishAccount(kOwner), done); });
  // The other clip had one stream waiting and this publish added a second. Deleting the replaced
  // one takes only that, leaving the earlier one.
  EXPECT_EQ(publisher.replacedAwaitingDeletion(other.id().toString()).size(), 1u);
}

// Each row breaks the re-secure at a different step. In all of them the call must report false
// with its own error text, delete no stream, and leave the wrapped key in the collection
// unchanged.
TEST_F(PublisherTest, ReSecureFailuresKeepTheReplacedUpload) {
  auto owner = serviceOf(kOwner);
  HLSProxyPublisher publisher(publisherServices());
  auto clip = addClip("harbour.mov", std::nullopt);
  publish(publisher, clip, publishAccount(kOwner));
  const auto id = *awaitValue<std::optional<std::string>>(
      [&](auto done) { owner->createCollection("Trip", "manual", std::nullopt, done); });
  ASSERT_EQ(awaitValue<CollectionsService::ShareOutcome>(
                [&](auto done) { owner->shareClips({clip}, previewsRoot_, id, done); })
                .shared,
            1);

  // Each row acts once the publish is done (the store and catalog writes of the publish are
  // over then), or before it starts; no two rows in a row share a text.
  struct Row {
    const char* why;
    std::function<void()> before;
    std::function<void()> onceDone;
    HLSPublishAccount account;
    // Since neighbouring rows differ in text, an error left over from the row before cannot pass
    // for this row's.
    std::string text;  // the start of lastError
  };
  const Row rows[] = {
      {"signed out", {}, {}, {std::nullopt, nullptr, masterKeyOf(seedOf(kOwner))}, "Re-secure failed during publish."},
      {"the reference gone from the catalog",
       {},
       [&] {
         // Writes a whole new set of references holding only a proxy, which drops the stream the
         // publish has just recorded.
         catalogkit::SyncFileRefs refs;
         refs.proxy = FileRef{"Proxies/u/h.mov", "abc", 1, "icloud", "hevc", {}, {}};
         catalog_->updateSyncFiles(clip.id(), *refs.jsonString());
       },
       publishAccount(kOwner),
       "Re-secure published but the new ref is missing."},
      {"a publish still running",
       [&] { publisher.publish(clip, publishAccount(kOwner), {}, ReplacedUpload::keep, {}); },
       {},
       publishAccount(kOwner),
       "Re-secure failed during publish."},
      {"the rewrap refused",
       {},
       [&] { store_->setHook([](const std::string&, std::string_view) { throw std::runtime_error("down"); }); },
       publishAccount(kOwner),
       "Re-secure re-published, but rewrapping failed: down"},
  };
  // The rows share the clip, the publisher and the catalog, so each starts from what the one
  // before left behind, and whatever it switches on must be undone at its end.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // The wrapped key stored for this collection before the attempt; an empty string would mean
    // that the clip is not listed there.
    const auto listed = store_->withTables([&](auto& t) {
      for (const auto& c : t.clips) {
        if (c.collectionId == id) return c.wrappedClipKey;
      }
      return std::string();
    });
    if (row.before) row.before();
    // The row's action runs inside the phase signal, so it takes effect after the publish is done
    // but before the re-secure goes on to read the reference and rewrap the key.
    const auto connection = QObject::connect(&publisher, &HLSProxyPublisher::phaseChanged, [&] {
      if (publisher.phase().kind == Kind::done && row.onceDone) row.onceDone();
    });
    const auto before = peer_.publishedPrefixes();
    EXPECT_FALSE(awaitValue<bool>(
        [&](auto done) { owner->resecureClip(clip, publisher, row.account, {}, previewsRoot_, done); }));
    QObject::disconnect(connection);
    // The throwing hook must go before the store is read again below and before the next row uses
    // it.
    store_->setHook({});
    ASSERT_TRUE(owner->lastError().has_value());
    EXPECT_TRUE(owner->lastError()->starts_with(row.text)) << *owner->lastError();
    // Nothing is deleted, and the collection still names the stream it named.
    ASSERT_TRUE(spinUntil([&] { return !publisher.isPublishing(); }));
    for (const auto& prefix : before) {
      const auto after = peer_.publishedPrefixes();
      EXPECT_NE(std::find(after.begin(), after.end(), prefix), after.end()) << prefix;
    }
    // The same lookup as before the attempt. An unchanged wrapped key shows that the members can
    // still open the stream they were given.
    EXPECT_EQ(store_->withTables([&](auto& t) {
      for (const auto& c : t.clips) {
        if (c.collectionId == id) return c.wrappedClipKey;
      }
      return std::string();
    }),
              listed);
  }
}

}  // namespace
}  // namespace vantorel::app::testing
