// Device registration, prekey upkeep and the operation queue, against a real
// relay.
// The fixture first: it brings a standard header before any Asio header,
// and Asio picks its allocator from the standard library's configuration.
#include "messenger_fixture.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

namespace vorna::testing {
namespace {

using ::testing::ElementsAre;

// Collects the prekey indices in the container's iteration order; the tests below read front and
// back as the lowest and highest index.
std::vector<std::uint32_t> prekeyIndices(const CryptoState& state) {
  std::vector<std::uint32_t> indices;
  for (const auto& [index, secret] : state.prekeys) indices.push_back(index);
  return indices;
}

// Lists the account's devices on the relay and returns this device's available prekey count, or -1
// when the relay does not list the device.
std::int64_t relayStock(TestDevice& device) {
  for (const auto& own : device.run(device.client->devices().list())) {
    if (own.id == device.deviceId()) return own.availablePrekeys;
  }
  return -1;
}

// Free coroutines (not lambdas): a spawned coroutine must not refer to a
// closure object that is gone by the time it runs.
Task<void> setupThenLog(std::shared_ptr<Messenger> messenger, std::vector<std::string>* order) {
  // "setup" is logged only after setupDevice completes, so the order vector shows which of the two
  // coroutines finished first.
  co_await messenger->setupDevice();
  order->push_back("setup");
}

// Keeps any failure message in error instead of letting it escape the detached coroutine, and logs
// "poll" only on success.
Task<void> pollThenLog(std::shared_ptr<Messenger> messenger, std::vector<std::string>* order,
                       std::optional<std::string>* error) {
  try {
    co_await messenger->pollOnce();
    order->push_back("poll");
  } catch (const std::exception& failure) {
    *error = failure.what();
  }
}

class DeviceSetupTest : public MessengerTest {};

TEST_F(DeviceSetupTest, NewMachineRegistersOnceAndARestartChangesNothing) {
  auto account = relay().createAccount("setup1");
  TestDevice device(relay(), loop);
  device.signIn(account);

  // The first setup on a signed-in account lists devices and then registers one, uploading 40
  // prekeys indexed 0 through 39 with the identity and signed prekeys.
  auto result = device.run(device.messenger->setupDevice());
  EXPECT_TRUE(result.created);
  EXPECT_THAT(device.callLines(), ElementsAre("GET /devices", "POST /devices"));
  auto registration = nlohmann::json::parse(device.calls[1].body);
  ASSERT_EQ(registration["prekeys"].size(), 40u);
  EXPECT_EQ(registration["prekeys"][0]["key_index"], 0);
  EXPECT_EQ(registration["prekeys"][39]["key_index"], 39);
  EXPECT_EQ(registration["name"], "Vorna Desktop");

  auto state = device.state();
  // Index 40 is one past the last prekey uploaded, so later batches continue from there.
  EXPECT_EQ(state.nextPrekeyIndex, 40u);
  EXPECT_EQ(state.signedPreKey.index, 0u);
  EXPECT_EQ(state.prekeys.size(), 40u);
  EXPECT_EQ(registration["identity_key"], state.identityPublic);
  EXPECT_EQ(registration["signed_pre_key"], state.signedPreKey.publicKey);
  auto session = device.session();
  EXPECT_EQ(session.deviceId, result.deviceId);
  EXPECT_EQ(session.deviceName, "Vorna Desktop");
  // Right after registration, the relay reports all 40 prekeys as available.
  EXPECT_EQ(relayStock(device), 40);

  // A restart with the same token and a listed device: one list, no writes.
  device.open();
  device.calls.clear();
  int writesBefore = device.storage->writes;
  // Because the relay lists the stored device id, setup reports created false and writes nothing
  // to storage, as the unchanged write counter shows.
  auto again = device.run(device.messenger->setupDevice());
  EXPECT_FALSE(again.created);
  EXPECT_EQ(again.deviceId, result.deviceId);
  EXPECT_THAT(device.callLines(), ElementsAre("GET /devices"));
  EXPECT_EQ(device.storage->writes, writesBefore);
}

TEST_F(DeviceSetupTest, KnownIdentityWithoutDeviceRenewsAndNeverReusesIndices) {
  auto device = newUser("renew");
  auto before = device->state();
  std::string oldDevice = device->deviceId();
  // A new sign-in: the session record's device id is empty again.
  auto session = device->session();
  session.deviceId.clear();
  device->run(device->sessions->save(session));
  // Reopening builds a new Messenger that reads the session without a device id, as a restart
  // after sign-in would.
  device->open();

  // Setup keeps the identity key and moves the signed prekey to index 1, keeping the old one's
  // secret among the retired keys. It uploads prekeys 40 to 79 instead of reusing 0 to 39, and
  // drops the old sessions.
  auto result = device->run(device->messenger->setupDevice());
  EXPECT_TRUE(result.created);
  EXPECT_NE(result.deviceId, oldDevice);
  auto after = device->state();
  EXPECT_EQ(after.identityPublic, before.identityPublic);
  EXPECT_TRUE(after.identitySecret == before.identitySecret);
  EXPECT_EQ(after.signedPreKey.index, 1u);
  EXPECT_NE(after.signedPreKey.publicKey, before.signedPreKey.publicKey);
  ASSERT_EQ(after.retiredSignedPreKeys.count(before.signedPreKey.publicKey), 1u);
  EXPECT_TRUE(after.retiredSignedPreKeys.at(before.signedPreKey.publicKey) ==
              before.signedPreKey.secret);
  EXPECT_EQ(prekeyIndices(after).front(), 40u);
  EXPECT_EQ(prekeyIndices(after).back(), 79u);
  EXPECT_EQ(after.nextPrekeyIndex, 80u);
  EXPECT_TRUE(after.sessions.empty());
  EXPECT_EQ(device->deviceId(), result.deviceId);
}

TEST_F(DeviceSetupTest, FailedRegistrationWritesNothing) {
  auto device = newUser("regfail");
  std::string storedBefore = device->rawCryptoRecord();
  auto session = device->session();
  session.deviceId.clear();
  device->run(device->sessions->save(session));
  device->open();

  // Each failing call is tried in turn. A refused registration and a refused device list must both
  // leave the stored crypto record byte for byte unchanged and the session without a device id.
  for (const char* failing : {"POST /devices", "GET /devices"}) {
    device->failCall = failing;
    EXPECT_THROW(device->run(device->messenger->setupDevice()), std::runtime_error) << failing;
    EXPECT_EQ(device->rawCryptoRecord(), storedBefore) << failing;
    EXPECT_EQ(device->deviceId(), "") << failing;
  }
}

TEST_F(DeviceSetupTest, OperationsNeedASessionAndASetUpDevice) {
  TestDevice device(relay(), loop);
  // Runs the task and compares its failure text; a task that completes is reported as a failure.
  auto expectText = [&](auto task, const char* text) {
    try {
      device.run(std::move(task));
      ADD_FAILURE() << "no failure, expected " << text;
    } catch (const std::exception& error) {
      EXPECT_STREQ(error.what(), text);
    }
  };
  // With no session stored, both setup and poll refuse with the same text.
  expectText(device.messenger->setupDevice(), "not signed in: no session stored");
  expectText(device.messenger->pollOnce(), "not signed in: no session stored");

  device.signIn(relay().createAccount("nodevice"));
  device.open();
  // Once a session exists with an empty device id, every operation that needs the device refuses.
  expectText(device.messenger->loadState(), "device not set up; call setupDevice() first");
  expectText(device.messenger->ensurePrekeys(), "device not set up; call setupDevice() first");
  expectText(device.messenger->sendPayload("anyone", text("hi")),
             "device not set up; call setupDevice() first");
  // A session without a device: the poll fails before asking the relay.
  device.calls.clear();
  expectText(device.messenger->pollOnce(), "device not set up; call setupDevice() first");
  EXPECT_TRUE(device.calls.empty());
}

TEST_F(DeviceSetupTest, PrekeysAreToppedUpBelowTenOnly) {
  auto bob = newUser("stock");
  auto alice = newUser("taker");
  // Alice consumes count of Bob's one-time prekeys through the relay.
  auto take = [&](int count) {
    for (int i = 0; i < count; ++i)
      alice->run(alice->client->keys().consumePrekey(bob->deviceId()));
  };
  // Taking 30 leaves 10 of 40, which is not below ten, so ensurePrekeys only lists devices.
  take(30);
  bob->calls.clear();
  bob->run(bob->messenger->ensurePrekeys());  // 10 left: nothing
  EXPECT_THAT(bob->callLines(), ElementsAre("GET /devices"));
  EXPECT_EQ(bob->state().nextPrekeyIndex, 40u);

  take(1);
  bob->run(bob->messenger->ensurePrekeys());  // 9 left: 40 more
  auto state = bob->state();
  EXPECT_EQ(state.nextPrekeyIndex, 80u);
  EXPECT_EQ(state.prekeys.size(), 80u);  // the relay's copies of 0..39 may still come back
  EXPECT_EQ(prekeyIndices(state).back(), 79u);
  // The relay holds the 9 that were left plus the 40 new ones: 49.
  EXPECT_EQ(relayStock(*bob), 49);

  // A device the relay does not list: nothing happens, no failure.
  auto session = bob->session();
  // ensurePrekeys returns without failing or uploading for a device id the relay does not list, so
  // the next index stays at 80.
  session.deviceId = "not-a-device";
  bob->run(bob->sessions->save(session));
  bob->open();
  EXPECT_NO_THROW(bob->run(bob->messenger->ensurePrekeys()));
  EXPECT_EQ(bob->state().nextPrekeyIndex, 80u);
}

TEST_F(DeviceSetupTest, FailedTopUpLeavesTheRecord) {
  auto bob = newUser("topfail");
  auto alice = newUser("topfailer");
  // Taking 31 leaves 9, below ten, so ensurePrekeys attempts an upload.
  for (int i = 0; i < 31; ++i) alice->run(alice->client->keys().consumePrekey(bob->deviceId()));
  std::string before = bob->rawCryptoRecord();
  // failCall matches by prefix, so calls starting "POST /devices/" are refused while "GET
  // /devices" still goes through.
  bob->failCall = "POST /devices/";
  EXPECT_THROW(bob->run(bob->messenger->ensurePrekeys()), std::runtime_error);
  // The refused upload must leave the stored record exactly as it was.
  EXPECT_EQ(bob->rawCryptoRecord(), before);
}

TEST_F(DeviceSetupTest, PollStartedDuringSetupWaitsAndSeesTheNewDevice) {
  TestDevice device(relay(), loop);
  device.signIn(relay().createAccount("queued"));
  std::vector<std::string> order;
  std::optional<std::string> pollError;
  // Setup and poll are both spawned on the loop before it runs, and the poll comes from a second
  // Messenger sharing the same crypto store.
  asio::co_spawn(loop, setupThenLog(device.messenger, &order), asio::detached);
  // A poll of another Messenger over the same crypto store (an earlier
  // sign-in's) queues behind the set-up as well.
  auto earlier = device.makeMessenger(device.cryptos);
  asio::co_spawn(loop, pollThenLog(earlier, &order, &pollError), asio::detached);
  // restart lets run process work again after an earlier run on this loop has returned.
  loop.restart();
  loop.run();
  EXPECT_EQ(pollError, std::nullopt);
  // The poll finishes without error and only after setup, so it waited and then found the device
  // that setup registered.
  EXPECT_THAT(order, ElementsAre("setup", "poll"));
}

}  // namespace
}  // namespace vorna::testing
