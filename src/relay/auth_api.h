#pragma once
// The account endpoints: registration, e-mail verification, sign-in with two
// factors, password reset. Sent without a token until sign-in completes.
#include <string>

#include "platform/task.h"
#include "relay/relay_json.h"

namespace vorna {

class RelayClient;

// The signed-in account as the relay describes it.
struct RelayUser {
  Json id;  // opaque, kept as given
  std::string email;
  std::string username;
  std::string displayName;
  std::string role;
};

struct AccountRegistration {
  std::string email;
  std::string username;
  std::string password;
  std::string refCode;
  std::string deviceName;
};

// "twofa_setup_required" with setupToken, or "2fa_required" with pendingToken
// and method ("email_otp" or "totp"). Members the relay left out are empty.
struct LoginAnswer {
  std::string status;
  std::string setupToken;
  std::string pendingToken;
  std::string method;
};

// The authenticator set-up of "totp"; empty texts when missing (and always
// for "email_otp").
struct TwofaChoice {
  std::string secretB32;
  std::string otpauthUri;
};

// The bearer token and its account, at the end of sign-in.
struct SignedIn {
  std::string token;
  RelayUser user;
};

class AuthApi {
 public:
  explicit AuthApi(RelayClient& client) : client_(client) {}

  // "register" is a C++ keyword.
  Task<void> registerAccount(AccountRegistration registration);
  Task<void> verifyEmail(std::string email, std::string code);
  Task<void> resendOtp(std::string email);
  Task<LoginAnswer> login(std::string email, std::string password, std::string deviceName);
  // Without a device name. (An overload: g++ 12 mishandles default arguments
  // of coroutines.)
  Task<LoginAnswer> login(std::string email, std::string password) {
    return login(std::move(email), std::move(password), std::string());
  }
  Task<TwofaChoice> chooseTwofa(std::string setupToken, std::string method);
  Task<SignedIn> completeTwofaSetup(std::string setupToken, std::string code);
  Task<SignedIn> verifyTwofa(std::string pendingToken, std::string code);
  Task<RelayUser> me();
  Task<void> logout();
  Task<void> forgot(std::string email);
  Task<void> resetPassword(std::string email, std::string code, std::string password);

 private:
  RelayClient& client_;
};

RelayUser readRelayUser(const Json& value);

}  // namespace vorna
