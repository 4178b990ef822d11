#pragma once
// A loopback HTTP/1.1 server whose every answer is written by the test: for
// what a well-behaved relay never does (answers that never come, trickling
// bodies, odd headers). Runs on its own thread and io_context on 127.0.0.1 with
// a free port; each connection carries one exchange and is then closed.
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorna::testing {

struct ScriptedRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;                            // once read by the script
  bool chunked = false;
};

class ScriptedHttpServer;

class ScriptedExchange {
 public:
  ScriptedExchange(ScriptedHttpServer& server, asio::ip::tcp::socket& socket, std::string buffered,
                   std::size_t index);

  ScriptedRequest request() const;
  // Reads the whole request body (content-length or chunked).
  asio::awaitable<void> readBody();
  // Reads and drops up to `count` body bytes (a slow consumer).
  asio::awaitable<void> readSome(std::size_t count);
  asio::awaitable<void> write(std::string data);
  asio::awaitable<void> sleep(std::chrono::milliseconds duration);
  // A complete answer with content-length and "connection: close".
  asio::awaitable<void> respond(int status, std::string reason,
                                std::vector<std::pair<std::string, std::string>> headers,
                                std::string body);

 private:
  asio::awaitable<std::string> readExactly(std::size_t count);
  asio::awaitable<std::string> readLine();

  ScriptedHttpServer& server_;
  asio::ip::tcp::socket& socket_;
  std::string buffered_;
  std::size_t index_;
};

class ScriptedHttpServer {
 public:
  using Script = std::function<asio::awaitable<void>(ScriptedExchange&)>;

  explicit ScriptedHttpServer(Script script);
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  std::string baseUrl() const;
  std::vector<ScriptedRequest> requests() const;
  std::uint64_t bytesSent() const { return bytesSent_; }

 private:
  friend class ScriptedExchange;
  asio::awaitable<void> acceptLoop();
  asio::awaitable<void> serve(asio::ip::tcp::socket socket);

  Script script_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  mutable std::mutex mutex_;
  std::vector<ScriptedRequest> requests_;
  std::atomic<std::uint64_t> bytesSent_{0};
  std::thread thread_;
};

}  // namespace vorna::testing
