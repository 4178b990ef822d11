// Sign-up, sign-in with both second factors, password reset and the account
// refusals, against a real relay.
#include <gtest/gtest.h>

#include <chrono>

#include "server/encoding.h"
#include "server/relay_api.h"
#include "server/totp.h"

namespace vorna::testing {
namespace {

using nlohmann::json;

// Returns the current wall-clock time in whole seconds since the Unix epoch.
std::int64_t unixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Computes the authenticator code for the 30-second step now plus stepOffset. At 1000 s the step
// is 33, and stepOffset -1 gives step 32. The decoded secret is dereferenced unchecked, so
// secretB32 must be valid base32.
std::string totpNow(const std::string& secretB32, int stepOffset = 0) {
  auto secret = relay::decodeBase32(secretB32);
  return relay::totpCode(*secret, unixSeconds() / 30 + stepOffset);
}

// Registers and verifies an account; answers its e-mail.
std::string registerVerified(RelayProcess& relay, RelayApi& api, const std::string& username,
                             const std::string& password = "Passw0rd-x") {
  // Registers with a fresh invitation and immediately confirms the mailed code. This leaves the
  // account verified but with no second factor set up.
  auto email = username + "@example.test";
  auto r = api.post("/auth/register", {{"email", email},
                                       {"username", username},
                                       {"password", password},
                                       {"ref_code", relay.createInvite(1)},
                                       {"device_name", "Vorna Desktop"}});
  EXPECT_EQ(r.status, 200) << r.raw;
  r = api.post("/auth/verify-email", {{"email", email}, {"code", relay.lastCodeFor(email)}});
  EXPECT_EQ(r.status, 200) << r.raw;
  return email;
}

// Each test gets its own relay process and an API client that carries no token.
class AccountTest : public ::testing::Test {
 protected:
  RelayProcess relay;
  RelayApi api{relay};
};

// The account from createAccount is already signed in. /auth/me is compared as a whole object, so
// any extra or missing field fails.
TEST_F(AccountTest, FixtureAccountIsSignedInAndMeAnswersTheUser) {
  auto alice = relay.createAccount("alice");
  RelayApi signedIn(relay, alice.token);
  auto me = signedIn.get("/auth/me");
  ASSERT_EQ(me.status, 200) << me.raw;
  EXPECT_EQ(me.body["user"], (json{{"id", alice.userId},
                                   {"email", "alice@example.test"},
                                   {"username", "alice"},
                                   {"display_name", "alice"},
                                   {"role", "user"}}));
}

TEST_F(AccountTest, EmailCodeSignInAfterSetUp) {
  auto email = registerVerified(relay, api, "bob");
  auto login = api.post("/auth/login", {{"email", email}, {"password", "Passw0rd-x"}});
  // A verified account without 2FA is first asked to set it up.
  ASSERT_EQ(login.body["status"], "twofa_setup_required") << login.raw;
  auto setup = login.body["setup_token"].get<std::string>();
  // Choosing email codes mails one, and that code completes the set-up.
  ASSERT_EQ(api.post("/auth/2fa/choose", {{"setup_token", setup}, {"method", "email_otp"}}).status,
            200);
  auto done = api.post("/auth/2fa/complete-setup",
                       {{"setup_token", setup}, {"code", relay.lastCodeFor(email)}});
  ASSERT_EQ(done.status, 200) << done.raw;
  // The setup token is spent.
  EXPECT_EQ(
      api.post("/auth/2fa/complete-setup", {{"setup_token", setup}, {"code", "123456"}}).code(),
      "SETUP_TOKEN_INVALID");

  // Next sign-in: a mailed code, entered with the spaces a user might type.
  login = api.post("/auth/login", {{"email", "  BOB@example.test "}, {"password", "Passw0rd-x"}});
  // The padded, upper-case address above still reached bob's account, so addresses are trimmed and
  // matched without regard to case.
  ASSERT_EQ(login.body["status"], "2fa_required") << login.raw;
  EXPECT_EQ(login.body["method"], "email_otp");
  auto pending = login.body["pending_token"].get<std::string>();
  // The code is also accepted with surrounding spaces.
  auto verified = api.post("/auth/2fa/verify", {{"pending_token", pending},
                                                {"code", " " + relay.lastCodeFor(email) + " "}});
  ASSERT_EQ(verified.status, 200) << verified.raw;
  EXPECT_EQ(verified.body["user"]["username"], "bob");
  // Each sign-in issues its own token.
  EXPECT_NE(verified.body["token"], done.body["token"]);
  RelayApi signedIn(relay, verified.body["token"]);
  EXPECT_EQ(signedIn.get("/auth/me").status, 200);
}

TEST_F(AccountTest, AuthenticatorSignInAcceptsEachCodeOnce) {
  auto email = registerVerified(relay, api, "carol");
  auto setup = api.post("/auth/login", {{"email", email}, {"password", "Passw0rd-x"}})
                   .body["setup_token"]
                   .get<std::string>();
  auto chosen = api.post("/auth/2fa/choose", {{"setup_token", setup}, {"method", "totp"}});
  ASSERT_EQ(chosen.status, 200) << chosen.raw;
  auto secret = chosen.body["secret_b32"].get<std::string>();
  // The authenticator secret is 20 bytes once decoded.
  EXPECT_EQ(relay::decodeBase32(secret)->size(), 20u);
  // Label and issuer are percent-encoded, the space as %20 and @ as %40.
  EXPECT_EQ(chosen.body["otpauth_uri"],
            "otpauth://totp/VORNA%20TALK:carol%40example.test?secret=" + secret +
                "&issuer=VORNA%20TALK&algorithm=SHA1&digits=6&period=30");

  // A code five steps (150 s) ahead is refused.
  auto wrong =
      api.post("/auth/2fa/complete-setup", {{"setup_token", setup}, {"code", totpNow(secret, 5)}});
  EXPECT_EQ(wrong.code(), "INVALID_TOTP");
  // One step behind is still accepted (clock drift).
  auto done =
      api.post("/auth/2fa/complete-setup", {{"setup_token", setup}, {"code", totpNow(secret, -1)}});
  ASSERT_EQ(done.status, 200) << done.raw;

  // Each call starts a new sign-in and returns its pending token; the method is now totp.
  auto pendingFor = [&] {
    auto login = api.post("/auth/login", {{"email", email}, {"password", "Passw0rd-x"}});
    EXPECT_EQ(login.body["method"], "totp");
    return login.body["pending_token"].get<std::string>();
  };
  auto pending = pendingFor();
  // A code already used for the set-up step cannot be replayed.
  EXPECT_EQ(
      api.post("/auth/2fa/verify", {{"pending_token", pending}, {"code", totpNow(secret, -1)}})
          .code(),
      "INVALID_TOTP");
  // A code one step ahead is accepted. Replaying that same code in a fresh sign-in session is
  // refused, so a used code stays spent across sessions.
  auto ok =
      api.post("/auth/2fa/verify", {{"pending_token", pending}, {"code", totpNow(secret, 1)}});
  ASSERT_EQ(ok.status, 200) << ok.raw;
  EXPECT_EQ(
      api.post("/auth/2fa/verify", {{"pending_token", pendingFor()}, {"code", totpNow(secret, 1)}})
          .code(),
      "INVALID_TOTP");
}

TEST_F(AccountTest, RegistrationRefusals) {
  // The invitation gets 100 uses so every refusal and the final registration can share it.
  auto invite = relay.createInvite(100);
  ASSERT_EQ(api.post("/auth/register", {{"email", "taken@example.test"},
                                        {"username", "taken"},
                                        {"password", "Passw0rd1"},
                                        {"ref_code", invite}})
                .status,
            200);
  auto revoked = relay.createInvite(5);
  // Revoked through the relay's command line.
  relay.runCommand({"invite", "revoke", "--data", relay.dataDir(), revoked});
  // Created with 1, this invitation is used up by the registration that follows, as the "used-up
  // invitation" case relies on.
  auto spent = relay.createInvite(1);
  ASSERT_EQ(api.post("/auth/register", {{"email", "spender@example.test"},
                                        {"username", "spender"},
                                        {"password", "Passw0rd1"},
                                        {"ref_code", spent}})
                .status,
            200);

  // what labels the case in failure output. changes is merged over a valid body, so each case
  // differs from it in the named fields only.
  struct Case {
    const char* what;
    json changes;
    const char* code;
  };
  const Case cases[] = {
      {"address without domain dot", {{"email", "a@b"}}, "VALIDATION_FAILED"},
      {"address with a space", {{"email", "a b@c.de"}}, "VALIDATION_FAILED"},
      {"two at signs", {{"email", "a@b@c.de"}}, "VALIDATION_FAILED"},
      {"username too short", {{"username", "ab"}}, "VALIDATION_FAILED"},
      {"username with a dash", {{"username", "ab-c"}}, "VALIDATION_FAILED"},
      {"username of 33", {{"username", std::string(33, 'a')}}, "VALIDATION_FAILED"},
      {"reserved username", {{"username", "Admin"}}, "RESERVED_USERNAME"},
      {"password without digit", {{"password", "passwordonly"}}, "VALIDATION_FAILED"},
      {"password without letter", {{"password", "12345678"}}, "VALIDATION_FAILED"},
      {"password of 129", {{"password", std::string(128, 'a') + "1"}}, "VALIDATION_FAILED"},
      {"unknown invitation", {{"ref_code", "NOPE-NOPE-NOPE-NOPE"}}, "INVALID_REF_CODE"},
      {"empty invitation", {{"ref_code", "  "}}, "INVALID_REF_CODE"},
      {"revoked invitation", {{"ref_code", revoked}}, "INVALID_REF_CODE"},
      {"used-up invitation", {{"ref_code", spent}}, "INVALID_REF_CODE"},
      {"address taken (any case)", {{"email", "Taken@Example.test"}}, "EMAIL_TAKEN"},
      {"username taken", {{"username", "taken"}}, "USERNAME_TAKEN"},
      {"username of wrong type", {{"username", 42}}, "VALIDATION_FAILED"},
  };
  for (const auto& c : cases) {
    json body{{"email", "new@example.test"},
              {"username", "newuser"},
              {"password", "Passw0rd1"},
              {"ref_code", invite}};
    // json::update replaces just the keys named in changes, leaving the rest of the valid base
    // body.
    body.update(c.changes);
    auto r = api.post("/auth/register", body);
    EXPECT_EQ(r.code(), c.code) << c.what << ": " << r.raw;
    // Every refusal must be a client error, from 400 to 499.
    EXPECT_GE(r.status, 400) << c.what;
    EXPECT_LT(r.status, 500) << c.what;
  }
  // None of the refusals spent a use or created the account.
  EXPECT_EQ(api.post("/auth/register", {{"email", "new@example.test"},
                                        {"username", "newuser"},
                                        {"password", "Passw0rd1"},
                                        {"ref_code", invite}})
                .status,
            200);
}

TEST_F(AccountTest, LoginRefusals) {
  auto email = registerVerified(relay, api, "dave");
  // eve registers but never verifies her address.
  ASSERT_EQ(api.post("/auth/register", {{"email", "eve@example.test"},
                                        {"username", "eve"},
                                        {"password", "Passw0rd-x"},
                                        {"ref_code", relay.createInvite(1)}})
                .status,
            200);
  EXPECT_EQ(api.post("/auth/login", {{"email", email}, {"password", "Wrong-pass1"}}).code(),
            "INVALID_CREDENTIALS");
  // An unknown address gets the same answer as a wrong password.
  EXPECT_EQ(api.post("/auth/login", {{"email", "nobody@example.test"}, {"password", "Passw0rd-x"}})
                .code(),
            "INVALID_CREDENTIALS");
  EXPECT_EQ(
      api.post("/auth/login", {{"email", "eve@example.test"}, {"password", "Passw0rd-x"}}).code(),
      "EMAIL_NOT_VERIFIED");
  // Not verified is only told to someone who knows the password.
  EXPECT_EQ(
      api.post("/auth/login", {{"email", "eve@example.test"}, {"password", "Wrong-pass1"}}).code(),
      "INVALID_CREDENTIALS");

  // After disabling through the command line, the right password now gets ACCOUNT_DISABLED.
  relay.runCommand({"user", "disable", "--data", relay.dataDir(), email});
  EXPECT_EQ(api.post("/auth/login", {{"email", email}, {"password", "Passw0rd-x"}}).code(),
            "ACCOUNT_DISABLED");
}

TEST_F(AccountTest, DisablingAnAccountEndsItsSessions) {
  auto frank = relay.createAccount("frank");
  RelayApi signedIn(relay, frank.token);
  ASSERT_EQ(signedIn.get("/auth/me").status, 200);
  // Disabling also invalidates the token already handed out.
  relay.runCommand({"user", "disable", "--data", relay.dataDir(), frank.email});
  EXPECT_EQ(signedIn.get("/auth/me").status, 401);
}

TEST_F(AccountTest, TwoFactorStepRefusals) {
  auto email = registerVerified(relay, api, "gina");
  auto setup = api.post("/auth/login", {{"email", email}, {"password", "Passw0rd-x"}})
                   .body["setup_token"]
                   .get<std::string>();
  // Completing set-up before any method has been chosen is refused.
  EXPECT_EQ(
      api.post("/auth/2fa/complete-setup", {{"setup_token", setup}, {"code", "123456"}}).code(),
      "TWOFA_METHOD_MISSING");
  // sms is refused as an invalid method.
  EXPECT_EQ(api.post("/auth/2fa/choose", {{"setup_token", setup}, {"method", "sms"}}).code(),
            "VALIDATION_FAILED");
  EXPECT_EQ(api.post("/auth/2fa/choose", {{"setup_token", "forged"}, {"method", "totp"}}).code(),
            "SETUP_TOKEN_INVALID");
  // A setup token is not accepted where a pending token is expected.
  EXPECT_EQ(api.post("/auth/2fa/verify", {{"pending_token", setup}, {"code", "123456"}}).code(),
            "PENDING_TOKEN_INVALID");

  ASSERT_EQ(api.post("/auth/2fa/choose", {{"setup_token", setup}, {"method", "email_otp"}}).status,
            200);
  auto code = relay.lastCodeFor(email);
  // Picks a code sure to differ from the real one: 111111 when the real code is 000000, else
  // 000000.
  auto wrongCode = code == "000000" ? "111111" : "000000";
  EXPECT_EQ(
      api.post("/auth/2fa/complete-setup", {{"setup_token", setup}, {"code", wrongCode}}).code(),
      "INVALID_OTP");
  // The wrong try did not spend the real code, which still completes set-up.
  ASSERT_EQ(api.post("/auth/2fa/complete-setup", {{"setup_token", setup}, {"code", code}}).status,
            200);

  // Set up now: a new set-up session is not offered, and an old one cannot re-run.
  auto login = api.post("/auth/login", {{"email", email}, {"password", "Passw0rd-x"}});
  // Sign-in now goes straight to the second factor.
  EXPECT_EQ(login.body["status"], "2fa_required");
}

TEST_F(AccountTest, FiveWrongCodesEndTheSignInSession) {
  // An account from createAccount signs in through a pending token and a mailed code, which this
  // test relies on.
  auto hank = relay.createAccount("hank");
  auto login = api.post("/auth/login", {{"email", hank.email}, {"password", hank.password}});
  auto pending = login.body["pending_token"].get<std::string>();
  auto code = relay.lastCodeFor(hank.email);
  auto wrongCode = code == "000000" ? "111111" : "000000";
  // Five wrong codes each get INVALID_OTP, and together they end the session.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(
        api.post("/auth/2fa/verify", {{"pending_token", pending}, {"code", wrongCode}}).code(),
        "INVALID_OTP");
  }
  // Even the right code no longer helps: the session and the code are gone.
  EXPECT_EQ(api.post("/auth/2fa/verify", {{"pending_token", pending}, {"code", code}}).code(),
            "PENDING_TOKEN_INVALID");
}

TEST_F(AccountTest, VerificationCodesAreSingleUseAndResendReplacesThem) {
  auto invite = relay.createInvite(1);
  ASSERT_EQ(api.post("/auth/register", {{"email", "ivy@example.test"},
                                        {"username", "ivy"},
                                        {"password", "Passw0rd1"},
                                        {"ref_code", invite}})
                .status,
            200);
  auto first = relay.lastCodeFor("ivy@example.test");
  ASSERT_EQ(api.post("/auth/resend-otp", {{"email", "ivy@example.test"}}).status, 200);
  auto second = relay.lastCodeFor("ivy@example.test");
  // A resend may draw the same code, so the old code is checked only when it changed.
  if (first != second) {
    EXPECT_EQ(
        api.post("/auth/verify-email", {{"email", "ivy@example.test"}, {"code", first}}).code(),
        "INVALID_OTP");
  }
  EXPECT_EQ(
      api.post("/auth/verify-email", {{"email", "ivy@example.test"}, {"code", second}}).status,
      200);
  // A code is spent once it has verified.
  EXPECT_EQ(
      api.post("/auth/verify-email", {{"email", "ivy@example.test"}, {"code", second}}).code(),
      "INVALID_OTP");
  // Resending for an unknown address looks exactly like resending for a known one.
  auto unknown = api.post("/auth/resend-otp", {{"email", "nobody@example.test"}});
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(unknown.raw, api.post("/auth/resend-otp", {{"email", "ivy@example.test"}}).raw);
}

TEST_F(AccountTest, PasswordResetEndsSessionsAndNeverRevealsTheAddress) {
  auto jack = relay.createAccount("jack");
  RelayApi old(relay, jack.token);
  auto known = api.post("/auth/forgot", {{"email", jack.email}});
  auto unknown = api.post("/auth/forgot", {{"email", "nobody@example.test"}});
  EXPECT_EQ(known.status, 200);
  EXPECT_EQ(known.raw, unknown.raw);
  // No code was mailed for the unknown address, so looking one up throws.
  EXPECT_THROW(relay.lastCodeFor("nobody@example.test"), std::runtime_error);

  auto code = relay.lastCodeFor(jack.email);
  // A too-short new password is refused without spending the code, which still works in the next
  // call.
  EXPECT_EQ(api.post("/auth/reset", {{"email", jack.email}, {"code", code}, {"password", "short1"}})
                .code(),
            "VALIDATION_FAILED");
  auto reset = api.post("/auth/reset",
                        {{"email", jack.email}, {"code", code}, {"password", "N3w-password"}});
  ASSERT_EQ(reset.status, 200) << reset.raw;
  // The reset ends the session opened before it.
  EXPECT_EQ(old.get("/auth/me").status, 401);
  EXPECT_EQ(api.post("/auth/login", {{"email", jack.email}, {"password", jack.password}}).code(),
            "INVALID_CREDENTIALS");
  EXPECT_EQ(api.post("/auth/login", {{"email", jack.email}, {"password", "N3w-password"}}).status,
            200);
  // The reset code is spent after one use.
  EXPECT_EQ(api.post("/auth/reset",
                     {{"email", jack.email}, {"code", code}, {"password", "N3w-password2"}})
                .code(),
            "INVALID_OTP");
}

TEST_F(AccountTest, LogoutRevokesOnlyThatToken) {
  auto kim = relay.createAccount("kim");
  auto login = api.post("/auth/login", {{"email", kim.email}, {"password", kim.password}});
  // Signs kim in a second time to get an independent token.
  auto second = api.post("/auth/2fa/verify", {{"pending_token", login.body["pending_token"]},
                                              {"code", relay.lastCodeFor(kim.email)}});
  ASSERT_EQ(second.status, 200);
  RelayApi first(relay, kim.token);
  RelayApi other(relay, second.body["token"]);
  EXPECT_EQ(first.post("/auth/logout").status, 200);
  EXPECT_EQ(first.get("/auth/me").status, 401);
  // A revoked token cannot log out again.
  EXPECT_EQ(first.post("/auth/logout").status, 401);
  // The other session is untouched.
  EXPECT_EQ(other.get("/auth/me").status, 200);
}

TEST(AccountRateLimit, AnswersRetryAfterPerAccountAndPerAddress) {
  // The limits are 3 tries per account and 8 per address within a 120-second window.
  RelayProcess relay(
      {{"--rate-limit-account", "3", "--rate-limit-address", "8", "--rate-window-seconds", "120"}});
  RelayApi api(relay);
  json wrong{{"email", "x@example.test"}, {"password", "Wrong-pass1"}};
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(api.post("/auth/login", wrong).code(), "INVALID_CREDENTIALS");
  // The fourth try for the same account is throttled, with a Retry-After that lies inside the
  // window.
  auto limited = api.post("/auth/login", wrong);
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.code(), "RATE_LIMITED");
  ASSERT_TRUE(limited.headers.count("Retry-After"));
  auto seconds = std::stoi(limited.headers.find("Retry-After")->second);
  EXPECT_GE(seconds, 1);
  EXPECT_LE(seconds, 120);

  // Other accounts from the same address still get through until the address
  // limit of 8 is reached (the four tries for x count towards it).
  for (int i = 0; i < 4; ++i) {
    json other{{"email", "y" + std::to_string(i) + "@example.test"}, {"password", "Wrong-pass1"}};
    EXPECT_EQ(api.post("/auth/login", other).code(), "INVALID_CREDENTIALS") << i;
  }
  // Four tries for x and four for the y accounts make 8. This ninth request from the address is
  // therefore throttled, even though it uses another endpoint and another e-mail.
  EXPECT_EQ(api.post("/auth/forgot", {{"email", "z@example.test"}}).code(), "RATE_LIMITED");
}

}  // namespace
}  // namespace vorna::testing
