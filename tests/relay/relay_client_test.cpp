// The relay transport: how requests are built, how failed answers become
// RelayError, the time-out, and the choice of the relay's base URL.
#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "platform/key_value_backend.h"
#include "relay/api_base.h"
#include "relay/fake_fetch.h"
#include "relay/relay_client.h"
#include "relay/relay_error_of.h"
#include "relay/scripted_http_server.h"

namespace vorna {
namespace {

using testing::answerWith;
using testing::FakeFetch;
using testing::relayErrorOf;
using testing::ScriptedExchange;
using testing::ScriptedHttpServer;
using namespace std::chrono_literals;

Task<void> sleepFor(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

// Checks how the base URL is trimmed, when the token header is set, and how body type picks the
// content type.
TEST(RelayClientRequests, BaseUrlTokenAndBodyHeaders) {
  FakeFetch fake;
  RelayClient client({.baseUrl = "http://127.0.0.1:8080//",
                      .token = "",
                      .timeoutMs = 30000,
                      .fetchImpl = fake.fetch()});
  // Both trailing slashes are removed.
  EXPECT_EQ(client.baseUrl(), "http://127.0.0.1:8080");
  // An empty token counts as no token.
  EXPECT_EQ(client.token(), std::nullopt);

  RequestOptions json;
  // The JSON body keeps its members in the order given, giving {"b":1,"a":"x"}.
  json.body = Json{{"b", 1}, {"a", "x"}};
  // For a JSON body the caller's Content-Type is replaced by application/json; other headers pass
  // through.
  json.headers = {{"Content-Type", "text/plain"}, {"x-extra", "1"}};
  runTask(client.request("POST", "/devices", std::move(json)));

  client.setToken("tok");
  RequestOptions binary;
  binary.body = toBytes("raw");
  // The caller's authorization is replaced by the client's Bearer token, and a bytes body gets no
  // content type.
  binary.headers = {{"authorization", "Basic nope"}, {"x-file-name", "n"}};
  runTask(client.raw("POST", "/files/upload", std::move(binary)));

  // Clearing the token removes the authorization header again.
  client.setToken("");
  runTask(client.request("GET", "/auth/me"));

  ASSERT_EQ(fake.seen.size(), 3u);
  const auto& first = fake.seen[0];
  EXPECT_EQ(first.url, "http://127.0.0.1:8080/devices");
  EXPECT_EQ(first.body, R"({"b":1,"a":"x"})");
  EXPECT_EQ(first.headers.at("content-type"), "application/json");
  EXPECT_EQ(first.headers.at("x-extra"), "1");
  EXPECT_EQ(first.headers.count("authorization"), 0u);

  const auto& second = fake.seen[1];
  EXPECT_EQ(second.body, "raw");
  EXPECT_EQ(second.headers.at("authorization"), "Bearer tok");
  EXPECT_EQ(second.headers.at("x-file-name"), "n");
  EXPECT_EQ(second.headers.count("content-type"), 0u);

  EXPECT_FALSE(fake.seen[2].hasBody);
  EXPECT_EQ(fake.seen[2].headers.count("authorization"), 0u);
}

TEST(RelayClientRequests, NoContentEmptyAndNonJsonAnswers) {
  FakeFetch fake;
  RelayClient client("http://relay", fake.fetch());
  // A 204 yields nullopt whatever body comes with it.
  fake.answer = [](const testing::SeenRequest&) { return answerWith(204, "ignored"); };
  EXPECT_EQ(runTask(client.request("POST", "/auth/logout")), std::nullopt);

  for (std::string body : {"", "<html>", "{\"messages\":[", "{\"a\":1} trailing"}) {
    SCOPED_TRACE(body);
    // body is captured by reference; it stays alive while the call runs within this pass.
    fake.answer = [&](const testing::SeenRequest&) { return answerWith(200, body); };
    try {
      runTask(client.request("GET", "/messages"));
      FAIL() << "parsed";
    } catch (const RelayError&) {
      FAIL() << "a parser failure is not a RelayError";
    } catch (const std::runtime_error& error) {
      // Empty, non-JSON, cut-off and trailing-text bodies all fail as parser errors, not as
      // RelayError.
      EXPECT_NE(std::string(error.what()).find("parse error"), std::string::npos) << error.what();
    }
  }
}

TEST(RelayClientRequests, HugeAnswerFailsClearly) {
  FakeFetch fake;
  RelayClient client("http://relay", fake.fetch());
  fake.answer = [](const testing::SeenRequest&) {
    HttpResponse response;
    response.status = 200;
    // 40 pieces of 1 MiB, 40 MiB in all, which is past the client's read limit.
    response.body = chunksAsStream(std::vector<Bytes>(40, Bytes(1 << 20, ' ')));
    return response;
  };
  try {
    runTask(client.request("GET", "/messages"));
    FAIL() << "read";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "response body too large");
  }
}

// One failed answer as the server sends it, and the RelayError it must become.
struct ErrorCase {
  std::string name;
  int status;
  std::string reason;
  std::string body;
  std::string retryAfter;  // empty: no header
  int expectedStatus;
  std::string expectedCode;
  std::string expectedMessage;
  std::optional<std::int64_t> expectedRetryAfterMs;
};

// Code and message come from the error object when they are non-empty text; otherwise code is
// HTTP_<status> and message is the reason phrase, or "HTTP <status>" when that is empty.
TEST(RelayClientErrors, FailedAnswersBecomeRelayErrors) {
  const std::vector<ErrorCase> cases = {
      {"code and message", 401, "Unauthorized",
       R"({"error":{"code":"INVALID_CREDENTIALS","message":"Wrong password"}})", "", 401,
       "INVALID_CREDENTIALS", "Wrong password", std::nullopt},
      {"text body uses status text", 502, "Bad Gateway", "upstream down", "", 502, "HTTP_502",
       "Bad Gateway", std::nullopt},
      {"text body without status text", 502, "", "upstream down", "", 502, "HTTP_502", "HTTP 502",
       std::nullopt},
      {"empty message", 400, "Bad Request", R"({"error":{"code":"X","message":""}})", "", 400, "X",
       "HTTP 400", std::nullopt},
      {"missing code", 409, "Conflict", R"({"error":{"message":"taken"}})", "", 409, "HTTP_409",
       "taken", std::nullopt},
      {"error not an object", 500, "Oops", R"({"error":"flat"})", "", 500, "HTTP_500", "Oops",
       std::nullopt},
      {"wrong member types", 400, "Bad", R"({"error":{"code":7,"message":["m"]}})", "", 400,
       "HTTP_400", "Bad", std::nullopt},
      {"no body", 404, "Not Found", "", "", 404, "HTTP_404", "Not Found", std::nullopt},
      {"retry seconds", 429, "Too Many Requests", R"({"error":{"code":"RATE_LIMITED"}})", "120",
       429, "RATE_LIMITED", "Too Many Requests", 120000},
      {"retry fraction", 429, "", "", "1.5", 429, "HTTP_429", "HTTP 429", 1500},
      {"retry zero", 429, "", "", "0", 429, "HTTP_429", "HTTP 429", std::nullopt},
      {"retry garbage", 429, "", "", "soon", 429, "HTTP_429", "HTTP 429", std::nullopt},
      {"retry past date", 429, "", "", "Sun, 06 Nov 1994 08:49:37 GMT", 429, "HTTP_429", "HTTP 429",
       0},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A server per case answers with that case's status, reason, optional Retry-After and body.
    ScriptedHttpServer server([&c](ScriptedExchange& exchange) -> asio::awaitable<void> {
      std::vector<std::pair<std::string, std::string>> headers;
      if (!c.retryAfter.empty()) headers.emplace_back("Retry-After", c.retryAfter);
      co_await exchange.respond(c.status, c.reason, headers, c.body);
    });
    // No fetch is given, so the client uses its real transport against the server.
    RelayClient client(server.baseUrl());
    RelayError error = relayErrorOf([&] { runTask(client.request("GET", "/auth/me")); });
    EXPECT_EQ(error.status, c.expectedStatus);
    EXPECT_EQ(error.code, c.expectedCode);
    EXPECT_EQ(error.message, c.expectedMessage);
    // what() carries the same text as message.
    EXPECT_STREQ(error.what(), c.expectedMessage.c_str());
    EXPECT_EQ(error.retryAfterMs, c.expectedRetryAfterMs);
  }
}

TEST(RetryAfter, SecondsAndHttpDates) {
  using std::chrono::sys_days;
  using namespace std::chrono;
  // Noon of the given day is the reference time; dates below are measured from it.
  const auto now = sys_days(year(2026) / December / 15) + 12h;  // Tuesday
  struct Case {
    std::string value;
    std::optional<std::int64_t> expected;
  };
  // Seconds may be fractional and round half up to milliseconds: 0.0005 s is 0.5 ms and gives 1,
  // 0.0004 gives 0. Zero, negatives, exponents, trailing text and Infinity give nullopt. Dates in
  // the three HTTP forms count from now, 90 s ahead gives 90000, and past dates clamp to 0;
  // impossible days or hours, zones other than GMT and lowercase names give nullopt.
  const std::vector<Case> cases = {
      {"120", 120000},
      {" 120 ", 120000},
      {"1.5", 1500},
      {".25", 250},
      {"0.0005", 1},  // halves round up
      {"0.0004", 0},
      {"0", std::nullopt},
      {"-3", std::nullopt},
      {"1e3", std::nullopt},
      {"12abc", std::nullopt},
      {"Infinity", std::nullopt},
      {"Tue, 15 Dec 2026 12:01:30 GMT", 90000},
      {"Tuesday, 15-Dec-26 12:00:02 GMT", 2000},
      {"Tue Dec 15 12:00:03 2026", 3000},
      {"Tue Dec  1 12:00:00 2026", 0},
      {"Mon, 14 Dec 2026 12:00:00 GMT", 0},
      {"Tue, 30 Feb 2026 12:00:00 GMT", std::nullopt},
      {"Tue, 15 Dec 2026 25:00:00 GMT", std::nullopt},
      {"Tue, 15 Dec 2026 12:00:00 UTC", std::nullopt},
      {"tue, 15 dec 2026 12:00:00 gmt", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseRetryAfter(c.value, now), c.expected) << c.value;
  }
}

TEST(RelayClientTimeout, NoAnswerInTimeFailsWithTimeout) {
  ScriptedHttpServer server(
      [](ScriptedExchange& exchange) -> asio::awaitable<void> { co_await exchange.sleep(10min); });
  // The third argument is the client's time-out in milliseconds, which shows in the message.
  RelayClient client(server.baseUrl(), {}, 200);
  auto started = std::chrono::steady_clock::now();
  RelayError error = relayErrorOf([&] { runTask(client.request("GET", "/messages")); });
  // A time-out has status 0, since no answer arrived.
  EXPECT_EQ(error.status, 0);
  EXPECT_EQ(error.code, "TIMEOUT");
  EXPECT_EQ(error.message, "request timed out after 200ms");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

  // A per-call time-out replaces the client's.
  RequestOptions options;
  options.timeoutMs = 50;
  error = relayErrorOf([&] { runTask(client.raw("GET", "/messages", std::move(options))); });
  EXPECT_EQ(error.message, "request timed out after 50ms");
}

// Pieces that take their time, as a spool read from a slow disk would.
class TricklingBody final : public ByteStream {
 public:
  // left_ counts pieces still to hand out.
  TricklingBody(int pieces, std::chrono::milliseconds gap) : left_(pieces), gap_(gap) {}
  Task<std::optional<Bytes>> next() override {
    // Post-decrement: with 10 pieces, ten calls return 1000 bytes each after the gap and the
    // eleventh returns nullopt.
    if (left_-- <= 0) co_return std::nullopt;
    co_await sleepFor(gap_);
    co_return Bytes(1000, 7);
  }
  // Setting left_ to 0 makes the next call end the stream.
  void cancel() noexcept override { left_ = 0; }

 private:
  int left_;
  std::chrono::milliseconds gap_;
};

TEST(RelayClientTimeout, SlowUploadCountsAgainstTheTimeout) {
  ScriptedHttpServer server([](ScriptedExchange& exchange) -> asio::awaitable<void> {
    co_await exchange.readBody();
    co_await exchange.respond(200, "OK", {}, R"({"file_id":"f","size_bytes":10000})");
  });
  RelayClient client(server.baseUrl(), {}, 250);
  FileUpload upload;
  // Ten pieces 100 ms apart take about 1 s, well past 250 ms, so the time-out must cover sending
  // the body and not only waiting for the answer.
  upload.body = std::make_unique<TricklingBody>(10, 100ms);
  upload.sha256 = std::string(64, 'a');
  upload.recipient = "bob";
  RelayError error = relayErrorOf([&] { runTask(client.files().upload(std::move(upload))); });
  EXPECT_EQ(error.code, "TIMEOUT");
  EXPECT_EQ(error.message, "request timed out after 250ms");
}

TEST(RelayClientTimeout, DownloadBodyStreamsPastTheTimeout) {
  ScriptedHttpServer server([](ScriptedExchange& exchange) -> asio::awaitable<void> {
    // Headers arrive at once, then ten bytes 60 ms apart, about 600 ms in all, past the 200 ms
    // time-out.
    co_await exchange.write(
        "HTTP/1.1 200 OK\r\ncontent-length: 10\r\nx-file-sha256: abc\r\n"
        "content-disposition: attachment; filename=\"report.pdf\"\r\n\r\n");
    for (char c : std::string("0123456789")) {
      co_await exchange.sleep(60ms);
      co_await exchange.write(std::string(1, c));
    }
  });
  RelayClient client(server.baseUrl(), {}, 200);
  runTask([&]() -> Task<void> {
    FileDownloadStream download = co_await client.files().downloadStream("f1");
    EXPECT_EQ(download.fileName, "report.pdf");
    EXPECT_EQ(download.sha256, "abc");
    // totalBytes comes from Content-Length, the name from the quoted filename and the hash from
    // x-file-sha256.
    EXPECT_EQ(download.totalBytes, 10u);
    std::string body;
    while (auto chunk = co_await download.stream->next()) body.append(chunk->begin(), chunk->end());
    EXPECT_EQ(body, "0123456789");
  }());
}

TEST(RelayClientTimeout, ErrorBodyCutOffByTheTimeoutIsIgnored) {
  ScriptedHttpServer server([](ScriptedExchange& exchange) -> asio::awaitable<void> {
    co_await exchange.write(
        "HTTP/1.1 503 Service Unavailable\r\ncontent-length: 100\r\n\r\n{\"error\":");
    co_await exchange.sleep(10min);
  });
  RelayClient client(server.baseUrl(), {}, 200);
  RelayError error = relayErrorOf([&] { runTask(client.request("GET", "/devices")); });
  EXPECT_EQ(error.status, 503);
  // The cut-off body is ignored: code and message come from the status line alone.
  EXPECT_EQ(error.code, "HTTP_503");
  EXPECT_EQ(error.message, "Service Unavailable");
}

TEST(RelayClientTransport, ConnectionFailurePassesThroughAsPlainError) {
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = probe.local_endpoint().port();
  probe.close();
  RelayClient client("http://127.0.0.1:" + std::to_string(port));
  try {
    runTask(client.request("GET", "/auth/me"));
    FAIL() << "no failure";
  } catch (const RelayError&) {
    FAIL() << "a transport failure is not a RelayError";
  } catch (const std::runtime_error& error) {
    // A refused connection keeps the transport's own error, with some text.
    EXPECT_STRNE(error.what(), "");
  }
}

class FailingSettings final : public KeyValueBackend {
 public:
  Task<std::optional<std::string>> get(std::string) override {
    throw std::runtime_error("disk gone");
    // The co_return makes get a coroutine, so the throw leaves through the returned task instead
    // of from the call itself.
    co_return std::nullopt;
  }
  Task<void> set(std::string, std::string) override { co_return; }
  Task<void> remove(std::string) override { co_return; }
};

TEST(ApiBase, OverrideThenSettingThenBuiltIn) {
  struct Case {
    std::string name;
    std::optional<std::string> setting;
    std::optional<std::string> override;
    bool inShell;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"setting trimmed", "  https://relay.test/ //\t", std::nullopt, true, "https://relay.test/ "},
      {"setting without slash", " https://relay.test// ", std::nullopt, false,
       "https://relay.test"},
      {"blank setting", "  \t ", std::nullopt, false, "http://127.0.0.1:8080"},
      {"blank setting in shell", "", std::nullopt, true, productionRelayUrl()},
      {"no setting", std::nullopt, std::nullopt, false, "http://127.0.0.1:8080"},
      {"override wins", "https://setting.test", " http://127.0.0.1:9000/ ", true,
       "http://127.0.0.1:9000"},
      {"blank override ignored", "https://setting.test", " ", false, "https://setting.test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryKeyValueBackend settings;
    // Without a setting value the key is never written, so resolve sees no setting.
    if (c.setting) runTask(settings.set("vorna.apiBase", *c.setting));
    ApiBaseChoice choice;
    EXPECT_EQ(runTask(choice.resolve(settings, {c.override, c.inShell})), c.expected);
  }
  FailingSettings broken;
  ApiBaseChoice choice;
  // A failing settings read falls back to the local address instead of failing.
  EXPECT_EQ(runTask(choice.resolve(broken, {})), "http://127.0.0.1:8080");
  EXPECT_TRUE(productionRelayUrl().starts_with("https://"));
}

TEST(ApiBase, FirstChoiceStaysForTheProcess) {
  MemoryKeyValueBackend settings;
  runTask(settings.set("vorna.apiBase", "https://first.test/"));
  // resolveApiBase keeps its first answer for the whole process.
  EXPECT_EQ(runTask(resolveApiBase(settings, {})), "https://first.test");
  runTask(settings.set("vorna.apiBase", "https://second.test"));
  // Neither a changed setting nor an override alters the first answer.
  EXPECT_EQ(runTask(resolveApiBase(settings, {std::string("https://override.test"), true})),
            "https://first.test");
}

}  // namespace
}  // namespace vorna
