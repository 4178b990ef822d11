/*
 * Sends the account requests to the relay through the shared RelayClient and turns its JSON
 * answers into the plain structs of the header. Most calls go through postJson, which puts a JSON
 * body into RequestOptions and posts it; me and logout call request directly with no body. The
 * sign-in steps that end with a token share readSignedIn, which requires a "user" member and a
 * "token" text, while login and chooseTwofa take missing texts as empty. Methods that yield
 * nothing still await the request, so any exception from it reaches the caller.
 */
#include "relay/auth_api.h"

#include "relay/relay_client.h"

namespace vorna {
namespace {

// Yields whatever request yields, which is nothing for a 204 answer.
Task<std::optional<Json>> postJson(RelayClient& client, std::string path, Json body) {
  RequestOptions options;
  options.body = std::move(body);
  co_return co_await client.request("POST", std::move(path), std::move(options));
}

// A missing "user" fails here; checking its members is left to readRelayUser.
SignedIn readSignedIn(const std::optional<Json>& answer) {
  const Json& object = relayjson::object(answer);
  auto user = object.find("user");
  if (user == object.end()) relayjson::fail("user is not an object");
  return {relayjson::text(object, "token"), readRelayUser(*user)};
}

}  // namespace

// The id is copied as raw JSON whatever its type, and it stays default-constructed when absent;
// every text falls back to empty, so a sparse user still reads.
RelayUser readRelayUser(const Json& value) {
  const Json& user = relayjson::object(value, "user");
  RelayUser result;
  if (auto id = user.find("id"); id != user.end()) result.id = *id;
  result.email = relayjson::textOr(user, "email", "");
  result.username = relayjson::textOr(user, "username", "");
  result.displayName = relayjson::textOr(user, "display_name", "");
  result.role = relayjson::textOr(user, "role", "");
  return result;
}

Task<void> AuthApi::registerAccount(AccountRegistration registration) {
  Json body{{"email", registration.email},
            {"username", registration.username},
            {"password", registration.password},
            {"ref_code", registration.refCode},
            {"device_name", registration.deviceName}};
  co_await postJson(client_, "/auth/register", std::move(body));
}

Task<void> AuthApi::verifyEmail(std::string email, std::string code) {
  Json body{{"email", email}, {"code", code}};
  co_await postJson(client_, "/auth/verify-email", std::move(body));
}

Task<void> AuthApi::resendOtp(std::string email) {
  Json body{{"email", email}};
  co_await postJson(client_, "/auth/resend-otp", std::move(body));
}

// Only the four texts are read and none is required; which token is filled depends on status, as
// described with LoginAnswer.
Task<LoginAnswer> AuthApi::login(std::string email, std::string password, std::string deviceName) {
  Json body{{"email", email}, {"password", password}, {"device_name", deviceName}};
  auto answer = co_await postJson(client_, "/auth/login", std::move(body));
  const Json& object = relayjson::object(answer);
  co_return LoginAnswer{
      relayjson::textOr(object, "status", ""), relayjson::textOr(object, "setup_token", ""),
      relayjson::textOr(object, "pending_token", ""), relayjson::textOr(object, "method", "")};
}

Task<TwofaChoice> AuthApi::chooseTwofa(std::string setupToken, std::string method) {
  Json body{{"setup_token", setupToken}, {"method", method}};
  auto answer = co_await postJson(client_, "/auth/2fa/choose", std::move(body));
  // The request is always sent first; only a "totp" choice carries authenticator data, and for any
  // other method, a 204 or a non-object answer both texts stay empty.
  if (method != "totp" || !answer || !answer->is_object()) co_return TwofaChoice{};
  co_return TwofaChoice{relayjson::textOr(*answer, "secret_b32", ""),
                        relayjson::textOr(*answer, "otpauth_uri", "")};
}

Task<SignedIn> AuthApi::completeTwofaSetup(std::string setupToken, std::string code) {
  Json body{{"setup_token", setupToken}, {"code", code}};
  auto answer = co_await postJson(client_, "/auth/2fa/complete-setup", std::move(body));
  co_return readSignedIn(answer);
}

Task<SignedIn> AuthApi::verifyTwofa(std::string pendingToken, std::string code) {
  Json body{{"pending_token", pendingToken}, {"code", code}};
  auto answer = co_await postJson(client_, "/auth/2fa/verify", std::move(body));
  co_return readSignedIn(answer);
}

Task<RelayUser> AuthApi::me() {
  auto answer = co_await client_.request("GET", "/auth/me");
  const Json& object = relayjson::object(answer);
  // Either the user itself or wrapped as {"user": ...}.
  auto user = object.find("user");
  // A "user" member that is not an object is ignored and the outer object is read instead, so
  // {"id":1,"user":"x"} reads as the user itself.
  co_return readRelayUser(user != object.end() && user->is_object() ? *user : object);
}

// Sent without a body; the client's token is not cleared here and stays set until setToken changes
// it.
Task<void> AuthApi::logout() {
  co_await client_.request("POST", "/auth/logout");
}

Task<void> AuthApi::forgot(std::string email) {
  Json body{{"email", email}};
  co_await postJson(client_, "/auth/forgot", std::move(body));
}

Task<void> AuthApi::resetPassword(std::string email, std::string code, std::string password) {
  Json body{{"email", email}, {"code", code}, {"password", password}};
  co_await postJson(client_, "/auth/reset", std::move(body));
}

}  // namespace vorna
