// The libcurl transport against a scripted loopback server: what goes on the
// wire, streamed bodies both ways, backpressure, abort and transport failures.
#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <atomic>

#include "platform/http_client.h"
#include "relay/scripted_http_server.h"

namespace vorna {
namespace {

using testing::ScriptedExchange;
using testing::ScriptedHttpServer;

// One loop for the whole run: a response and its body belong to the loop that
// fetched them and must not outlive it.
asio::io_context& loop() {
  // A function-local static, built on first use and kept until the process ends, so every run()
  // call drives the same loop and a response fetched in one run() can still be read in a later
  // one.
  static asio::io_context shared;
  return shared;
}

template <typename T>
T run(Task<T> task) {
  // Blocks until the task finishes on the shared loop and hands back its value; an exception
  // thrown inside the task comes out here, which is why the failure tests wrap run() in try
  // blocks.
  return runTaskOn(loop(), std::move(task));
}

Task<void> sleepFor(std::chrono::milliseconds duration) {
  // The timer is bound to the running coroutine's executor, so waiting suspends only this
  // coroutine and leaves the loop free for other work.
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

// Fills bytes with i*7 + i/251 truncated to eight bits, e.g. i=1 gives 7 and i=251 gives 1758,
// kept as 222. The i/251 term means the 256-byte cycle of i*7 never repeats exactly, so a piece
// shifted or duplicated by 256 bytes compares unequal.
Bytes patternBytes(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = std::uint8_t(i * 7 + i / 251);
  return bytes;
}

std::string asString(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Reads the whole request body before answering and returns it unchanged with status 200, so a
// test can check an upload by comparing the response body.
ScriptedHttpServer::Script echoScript() {
  return [](ScriptedExchange& exchange) -> asio::awaitable<void> {
    co_await exchange.readBody();
    co_await exchange.respond(200, "OK", {}, exchange.request().body);
  };
}

// Checks the request line with its query, custom headers including an empty value, the exact body
// bytes, and the reading of status, reason phrase, repeated headers and body.
TEST(CurlTransport, SendsMethodHeadersAndBytesBodyAndReadsTheAnswer) {
  ScriptedHttpServer server([](ScriptedExchange& exchange) -> asio::awaitable<void> {
    co_await exchange.readBody();
    // Named first: g++ 12 cannot take a braced list inside co_await.
    std::vector<std::pair<std::string, std::string>> headers{
        {"X-Multi", "a"}, {"x-multi", "b"}, {"Content-Type", "application/json"}};
    // A reason phrase of two words shows that statusText is taken whole, not cut at the first
    // space.
    co_await exchange.respond(201, "Created Thing", headers, "{\"ok\":1}");
  });
  HttpRequest request;
  request.method = "POST";
  request.url = server.baseUrl() + "/files/upload?x=1";
  request.headers = {{"x-file-name", ""}, {"X-File-Note", "a note"}};
  // The literal is split after \x01 because a hex escape keeps consuming hex digits, and
  // "\x01body" would take the b into the escape.
  request.body = toBytes(
      "binary\x01"
      "body");
  HttpResponse response = run(curlFetch(std::move(request)));

  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.statusText, "Created Thing");
  // Lookup ignores case, and the two differently cased X-Multi lines come back joined as "a, b" in
  // the order they arrived.
  EXPECT_EQ(response.header("X-MULTI"), "a, b");
  EXPECT_EQ(response.header("content-type"), "application/json");
  // An absent header is nullopt, not an empty string.
  EXPECT_EQ(response.header("x-missing"), std::nullopt);
  // The limit of 1000 bytes is well above the 8-byte answer, so the whole body is returned.
  EXPECT_EQ(asString(run(readBody(response, 1000))), "{\"ok\":1}");

  // at(0) throws if no request reached the server, which turns a silent non-send into a test
  // failure.
  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/files/upload?x=1");
  EXPECT_EQ(seen.body,
            "binary\x01"
            "body");
  // 6 bytes of "binary", 1 for \x01 and 4 of "body" make 11.
  EXPECT_EQ(seen.headers["content-length"], "11");
  EXPECT_EQ(seen.headers.count("x-file-name"), 1u) << "an empty header value is still sent";
  EXPECT_EQ(seen.headers["x-file-name"], "");
  EXPECT_EQ(seen.headers["x-file-note"], "a note");
  EXPECT_EQ(seen.headers.count("content-type"), 0u) << "no content type of the transport's own";
  EXPECT_EQ(seen.headers.count("expect"), 0u);
}

TEST(CurlTransport, EachMethodGoesOutAsGiven) {
  struct Case {
    std::string method;
    bool withBody;
    std::string contentLength;  // empty: no header
  };
  // GET and DELETE without a body send no Content-Length, a bodyless POST declares 0, and the
  // two-byte "{}" body declares 2.
  for (const Case& c : std::vector<Case>{{"GET", false, ""},
                                         {"DELETE", false, ""},
                                         {"POST", false, "0"},
                                         {"PATCH", true, "2"},
                                         {"PUT", true, "2"}}) {
    SCOPED_TRACE(c.method);
    // A fresh server for each case keeps requests().at(0) bound to that case's request.
    ScriptedHttpServer server(echoScript());
    HttpRequest request;
    request.method = c.method;
    request.url = server.baseUrl() + "/x";
    if (c.withBody) request.body = toBytes("{}");
    HttpResponse response = run(curlFetch(std::move(request)));
    EXPECT_EQ(response.status, 200);
    auto seen = server.requests().at(0);
    EXPECT_EQ(seen.method, c.method);
    if (c.contentLength.empty()) {
      EXPECT_EQ(seen.headers.count("content-length"), 0u);
    } else {
      EXPECT_EQ(seen.headers["content-length"], c.contentLength);
    }
  }
}

// Hands out pieces one by one, each after a short wait, and remembers how far
// the consumer has pulled.
class SlowPieces final : public ByteStream {
 public:
  // failAt is the index at which next() throws instead of handing out the piece; nullopt never
  // fails.
  SlowPieces(std::vector<Bytes> pieces, std::chrono::milliseconds delay,
             std::optional<std::size_t> failAt = std::nullopt)
      : pieces_(std::move(pieces)), delay_(delay), failAt_(failAt) {}

  Task<std::optional<Bytes>> next() override {
    // Sleeps before every answer, so each call suspends, and so does the final call that reports
    // the end.
    co_await sleepFor(delay_);
    // Checked before the end test, so with two pieces and failAt 1 the first call returns piece 0
    // and the second throws.
    if (failAt_ && *failAt_ == handedOut_) throw std::runtime_error("spool read failed");
    if (handedOut_ == pieces_.size()) co_return std::nullopt;
    co_return pieces_[handedOut_++];
  }
  // Only records the call; the flag sits behind a shared_ptr so the test can still read it after
  // the request has taken ownership of the stream.
  void cancel() noexcept override { *cancelled_ = true; }

  std::shared_ptr<bool> cancelled_ = std::make_shared<bool>(false);

 private:
  std::vector<Bytes> pieces_;
  std::chrono::milliseconds delay_;
  std::optional<std::size_t> failAt_;
  std::size_t handedOut_ = 0;
};

TEST(CurlTransport, StreamedUploadIsPulledPieceByPiece) {
  const Bytes whole = patternBytes(600000);
  // Builds a new vector on each call because each SlowPieces takes its pieces by value, one stream
  // per loop pass; the cuts 262144, 262144 and 75712 sum to 600000.
  auto pieces = [&] {
    return std::vector<Bytes>{Bytes(whole.begin(), whole.begin() + 262144),
                              Bytes(whole.begin() + 262144, whole.begin() + 524288),
                              Bytes(whole.begin() + 524288, whole.end())};
  };
  for (bool declareLength : {false, true}) {
    SCOPED_TRACE(declareLength ? "declared length" : "chunked");
    ScriptedHttpServer server(echoScript());
    HttpRequest request;
    request.method = "POST";
    request.url = server.baseUrl() + "/files/upload";
    request.headers["content-type"] = "application/octet-stream";
    // The declared length must equal the sum of the pieces, 600000.
    if (declareLength) request.headers["content-length"] = "600000";
    request.body = std::make_unique<SlowPieces>(pieces(), std::chrono::milliseconds(5));
    HttpResponse response = run(curlFetch(std::move(request)));
    // 1 << 20 is 1048576, above the 600000 echoed bytes, so the read does not hit the limit.
    EXPECT_EQ(run(readBody(response, 1 << 20)), whole);
    auto seen = server.requests().at(0);
    // Without a caller's Content-Length the transport must fall back to chunked encoding.
    EXPECT_EQ(seen.chunked, !declareLength);
    EXPECT_EQ(seen.headers["content-type"], "application/octet-stream");
    if (declareLength) {
      EXPECT_EQ(seen.headers["content-length"], "600000");
    }
  }
}

TEST(CurlTransport, UploadStreamThatAnswersAtOnce) {
  // Pieces already in memory: next() completes without suspending.
  ScriptedHttpServer server(echoScript());
  HttpRequest request;
  request.method = "POST";
  request.url = server.baseUrl() + "/files/upload";
  request.headers["content-length"] = "600000";
  // 262144 + 262144 + 75712 = 600000, matching the declared length.
  request.body = chunksAsStream({Bytes(262144, 1), Bytes(262144, 2), Bytes(75712, 3)});
  HttpResponse response = run(curlFetch(std::move(request)));
  EXPECT_EQ(run(readBody(response, 1 << 20)).size(), 600000u);
}

TEST(CurlTransport, FailingUploadStreamFailsTheRequestWithItsError) {
  ScriptedHttpServer server(echoScript());
  HttpRequest request;
  request.method = "POST";
  request.url = server.baseUrl() + "/files/upload";
  auto stream = std::make_unique<SlowPieces>(std::vector<Bytes>{Bytes(1000, 1), Bytes(1000, 2)},
                                             std::chrono::milliseconds(1), 1);
  // Copied before the move, since the request owns the stream afterwards.
  auto cancelled = stream->cancelled_;
  request.body = std::move(stream);
  try {
    run(curlFetch(std::move(request)));
    FAIL() << "no failure";
  } catch (const std::runtime_error& error) {
    // The stream's own exception text comes through, not one made by the transport.
    EXPECT_STREQ(error.what(), "spool read failed");
  }
  // The transport cancels the upload stream when a read from it fails.
  EXPECT_TRUE(*cancelled);
}

TEST(CurlTransport, SlowReaderHoldsBackTheSenderAndStillGetsEveryByte) {
  // 96 MiB, 100663296 bytes, sent as 96 blocks of 1 MiB.
  constexpr std::size_t kTotal = 96u << 20;
  ScriptedHttpServer server([](ScriptedExchange& exchange) -> asio::awaitable<void> {
    co_await exchange.write("HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(kTotal) +
                            "\r\n\r\n");
    std::string block(1 << 20, '\0');
    for (std::size_t sent = 0; sent < kTotal; sent += block.size()) {
      // The byte at absolute offset sent+i is (sent+i) % 251, so the reader can check any byte
      // from its offset alone, e.g. offset 251 holds 0.
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = char((sent + i) % 251);
      co_await exchange.write(block);
    }
  });
  run([&]() -> Task<void> {
    HttpRequest request;
    request.url = server.baseUrl() + "/files/f1";
    HttpResponse response = co_await curlFetch(std::move(request));
    auto first = co_await response.body->next();
    EXPECT_TRUE(first && !first->empty());
    // Stops reading for 400 ms so that, with backpressure, the server's writes stall.
    co_await sleepFor(std::chrono::milliseconds(400));
    // Loopback socket buffers hold a few MiB; without backpressure the whole
    // body would have been taken in by now.
    EXPECT_LT(server.bytesSent(), kTotal / 2);
    std::size_t received = first->size();
    bool intact = true;
    // Every byte of the first piece is checked against its offset, which starts at 0.
    for (std::size_t i = 0; i < first->size(); ++i) intact &= (*first)[i] == i % 251;
    while (auto chunk = co_await response.body->next()) {
      // Each piece is capped at 2 MiB, which bounds how much the transport buffers per piece.
      EXPECT_LE(chunk->size(), std::size_t(2) << 20);
      // Samples every 4099th byte to keep the check cheap over 96 MiB; 4099 is not a multiple of
      // 251, so the samples land on varying pattern values.
      for (std::size_t i = 0; i < chunk->size(); i += 4099) {
        // received is the absolute offset of the chunk's first byte.
        intact &= (*chunk)[i] == (received + i) % 251;
      }
      received += chunk->size();
    }
    EXPECT_EQ(received, kTotal);
    EXPECT_TRUE(intact);
  }());
}

TEST(CurlTransport, AbortStopsARequestWaitingForItsAnswer) {
  // The server never answers, so only the abort can end the request.
  ScriptedHttpServer server([](ScriptedExchange& exchange) -> asio::awaitable<void> {
    co_await exchange.sleep(std::chrono::minutes(10));
  });
  run([&]() -> Task<void> {
    auto signal = std::make_shared<AbortSignal>();
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
    // Asio calls the handler with an error when the timer is cancelled or destroyed before it
    // fires, so the abort happens only on a real expiry after 100 ms.
    timer.async_wait([signal](std::error_code error) {
      if (!error) signal->abort();
    });
    HttpRequest request;
    request.url = server.baseUrl() + "/messages";
    request.abort = signal;
    auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(co_await curlFetch(std::move(request)), HttpAbortedError);
    // Finishing within 5 s shows the abort ended the wait instead of the server's ten-minute
    // sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }());
}

TEST(CurlTransport, CancellingTheBodyStopsTheDownload) {
  ScriptedHttpServer server([](ScriptedExchange& exchange) -> asio::awaitable<void> {
    // Declares 100000 bytes but sends only "first", then stalls.
    co_await exchange.write("HTTP/1.1 200 OK\r\ncontent-length: 100000\r\n\r\nfirst");
    co_await exchange.sleep(std::chrono::minutes(10));
  });
  run([&]() -> Task<void> {
    HttpRequest request;
    request.url = server.baseUrl() + "/files/f1";
    HttpResponse response = co_await curlFetch(std::move(request));
    auto first = co_await response.body->next();
    // value() throws if the stream ended, so an empty first read fails the test.
    EXPECT_EQ(asString(first.value()), "first");
    response.body->cancel();
    // After cancel(), the next read throws at once instead of waiting on the stalled server.
    EXPECT_THROW(co_await response.body->next(), HttpAbortedError);
  }());
}

TEST(CurlTransport, BodylessAnswersAndCutOffBodies) {
  ScriptedHttpServer noContent([](ScriptedExchange& exchange) -> asio::awaitable<void> {
    co_await exchange.write("HTTP/1.1 204 No Content\r\n\r\n");
  });
  HttpRequest request;
  request.url = noContent.baseUrl() + "/presence/me";
  HttpResponse response = run(curlFetch(std::move(request)));
  EXPECT_EQ(response.status, 204);
  // A 204 answer comes back with no body stream at all.
  EXPECT_EQ(response.body, nullptr);

  ScriptedHttpServer cutOff([](ScriptedExchange& exchange) -> asio::awaitable<void> {
    // Declares 100 bytes but sends the 9 bytes of "only part" before the script ends.
    co_await exchange.write("HTTP/1.1 200 OK\r\ncontent-length: 100\r\n\r\nonly part");
  });
  // Reset because the previous request was moved into curlFetch.
  request = HttpRequest();
  request.url = cutOff.baseUrl() + "/files/f1";
  response = run(curlFetch(std::move(request)));
  ASSERT_NE(response.body, nullptr);
  // A short body must fail as an ordinary transport error with some message; the HttpAbortedError
  // handler comes first so an abort is reported as such and not taken as a pass.
  try {
    run(readBody(response, 1000));
    FAIL() << "a short body read as complete";
  } catch (const HttpAbortedError&) {
    FAIL() << "not an abort";
  } catch (const std::runtime_error& error) {
    EXPECT_STRNE(error.what(), "");
  }
}

TEST(CurlTransport, RefusedConnectionFailsWithTheTransportsMessage) {
  asio::io_context io;
  // Port 0 makes the system pick a free port; closing the acceptor leaves that port with no
  // listener, so connecting is refused.
  asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = probe.local_endpoint().port();
  probe.close();
  HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/auth/me";
  try {
    run(curlFetch(std::move(request)));
    FAIL() << "no failure";
  } catch (const HttpAbortedError&) {
    FAIL() << "not an abort";
  } catch (const std::runtime_error& error) {
    // Searching for "onnect" matches "connect" and "Connect" alike.
    EXPECT_NE(std::string(error.what()).find("onnect"), std::string::npos) << error.what();
  }
}

TEST(CurlTransport, RefusesHeadersThatWouldSplitTheRequest) {
  ScriptedHttpServer server(echoScript());
  for (std::string value :
       std::vector<std::string>{"a\r\nx-injected: 1", std::string("a\0b", 3), "a\nb"}) {
    HttpRequest request;
    request.url = server.baseUrl() + "/files/upload";
    request.headers["x-file-name"] = value;
    try {
      run(curlFetch(std::move(request)));
      FAIL() << "sent";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "invalid header");
    }
  }
  // None of the three values caused a request to reach the server.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace vorna
