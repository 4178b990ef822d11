// The platform pieces under the records: profile paths, the SQLite backend,
// the key file and the data protector.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/data_protector.h"
#include "platform/paths.h"
#include "platform/sqlite_key_value_backend.h"
#include "support/temp_dir.h"

namespace vorna {
namespace {

using testing::TempDir;

// Sets or unsets an environment variable for one test and restores it.
class ScopedEnv {
 public:
  // The current value is saved before any change. A null value unsets the variable instead of
  // setting it.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Restores the saved value, or removes the variable if it did not exist before.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; the string literals used here
  // do.
  const char* name_;
  std::optional<std::string> old_;
};

unsigned modeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // Masking with 0777 keeps only the permission bits and drops the file type. A failed stat is
  // reported as a test failure, and the zeroed mode that results is returned.
  return info.st_mode & 0777;
}

std::string fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The precedence is: an explicit non-empty override, then VORNA_PROFILE_DIR, then the app folder
// under an absolute XDG_DATA_HOME, then the app folder under HOME/.local/share. Empty values count
// as unset.
TEST(ProfilePaths, OverrideThenEnvironmentThenXdgThenHome) {
  struct Case {
    std::optional<std::string> override;
    const char* profileEnv;
    const char* xdgDataHome;
    const char* home;
    std::string expected;
  };
  const Case cases[] = {
      {"/opt/p1", "/env/p", "/xdg", "/home/u", "/opt/p1"},
      {std::nullopt, "/env/p", "/xdg", "/home/u", "/env/p"},
      {std::string(), "/env/p", "/xdg", "/home/u", "/env/p"},
      {std::nullopt, nullptr, "/xdg", "/home/u", "/xdg/net.vornatalk.desktop"},
      {std::nullopt, "", "", "/home/u", "/home/u/.local/share/net.vornatalk.desktop"},
      // A relative XDG_DATA_HOME is ignored, as the XDG rules say.
      {std::nullopt, nullptr, "rel/data", "/home/u", "/home/u/.local/share/net.vornatalk.desktop"},
  };
  // The three scoped variables are rebuilt on each pass and restored when it ends, so no case
  // leaks into the next one or into other tests.
  for (const auto& c : cases) {
    ScopedEnv profile("VORNA_PROFILE_DIR", c.profileEnv);
    ScopedEnv xdg("XDG_DATA_HOME", c.xdgDataHome);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(profileDir(c.override).string(), c.expected);
  }
}

TEST(ProfilePaths, NoHomeAnywhereFailsClearly) {
  ScopedEnv profile("VORNA_PROFILE_DIR", nullptr);
  ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  ScopedEnv home("HOME", nullptr);
  // With neither variable nor HOME set, no folder can be derived, so the call throws instead of
  // choosing one.
  EXPECT_THROW(profileDir(), std::runtime_error);
}

TEST(ProfilePaths, CreatedFolderIsPrivate) {
  TempDir temp;
  // Missing parent folders are created too, and the profile folder gets owner-only mode.
  auto dir = ensurePrivateDir(temp.path() / "a" / "profile");
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_NO_THROW(ensurePrivateDir(dir));  // existing folder is fine
}

TEST(SqliteKeyValueBackend, StoresReplacesRemovesAndSurvivesReopen) {
  TempDir temp;
  auto file = storageFile(temp.path());
  {
    // The inner scope closes this connection before the reopen, so the checks read only what was
    // persisted.
    SqliteKeyValueBackend db(file);
    runTask([&]() -> Task<void> {
      EXPECT_EQ(co_await db.get("vorna.theme"), std::nullopt);
      co_await db.set("vorna.theme", "dark");
      co_await db.set("vorna.theme", "light");
      co_await db.set("vorna.demo", "1");
      // Keys and values are data, never SQL.
      co_await db.set("x'); DROP TABLE kv; --", "it's \"quoted\"\n");
      // An empty value is stored and read back as an empty string, distinct from an absent key.
      co_await db.set("empty", "");
      co_await db.remove("vorna.demo");
      // Removing a key that never existed is not an error.
      co_await db.remove("never-there");
    }());
  }
  SqliteKeyValueBackend reopened(file);
  runTask([&]() -> Task<void> {
    EXPECT_EQ(co_await reopened.get("vorna.theme"), "light");
    EXPECT_EQ(co_await reopened.get("vorna.demo"), std::nullopt);
    EXPECT_EQ(co_await reopened.get("x'); DROP TABLE kv; --"), "it's \"quoted\"\n");
    EXPECT_EQ(co_await reopened.get("empty"), "");
  }());
}

TEST(SqliteKeyValueBackend, LargeValueAndEmbeddedNulRoundTrip) {
  TempDir temp;
  SqliteKeyValueBackend db(storageFile(temp.path()));
  // A 3 MiB value with a NUL byte at index 17 must come back whole, not cut off at the NUL.
  std::string big(3 * 1024 * 1024, 'z');
  big[17] = '\0';
  runTask([&]() -> Task<void> {
    co_await db.set("big", big);
    EXPECT_EQ(co_await db.get("big"), big);
  }());
}

TEST(SqliteKeyValueBackend, DatabaseFilesAreOwnerOnly) {
  TempDir temp;
  auto file = storageFile(temp.path());
  SqliteKeyValueBackend db(file);
  runTask(db.set("k", "v"));
  // Both the database file and its write-ahead log are readable by the owner only.
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(file.string() + "-wal"), 0600u);
}

TEST(SqliteKeyValueBackend, UnopenableFileFailsWithStorageError) {
  TempDir temp;
  // A folder placed where the database file should be makes the open fail, and the error text must
  // mention "storage error".
  std::filesystem::create_directory(temp.path() / "dir.sqlite3");
  try {
    SqliteKeyValueBackend db(temp.path() / "dir.sqlite3");
    FAIL() << "opened a folder";
  } catch (const std::exception& error) {
    EXPECT_NE(std::string(error.what()).find("storage error"), std::string::npos) << error.what();
  }
}

TEST(KeyFileMasterKey, CreatedOnceOwnerOnlyAndReadBack) {
  TempDir temp;
  auto profile = temp.path() / "profile";
  // The first call creates a 32-byte key, the profile folder with mode 0700, and the key file with
  // mode 0600.
  auto first = makeKeyFileMasterKey(profile)->loadOrCreate();
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(modeOf(profile / "master.key"), 0600u);
  EXPECT_EQ(modeOf(profile), 0700u);
  auto again = makeKeyFileMasterKey(profile)->loadOrCreate();
  // A second source for the same folder reads back the same key instead of making a new one.
  EXPECT_TRUE(first == again);
  // No temporary file is left beside it.
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(profile)) ++files;
  EXPECT_EQ(files, 1);
}

TEST(KeyFileMasterKey, DamagedKeyFileFailsInsteadOfReplacingIt) {
  TempDir temp;
  // A key file of the wrong length makes loadOrCreate throw, and the file is left exactly as it
  // was.
  std::ofstream(temp.path() / "master.key") << "short";
  EXPECT_THROW(makeKeyFileMasterKey(temp.path())->loadOrCreate(), std::runtime_error);
  EXPECT_EQ(fileBytes(temp.path() / "master.key"), "short");
}

TEST(DataProtector, SealsOpensAndRefusesForeignOrAlteredValues) {
  TempDir temp;
  auto protector = makeDataProtector(makeKeyFileMasterKey(temp.path() / "a"));
  auto other = makeDataProtector(makeKeyFileMasterKey(temp.path() / "b"));
  const std::string plain = R"({"token":"tok-123"})";

  // The second argument is the context the value is bound to. Opening needs the same context,
  // which is why the "moved" case below is refused.
  std::string sealed = protector->protect(plain, "vorna:session:v1");
  EXPECT_TRUE(looksProtected(sealed));
  EXPECT_EQ(sealed.find("tok-123"), std::string::npos);
  // The sealed text is not JSON, so it can never be mistaken for a plain record.
  EXPECT_TRUE(nlohmann::json::parse(sealed, nullptr, false).is_discarded());
  EXPECT_EQ(protector->unprotect(sealed, "vorna:session:v1"), plain);
  // Two seals of the same text differ (fresh IV).
  EXPECT_NE(protector->protect(plain, "vorna:session:v1"), sealed);

  std::string flipped = sealed;
  // Flips one character near the end between 'A' and 'B', so the altered text always differs from
  // the original.
  flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == 'A' ? 'B' : 'A';
  struct Case {
    const char* what;
    DataProtector& by;
    std::string text;
    const char* context;
  };
  // Each case must make unprotect return nullopt instead of throwing: a different master key, a
  // different context, altered bytes, a body that is not base64, a body too short to open, and
  // unsealed plain JSON.
  const Case refused[] = {
      {"another user's key", *other, sealed, "vorna:session:v1"},
      {"moved to another storage key", *protector, sealed, "vorna:crypto:v1"},
      {"altered", *protector, flipped, "vorna:session:v1"},
      {"not base64", *protector, std::string(kProtectedPrefix) + "@@@@", "vorna:session:v1"},
      {"too short", *protector, std::string(kProtectedPrefix) + "AAAA", "vorna:session:v1"},
      {"plain JSON", *protector, plain, "vorna:session:v1"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(c.by.unprotect(c.text, c.context), std::nullopt) << c.what;
  }
}

TEST(DataProtector, UnavailableMasterKeyFailsProtect) {
  struct NoKey final : MasterKeySource {
    SecretBytes loadOrCreate() override { throw std::runtime_error("data protection unavailable"); }
  };
  auto protector = makeDataProtector(std::make_unique<NoKey>());
  // protect needs the master key, so a failing key source makes protect throw.
  EXPECT_THROW(protector->protect("{}", "k"), std::runtime_error);
}

}  // namespace
}  // namespace vorna
