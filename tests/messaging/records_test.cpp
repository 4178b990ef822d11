// Protected records: load/save/clear, plain records sealed on first read,
// exact round trips, and saves that fail without losing the stored record.
#include <gtest/gtest.h>

#include "crypto/encoding.h"
#include "crypto/random.h"
#include "fault_injection_backend.h"
#include "messaging/crypto_store.h"
#include "messaging/session_store.h"
#include "platform/data_protector.h"
#include "support/temp_dir.h"

namespace vorna {
namespace {

using Json = nlohmann::ordered_json;
using testing::FaultInjectionBackend;
using testing::TempDir;

// 32 random bytes in base64url text, used as a stand-alone public key or root key value.
std::string key32() {
  return base64UrlEncode(randomBytes(32));
}

// A CryptoState with something in every member, including prekey indices
// whose text order differs from their numeric order.
CryptoState sampleState() {
  // Every member is filled with fresh random values, so two calls never produce equal records.
  CryptoState state;
  state.identitySecret = SecretBytes(randomBytes(32));
  state.identityPublic = key32();
  state.signedPreKey = {3, key32(), SecretBytes(randomBytes(32)), base64UrlEncode(randomBytes(64)),
                        "2026-01-31T09:05:07.042Z"};
  state.retiredSignedPreKeys.emplace(key32(), SecretBytes(randomBytes(32)));
  state.retiredSignedPreKeys.emplace(key32(), SecretBytes(randomBytes(32)));
  // Inserted as 9, 10, 100, 0. As text they would sort as "0", "10", "100", "9", while the record
  // must list them as 0, 9, 10, 100.
  for (std::uint32_t index : {9u, 10u, 100u, 0u}) {
    state.prekeys.emplace(index, SecretBytes(randomBytes(32)));
  }
  state.nextPrekeyIndex = 120;
  // "dev-b" is added before "dev-a", so insertion order cannot pass for sorted order in the round
  // trip.
  state.sessions["dev-b"] = {key32(), Json{{"rk", key32()}, {"dhPeer", nullptr}, {"ns", 4}}};
  state.sessions["dev-a"] = {key32(), Json{{"rk", key32()}, {"skipped", Json::array()}}};
  state.lastDeviceByUser["bob"] = "dev-b";
  state.lastDeviceByUser["alice"] = "dev-a";
  return state;
}

SessionRecord sampleSession() {
  SessionRecord record;
  // The token is random for each record, so a search for it in stored bytes cannot match leftover
  // data.
  record.token = "tok-" + hexEncode(randomBytes(16));
  record.user = Json{{"id", 42},
                     {"email", "bob@example.org"},
                     {"username", "bob"},
                     {"display_name", "Bob"},
                     {"role", "user"}};
  record.deviceId = "dev-1";
  return record;
}

// memory holds the raw bytes. storage wraps it so writes can be made to fail, and both stores
// write through it with one protector. raw() reads memory directly, showing exactly what is at
// rest.
class RecordsTest : public ::testing::Test {
 protected:
  TempDir temp;
  std::shared_ptr<MemoryKeyValueBackend> memory = std::make_shared<MemoryKeyValueBackend>();
  std::shared_ptr<FaultInjectionBackend> storage = std::make_shared<FaultInjectionBackend>(memory);
  // The master key lives in a key file in this test's own temporary folder.
  std::shared_ptr<DataProtector> protector = makeDataProtector(makeKeyFileMasterKey(temp.path()));
  SessionStore sessions{storage, protector};
  CryptoStore cryptos{storage, protector};

  std::optional<std::string> raw(std::string_view key) {
    return runTask(memory->get(std::string(key)));
  }
};

TEST_F(RecordsTest, UnreadableValuesLoadAsAbsent) {
  // Empty text, text that is not JSON, truncated JSON, and the protected prefix followed by a body
  // too short to open or not base64 at all.
  const char* values[] = {
      "", "not json", "{", "[1,", "vorna-protected:v1:AAAA", "vorna-protected:v1:!!notbase64"};
  // The plain store has no protector. Both stores must treat every unreadable value as absent
  // instead of throwing.
  RecordStore plain("k", memory, nullptr);
  RecordStore sealed("k", memory, protector);
  EXPECT_EQ(runTask(sealed.load()), std::nullopt);  // nothing stored
  for (const char* value : values) {
    runTask(memory->set("k", value));
    EXPECT_EQ(runTask(sealed.load()), std::nullopt) << value;
    EXPECT_EQ(runTask(plain.load()), std::nullopt) << value;
  }
}

TEST_F(RecordsTest, WrongShapedRecordsLoadAsAbsent) {
  // Valid JSON that lacks required members loads as absent, just like unreadable text.
  runTask(memory->set("vorna:session:v1", R"({"user":{}})"));                // no token
  runTask(memory->set("vorna:crypto:v1", R"({"version":1,"prekeys":[]})"));  // far from whole
  EXPECT_EQ(runTask(sessions.load()), std::nullopt);
  EXPECT_EQ(runTask(cryptos.load()), std::nullopt);
}

TEST_F(RecordsTest, SealedAtRestAndOpenedOnLoad) {
  auto session = sampleSession();
  runTask(sessions.save(session));
  auto stored = raw(kSessionRecordKey);
  ASSERT_TRUE(stored);
  // The saved value carries the protected prefix, and the random token does not appear in it.
  EXPECT_TRUE(looksProtected(*stored));
  EXPECT_EQ(stored->find(session.token), std::string::npos);
  auto loaded = runTask(sessions.load());
  ASSERT_TRUE(loaded);
  // Comparing the dumped JSON checks every member, not only the token.
  EXPECT_EQ(toJson(*loaded).dump(), toJson(session).dump());
}

// A record stored as plain JSON still loads, and loading rewrites it sealed under its own key
// immediately.
TEST_F(RecordsTest, PlainJsonRecordLoadsAndIsResealedAtOnce) {
  auto state = sampleState();
  auto session = sampleSession();
  std::string plainState = toJson(state).dump();
  runTask(memory->set("vorna:crypto:v1", plainState));
  runTask(memory->set("vorna:session:v1", toJson(session).dump()));

  auto loadedState = runTask(cryptos.load());
  auto loadedSession = runTask(sessions.load());
  ASSERT_TRUE(loadedState && loadedSession);
  // The exact equality of the dumped text shows that the loaded state keeps member order and
  // values unchanged.
  EXPECT_EQ(toJson(*loadedState).dump(), plainState);
  EXPECT_EQ(loadedSession->token, session.token);
  for (auto key : {kCryptoStateKey, kSessionRecordKey}) {
    auto stored = raw(key);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(looksProtected(*stored)) << key;
  }
  // After resealing, even a public value is no longer readable in the stored bytes.
  EXPECT_EQ(raw(kCryptoStateKey)->find(state.identityPublic), std::string::npos);
  // And it still loads, now from the sealed form.
  EXPECT_EQ(toJson(*runTask(cryptos.load())).dump(), plainState);
}

// If the reseal write fails, the load still returns the record, and the stored value stays plain.
TEST_F(RecordsTest, PlainRecordStillLoadsWhenResealingFails) {
  runTask(memory->set("vorna:session:v1", toJson(sampleSession()).dump()));
  storage->failWrites = true;
  EXPECT_TRUE(runTask(sessions.load()));
  EXPECT_FALSE(looksProtected(*raw(kSessionRecordKey)));
}

TEST_F(RecordsTest, CryptoStateRoundTripsEveryMemberInRecordOrder) {
  auto state = sampleState();
  Json written = toJson(state);
  std::vector<std::string> order;
  for (const auto& [name, value] : written.items()) order.push_back(name);
  // Member order is fixed, so a saved record's text is the same every time for the same state.
  EXPECT_EQ(order, (std::vector<std::string>{"version", "identitySecret", "identityPublic",
                                             "signedPreKey", "retiredSignedPreKeys", "prekeys",
                                             "nextPrekeyIndex", "sessions", "lastDeviceByUser"}));
  std::vector<std::string> spkOrder;
  for (const auto& [name, value] : written["signedPreKey"].items()) spkOrder.push_back(name);
  EXPECT_EQ(spkOrder, (std::vector<std::string>{"index", "public", "secret", "sig", "createdAt"}));
  std::vector<std::string> prekeyOrder;
  for (const auto& [name, value] : written["prekeys"].items()) prekeyOrder.push_back(name);
  // Prekeys are written in numeric index order, not in text order.
  EXPECT_EQ(prekeyOrder, (std::vector<std::string>{"0", "9", "10", "100"}));

  runTask(cryptos.save(state));
  auto loaded = runTask(cryptos.load());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(toJson(*loaded).dump(), written.dump());
  // The secrets are compared with ==, checking the bytes as well as the JSON text.
  EXPECT_TRUE(loaded->prekeys.at(100) == state.prekeys.at(100));
  EXPECT_EQ(loaded->sessions.at("dev-b").ratchet, state.sessions.at("dev-b").ratchet);
}

// A record with an unknown version number still loads, and the number is kept as it was instead of
// being rejected or rewritten.
TEST_F(RecordsTest, UnknownVersionIsKeptNotExamined) {
  Json json = toJson(sampleState());
  json["version"] = 7;
  runTask(memory->set("vorna:crypto:v1", json.dump()));
  auto loaded = runTask(cryptos.load());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->version, 7);
}

TEST_F(RecordsTest, FailedSaveLeavesThePreviousRecord) {
  auto before = sampleState();
  runTask(cryptos.save(before));
  auto storedBefore = raw(kCryptoStateKey);

  auto after = before;
  after.nextPrekeyIndex = 999;
  after.sessions.clear();
  storage->failWrites = true;
  // Both save and clear throw while writes fail, and neither may remove or replace the stored
  // value.
  EXPECT_THROW(runTask(cryptos.save(after)), std::runtime_error);
  EXPECT_THROW(runTask(cryptos.clear()), std::runtime_error);
  storage->failWrites = false;

  EXPECT_EQ(raw(kCryptoStateKey), storedBefore);
  // The previously saved state still loads in full.
  EXPECT_EQ(toJson(*runTask(cryptos.load())).dump(), toJson(before).dump());
}

TEST_F(RecordsTest, SaveFailsWhenProtectionIsUnavailable) {
  struct NoKey final : MasterKeySource {
    // A key source that always throws stands for a machine where no master key can be obtained.
    SecretBytes loadOrCreate() override { throw std::runtime_error("data protection unavailable"); }
  };
  runTask(sessions.save(sampleSession()));
  auto storedBefore = raw(kSessionRecordKey);
  SessionStore locked(storage, makeDataProtector(std::make_unique<NoKey>()));
  EXPECT_THROW(runTask(locked.save(sampleSession())), std::runtime_error);
  // A store without a usable key cannot open the sealed record, so load reports it as absent
  // instead of throwing.
  EXPECT_EQ(runTask(locked.load()), std::nullopt);  // cannot open: absent, nothing changed
  EXPECT_EQ(raw(kSessionRecordKey), storedBefore);
}

TEST_F(RecordsTest, ClearRemovesOnlyItsOwnRecord) {
  runTask(sessions.save(sampleSession()));
  runTask(cryptos.save(sampleState()));
  runTask(sessions.clear());
  EXPECT_EQ(runTask(sessions.load()), std::nullopt);
  EXPECT_TRUE(runTask(cryptos.load()));
}

TEST_F(RecordsTest, StoresTakeAnotherKeyWhenGiven) {
  // The third argument replaces the default storage key.
  SessionStore other(storage, protector, "test:session");
  runTask(other.save(sampleSession()));
  EXPECT_TRUE(raw("test:session"));
  EXPECT_FALSE(raw(kSessionRecordKey));
  // A sealed value is bound to its key: copied elsewhere it does not open.
  runTask(memory->set(std::string(kSessionRecordKey), *raw("test:session")));
  EXPECT_EQ(runTask(sessions.load()), std::nullopt);
}

TEST_F(RecordsTest, SessionRecordDefaultsForMissingDeviceMembers) {
  // A plain record without deviceId or deviceName members.
  runTask(memory->set("vorna:session:v1", R"({"token":"t","user":{"id":"u1","username":"amy"}})"));
  auto loaded = runTask(sessions.load());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->deviceId, "");
  // Missing device members take default values: an empty device id and "Vorna Desktop" as the
  // device name.
  EXPECT_EQ(loaded->deviceName, "Vorna Desktop");
  EXPECT_EQ(loaded->username(), "amy");
  // The user object is kept as stored, so a string id stays a string.
  EXPECT_EQ(loaded->user["id"], "u1");
}

}  // namespace
}  // namespace vorna
