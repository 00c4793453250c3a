#include "myspeech/voice_file.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <random>
#include <thread>

#include "lumra/testing/env.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/keyring.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "support.hpp"

namespace lumra::myspeech {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using test::print_of;

using test::ScriptedKeys;

struct Fixture {
  TempDir dir;
  std::shared_ptr<ScriptedKeys> keys = std::make_shared<ScriptedKeys>();
  std::shared_ptr<Sealer> sealer = std::make_shared<Sealer>(keys);
  VoiceFile file{VoiceFile::in(dir.path()), sealer};
  Bytes bytes() const {
    std::string s = testing::read_file(file.path());
    return Bytes(s.begin(), s.end());
  }
  void write(const Bytes& b) const {
    fs::create_directories(file.path().parent_path());
    testing::write_file(file.path(), std::string(b.begin(), b.end()));
  }
};

TEST(VoiceFile, RoundTripsThePrintAndDaySealedPrivately) {
  Fixture f;
  ASSERT_FALSE(f.file.load()->has_value());  // no file: no voice, not an error
  const VoicePrint print = print_of(0.25f);
  ASSERT_TRUE(f.file.save(print, 19'000));
  auto back = f.file.load();
  ASSERT_TRUE(back && *back);
  EXPECT_EQ((*back)->print.values(), print.values());
  EXPECT_EQ((*back)->day, 19'000u);

  const Bytes stored = f.bytes();
  EXPECT_EQ(stored.size(), 9 + print.to_bytes().size() + 28);
  // Nothing of the print is in clear on disk.
  const Bytes clear = print.to_bytes();
  EXPECT_EQ(std::search(stored.begin(), stored.end(), clear.begin() + 40, clear.begin() + 80),
            stored.end());
  struct stat st {};
  ASSERT_EQ(::stat(f.file.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second save keeps the key and draws a new nonce.
  const Bytes key = *f.keys->key;
  ASSERT_TRUE(f.file.save(print, 19'001));
  EXPECT_EQ(*f.keys->key, key);
  const Bytes again = f.bytes();
  EXPECT_NE(Bytes(again.begin(), again.begin() + 12), Bytes(stored.begin(), stored.begin() + 12));
  EXPECT_EQ((*f.file.load())->day, 19'001u);
}

TEST(VoiceFile, ChangedShortOrForeignFilesNeverOpenAndSayLasting) {
  Fixture f;
  ASSERT_TRUE(f.file.save(print_of(0.5f), 1));
  const Bytes good = f.bytes();
  const LoadError undecryptable{"could not be decrypted for this user", true};
  for (std::size_t at :
       {std::size_t{0}, std::size_t{11}, std::size_t{12}, good.size() / 2, good.size() - 1}) {
    Bytes changed = good;
    changed[at] ^= 0x01;
    f.write(changed);
    EXPECT_EQ(f.file.load().error(), undecryptable) << "byte " << at;
  }
  for (std::size_t n : {std::size_t{0}, std::size_t{27}, good.size() - 1}) {
    f.write(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)));
    EXPECT_EQ(f.file.load().error(), undecryptable) << n << " bytes";
  }
  // Another key (the user's keyring was reset): never opens.
  f.write(good);
  f.keys->key = Bytes(32, 7);
  EXPECT_EQ(f.file.load().error(), undecryptable);
  // The key is gone.
  f.keys->key.reset();
  EXPECT_EQ(f.file.load().error(), undecryptable);
  // A file far too large is not one of ours.
  f.write(Bytes(2u << 20, 1));
  EXPECT_TRUE(f.file.load().error().lasting);
}

TEST(VoiceFile, ThePlaintextIsCheckedInOrder) {
  Fixture f;
  const Bytes print = print_of(0.1f).to_bytes();
  struct Case {
    Bytes plain;
    std::string text;
  };
  auto with = [&](Bytes head, bool add_print) {
    if (add_print) head.insert(head.end(), print.begin(), print.end());
    return head;
  };
  const std::vector<Case> cases = {
      {with({'L', 'R', 'V'}, false), "not voice data"},
      {with({'X', 'R', 'V', 'F', 1, 0, 0, 0, 0}, true), "not voice data"},
      {with({'L', 'R', 'V', 'F'}, false), "too short"},
      {with({'L', 'R', 'V', 'F', 2, 9}, false), "a format this version does not read"},
      {with({'L', 'R', 'V', 'F', 1, 0, 0, 0}, false), "too short"},
  };
  for (const auto& c : cases) {
    auto sealed = f.sealer->seal(c.plain);
    ASSERT_TRUE(sealed);
    f.write(*sealed);
    auto loaded = f.file.load();
    ASSERT_FALSE(loaded) << c.text;
    EXPECT_EQ(loaded.error().text, c.text);
    EXPECT_TRUE(loaded.error().lasting);
  }
  // A bad print after a good header passes the print's own text on.
  auto sealed = f.sealer->seal(with({'L', 'R', 'V', 'F', 1, 1, 0, 0, 0, 'L', 'R'}, false));
  f.write(*sealed);
  EXPECT_NE(f.file.load().error().text.find("not voice data"), std::string::npos);
}

TEST(VoiceFile, AKeyThatCannotBeReadIsNeverReplaced) {
  Fixture f;
  ASSERT_TRUE(f.file.save(print_of(0.3f), 5));
  const Bytes key = *f.keys->key;
  const Bytes before = f.bytes();

  // Locked: the save fails, the key stays, the old file stays and still opens later.
  f.keys->refuse_reads = true;
  EXPECT_EQ(f.file.save(print_of(0.9f), 6).error().message(), "could not be encrypted");
  EXPECT_EQ(f.keys->adds, 1);
  const auto now = f.file.load();
  ASSERT_FALSE(now);
  EXPECT_FALSE(now.error().lasting);
  EXPECT_EQ(at_start_verdict(now, true, 7), AtStart::Keep);
  EXPECT_EQ(f.bytes(), before);
  f.keys->refuse_reads = false;
  EXPECT_EQ(*f.keys->key, key);
  EXPECT_EQ((*f.file.load())->day, 5u);

  // A key store that refuses the first key: nothing is written.
  Fixture g;
  g.keys->refuse_writes = true;
  EXPECT_FALSE(g.file.save(print_of(0.3f), 5));
  EXPECT_FALSE(fs::exists(g.file.path()));
}

TEST(VoiceFile, SealsAtOnceMakeOneKey) {
  Fixture f;
  std::vector<std::jthread> threads;
  std::atomic<int> sealed{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      if (f.sealer->seal(Bytes{1, 2, 3})) ++sealed;
    });
  threads.clear();
  EXPECT_EQ(sealed.load(), 8);
  EXPECT_EQ(f.keys->adds, 1);
}

TEST(VoiceFile, DeletingRemovesFileKeyAndEmptyFolderOnly) {
  Fixture f;
  ASSERT_TRUE(f.file.remove());  // nothing there
  ASSERT_TRUE(f.file.save(print_of(0.2f), 1));
  testing::write_file(f.file.path().parent_path() / "other", "x");
  ASSERT_TRUE(f.file.remove());
  EXPECT_FALSE(fs::exists(f.file.path()));
  EXPECT_TRUE(fs::exists(f.file.path().parent_path()));  // something else is in it
  EXPECT_FALSE(f.keys->key);
  fs::remove(f.file.path().parent_path() / "other");
  ASSERT_TRUE(f.file.save(print_of(0.2f), 1));
  f.keys->refuse_writes = true;
  EXPECT_EQ(f.file.remove().error().message(), "the voice's key could not be deleted");
  f.keys->refuse_writes = false;
  ASSERT_TRUE(f.file.remove());
  EXPECT_FALSE(fs::exists(f.file.path().parent_path()));
}

TEST(VoiceFile, TheStartDeletesOnlyWhatCanNeverOpen) {
  Fixture f;
  ASSERT_TRUE(f.file.save(print_of(0.2f), 19'000));
  const auto good = f.file.load();
  using L = std::expected<std::optional<StoredVoice>, LoadError>;
  struct Case {
    L loaded;
    bool consent;
    std::uint32_t today;
    AtStart verdict;
  };
  const std::vector<Case> cases = {
      {good, true, 19'179, AtStart::Keep},
      {good, true, 19'180, AtStart::Expire},
      {good, true, 18'000, AtStart::Keep},  // a stored day later than today
      {good, false, 19'001, AtStart::Delete},
      {L(std::nullopt), false, 19'001, AtStart::Keep},
      {L(std::unexpected(LoadError{"could not be decrypted for this user", true})), true, 1,
       AtStart::Delete},
      {L(std::unexpected(LoadError{"too short", true})), true, 1, AtStart::Delete},
      {L(std::unexpected(LoadError{"could not be decrypted for this user", false})), true, 1,
       AtStart::Keep},
      {L(std::unexpected(LoadError{"permission denied", false})), true, 1, AtStart::Keep},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(at_start_verdict(cases[i].loaded, cases[i].consent, cases[i].today), cases[i].verdict)
        << "case " << i;
}

TEST(VoiceFile, DaysSaturate) {
  using namespace std::chrono;
  EXPECT_EQ(day_of(system_clock::time_point{}), 0u);
  EXPECT_EQ(day_of(system_clock::time_point{} - hours(48)), 0u);
  EXPECT_EQ(day_of(system_clock::time_point{} + seconds(19'000LL * 86'400 + 86'399)), 19'000u);
  // The clock's far end (about 292 years on) stays a plain day number.
  EXPECT_EQ(day_of(system_clock::time_point::max()), 106'751u);
}

TEST(VoiceFile, ReadingAThousandRandomFilesNeverCrashes) {
  Fixture f;
  ASSERT_TRUE(f.file.save(print_of(0.2f), 1));
  std::mt19937 random(62);
  for (int i = 0; i < 1000; ++i) {
    Bytes junk(random() % 5000);
    for (auto& b : junk) b = static_cast<std::uint8_t>(random());
    f.write(junk);
    EXPECT_FALSE(f.file.load());
  }
  f.write(Bytes(100'000, 0xAB));
  EXPECT_EQ(f.file.load().error().text, "could not be decrypted for this user");
}

TEST(KeyFile, AddsOnlyWhenAbsentAndKeepsItPrivate) {
  TempDir dir;
  auto store = file_key_store(dir / "sub" / "voice-key");
  EXPECT_FALSE(store->read()->has_value());
  ASSERT_TRUE(*store->add(Bytes(32, 1)));
  EXPECT_FALSE(*store->add(Bytes(32, 2)));
  EXPECT_EQ(**store->read(), Bytes(32, 1));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "sub" / "voice-key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(store->remove());
  ASSERT_TRUE(store->remove());
  EXPECT_FALSE(store->read()->has_value());
}

// Runs in its own process under ctest, so the bus address is set before libsecret's first
// connection.
TEST(Keyring, SealsUnderTheKeyringAndKeepsTheVoiceWhileItIsLocked) {
  testing::KeyringSession session;
  testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", session.address().c_str());
  TempDir dir;
  auto keys = open_key_store(dir.path());
  ASSERT_FALSE(keys->plain_file());
  EXPECT_FALSE(keys->read()->has_value());
  auto sealer = std::make_shared<Sealer>(keys);
  VoiceFile file(VoiceFile::in(dir.path()), sealer);
  ASSERT_TRUE(file.save(print_of(0.4f), 20'000));
  const Bytes key = **keys->read();
  EXPECT_EQ(key.size(), 32u);
  ASSERT_TRUE(file.save(print_of(0.4f), 20'001));
  EXPECT_EQ(**keys->read(), key);

  // Lock the keyring.
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_TRUE(service);
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_TRUE(collection) << (error ? error->message : "");
  GList* objects = g_list_append(nullptr, collection);
  secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
  ASSERT_FALSE(error) << error->message;

  const std::string before = testing::read_file(file.path());
  EXPECT_FALSE(keys->read());  // locked is not "no key"
  EXPECT_FALSE(file.save(print_of(0.8f), 20'002));
  const auto locked = file.load();
  ASSERT_FALSE(locked);
  EXPECT_EQ(at_start_verdict(locked, true, 20'003), AtStart::Keep);
  EXPECT_EQ(testing::read_file(file.path()), before);

  // The one item is still there, locked: no second key was made beside it.
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>("voice"));
  GList* items =
      secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
  ASSERT_FALSE(error);
  ASSERT_EQ(g_list_length(items), 1u);
  EXPECT_TRUE(secret_item_get_locked(static_cast<SecretItem*>(items->data)));
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(attributes);
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);
}

}  // namespace
}  // namespace lumra::myspeech
