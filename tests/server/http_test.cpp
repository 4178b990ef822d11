// What every endpoint shares: the JSON error body, bad input never answered
// with 500, body caps, bearer checks and a request log without secrets.
#include <gtest/gtest.h>

#include "server/test_devices.h"

namespace vorna::testing {
namespace {

using nlohmann::json;

// Exact error shape: an object whose only member is "error", which in turn has exactly "code" (a
// non-empty string) and "message" (a string). Any extra member fails.
bool isErrorBody(const Reply& r) {
  if (!r.body.is_object() || r.body.size() != 1 || !r.body.contains("error")) return false;
  const auto& e = r.body["error"];
  return e.is_object() && e.size() == 2 && e["code"].is_string() && e["message"].is_string() &&
         !e["code"].get<std::string>().empty();
}

// One relay and one account per test. Members are initialized in declaration order, so relay must
// stay above alice and asAlice, which use it.
class HttpTest : public ::testing::Test {
 protected:
  RelayProcess relay;
  RelayProcess::Account alice = relay.createAccount("alice");
  RelayApi asAlice{relay, alice.token};
};

// Every malformed body, including JSON nested 5000 levels deep, gets a 4xx with the error body and
// never a 500. An unknown path gets 404 with the same body.
TEST_F(HttpTest, BadBodiesAreRefusedWithTheErrorBody) {
  struct Case {
    const char* what;
    const char* path;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"truncated JSON", "/auth/login", R"({"email": "a@b.cd", )", 400},
      {"not JSON", "/auth/register", "email=a@b.cd", 400},
      {"empty body", "/auth/login", "", 400},
      {"a list", "/messages", "[1,2]", 400},
      {"a string", "/devices", "\"device\"", 400},
      {"number for text", "/auth/login", R"({"email": 5, "password": "x"})", 400},
      {"null member", "/auth/forgot", R"({"email": null})", 400},
      {"nested object", "/auth/verify-email", R"({"email": {"a": 1}, "code": "123456"})", 400},
      {"deeply nested", "/auth/login", std::string(5000, '[') + std::string(5000, ']'), 400},
      {"unknown endpoint", "/nowhere", "{}", 404},
  };
  for (const auto& c : cases) {
    RelayApi api(relay, alice.token);
    auto r = api.postText(c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.raw.substr(0, 200);
    EXPECT_TRUE(isErrorBody(r)) << c.what << ": " << r.raw.substr(0, 200);
  }
  EXPECT_TRUE(isErrorBody(asAlice.get("/nowhere")));

  // Over the JSON cap the relay answers 413 without reading the body and
  // hangs up; a client still sending may see only the closed connection.
  RelayApi fresh(relay, alice.token);
  // The payload holds 2 << 20 = 2097152 characters, which is over the JSON cap. Status 0 means no
  // reply arrived before the connection closed.
  auto big = fresh.postText("/messages", "{\"envelope\":\"" + std::string(2 << 20, 'A') + "\"}");
  EXPECT_TRUE(big.status == 413 || big.status == 0) << big.status;
  if (big.status == 413) {
    EXPECT_EQ(big.code(), "PAYLOAD_TOO_LARGE");
  }
  // The relay still serves Alice after the oversized request.
  EXPECT_EQ(asAlice.get("/auth/me").status, 200);
}

// The same connection is reused after two 400 refusals and still gets a normal 200.
TEST_F(HttpTest, ConnectionStaysUsableAfterARefusal) {
  EXPECT_EQ(asAlice.postText("/auth/login", "{oops").status, 400);
  EXPECT_EQ(asAlice.post("/devices", {{"identity_key", 1}}).status, 400);
  EXPECT_EQ(asAlice.get("/auth/me").status, 200);
}

// Five Authorization values are each refused with 401 UNAUTHORIZED: none, Basic with a real token,
// an empty Bearer, an unknown token, and lowercase "bearer" with a real token.
TEST_F(HttpTest, BearerTokensAreChecked) {
  const char* headers[] = {"", "Basic " /* + token */, "Bearer ", "Bearer forged-token",
                           "bearer " /* + token: the scheme is case-sensitive here */};
  for (const char* prefix : headers) {
    httplib::Client client("127.0.0.1", relay.port());
    httplib::Headers h;
    std::string value = prefix;
    // A real token is appended only under the wrong schemes, so those refusals come from the
    // scheme and not from the token.
    if (value == "Basic " || value == "bearer ") value += alice.token;
    if (!value.empty()) h.emplace("Authorization", value);
    auto r = client.Get("/auth/me", h);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401) << "'" << prefix << "'";
    EXPECT_EQ(json::parse(r->body)["error"]["code"], "UNAUTHORIZED");
  }
}

// The log must contain the method, path and status line, but neither the bearer token, nor the
// password sent at login, nor the query string.
TEST_F(HttpTest, RequestLogHoldsNoTokenPasswordOrQuery) {
  auto device = registerDevice(asAlice);
  asAlice.get("/messages?limit=5&device_id=" + device);
  asAlice.post("/auth/login", {{"email", alice.email}, {"password", alice.password}});
  auto log = relay.output();
  EXPECT_NE(log.find("GET /messages 200"), std::string::npos) << log;
  EXPECT_EQ(log.find(alice.token), std::string::npos);
  EXPECT_EQ(log.find(alice.password), std::string::npos);
  EXPECT_EQ(log.find("limit=5"), std::string::npos);
}

// Each wildcard, missing or named host is refused: constructing the process throws
// std::runtime_error.
TEST(RelayStart, RefusesWildcardOrNamedAddresses) {
  for (const char* listen : {"0.0.0.0:8080", "localhost:8080", ":8080", "[::]:0"}) {
    RelayOptions options;
    options.extraArgs = {"--listen", listen};  // the later flag wins
    EXPECT_THROW(RelayProcess{options}, std::runtime_error) << listen;
  }
}

}  // namespace
}  // namespace vorna::testing
