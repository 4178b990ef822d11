#pragma once
// What every route shares: the relay's services, the JSON error answer,
// reading capped JSON bodies, member checks, bearer authentication and the
// account rate limits.
#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "server/dev_mailer.h"
#include "server/file_vault.h"
#include "server/options.h"
#include "server/rate_limiter.h"
#include "server/relay_store.h"
#include "server/typing_board.h"

namespace vorna::relay {

using Json = nlohmann::ordered_json;

// A refusal answered as {"error":{"code":…,"message":…}} with its status.
class ApiError : public std::runtime_error {
 public:
  ApiError(int status, std::string code, const std::string& message,
           std::optional<std::int64_t> retryAfterSeconds = std::nullopt)
      : std::runtime_error(message),
        status(status),
        code(std::move(code)),
        retryAfterSeconds(retryAfterSeconds) {}
  int status;
  std::string code;
  std::optional<std::int64_t> retryAfterSeconds;
};

ApiError validationFailed(const std::string& message);

struct RelayContext {
  RelayContext(const ServeOptions& options, RelayStore& store, FileVault& vault, Mailer& mailer)
      : options(options),
        store(store),
        vault(vault),
        mailer(mailer),
        addressLimiter(options.addressLimit, options.rateWindowSeconds),
        accountLimiter(options.accountLimit, options.rateWindowSeconds) {}

  const ServeOptions& options;
  RelayStore& store;
  FileVault& vault;
  Mailer& mailer;
  RateLimiter addressLimiter;
  RateLimiter accountLimiter;
  TypingBoard typing;
};

std::int64_t nowMs();

void sendJson(httplib::Response& res, int status, const Json& body);
void sendError(httplib::Response& res, const ApiError& error);

// Runs a route body, turning every failure into a JSON error answer; bad
// input never becomes a 500.
void answer(httplib::Response& res, const std::function<void()>& body);

constexpr std::size_t kMaxJsonBody = 1 << 20;

// Reads the whole body, refusing more than `cap` bytes with 413, and parses it
// as a JSON object.
Json readJsonBody(const httplib::Request& req, const httplib::ContentReader& reader,
                  std::size_t cap = kMaxJsonBody);

// Member checks: a missing member or one of the wrong type is VALIDATION_FAILED.
std::string requireString(const Json& body, const char* name, std::size_t maxBytes = 4096);
std::string optionalString(const Json& body, const char* name, std::size_t maxBytes = 4096);
bool requireBool(const Json& body, const char* name);

struct Caller {
  UserRecord user;
  std::string tokenHash;
};

// The account of the request's bearer token, else 401 "UNAUTHORIZED".
Caller authenticate(RelayContext& ctx, const httplib::Request& req);

std::string clientAddress(const RelayContext& ctx, const httplib::Request& req);
// Counts an account request against the caller's address and, when known,
// against the account it names; 429 "RATE_LIMITED" with retry-after when over.
void limitAccountRequest(RelayContext& ctx, const httplib::Request& req,
                         const std::string& accountKey);

Json userJson(const UserRecord& user);

}  // namespace vorna::relay
