#pragma once
// A real vorna-relay for integration tests: started on 127.0.0.1 with a free
// port and fresh temporary data and mail folders, stopped and cleaned up when
// the object goes away.
//
//   vorna::testing::RelayProcess relay;
//   auto alice = relay.createAccount("alice");   // signed in, token ready
//   client.setBaseUrl(relay.baseUrl());
//
// Construct it on a thread that outlives it (the test's own thread): the
// relay is also told to die with the thread that started it, so a crashed
// test leaves nothing running.
#include <sys/types.h>
#include <string>
#include <vector>

namespace vorna::testing {

struct RelayOptions {
  // Further `vorna-relay serve` flags, e.g. {"--rate-limit-account", "3"}.
  std::vector<std::string> extraArgs;
  // Argon2id at its lowest cost, so sign-ups in tests are quick.
  bool fastPasswordHash = true;
};

class RelayProcess {
 public:
  explicit RelayProcess(RelayOptions options = {});
  ~RelayProcess();
  RelayProcess(const RelayProcess&) = delete;
  RelayProcess& operator=(const RelayProcess&) = delete;

  std::string baseUrl() const;  // "http://127.0.0.1:<port>"
  int port() const { return port_; }
  const std::string& dataDir() const { return dataDir_; }
  const std::string& mailDir() const { return mailDir_; }
  // Everything the relay printed so far (request log, mail notices).
  std::string output() const;

  // Runs `vorna-relay invite create` on the data folder; answers the code.
  std::string createInvite(int uses = 100);
  // Runs any administrative command, e.g. {"user", "disable", "--data", dir, email};
  // answers its standard output, throws when it fails.
  std::string runCommand(const std::vector<std::string>& args);
  // The newest six-digit code mailed to that address; throws when there is none.
  std::string lastCodeFor(const std::string& email) const;

  void killHard();  // SIGKILL, no clean-up by the relay
  void stop();      // SIGTERM, then SIGKILL after a grace period
  void restart();   // stops it if running, starts again on the same data folder
  bool running() const { return pid_ > 0; }

  struct Account {
    std::string token, userId, username, email, password;
  };
  // Register (with an invitation), verify the e-mail, sign in and set up
  // two-factor authentication by e-mail code, over plain HTTP.
  Account createAccount(const std::string& username);

 private:
  void start();

  RelayOptions options_;
  std::string root_, dataDir_, mailDir_, logPath_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string accountInvite_;
};

}  // namespace vorna::testing
