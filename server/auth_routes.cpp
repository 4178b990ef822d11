// Account endpoints: registration with an invitation, e-mail verification,
// sign-in with mandatory two-factor authentication, password reset.
#include "server/routes.h"

#include "crypto/random.h"
#include "server/encoding.h"
#include "server/security.h"
#include "server/totp.h"
#include "server/validation.h"

namespace vorna::relay {
namespace {

// Both lifetimes are 900000 ms (15 minutes), which matches the expiry stated in the development
// mail text.
constexpr std::int64_t kCodeLifetimeMs = 15 * 60 * 1000;
constexpr std::int64_t kSignInLifetimeMs = 15 * 60 * 1000;  // setup and pending tokens
// Passed to the store as the limit of wrong attempts, both for mailed codes and for failures on a
// sign-in token.
constexpr int kMaxWrongCodes = 5;
constexpr const char* kIssuer = "VORNA TALK";

ApiError invalidOtp() {
  return ApiError(400, "INVALID_OTP", "That code is wrong or has expired.");
}
ApiError invalidTotp() {
  return ApiError(400, "INVALID_TOTP", "That authenticator code is incorrect.");
}

// Codes are hashed with their account so equal codes never share a hash.
std::string codeHash(const std::string& userId, const std::string& code) {
  // For example, account "a" with code "123456" hashes the text "a:123456".
  return hashSecret(userId + ":" + code);
}

MailKind mailKindOf(CodePurpose purpose) {
  switch (purpose) {
    case CodePurpose::VerifyEmail:
      return MailKind::VerifyEmail;
    case CodePurpose::TwofaSetup:
      return MailKind::TwofaSetup;
    case CodePurpose::SignIn:
      return MailKind::SignIn;
    case CodePurpose::ResetPassword:
      return MailKind::ResetPassword;
  }
  // Reached only by an enum value outside the four listed cases.
  return MailKind::VerifyEmail;
}

// Only the code's hash is stored, with an expiry of now plus 15 minutes. The plain code goes only
// to the mailer. The hash is stored before the mail is sent, so any code a user receives can
// already be checked.
void issueCode(RelayContext& ctx, const UserRecord& user, CodePurpose purpose) {
  auto code = newSixDigitCode();
  ctx.store.putCode(user.id, purpose, codeHash(user.id, code), nowMs() + kCodeLifetimeMs);
  ctx.mailer.sendCode(user.email, mailKindOf(purpose), code);
}

bool acceptCode(RelayContext& ctx, const UserRecord& user, CodePurpose purpose,
                const std::string& code) {
  // Text that is not six digits is refused without asking the store. Any store outcome other than
  // Accepted counts as failure.
  if (!isSixDigitCode(code)) return false;
  return ctx.store.checkCode(user.id, purpose, codeHash(user.id, code), nowMs(), kMaxWrongCodes) ==
         CodeCheck::Accepted;
}

bool acceptTotp(RelayContext& ctx, const UserRecord& user, const std::string& secretB32,
                const std::string& code) {
  // An undecodable secret or a malformed code fails at once. matchTotp is given Unix seconds,
  // which is milliseconds divided by 1000.
  auto secret = decodeBase32(secretB32);
  if (!secret || !isSixDigitCode(code)) return false;
  auto step = matchTotp(*secret, code, nowMs() / 1000);
  // A code that was already used (seen by someone over the shoulder) is refused.
  return step && ctx.store.claimTotpStep(user.id, *step);
}

// Only the hash of the token is stored, so the raw token exists only in the response. method is
// filled for pending tokens. The trailing empty field is the TOTP secret, which the 2FA choose
// route sets later.
std::string issueToken(RelayContext& ctx, const std::string& userId, TokenKind kind,
                       std::int64_t lifetimeMs, const std::string& method = {}) {
  auto token = newToken();
  ctx.store.putToken(hashSecret(token), {userId, kind, nowMs() + lifetimeMs, method, {}});
  return token;
}

Json signedIn(RelayContext& ctx, const UserRecord& user) {
  Json out;
  // tokenDays is converted at 86400000 ms per day, so 30 days gives 2592000000 ms.
  out["token"] = issueToken(ctx, user.id, TokenKind::Bearer, ctx.options.tokenDays * 86400000);
  out["user"] = userJson(user);
  return out;
}

Json ok() {
  return Json{{"ok", true}};
}

// A password check costs the same whether or not the account exists.
const std::string& dummyPasswordHash() {
  static const std::string hash = hashPassword("not-a-password-0");
  return hash;
}

// hash is kept so that later updates and deletes can address the same stored token.
struct SignInToken {
  std::string hash;
  TokenRecord token;
  UserRecord user;
};

// A missing or expired token and a token whose account no longer exists get the same 401, carrying
// the caller's error code.
SignInToken signInToken(RelayContext& ctx, const Json& body, const char* member, TokenKind kind,
                        const char* invalidCode) {
  auto text = requireString(body, member, 256);
  auto hash = hashSecret(text);
  auto token = ctx.store.findToken(hash, kind, nowMs());
  std::optional<UserRecord> user;
  if (token) user = ctx.store.userById(token->userId);
  if (!token || !user) {
    throw ApiError(401, invalidCode, "This sign-in session expired. Log in again.");
  }
  return {hash, *token, *user};
}

using JsonRoute = std::function<Json(const httplib::Request&, const Json&)>;

// Reading the body and running the route both happen inside the callback given to answer, so
// exceptions from either surface there. Success is always sent with status 200.
void post(httplib::Server& server, const char* path, JsonRoute route) {
  server.Post(path, [route = std::move(route)](const httplib::Request& req, httplib::Response& res,
                                               const httplib::ContentReader& reader) {
    answer(res, [&] { sendJson(res, 200, route(req, readJsonBody(req, reader))); });
  });
}

}  // namespace

void addAuthRoutes(httplib::Server& server, RelayContext& ctx) {
  // Builds the dummy hash at start-up, so the first sign-in with an unknown address does not also
  // pay for building it.
  dummyPasswordHash();

  post(server, "/auth/register", [&ctx](const httplib::Request& req, const Json& body) {
    auto email = normalizeIdentifier(requireString(body, "email", 1024));
    auto username = normalizeIdentifier(requireString(body, "username", 1024));
    auto password = requireString(body, "password", 1024);
    auto refCode = trim(requireString(body, "ref_code", 256));
    // The value is read only so that its type and length are checked. It is then discarded.
    optionalString(body, "device_name", 256);
    limitAccountRequest(ctx, req, email);
    if (!isValidEmail(email)) throw validationFailed("Enter a valid email address.");
    if (!isValidUsername(username)) {
      throw validationFailed("Username: 3–32 characters using letters, numbers or underscore.");
    }
    if (isReservedUsername(username)) {
      throw ApiError(400, "RESERVED_USERNAME", "That username is reserved.");
    }
    if (!isValidPassword(password)) {
      throw validationFailed(
          "Password must be at least 8 characters with at least one letter and one number.");
    }
    auto invalidInvite = [] {
      return ApiError(400, "INVALID_REF_CODE", "This invitation code is invalid or has expired.");
    };
    // An empty code is refused before any user record is built or the store is asked.
    if (refCode.empty()) throw invalidInvite();
    UserRecord user;
    user.id = newId();
    user.email = email;
    user.username = username;
    user.passwordHash = hashPassword(password);
    // The store judges the invitation hash and the email and username uniqueness in a single call.
    // The verification code is mailed only after the outcome is Created.
    switch (ctx.store.registerUser(user, hashSecret(refCode), nowMs())) {
      case RegisterOutcome::InviteInvalid:
        throw invalidInvite();
      case RegisterOutcome::EmailTaken:
        throw ApiError(409, "EMAIL_TAKEN", "This email is already registered.");
      case RegisterOutcome::UsernameTaken:
        throw ApiError(409, "USERNAME_TAKEN", "That username is already taken.");
      case RegisterOutcome::Created:
        break;
    }
    issueCode(ctx, user, CodePurpose::VerifyEmail);
    return ok();
  });

  post(server, "/auth/verify-email", [&ctx](const httplib::Request& req, const Json& body) {
    auto email = normalizeIdentifier(requireString(body, "email", 1024));
    auto code = trim(requireString(body, "code", 64));
    limitAccountRequest(ctx, req, email);
    auto user = ctx.store.userByEmail(email);
    // An unknown address, an address that is already verified and a wrong code all get the same
    // INVALID_OTP, so the answer does not reveal which applied.
    if (!user || user->emailVerified || !acceptCode(ctx, *user, CodePurpose::VerifyEmail, code)) {
      throw invalidOtp();
    }
    ctx.store.markEmailVerified(user->id);
    return ok();
  });

  post(server, "/auth/resend-otp", [&ctx](const httplib::Request& req, const Json& body) {
    auto email = normalizeIdentifier(requireString(body, "email", 1024));
    limitAccountRequest(ctx, req, email);
    // The same answer whether or not the address is registered.
    auto user = ctx.store.userByEmail(email);
    // Verified or disabled accounts get no mail, yet the reply is the same.
    if (user && !user->emailVerified && !user->disabled) {
      issueCode(ctx, *user, CodePurpose::VerifyEmail);
    }
    return ok();
  });

  post(server, "/auth/login", [&ctx](const httplib::Request& req, const Json& body) {
    auto email = normalizeIdentifier(requireString(body, "email", 1024));
    auto password = requireString(body, "password", 1024);
    optionalString(body, "device_name", 256);
    limitAccountRequest(ctx, req, email);
    auto user = ctx.store.userByEmail(email);
    // The password is verified against the dummy hash when no account exists, so unknown addresses
    // still cost one password check. Disabled and unverified states are reported only after the
    // password matches.
    bool passwordOk = verifyPassword(user ? user->passwordHash : dummyPasswordHash(), password);
    if (!user || !passwordOk) {
      throw ApiError(401, "INVALID_CREDENTIALS", "Incorrect email or password.");
    }
    if (user->disabled) throw ApiError(403, "ACCOUNT_DISABLED", "This account has been disabled.");
    if (!user->emailVerified) {
      throw ApiError(403, "EMAIL_NOT_VERIFIED", "Verify your email address before signing in.");
    }
    Json out;
    // An account without a method gets a setup token. Otherwise a pending token records the
    // method, and only email_otp mails a sign-in code. TOTP needs nothing sent.
    if (user->twofaMethod.empty()) {
      out["status"] = "twofa_setup_required";
      out["setup_token"] = issueToken(ctx, user->id, TokenKind::Setup, kSignInLifetimeMs);
      return out;
    }
    out["status"] = "2fa_required";
    out["pending_token"] =
        issueToken(ctx, user->id, TokenKind::Pending, kSignInLifetimeMs, user->twofaMethod);
    out["method"] = user->twofaMethod;
    if (user->twofaMethod == "email_otp") issueCode(ctx, *user, CodePurpose::SignIn);
    return out;
  });

  post(server, "/auth/2fa/choose", [&ctx](const httplib::Request& req, const Json& body) {
    // Rate limiting applies first without an address, because the token is not yet resolved, and
    // again with the account's address once it is.
    limitAccountRequest(ctx, req, {});
    auto s = signInToken(ctx, body, "setup_token", TokenKind::Setup, "SETUP_TOKEN_INVALID");
    limitAccountRequest(ctx, req, s.user.email);
    auto method = requireString(body, "method", 64);
    if (!s.user.twofaMethod.empty()) {
      throw ApiError(409, "TWOFA_ALREADY_SET", "Two-factor authentication is already set up.");
    }
    Json out;
    out["method"] = method;
    // The email choice is stored on the setup token with an empty secret, and a code is mailed.
    // For TOTP, 20 random bytes become a 32-character base32 secret that is kept on the token, not
    // yet on the account, and returned together with an otpauth URI for an authenticator app.
    if (method == "email_otp") {
      ctx.store.updateSetupChoice(s.hash, method, {});
      issueCode(ctx, s.user, CodePurpose::TwofaSetup);
    } else if (method == "totp") {
      auto secret = encodeBase32(randomBytes(20));
      ctx.store.updateSetupChoice(s.hash, method, secret);
      out["secret_b32"] = secret;
      out["otpauth_uri"] = otpauthUri(secret, s.user.email, kIssuer);
    } else {
      throw validationFailed("method must be email_otp or totp.");
    }
    return out;
  });

  post(server, "/auth/2fa/complete-setup", [&ctx](const httplib::Request& req, const Json& body) {
    limitAccountRequest(ctx, req, {});
    auto s = signInToken(ctx, body, "setup_token", TokenKind::Setup, "SETUP_TOKEN_INVALID");
    limitAccountRequest(ctx, req, s.user.email);
    auto code = trim(requireString(body, "code", 64));
    if (!s.user.twofaMethod.empty()) {
      throw ApiError(409, "TWOFA_ALREADY_SET", "Two-factor authentication is already set up.");
    }
    // An empty method on the token means the choose step has not run for it yet.
    if (s.token.method.empty()) {
      throw ApiError(400, "TWOFA_METHOD_MISSING", "Choose a two-factor method first.");
    }
    bool totp = s.token.method == "totp";
    bool accepted = totp ? acceptTotp(ctx, s.user, s.token.totpSecret, code)
                         : acceptCode(ctx, s.user, CodePurpose::TwofaSetup, code);
    if (!accepted) {
      // The failure is counted against this setup token, with kMaxWrongCodes as the limit.
      ctx.store.countTokenFailure(s.hash, kMaxWrongCodes);
      throw totp ? invalidTotp() : invalidOtp();
    }
    // The method and secret move onto the account only after a correct code. The setup token is
    // then deleted, so it cannot complete set-up a second time.
    ctx.store.setTwofa(s.user.id, s.token.method, totp ? s.token.totpSecret : std::string());
    ctx.store.deleteToken(s.hash);
    return signedIn(ctx, s.user);
  });

  post(server, "/auth/2fa/verify", [&ctx](const httplib::Request& req, const Json& body) {
    limitAccountRequest(ctx, req, {});
    auto s = signInToken(ctx, body, "pending_token", TokenKind::Pending, "PENDING_TOKEN_INVALID");
    limitAccountRequest(ctx, req, s.user.email);
    auto code = trim(requireString(body, "code", 64));
    if (s.user.twofaMethod.empty()) {
      throw ApiError(400, "NO_TWOFA", "Two-factor authentication is not enabled on this account.");
    }
    // The method comes from the account record, not from the pending token.
    bool totp = s.user.twofaMethod == "totp";
    bool accepted = totp ? acceptTotp(ctx, s.user, s.user.totpSecret, code)
                         : acceptCode(ctx, s.user, CodePurpose::SignIn, code);
    if (!accepted) {
      ctx.store.countTokenFailure(s.hash, kMaxWrongCodes);
      throw totp ? invalidTotp() : invalidOtp();
    }
    ctx.store.deleteToken(s.hash);
    return signedIn(ctx, s.user);
  });

  post(server, "/auth/forgot", [&ctx](const httplib::Request& req, const Json& body) {
    auto email = normalizeIdentifier(requireString(body, "email", 1024));
    limitAccountRequest(ctx, req, email);
    // Never tells whether the address is registered.
    auto user = ctx.store.userByEmail(email);
    // Disabled accounts get no reset mail, but the reply stays the same.
    if (user && !user->disabled) issueCode(ctx, *user, CodePurpose::ResetPassword);
    return ok();
  });

  post(server, "/auth/reset", [&ctx](const httplib::Request& req, const Json& body) {
    auto email = normalizeIdentifier(requireString(body, "email", 1024));
    auto code = trim(requireString(body, "code", 64));
    auto password = requireString(body, "password", 1024);
    limitAccountRequest(ctx, req, email);
    // The password is validated before the code, so a rejected password leaves the code unchecked.
    if (!isValidPassword(password)) {
      throw validationFailed(
          "Password must be at least 8 characters with at least one letter and one number.");
    }
    auto user = ctx.store.userByEmail(email);
    if (!user || !acceptCode(ctx, *user, CodePurpose::ResetPassword, code)) throw invalidOtp();
    ctx.store.setPasswordHash(user->id, hashPassword(password));
    // The code came through the mailbox, which proves the address.
    ctx.store.markEmailVerified(user->id);
    return ok();
  });

  server.Get("/auth/me", [&ctx](const httplib::Request& req, httplib::Response& res) {
    answer(res, [&] { sendJson(res, 200, Json{{"user", userJson(authenticate(ctx, req).user)}}); });
  });

  // Deletes only the bearer token that authenticated this request. Other tokens of the account
  // stay valid.
  server.Post("/auth/logout", [&ctx](const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& reader) {
    answer(res, [&] {
      discardBody(req, reader);
      auto caller = authenticate(ctx, req);
      ctx.store.deleteToken(caller.tokenHash);
      sendJson(res, 200, ok());
    });
  });
}

}  // namespace vorna::relay
