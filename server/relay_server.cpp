#include "server/relay_server.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iostream>
#include <thread>

#include "server/http_support.h"
#include "server/routes.h"
#include "server/security.h"

namespace vorna::relay {
namespace {

constexpr auto kSweepInterval = std::chrono::minutes(10);

thread_local std::chrono::steady_clock::time_point requestStart;

// Answers requests that no route handled (or that the HTTP layer refused)
// with the same JSON error body as every other failure.
httplib::Server::HandlerResponse fillErrorBody(const httplib::Request&, httplib::Response& res) {
  if (!res.body.empty() || res.content_length_ > 0)
    return httplib::Server::HandlerResponse::Unhandled;
  switch (res.status) {
    case 404:
      sendError(res, ApiError(404, "NOT_FOUND", "No such endpoint."));
      break;
    case 405:
      sendError(res, ApiError(405, "METHOD_NOT_ALLOWED", "Method not allowed."));
      break;
    case 413:
      sendError(res, ApiError(413, "PAYLOAD_TOO_LARGE", "The request body is too large."));
      break;
    default:
      if (res.status >= 500) {
        sendError(res,
                  ApiError(res.status, "INTERNAL", "The relay could not handle this request."));
      } else {
        sendError(res, ApiError(res.status, "BAD_REQUEST", "The request could not be understood."));
      }
  }
  return httplib::Server::HandlerResponse::Handled;
}

// Only what is needed to follow the traffic: no query, body, header or token.
void logRequest(const httplib::Request& req, const httplib::Response& res) {
  auto ms = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                  requestStart)
                .count() /
            1000.0;
  std::cerr << req.method << ' ' << req.path << ' ' << res.status << ' ' << ms << "ms\n";
}

// Unknown paths with a body: answered without reading (and buffering) it.
void addFallbackRoutes(httplib::Server& server) {
  auto notFound = [](const httplib::Request&, httplib::Response& res,
                     const httplib::ContentReader&) {
    res.set_header("Connection", "close");
    sendError(res, ApiError(404, "NOT_FOUND", "No such endpoint."));
  };
  server.Post(".*", notFound);
  server.Put(".*", notFound);
  server.Patch(".*", notFound);
  server.Delete(".*", notFound);
}

// Deletes expired tokens, codes and unfetched file containers.
class Sweeper {
 public:
  explicit Sweeper(RelayContext& ctx) : ctx_(ctx), thread_([this] { loop(); }) {}
  ~Sweeper() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  static void sweep(RelayContext& ctx) {
    auto now = nowMs();
    ctx.store.purgeExpired(now);
    for (const auto& id :
         ctx.store.filesCreatedBefore(now - ctx.options.fileExpiryDays * 86400000)) {
      if (ctx.store.removeFile(id)) ctx.vault.remove(id);
    }
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      if (wake_.wait_for(lock, kSweepInterval, [this] { return stop_; })) break;
      lock.unlock();
      try {
        sweep(ctx_);
      } catch (const std::exception& e) {
        std::cerr << "clean-up failed: " << e.what() << std::endl;
      }
      lock.lock();
    }
  }

  RelayContext& ctx_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

// Containers on disk that no record names (a crash between storing the
// bytes and recording them) and half-received uploads.
void removeStrayFiles(RelayContext& ctx, const std::filesystem::path& dir) {
  ctx.vault.removePartials();
  auto known = ctx.store.allFileIds();
  std::sort(known.begin(), known.end());
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
    auto name = entry.path().filename().string();
    if (!std::binary_search(known.begin(), known.end(), name)) {
      std::filesystem::remove(entry.path(), ignored);
    }
  }
}

}  // namespace

int serve(const ServeOptions& options) {
  // Signals are taken by one thread with sigwait; every other thread,
  // including the HTTP workers created below, inherits the blocked mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  initPasswordHashing(options.fastPasswordHash);
  std::filesystem::create_directories(options.dataDir);
  auto store = openSqliteRelayStore((options.dataDir / "relay.db").string());
  FileVault vault(options.dataDir / "files");
  DevMailer mailer(options.mailDir);
  RelayContext ctx(options, *store, vault, mailer);
  removeStrayFiles(ctx, options.dataDir / "files");
  Sweeper::sweep(ctx);

  httplib::Server server;
  auto threads = static_cast<std::size_t>(options.threads);
  server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server.set_keep_alive_max_count(1000);
  // Headers and body go out in separate writes; without this each answer
  // waits for the peer's delayed acknowledgement.
  server.set_tcp_nodelay(true);
  server.set_read_timeout(30);
  server.set_write_timeout(30);
  // Bodies are read by the routes themselves, each with its own cap; this
  // only bounds what the HTTP layer would accept at all.
  server.set_payload_max_length(options.maxFileBytes);
  server.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    requestStart = std::chrono::steady_clock::now();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_error_handler(httplib::Server::HandlerWithResponse(fillErrorBody));
  server.set_logger(logRequest);
  addAuthRoutes(server, ctx);
  addDeviceRoutes(server, ctx);
  addMessageRoutes(server, ctx);
  addFileRoutes(server, ctx);
  addPresenceRoutes(server, ctx);
  addFallbackRoutes(server);

  int port = options.port;
  if (port == 0) {
    port = server.bind_to_any_port(options.host);
  } else if (!server.bind_to_port(options.host, port)) {
    port = -1;
  }
  if (port < 0) {
    std::cerr << "vorna-relay: cannot listen on " << options.host << ":" << options.port << "\n";
    return 1;
  }

  std::atomic<bool> signalled{false};
  std::thread signalWaiter([&server, &signalled, stopSignals] {
    int received = 0;
    sigwait(&stopSignals, &received);
    signalled = true;
    server.stop();
  });
  Sweeper sweeper(ctx);
  auto shown =
      options.host.find(':') == std::string::npos ? options.host : "[" + options.host + "]";
  std::cout << "listening on http://" << shown << ":" << port << std::endl;
  server.listen_after_bind();

  // listen_after_bind also ends when the socket fails; wake the waiter then.
  if (!signalled) pthread_kill(signalWaiter.native_handle(), SIGTERM);
  signalWaiter.join();
  std::cout << "stopped" << std::endl;
  return 0;
}

}  // namespace vorna::relay
