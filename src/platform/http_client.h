#pragma once
// One HTTP exchange as the relay client sees it: a request with an optional
// body (bytes or a pulled byte stream), an abort signal, and a response whose
// status and headers are known when it is handed over while its body is still
// arriving as a byte stream. The transport itself (libcurl on the core loop)
// stays in the .cpp files; tests and callers can put any function of the
// HttpFetch shape in its place.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "crypto/bytes.h"
#include "platform/byte_stream.h"
#include "platform/task.h"

namespace vorna {

// Header fields by lower-case name. A repeated response header holds its
// values joined with ", ".
using HttpHeaders = std::map<std::string, std::string>;

// The failure of an exchange that was stopped through its AbortSignal or a
// cancelled body stream.
class HttpAbortedError : public std::runtime_error {
 public:
  HttpAbortedError() : std::runtime_error("request aborted") {}
};

// Stops an exchange from outside: the request's owner calls abort(), the
// transport listens. Lives on the core loop; not thread-safe.
// Made with std::make_shared: subscriptions hold it weakly.
class AbortSignal : public std::enable_shared_from_this<AbortSignal> {
 public:
  class Subscription;

  bool aborted() const { return aborted_; }
  // Runs every listener once; later calls do nothing.
  void abort();
  // Calls `listener` on abort (at once when already aborted) until the
  // returned subscription is dropped.
  [[nodiscard]] Subscription subscribe(std::function<void()> listener);

 private:
  std::map<std::uint64_t, std::function<void()>> listeners_;
  std::uint64_t nextId_ = 0;
  bool aborted_ = false;
};

class AbortSignal::Subscription {
 public:
  Subscription() = default;
  Subscription(std::weak_ptr<AbortSignal> signal, std::uint64_t id);
  Subscription(Subscription&& other) noexcept;
  Subscription& operator=(Subscription&& other) noexcept;
  ~Subscription();

 private:
  void reset() noexcept;
  std::weak_ptr<AbortSignal> signal_;
  std::uint64_t id_ = 0;
};

// No body, a byte string, or a stream pulled piece by piece as the request
// goes out.
using HttpBody = std::variant<std::monostate, Bytes, std::unique_ptr<ByteStream>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  HttpBody body;
  // May be null: the exchange then runs until it ends by itself.
  std::shared_ptr<AbortSignal> abort;
};

struct HttpResponse {
  int status = 0;
  std::string statusText;
  HttpHeaders headers;
  // The body as it arrives; null when the answer carries none (204, 205, 304,
  // HEAD). Dropping or cancelling it stops the exchange.
  std::unique_ptr<ByteStream> body;

  // The header's value by case-insensitive name, or nothing.
  std::optional<std::string> header(std::string_view name) const;
};

using HttpFetch = std::function<Task<HttpResponse>(HttpRequest)>;

// The platform's HTTP transport: libcurl driven by the event loop that awaits
// it. The response and its body belong to that loop and must not
// outlive it. Yields once status and headers have arrived; fails with the transport's
// message when no answer comes (refused connection, name resolution, TLS), with
// HttpAbortedError when aborted, and with "invalid header" for a header field
// that HTTP cannot carry. HTTPS always verifies the certificate and host name
// against the system's trust store.
Task<HttpResponse> curlFetch(HttpRequest request);

// Reads a whole body; more than maxBytes fails with "response body too large".
// A missing body reads as empty.
Task<Bytes> readBody(HttpResponse& response, std::size_t maxBytes);

// A byte stream over chunks already in memory (request bodies, test answers).
std::unique_ptr<ByteStream> chunksAsStream(std::vector<Bytes> chunks);

}  // namespace vorna
