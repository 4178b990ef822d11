/*
 * Serves test-scripted HTTP/1.1 exchanges on a background io_context thread. For each accepted
 * connection, serve reads up to the blank line, parses the request line and headers into a
 * ScriptedRequest, and appends it to requests_ under mutex_. It then hands a ScriptedExchange to
 * the script, which decides everything read and written after that. Bytes received past the head
 * stay in the exchange's buffered_, so readBody and readSome use them before touching the socket.
 * A body is recorded only when the script calls readBody, and the socket is shut down once the
 * script returns.
 */
#include "relay/scripted_http_server.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <stdexcept>

namespace vorna::testing {
namespace {

// Lowers ASCII letters only, so header names can be looked up in lower case however the client
// spelled them.
std::string lowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return text;
}

// Strips spaces and tabs at both ends; an all-blank value becomes empty.
std::string trim(const std::string& text) {
  auto begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  auto end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

}  // namespace

ScriptedExchange::ScriptedExchange(ScriptedHttpServer& server, asio::ip::tcp::socket& socket,
                                   std::string buffered, std::size_t index)
    : server_(server), socket_(socket), buffered_(std::move(buffered)), index_(index) {}

// Returns a copy under the lock because the test thread and the io thread both touch requests_.
ScriptedRequest ScriptedExchange::request() const {
  std::lock_guard lock(server_.mutex_);
  return server_.requests_[index_];
}

// Reads until at least count bytes are buffered, then hands out exactly count and keeps the
// surplus. For example, with 4 buffered and count 10, reads continue until 10 or more are held. A
// peer that closes makes the read throw, which ends serve.
asio::awaitable<std::string> ScriptedExchange::readExactly(std::size_t count) {
  while (buffered_.size() < count) {
    char data[65536];
    std::size_t n = co_await socket_.async_read_some(asio::buffer(data), asio::use_awaitable);
    buffered_.append(data, n);
  }
  std::string out = buffered_.substr(0, count);
  buffered_.erase(0, count);
  co_return out;
}

// Returns the text before the next CRLF, without the CRLF, reading more only when no CRLF is
// buffered yet.
asio::awaitable<std::string> ScriptedExchange::readLine() {
  for (;;) {
    auto end = buffered_.find("\r\n");
    if (end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 2);
      co_return line;
    }
    char data[4096];
    std::size_t n = co_await socket_.async_read_some(asio::buffer(data), asio::use_awaitable);
    buffered_.append(data, n);
  }
}

asio::awaitable<void> ScriptedExchange::readBody() {
  ScriptedRequest request = this->request();
  std::string body;
  // In chunked mode each size line is hex: "1a" means 26 bytes, followed by the data and a CRLF
  // that the readLine at the loop's end drops. A zero size ends the body, after which trailer
  // lines are skipped up to the empty line.
  if (request.chunked) {
    for (;;) {
      std::string sizeLine = co_await readLine();
      std::size_t size = std::stoul(sizeLine, nullptr, 16);
      if (size == 0) {
        while (!(co_await readLine()).empty()) {
        }
        break;
      }
      body += co_await readExactly(size);
      co_await readLine();
    }
  } else if (auto length = request.headers.find("content-length");
             length != request.headers.end()) {
    // A content-length body is read in one go. With neither header, the recorded body stays empty.
    body = co_await readExactly(std::stoul(length->second));
  }
  std::lock_guard lock(server_.mutex_);
  server_.requests_[index_].body = std::move(body);
}

// Reads min(count, buffered+1) bytes, so when the buffer cannot cover count, at least one new byte
// has to arrive. For example, with 3 buffered and count 100, 4 bytes are dropped, and anything
// extra received stays buffered.
asio::awaitable<void> ScriptedExchange::readSome(std::size_t count) {
  co_await readExactly(std::min(count, buffered_.size() + 1));
}

asio::awaitable<void> ScriptedExchange::write(std::string data) {
  co_await asio::async_write(socket_, asio::buffer(data), asio::use_awaitable);
  // Counted only after the write completes. The counter is atomic because bytesSent() is read from
  // the test thread.
  server_.bytesSent_ += data.size();
}

asio::awaitable<void> ScriptedExchange::sleep(std::chrono::milliseconds duration) {
  asio::steady_timer timer(socket_.get_executor(), duration);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> ScriptedExchange::respond(
    int status, std::string reason, std::vector<std::pair<std::string, std::string>> headers,
    std::string body) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  // content-length and connection: close are always appended after the caller's headers.
  head += "content-length: " + std::to_string(body.size()) + "\r\nconnection: close\r\n\r\n";
  co_await write(head + body);
}

// Port 0 lets the OS pick a free port, which baseUrl reads back. The accept loop is queued before
// the thread starts running io_.
ScriptedHttpServer::ScriptedHttpServer(Script script)
    : script_(std::move(script)),
      acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  asio::co_spawn(io_, acceptLoop(), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  // Stopping io_ abandons any coroutine still waiting; the thread is joined before the members are
  // destroyed.
  io_.stop();
  thread_.join();
}

std::string ScriptedHttpServer::baseUrl() const {
  return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
}

std::vector<ScriptedRequest> ScriptedHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

asio::awaitable<void> ScriptedHttpServer::acceptLoop() {
  for (;;) {
    asio::ip::tcp::socket socket = co_await acceptor_.async_accept(asio::use_awaitable);
    // Each connection gets its own coroutine, so a script that stalls does not hold up further
    // accepts.
    asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> ScriptedHttpServer::serve(asio::ip::tcp::socket socket) {
  try {
    std::string buffered;
    std::size_t headEnd;
    // Reads until the blank line that ends the head. Whatever arrived after it is body data,
    // passed on to the exchange.
    while ((headEnd = buffered.find("\r\n\r\n")) == std::string::npos) {
      char data[4096];
      std::size_t n = co_await socket.async_read_some(asio::buffer(data), asio::use_awaitable);
      buffered.append(data, n);
    }
    std::string head = buffered.substr(0, headEnd);
    buffered.erase(0, headEnd + 4);

    ScriptedRequest request;
    std::size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    // For example, "POST /auth/login HTTP/1.1" gives method "POST" and target "/auth/login".
    auto firstSpace = requestLine.find(' ');
    auto secondSpace = requestLine.find(' ', firstSpace + 1);
    request.method = requestLine.substr(0, firstSpace);
    request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    // Each pass takes the next header line. The last one has no CRLF after it, since the head was
    // cut before the blank line.
    while (lineEnd != std::string::npos) {
      std::size_t start = lineEnd + 2;
      lineEnd = head.find("\r\n", start);
      std::string line =
          head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
      auto colon = line.find(':');
      if (colon == std::string::npos) {
        // curl's "name;" form never reaches the wire; a bare name is malformed.
        continue;
      }
      std::string name = lowerCase(line.substr(0, colon));
      std::string value = trim(line.substr(colon + 1));
      // Repeated headers are joined with ", " under one name.
      if (request.headers.count(name)) {
        request.headers[name] += ", " + value;
      } else {
        request.headers[name] = value;
      }
    }
    auto encoding = request.headers.find("transfer-encoding");
    // Only names are lower-cased, so the value must be exactly "chunked".
    request.chunked = encoding != request.headers.end() && encoding->second == "chunked";

    // The exchange refers to its request by index rather than by reference, because a push_back
    // from another connection can reallocate requests_.
    std::size_t index;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      index = requests_.size() - 1;
    }
    ScriptedExchange exchange(*this, socket, std::move(buffered), index);
    co_await script_(exchange);
    std::error_code ignored;
    // Shutdown errors are ignored; the peer may already be gone.
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  } catch (const std::exception&) {
    // The client went away: nothing to answer.
  }
}

}  // namespace vorna::testing
