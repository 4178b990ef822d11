#pragma once
// Devices for Messenger tests: each has its own profile folder with the real
// SQLite storage and the key-file protector (behind a fault-injecting
// wrapper), its own relay client talking to one real vorna-relay started for
// the test suite, and a log of the relay calls it made.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "crypto/encoding.h"
#include "crypto/fingerprint.h"
#include "fault_injection_backend.h"
#include "messaging/messenger.h"
#include "platform/data_protector.h"
#include "platform/paths.h"
#include "platform/sqlite_key_value_backend.h"
#include "support/relay_process.h"
#include "support/temp_dir.h"

namespace vorna::testing {

// One relay call as the client made it: "GET /keys/bob", with its body.
struct RelayCall {
  std::string method;
  std::string path;
  std::string body;
  std::string line() const { return method + " " + path; }
};

class TestDevice {
 public:
  TestDevice(const RelayProcess& relay, asio::io_context& loop) : relay_(relay), loop_(loop) {
    open();
  }

  // (Re)creates storage, stores, relay client and Messenger from the profile
  // folder, as a restart of the program would.
  void open() {
    messenger.reset();
    auto sqlite = std::make_shared<SqliteKeyValueBackend>(storageFile(profile.path()));
    storage = std::make_shared<FaultInjectionBackend>(sqlite);
    protector = makeDataProtector(makeKeyFileMasterKey(profile.path()));
    sessions = std::make_shared<SessionStore>(storage, protector);
    cryptos = std::make_shared<CryptoStore>(storage, protector);
    client = std::make_shared<RelayClient>(relay_.baseUrl(), recordingFetch());
    messenger = makeMessenger(cryptos);
  }

  std::shared_ptr<Messenger> makeMessenger(std::shared_ptr<CryptoStore> store) {
    MessengerOptions options;
    options.relay = client;
    options.cryptoStore = std::move(store);
    options.sessionStore = sessions;
    options.onDecryptFailure = [this](const DecryptFailure& failure) {
      failures.push_back(failure);
    };
    return Messenger::create(std::move(options));
  }

  // Stores the session that sign-in completion would write for this account.
  void signIn(const RelayProcess::Account& account) {
    SessionRecord record;
    record.token = account.token;
    record.user = nlohmann::ordered_json{{"id", account.userId},
                                         {"email", account.email},
                                         {"username", account.username},
                                         {"display_name", account.username},
                                         {"role", "user"}};
    run(sessions->save(record));
    username = account.username;
    token = account.token;
  }

  template <typename T>
  T run(Task<T> task) {
    return runTaskOn(loop_, std::move(task));
  }

  CryptoState state() {
    auto loaded = run(cryptos->load());
    if (!loaded) throw std::runtime_error("no crypto state stored");
    return std::move(*loaded);
  }
  SessionRecord session() { return run(sessions->load()).value(); }
  std::string deviceId() { return session().deviceId; }
  std::string rawCryptoRecord() {
    return run(storage->inner().get(std::string(kCryptoStateKey))).value_or("");
  }

  std::vector<std::string> callLines() const {
    std::vector<std::string> lines;
    for (const auto& call : calls) lines.push_back(call.line());
    return lines;
  }

  TempDir profile;
  std::shared_ptr<FaultInjectionBackend> storage;
  std::shared_ptr<DataProtector> protector;
  std::shared_ptr<SessionStore> sessions;
  std::shared_ptr<CryptoStore> cryptos;
  std::shared_ptr<RelayClient> client;
  std::shared_ptr<Messenger> messenger;
  std::vector<DecryptFailure> failures;
  std::vector<RelayCall> calls;
  // A relay call "METHOD /path-prefix" to refuse with a transport error.
  std::string failCall;
  std::string username;
  std::string token;

 private:
  HttpFetch recordingFetch() {
    return [this, base = relay_.baseUrl()](HttpRequest request) -> Task<HttpResponse> {
      RelayCall call{request.method, request.url.substr(base.size()), {}};
      if (auto* bytes = std::get_if<Bytes>(&request.body)) call.body = std::string(asText(*bytes));
      calls.push_back(call);
      bool refuse = !failCall.empty() && call.line().starts_with(failCall);
      if (refuse) throw std::runtime_error("connection refused");
      co_return co_await curlFetch(std::move(request));
    };
  }

  const RelayProcess& relay_;
  asio::io_context& loop_;
};

// A relay shared by the tests of a suite, and a loop for each test.
class MessengerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { relay_ = new RelayProcess(); }
  static void TearDownTestSuite() {
    delete relay_;
    relay_ = nullptr;
  }

  RelayProcess& relay() { return *relay_; }

  // A fresh account (unique name per call) with a registered device.
  std::unique_ptr<TestDevice> newUser(const std::string& name) {
    auto account = relay().createAccount(name + std::to_string(++counter_));
    auto device = std::make_unique<TestDevice>(relay(), loop);
    device->signIn(account);
    device->run(device->messenger->setupDevice());
    device->calls.clear();
    return device;
  }

  // A second device of the same account, in its own profile folder.
  std::unique_ptr<TestDevice> secondDevice(TestDevice& first) {
    auto device = std::make_unique<TestDevice>(relay(), loop);
    device->run(device->sessions->save([&] {
      auto record = first.session();
      record.deviceId.clear();
      return record;
    }()));
    device->username = first.username;
    device->token = first.token;
    device->run(device->messenger->setupDevice());
    device->calls.clear();
    return device;
  }

  static Payload text(const std::string& body) {
    return makeTextPayload("local_" + std::to_string(++counter_), 1700000000000, body);
  }

  static std::vector<std::string> texts(const std::vector<IncomingMessage>& messages) {
    std::vector<std::string> out;
    for (const auto& message : messages) out.push_back(message.payload.text().value_or("?"));
    return out;
  }

  asio::io_context loop;

 private:
  static inline RelayProcess* relay_ = nullptr;
  static inline int counter_ = 0;
};

}  // namespace vorna::testing
