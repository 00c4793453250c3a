#include "setup/fetch.hpp"

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "archives.hpp"
#include "clocks.hpp"
#include "lumra/base/version.hpp"
#include "lumra/testing/eventually.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "setup/fetch_parts.hpp"
#include "store.hpp"
#include "support.hpp"

namespace lumra::setup {
namespace {

using fetch::Counts;
using fetch::Phase;
using fetch::Progress;
using test::Fault;
using test::Json;
using test::put;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::uint64_t inode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

class Fetch : public ::testing::Test {
 protected:
  // "pair" holds two files in its own folder; "single" one file in the models folder.
  const test::TestFile a_{"a.bin", test::content("a", 300'000), "", ""};
  const test::TestFile b_{"b.bin", test::content("b", 50'000), "", ""};
  const test::TestFile s_{"single.onnx", test::content("s", 20'000), "", ""};

  Fetch() {
    for (const auto* f : {&a_, &b_, &s_}) store_.put("/" + f->name, f->bytes);
    manifest_ = test::manifest_of(
        Json::array({test::component_json("pair", "voice-model", "pair", {a_, b_}, store_.url()),
                     test::component_json("single", "speaker", "", {s_}, store_.url())}));
  }

  const Component* pair() const { return &manifest_.components()[0]; }
  const Component* single() const { return &manifest_.components()[1]; }
  fs::path models() const { return dir_.path() / "models"; }
  fs::path target_a() const { return models() / "pair" / "a.bin"; }

  fetch::Options options() {
    fetch::Options o;
    o.clock = &clock_;
    o.ca_pem = store_.ca();
    o.stall_timeout = 1s;
    return o;
  }

  std::expected<Counts, fetch::Error> run(std::vector<const Component*> list,
                                          std::vector<fs::path> reuse = {}) {
    reports_.clear();
    return fetch::install(
        models(), list, reuse, cancel_, [this](const Progress& p) { reports_.push_back(p); },
        options());
  }

  std::vector<Progress> of_phase(Phase phase) const {
    std::vector<Progress> out;
    for (const auto& p : reports_)
      if (p.phase == phase) out.push_back(p);
    return out;
  }

  test::Store store_;
  testing::TempDir dir_;
  Manifest manifest_;
  std::atomic<bool> cancel_{false};
  std::vector<Progress> reports_;
  test::InstantClock clock_;
};

TEST_F(Fetch, InstallsThenASecondInstallDownloadsNothing) {
  auto first = run({pair(), single()});
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, (Counts{0, 0, 3}));
  EXPECT_EQ(testing::read_file(target_a()), a_.bytes);
  EXPECT_EQ(testing::read_file(models() / "single.onnx"), s_.bytes);
  EXPECT_FALSE(fs::exists(fetch::part_path(target_a())));
  EXPECT_EQ(pair()->locate(models()), models() / "pair");
  // One report per finished file, counting up to the bytes of the whole phase.
  const std::uint64_t total = a_.bytes.size() + b_.bytes.size() + s_.bytes.size();
  const std::vector<Progress> want = {{"a.bin", 300'000, total, Phase::Download},
                                      {"b.bin", 350'000, total, Phase::Download},
                                      {"single.onnx", total, total, Phase::Download}};
  EXPECT_EQ(reports_, want);
  for (const auto& seen : store_.seen())
    EXPECT_EQ(seen.agent, "lumra/" + std::string(base::kVersion));

  store_.forget();
  auto second = run({pair(), single()});
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*second, (Counts{3, 0, 0}));
  EXPECT_EQ(store_.requests(), 0u);
  // Every file in place is hashed, with a final report each.
  ASSERT_EQ(of_phase(Phase::Check).size(), 3u);
  EXPECT_EQ(of_phase(Phase::Check).back(), (Progress{"single.onnx", total, total, Phase::Check}));
}

TEST_F(Fetch, FilesInPlaceThatDifferAreReplaced) {
  ASSERT_TRUE(run({pair()}));
  // One byte changed at the right size: hashed, deleted and fetched again.
  std::string damaged = a_.bytes;
  damaged[1000] ^= 1;
  testing::write_file(target_a(), damaged);
  // Wrong size: not hashed at all, simply replaced.
  testing::write_file(models() / "pair" / "b.bin", "short");
  store_.forget();
  auto r = run({pair()});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (Counts{0, 0, 2}));
  EXPECT_EQ(testing::read_file(target_a()), a_.bytes);
  EXPECT_EQ(testing::read_file(models() / "pair" / "b.bin"), b_.bytes);
  for (const auto& p : of_phase(Phase::Check)) EXPECT_EQ(p.file, "a.bin");
}

TEST_F(Fetch, PartialDownloadsAreFinishedVerifiedOrStartedAfresh) {
  // A complete partial file is verified and moved into place without a request.
  put(fetch::part_path(target_a()), a_.bytes);
  // A partial file longer than the file is thrown away and the file fetched whole.
  put(models() / "pair" / "b.bin.part", b_.bytes + "extra");
  auto r = run({pair()});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (Counts{0, 0, 2}));
  ASSERT_EQ(store_.seen().size(), 1u);
  EXPECT_EQ(store_.seen()[0].path, "/b.bin");
  EXPECT_EQ(store_.seen()[0].range, "");
  EXPECT_EQ(testing::read_file(models() / "pair" / "b.bin"), b_.bytes);
}

TEST_F(Fetch, AResumedDownloadAsksForTheRestAndChecksTheAnswer) {
  const fs::path part = fetch::part_path(target_a());
  put(part, a_.bytes.substr(0, 100));
  auto r = run({pair()});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(store_.seen()[0].range, "bytes=100-");
  EXPECT_EQ(testing::read_file(target_a()), a_.bytes);

  // Answers to a range that cannot be appended fail the attempt; the next attempt asks again.
  const Fault bad[] = {{Fault::Kind::RangeFrom, 0, 99, {}},
                       {Fault::Kind::RangeOf, 0, 300'001, {}},
                       {Fault::Kind::RangeMissing, 0, 0, {}}};
  for (const Fault& f : bad) {
    fs::remove(target_a());
    put(part, a_.bytes.substr(0, 100));
    store_.fault("/a.bin", f);
    store_.forget();
    auto again = run({pair()});
    ASSERT_TRUE(again) << again.error().message();
    ASSERT_EQ(store_.seen().size(), 2u);  // the refused answer, then the one appended
    EXPECT_EQ(store_.seen()[1].range, "bytes=100-");
    EXPECT_EQ(testing::read_file(target_a()), a_.bytes);
  }

  // The reason is told when every attempt meets such an answer.
  fs::remove(target_a());
  put(part, a_.bytes.substr(0, 100));
  for (int i = 0; i < 4; ++i) store_.fault("/a.bin", bad[0]);
  auto failed = run({pair()});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "download failed: " + store_.url() +
                                          "/a.bin: invalid Content-Range for model download");

  // A server that ignores the range restarts the file from its first byte.
  put(part, std::string(100, '#'));
  store_.fault("/a.bin", {Fault::Kind::IgnoreRange, 0, 0, {}});
  auto restarted = run({pair()});
  ASSERT_TRUE(restarted) << restarted.error().message();
  EXPECT_EQ(testing::read_file(target_a()), a_.bytes);
}

TEST_F(Fetch, APartialFileThatIsNotOursIsNeverWrittenThrough) {
  testing::TempDir users;
  const fs::path mine = users.path() / "notes.txt";
  const fs::path made = users.path() / "made.txt";
  const fs::path part = fetch::part_path(target_a());
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"a link to a file of the user's", [&] { fs::create_symlink(mine, part); }},
      {"a link to where a file would be made", [&] { fs::create_symlink(made, part); }},
      {"a second name of a file of the user's", [&] { fs::create_hard_link(mine, part); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    fs::remove(part, ec);
    fs::create_directories(part.parent_path());
    put(mine, "mine");
    c.plant();
    auto r = run({pair()});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), fetch::Error::Kind::Io) << c.name << ": " << r.error().message();
    EXPECT_EQ(testing::read_file(mine), "mine") << c.name;
    EXPECT_FALSE(fs::exists(made)) << c.name;
    EXPECT_FALSE(fs::exists(target_a())) << c.name;
  }
}

TEST_F(Fetch, A416DeletesThePartialFileAndTheNextAttemptStartsOver) {
  const fs::path part = fetch::part_path(target_a());
  put(part, std::string(100, '#'));
  store_.fault("/a.bin", {Fault::Kind::Status, 416, 0, {}});
  auto r = run({pair()});
  ASSERT_TRUE(r) << r.error().message();
  const auto seen = store_.seen();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0].range, "bytes=100-");
  EXPECT_EQ(seen[1].range, "");
  EXPECT_EQ(testing::read_file(target_a()), a_.bytes);
}

TEST_F(Fetch, ErrorStatusesFailAllFourAttempts) {
  for (unsigned status : {404u, 500u}) {
    store_.forget();
    for (int i = 0; i < 4; ++i) store_.fault("/a.bin", {Fault::Kind::Status, status, 0, {}});
    const auto slept = clock_.slept();
    auto r = run({pair()});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), fetch::Error::Kind::DownloadFailed);
    EXPECT_EQ(r.error().message(),
              "download failed: " + store_.url() + "/a.bin: HTTP " + std::to_string(status));
    EXPECT_EQ(store_.requests(), 4u);
    EXPECT_EQ(clock_.slept() - slept, 6000ms);  // three pauses of two seconds
    EXPECT_FALSE(fs::exists(target_a()));
  }
  // An unreachable store fails with the client's own words.
  fs::path gone_dir = dir_.path() / "gone";
  Json c =
      test::component_json("gone", "speaker", "", {{"x.onnx", "x", "", ""}}, "https://127.0.0.1:1");
  Manifest m = test::manifest_of(Json::array({c}));
  auto r = fetch::install(gone_dir, {&m.components()[0]}, {}, cancel_, {}, options());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("download failed: https://127.0.0.1:1/x.onnx: "))
      << r.error().message();
}

TEST_F(Fetch, ACutConnectionIsResumedWhereItStopped) {
  store_.fault("/a.bin", {Fault::Kind::Cut, 0, 120'000, {}});
  // A well-formed answer that is too short: the next attempt resumes after it.
  store_.fault("/a.bin", {Fault::Kind::Short, 0, 50'000, {}});
  auto r = run({pair()});
  ASSERT_TRUE(r) << r.error().message();
  const auto seen = store_.seen();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].range, "");
  EXPECT_EQ(seen[1].range.substr(0, 6), "bytes=");
  const std::uint64_t cut_at = std::stoull(seen[1].range.substr(6));
  EXPECT_GT(cut_at, 0u);
  EXPECT_LE(cut_at, 120'000u);
  EXPECT_EQ(seen[2].range, "bytes=" + std::to_string(cut_at + 50'000) + "-");
  EXPECT_EQ(testing::read_file(target_a()), a_.bytes);
  EXPECT_EQ(*r, (Counts{0, 0, 2}));
}

TEST_F(Fetch, AStalledAnswerIsGivenUpAndTriedAgain) {
  store_.fault("/a.bin", {Fault::Kind::Stall, 0, 0, 20s});
  auto r = run({pair()});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(store_.requests(), 3u);
  EXPECT_EQ(clock_.slept(), 2000ms);
}

TEST_F(Fetch, AWrongOrOverlongFileIsDeletedAndReportedAsAMismatch) {
  store_.put("/a.bin", test::content("other", 300'000));
  auto wrong = run({pair()});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "checksum mismatch: a.bin");
  EXPECT_EQ(wrong.error().kind(), fetch::Error::Kind::ChecksumMismatch);
  EXPECT_FALSE(fs::exists(target_a()));
  EXPECT_FALSE(fs::exists(fetch::part_path(target_a())));
  // The file is not tried again within the install: b.bin was never asked for.
  for (const auto& s : store_.seen()) EXPECT_NE(s.path, "/b.bin");

  store_.put("/a.bin", a_.bytes);
  store_.fault("/a.bin", {Fault::Kind::Long, 0, 10, {}});
  auto longer = run({pair()});
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error().message(), "checksum mismatch: a.bin");
  EXPECT_FALSE(fs::exists(fetch::part_path(target_a())));
}

TEST_F(Fetch, CancelEndsADownloadAndALaterInstallResumesIt) {
  std::string big = test::content("big", 40'000'000);
  store_.put("/a.bin", big);
  Json c = test::component_json("big", "speaker", "", {{"a.bin", big, "", ""}}, store_.url());
  Manifest m = test::manifest_of(Json::array({c}));
  store_.fault("/a.bin", {Fault::Kind::Cut, 0, 12'000'000, {}});
  std::atomic<bool> cancel{false};
  std::vector<Progress> seen;
  auto r = fetch::install(
      models(), {&m.components()[0]}, {}, cancel,
      [&](const Progress& p) {
        seen.push_back(p);
        cancel = true;  // at the first report, 8 MiB in
      },
      options());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "cancelled");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_GE(seen[0].done, 8u * 1024 * 1024);
  const fs::path part = fetch::part_path(models() / "a.bin");
  const auto kept = fs::file_size(part);
  EXPECT_GE(kept, 8u * 1024 * 1024);
  EXPECT_LT(kept, big.size());

  store_.forget();
  cancel = false;
  auto resumed = fetch::install(models(), {&m.components()[0]}, {}, cancel, {}, options());
  ASSERT_TRUE(resumed) << resumed.error().message();
  EXPECT_EQ(store_.seen()[0].range, "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(fs::file_size(models() / "a.bin"), big.size());

  // A flag raised before the install starts stops it before any request.
  fs::remove(models() / "a.bin");
  store_.forget();
  cancel = true;
  auto early = fetch::install(models(), {&m.components()[0]}, {}, cancel, {}, options());
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().kind(), fetch::Error::Kind::Cancelled);
  EXPECT_EQ(store_.requests(), 0u);
}

TEST_F(Fetch, CancelReachesADownloadThatWaitsForBytes) {
  store_.fault("/a.bin", {Fault::Kind::Stall, 0, 0, 60s});
  fetch::Options o = options();
  o.stall_timeout = 60s;
  std::atomic<bool> cancel{false};
  std::jthread raiser([&] {
    // Raised even when the request never came, so that the download ends either way.
    EXPECT_TRUE(lumra::testing::eventually([&] { return store_.requests() != 0; }));
    std::this_thread::sleep_for(200ms);
    cancel = true;
  });
  const auto start = std::chrono::steady_clock::now();
  auto r = fetch::install(models(), {pair()}, {}, cancel, {}, o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), fetch::Error::Kind::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST_F(Fetch, IdenticalFilesElsewhereAreLinkedOrCopiedInsteadOfFetched) {
  testing::TempDir mine;
  put(mine.path() / "1/2/3/4/5/6/a-copy.bin", a_.bytes);           // six levels down: found
  put(mine.path() / "1/2/3/4/5/6/7/b.bin", b_.bytes);              // seven: not searched
  put(mine.path() / "b.bin.part", b_.bytes);                       // never taken
  put(mine.path() / "decoy.bin", test::content("decoy", 50'000));  // right size, other bytes
  auto r = run({pair()}, {mine.path()});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (Counts{0, 1, 1}));
  EXPECT_EQ(inode(target_a()), inode(mine.path() / "1/2/3/4/5/6/a-copy.bin"));
  ASSERT_EQ(store_.seen().size(), 1u);
  EXPECT_EQ(store_.seen()[0].path, "/b.bin");
  const auto reuse = of_phase(Phase::Reuse);
  ASSERT_EQ(reuse.size(), 1u);
  EXPECT_EQ(reuse[0], (Progress{"a.bin", 0, 300'000, Phase::Reuse}));
  // The decoy was hashed once, for b.bin, and reported as checking it.
  std::size_t decoy_checks = 0;
  for (const auto& p : of_phase(Phase::Check)) decoy_checks += p.file == "b.bin";
  EXPECT_EQ(decoy_checks, 1u);

  // A file of one component serves the same file of another in the models folder.
  Json twin = test::component_json("twin", "voice", "twin", {a_}, store_.url());
  Manifest m = test::manifest_of(Json::array({twin}));
  store_.forget();
  auto t = fetch::install(models(), {&m.components()[0]}, {}, cancel_, {}, options());
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(*t, (Counts{0, 1, 0}));
  EXPECT_EQ(store_.requests(), 0u);
}

TEST_F(Fetch, AReuseSourceOnAnotherVolumeIsCopied) {
  const fs::path shm = "/dev/shm";
  std::error_code ec;
  if (!fs::is_directory(shm, ec)) GTEST_SKIP() << "no /dev/shm";
  testing::TempDir probe;
  const fs::path other = shm / ("lumra-setup-test-" + std::to_string(::getpid()));
  put(other / "a.bin", a_.bytes);
  fs::create_hard_link(other / "a.bin", probe.path() / "link", ec);
  if (!ec) {
    fs::remove_all(other);
    GTEST_SKIP() << "/dev/shm is on the same volume";
  }
  auto r = run({pair()}, {other});
  fs::remove_all(other);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->reused, 1u);
  EXPECT_EQ(testing::read_file(target_a()), a_.bytes);
  EXPECT_FALSE(fs::exists(fetch::part_path(target_a())));
}

class Unpack : public Fetch {
 protected:
  // An unpacked program's component, its archive served by the store.
  Manifest program(const std::string& archive_name, const std::string& bytes) {
    store_.put("/" + archive_name, bytes);
    Json c = test::component_json("prog", "server", "prog", {{archive_name, bytes, "", ""}},
                                  store_.url());
    c["unpack"] = true;
    c["executable"] = "llama-server";
    return test::manifest_of(Json::array({c}));
  }
};

TEST_F(Unpack, ProgramsAreUnpackedIntoTheirFolderAndTheirArchiveDeleted) {
  for (test::Format format : {test::Format::TarGz, test::Format::Zip}) {
    const std::string name = format == test::Format::Zip ? "prog.zip" : "prog.tar.gz";
    const std::string bytes = test::make_archive(
        format, {{"build/", "", test::Entry::Type::Dir, 0755},
                 {"build/bin/llama-server", "#!/bin/sh\necho hi\n", test::Entry::Type::File, 0755},
                 {"build/bin/libggml.so", "lib", test::Entry::Type::File, 0644},
                 {"build/bin/libggml.so.1", "libggml.so", test::Entry::Type::Symlink, 0777}});
    testing::TempDir where;
    Manifest m = program(name, bytes);
    const Component& c = m.components()[0];
    auto r = fetch::install(where.path(), {&c}, {}, cancel_, {}, options());
    ASSERT_TRUE(r) << r.error().message();
    const fs::path exe = where.path() / "prog/build/bin/llama-server";
    EXPECT_EQ(c.locate(where.path()), exe);
    EXPECT_TRUE((fs::status(exe).permissions() & fs::perms::owner_exec) != fs::perms::none);
    EXPECT_TRUE(fs::is_symlink(where.path() / "prog/build/bin/libggml.so.1"));
    EXPECT_FALSE(fs::exists(where.path() / name));

    // Found already: skipped whole, nothing hashed or fetched.
    store_.forget();
    std::vector<Progress> seen;
    auto again = fetch::install(
        where.path(), {&c}, {}, cancel_, [&](const Progress& p) { seen.push_back(p); }, options());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, (Counts{0, 0, 0}));
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(store_.requests(), 0u);
  }
}

TEST_F(Unpack, AnArchiveThatUnpacksToAFileStandsForIt) {
  const std::string zip = test::make_archive(
      test::Format::Zip, {{"dict/sys.dic", "words", test::Entry::Type::File, 0644}});
  store_.put("/dict.zip", zip);
  test::TestFile voice{"voice.bin", "voice bytes", "", ""};
  test::TestFile dict{"dict.zip", zip, "", "dict/sys.dic"};
  store_.put("/voice.bin", voice.bytes);
  Manifest m = test::manifest_of(
      Json::array({test::component_json("ja", "voice", "voices", {voice, dict}, store_.url())}));
  ASSERT_TRUE(run({&m.components()[0]}));
  EXPECT_EQ(testing::read_file(models() / "voices/dict/sys.dic"), "words");
  EXPECT_FALSE(fs::exists(models() / "voices/dict.zip"));
  ASSERT_FALSE(of_phase(Phase::Unpack).empty());
  EXPECT_EQ(of_phase(Phase::Unpack)[0], (Progress{"dict.zip", 0, zip.size(), Phase::Unpack}));
  // Unpacked already: the archive is neither fetched nor unpacked again.
  store_.forget();
  auto again = run({&m.components()[0]});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (Counts{1, 0, 0}));
  EXPECT_EQ(store_.requests(), 0u);
  EXPECT_TRUE(of_phase(Phase::Unpack).empty());
}

TEST_F(Unpack, AnUnknownArchiveTypeFailsAfterTheDownloads) {
  Manifest m = program("prog.rar", "not an archive");
  auto r = run({&m.components()[0], single()});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "cannot unpack prog.rar: unknown archive type");
  EXPECT_EQ(r.error().kind(), fetch::Error::Kind::CannotUnpack);
  EXPECT_TRUE(fs::exists(models() / "single.onnx"));  // downloaded before the unpacking
}

TEST_F(Unpack, EntriesThatLeaveTheDestinationAreRefused) {
  testing::TempDir outside;
  const std::string victim = (outside.path() / "victim").string();
  using T = test::Entry::Type;
  const std::vector<std::vector<test::Entry>> evil = {
      {{"../escaped", "x", T::File, 0644}},
      {{"a/../../escaped", "x", T::File, 0644}},
      {{victim, "x", T::File, 0644}},
      {{"link", outside.path().string(), T::Symlink, 0777}},
      {{"link", "../../..", T::Symlink, 0777}},
      {{"sub/link", "../../x", T::Symlink, 0777}},
      {{"hard", victim, T::Hardlink, 0644}},
      {{"hard", "../victim", T::Hardlink, 0644}},
      // Each link reads as inside; followed, they lead out.
      {{"x", "x", T::File, 0644},
       {"d/s", "../x", T::Symlink, 0777},
       {"h", "d/s", T::Hardlink, 0644}},
      {{"dot", ".", T::Symlink, 0777}, {"up", "dot/..", T::Symlink, 0777}},
      {{"dot", ".", T::Symlink, 0777},
       {"up", "dot/..", T::Symlink, 0777},
       {"shared-temp", "up/..", T::Symlink, 0777}},
      {{"dangling", "nothing", T::Symlink, 0777}},
  };
  for (test::Format format : {test::Format::TarGz, test::Format::Zip}) {
    for (const auto& entries : evil) {
      std::string shown;
      bool hard = false;
      for (const auto& e : entries) {
        shown += e.path + " -> " + e.content + "; ";
        hard = hard || e.type == T::Hardlink;
      }
      if (format == test::Format::Zip && hard) continue;  // no such entry in a zip
      testing::TempDir where;
      const fs::path archive = where.path() / "evil";
      const std::string bytes = test::make_archive(format, entries);
      testing::write_file(archive, bytes);
      const fs::path dest = where.path() / "dest";
      auto r = fetch::detail::unpack(archive, dest,
                                     format == test::Format::Zip ? "evil.zip" : "evil.tar.gz");
      ASSERT_FALSE(r) << shown;
      EXPECT_EQ(r.error().kind(), fetch::Error::Kind::CannotUnpack);
      EXPECT_FALSE(fs::exists(where.path() / "escaped"));
      EXPECT_TRUE(fs::is_empty(outside.path()));
      EXPECT_TRUE(fs::is_empty(dest)) << shown;
    }
  }
  // Links that stay inside are kept.
  testing::TempDir where;
  const fs::path archive = where.path() / "ok.tar.gz";
  testing::write_file(
      archive,
      test::make_archive(test::Format::TarGz, {{"a/file", "x", T::File, 0644},
                                               {"a/link", "file", T::Symlink, 0777},
                                               {"b/up", "../a/file", T::Symlink, 0777},
                                               {"a/hard", "a/file", T::Hardlink, 0644},
                                               {"c", "a", T::Symlink, 0777},
                                               {"a/dot", ".", T::Symlink, 0777},
                                               {"chain", "c/dot/../a/link", T::Symlink, 0777}}));
  auto ok = fetch::detail::unpack(archive, where.path() / "dest", "ok.tar.gz");
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(testing::read_file(where.path() / "dest/b/up"), "x");
  EXPECT_EQ(testing::read_file(where.path() / "dest/a/hard"), "x");
  EXPECT_EQ(testing::read_file(where.path() / "dest/chain"), "x");
}

TEST_F(Unpack, NothingArrivesFromAnArchiveThatCannotBeReadToItsEnd) {
  testing::TempDir where;
  const fs::path dest = where.path() / "dest";
  put(dest / "bin/old", "old");
  std::string whole =
      test::make_archive(test::Format::TarGz,
                         {{"bin/llama-server", "#!/bin/sh\n", test::Entry::Type::File, 0755},
                          {"bin/lib.so", test::content("lib", 200'000), test::Entry::Type::File}});
  const fs::path archive = where.path() / "a.tar.gz";
  testing::write_file(archive, whole.substr(0, whole.size() * 2 / 3));
  ASSERT_FALSE(fetch::detail::unpack(archive, dest, "a.tar.gz", "llama-server"));
  EXPECT_FALSE(fs::exists(dest / "bin/llama-server"));
  EXPECT_EQ(testing::read_file(dest / "bin/old"), "old");
  // Nothing is left beside the destination either.
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(where.path())) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<fs::path>{"a.tar.gz", "dest"}));

  // Whole archives land, the second merging into the folders of the first.
  testing::write_file(archive, whole);
  ASSERT_TRUE(fetch::detail::unpack(archive, dest, "a.tar.gz", "llama-server"));
  const fs::path second = where.path() / "b.zip";
  testing::write_file(
      second,
      test::make_archive(test::Format::Zip, {{"bin/cudart.so", "rt", test::Entry::Type::File}}));
  ASSERT_TRUE(fetch::detail::unpack(second, dest, "b.zip", "llama-server"));
  for (const char* f : {"bin/old", "bin/llama-server", "bin/lib.so", "bin/cudart.so"})
    EXPECT_TRUE(fs::exists(dest / f)) << f;
}

TEST_F(Unpack, AFullDiskFailsTheUnpackingAndLeavesNothingHalfWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  testing::TempDir where;
  const fs::path small = where.path() / "small";
  fs::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{small};
  const fs::path archive = where.path() / "model.tar.gz";
  testing::write_file(
      archive, test::make_archive(test::Format::TarGz, {{"small", "fits", test::Entry::Type::File},
                                                        {"model.bin", test::content("m", 4 << 20),
                                                         test::Entry::Type::File}}));
  auto r = fetch::detail::unpack(archive, small / "dest", "model.tar.gz");
  ASSERT_FALSE(r) << "a 4 MiB entry unpacked onto a 1 MiB disk";
  EXPECT_EQ(r.error().kind(), fetch::Error::Kind::CannotUnpack);
  EXPECT_NE(r.error().reason().find(std::strerror(ENOSPC)), std::string::npos)
      << r.error().message();
  EXPECT_TRUE(fs::is_empty(small / "dest"));
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(small)) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<fs::path>{"dest"});
}

TEST_F(Unpack, UnpackingNeverWritesThroughAFileInTheWay) {
  // A file of the destination that is a hard link to a file elsewhere stays untouched.
  testing::TempDir where;
  testing::TempDir users;
  put(users.path() / "precious", "mine");
  fs::create_directories(where.path() / "dest");
  fs::create_hard_link(users.path() / "precious", where.path() / "dest/file");
  const fs::path archive = where.path() / "a.zip";
  testing::write_file(
      archive, test::make_archive(test::Format::Zip, {{"file", "new", test::Entry::Type::File}}));
  ASSERT_TRUE(fetch::detail::unpack(archive, where.path() / "dest", "a.zip"));
  EXPECT_EQ(testing::read_file(where.path() / "dest/file"), "new");
  EXPECT_EQ(testing::read_file(users.path() / "precious"), "mine");
}

TEST_F(Unpack, RandomAndLargeArchivesNeverBreakTheReader) {
  std::mt19937 rng(26);
  testing::TempDir where;
  const std::string good = test::make_archive(
      test::Format::TarGz, {{"x/a", test::content("a", 4000), test::Entry::Type::File},
                            {"x/b", "b", test::Entry::Type::File}});
  const std::string good_zip = test::make_archive(
      test::Format::Zip, {{"x/a", test::content("a", 4000), test::Entry::Type::File}});
  for (int round = 0; round < 150; ++round) {
    const bool zip = round % 2;
    std::string bytes = zip ? good_zip : good;
    for (int e = 0; e < 1 + static_cast<int>(rng() % 6); ++e)
      bytes[rng() % bytes.size()] = static_cast<char>(rng());
    if (rng() % 4 == 0) bytes.resize(rng() % bytes.size());
    const fs::path archive = where.path() / "r";
    testing::write_file(archive, bytes);
    const fs::path dest = where.path() / ("d" + std::to_string(round));
    (void)fetch::detail::unpack(archive, dest, zip ? "r.zip" : "r.tar.gz");
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dest, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const fs::path rel = it->path().lexically_relative(dest);
      EXPECT_FALSE(rel.empty() || *rel.begin() == "..") << it->path();
    }
  }
  // About 100 KB of entries in one archive.
  std::vector<test::Entry> many;
  for (int i = 0; i < 200; ++i)
    many.push_back({"d" + std::to_string(i % 10) + "/f" + std::to_string(i),
                    test::content(std::to_string(i), 600), test::Entry::Type::File});
  const fs::path archive = where.path() / "big.zip";
  testing::write_file(archive, test::make_archive(test::Format::Zip, many));
  EXPECT_GT(fs::file_size(archive), 100'000u);
  ASSERT_TRUE(fetch::detail::unpack(archive, where.path() / "big", "big.zip"));
  EXPECT_EQ(testing::read_file(where.path() / "big/d3/f123"), test::content("123", 600));
}

TEST(ContentRange, OnlyTheRangeAskedForIsAppended) {
  struct Case {
    const char* value;
    bool fits;
  };
  const Case cases[] = {
      {"bytes 100-999/1000", true},
      {"bytes +100-+999/+1000", true},
      {"bytes 100-500/1000", true},
      {"bytes 100-100/1000", true},
      {"bytes 99-999/1000", false},
      {"bytes 100-1000/1000", false},
      {"bytes 100-99/1000", false},
      {"bytes 100-999/1001", false},
      {"bytes 100-999/*", false},
      {"bytes */1000", false},
      {"bits 100-999/1000", false},
      {"bytes100-999/1000", false},
      {"bytes 100 - 999/1000", false},
      {"bytes -100-999/1000", false},
      {"bytes 100-999/1000 ", false},
      {"bytes 100-999\x7f/1000", false},
      {"bytes 100-999/99999999999999999999999", false},
      {"bytes\t100-999/1000", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fetch::detail::content_range_fits(c.value, 100, 1000), c.fits) << c.value;
  std::mt19937 rng(5);
  for (int i = 0; i < 2000; ++i) {
    std::string v = "bytes 100-999/1000";
    for (int k = 0; k < 3; ++k) v[rng() % v.size()] = static_cast<char>(rng());
    (void)fetch::detail::content_range_fits(v, 100, 1000);
  }
  EXPECT_FALSE(fetch::detail::content_range_fits(std::string(100'000, '9'), 100, 1000));
}

TEST(Space, AFolderThatDoesNotExistYetHasItsAncestorsSpace) {
  testing::TempDir dir;
  auto here = fetch::available_space(dir.path());
  auto below = fetch::available_space(dir.path() / "not/yet/there");
  ASSERT_TRUE(here && below);
  EXPECT_NEAR(static_cast<double>(*here), static_cast<double>(*below), 64.0 * 1024 * 1024);
  EXPECT_EQ(fetch::part_path("/m/a.bin"), fs::path("/m/a.bin.part"));
  EXPECT_EQ(fetch::part_path("/m/"), fs::path("/m/.part"));
}

}  // namespace
}  // namespace lumra::setup
