// The relay's pure pieces: authenticator codes, base32, the account rules,
// command-line checks and the rate-limit windows.
#include <gtest/gtest.h>

#include "crypto/encoding.h"
#include "server/encoding.h"
#include "server/options.h"
#include "server/rate_limiter.h"
#include "server/totp.h"
#include "server/validation.h"

namespace vorna::relay {
namespace {

// Each vector's time is divided by kTotpStepSeconds to get the step counter the code is computed
// for.
TEST(Totp, MatchesTheSha1VectorsOfRfc6238) {
  // The RFC lists eight digits; six-digit codes are their last six.
  const auto secret = toBytes("12345678901234567890");
  const struct {
    std::int64_t time;
    const char* code;
  } vectors[] = {{59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
                 {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"}};
  for (const auto& v : vectors) {
    EXPECT_EQ(totpCode(secret, v.time / kTotpStepSeconds), v.code) << v.time;
  }
}

// matchTotp returns the step it matched, so codes for one step earlier, the current step and one
// step later each yield that exact step. Codes two steps away are refused, and so is a five-digit
// code.
TEST(Totp, AcceptsOneStepEitherSideAndNoMore) {
  const auto secret = toBytes("12345678901234567890");
  const std::int64_t now = 1111111111;
  const auto step = now / kTotpStepSeconds;
  for (int offset : {-1, 0, 1}) {
    EXPECT_EQ(matchTotp(secret, totpCode(secret, step + offset), now), step + offset) << offset;
  }
  for (int offset : {-2, 2}) {
    EXPECT_FALSE(matchTotp(secret, totpCode(secret, step + offset), now)) << offset;
  }
  EXPECT_FALSE(matchTotp(secret, "12345", now));
}

TEST(Base32, EncodesAndDecodesTheRfc4648Examples) {
  const struct {
    const char* text;
    const char* base32;
  } vectors[] = {{"f", "MY"},         {"fo", "MZXQ"},        {"foo", "MZXW6"},
                 {"foob", "MZXW6YQ"}, {"fooba", "MZXW6YTB"}, {"foobar", "MZXW6YTBOI"}};
  for (const auto& v : vectors) {
    EXPECT_EQ(encodeBase32(asBytes(v.text)), v.base32);
    EXPECT_EQ(decodeBase32(v.base32), toBytes(v.text));
  }
  // Decoding accepts lowercase and trailing '=' padding, while the encoded vectors above carry no
  // padding.
  EXPECT_EQ(decodeBase32("mzxw6ytboi======"), toBytes("foobar"));
  EXPECT_FALSE(decodeBase32("MZXW1"));  // 1 is not in the alphabet
}

TEST(AccountRules, Email) {
  const struct {
    std::string email;
    bool valid;
  } cases[] = {
      {"a@b.cd", true},
      {"first.last+tag@sub.example.org", true},
      {"a@b", false},
      {"a@.bc", false},
      {"a@bc.", false},
      {"@b.cd", false},
      {"a@b@c.de", false},
      {"a b@c.de", false},
      {"a\xc2\xa0"
       "b@c.de",
       false},                                        // no-break space
      {std::string(244, 'a') + "@bcdef.ghi", true},   // 254 units
      {std::string(245, 'a') + "@bcdef.ghi", false},  // 255 units
  };
  // The cases expect a non-empty local part, exactly one @, and a domain containing a dot at
  // neither end, with no spaces of any kind. The limit is 254 units: 244 'a' plus the 10 of
  // "@bcdef.ghi".
  for (const auto& c : cases) EXPECT_EQ(isValidEmail(c.email), c.valid) << c.email;
}

TEST(AccountRules, UsernameAndPassword) {
  // "abc" (3 characters) and "a_1" plus 29 more (32) pass. "ab" (2), 33 characters and any
  // uppercase letter fail.
  EXPECT_TRUE(isValidUsername("abc"));
  EXPECT_TRUE(isValidUsername("a_1" + std::string(29, 'z')));
  EXPECT_FALSE(isValidUsername("ab"));
  EXPECT_FALSE(isValidUsername(std::string(33, 'a')));
  EXPECT_FALSE(isValidUsername("Abc"));
  EXPECT_TRUE(isReservedUsername("admin"));
  EXPECT_FALSE(isReservedUsername("alice"));

  // A password needs a letter, a digit and 8 to 128 units. "abcdef1" has only 7, "abcdefgh" has no
  // digit and "12345678" has no letter; "a1" plus 126 is exactly 128.
  EXPECT_TRUE(isValidPassword("abcdefg1"));
  EXPECT_FALSE(isValidPassword("abcdef1"));
  EXPECT_FALSE(isValidPassword("abcdefgh"));
  EXPECT_FALSE(isValidPassword("12345678"));
  EXPECT_TRUE(isValidPassword("a1" + std::string(126, 'x')));
  EXPECT_FALSE(isValidPassword("a1" + std::string(127, 'x')));
  // Lengths count UTF-16 units: each emoji is two, so 63 of them plus "a1" is 128.
  std::string emoji = "\xf0\x9f\x98\x80";
  std::string many;
  for (int i = 0; i < 63; ++i) many += emoji;
  EXPECT_TRUE(isValidPassword("a1" + many));
  EXPECT_FALSE(isValidPassword("a1x" + many));
  EXPECT_FALSE(
      isValidPassword("a1\xff\xfe"
                      "bcdefg"));  // not UTF-8

  // Surrounding whitespace, including a line separator and a tab, is trimmed and the rest is
  // lowercased.
  EXPECT_EQ(normalizeIdentifier(" \xe2\x80\xa8 Alice_1\t"), "alice_1");
}

TEST(ServeOptions, ListenNeedsOneExplicitAddress) {
  auto parse = [](const std::string& listen) {
    return parseServeOptions({"--listen", listen, "--data", "/tmp/x"});
  };
  EXPECT_EQ(parse("127.0.0.1:0").host, "127.0.0.1");
  EXPECT_EQ(parse("[::1]:8080").port, 8080);
  // Wildcard addresses, a hostname, a missing or out-of-range port and a missing host are each
  // refused.
  for (const char* bad :
       {"0.0.0.0:80", "[::]:80", "localhost:80", "127.0.0.1", "127.0.0.1:70000", ":80"}) {
    EXPECT_THROW(parse(bad), std::runtime_error) << bad;
  }
  // Both --listen and --data are required; mailDir defaults to "mail" under the data directory.
  EXPECT_THROW(parseServeOptions({"--data", "/tmp/x"}), std::runtime_error);
  EXPECT_THROW(parseServeOptions({"--listen", "127.0.0.1:1"}), std::runtime_error);
  EXPECT_EQ(parse("127.0.0.1:1").mailDir, "/tmp/x/mail");
}

// Two hits are allowed per 60-second window, with times given in milliseconds. The window opened
// at 1000 ends at 61000, so the third hit at 2000 is refused with 59000 left, reported as 59
// seconds. At 60999 the 1 remaining is reported as 1, so the wait rounds up. Each key counts
// separately, and a limit of 0 never refuses.
TEST(RateLimiter, RefusesOverTheLimitUntilTheWindowEnds) {
  RateLimiter limiter(2, 60);
  EXPECT_FALSE(limiter.hit("k", 1000));
  EXPECT_FALSE(limiter.hit("k", 2000));
  EXPECT_EQ(limiter.hit("k", 2000), 59);
  EXPECT_FALSE(limiter.hit("other", 2000));
  EXPECT_EQ(limiter.hit("k", 60999), 1);
  EXPECT_FALSE(limiter.hit("k", 61000));
  RateLimiter off(0, 60);
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(off.hit("k", 0));
}

}  // namespace
}  // namespace vorna::relay
