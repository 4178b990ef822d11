#pragma once
// Settings of `vorna-relay serve`, from its command line.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vorna::relay {

struct ServeOptions {
  std::string host;  // a literal, specific IP address; never a wildcard
  int port = 0;
  std::filesystem::path dataDir;
  std::filesystem::path mailDir;    // default: <data>/mail
  bool fastPasswordHash = false;    // tests only: Argon2id at its lowest cost
  std::int64_t addressLimit = 300;  // account requests per address and window
  std::int64_t accountLimit = 30;   // account requests per account and window
  std::int64_t rateWindowSeconds = 60;
  std::int64_t fileExpiryDays = 30;  // unfetched containers are deleted after this
  std::uint64_t maxFileBytes = 2147483648ull;
  std::int64_t tokenDays = 30;  // lifetime of a bearer token
  int threads = 32;
  bool trustForwardedFor = false;  // behind a TLS proxy: client address from X-Forwarded-For
};

extern const char* const kServeUsage;

// Throws std::runtime_error with a message for the user on bad arguments.
ServeOptions parseServeOptions(const std::vector<std::string>& args);

}  // namespace vorna::relay
