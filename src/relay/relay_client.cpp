/*
 * Builds HTTP requests against the relay's base URL and runs them through a replaceable fetch
 * function, curlFetch by default. raw adds the bearer token, encodes the body, enforces a timeout
 * and turns non-2xx statuses into RelayError; request reads a successful answer as JSON, and
 * requestBinary is a GET marked binary. The token is the only state setToken changes after
 * construction.
 */
#include "relay/relay_client.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

namespace vorna {
namespace {

// A JSON answer bigger than this is not one the relay sends.
constexpr std::size_t kMaxJsonAnswerBytes = 32u << 20;

std::string withoutTrailingSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string lowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

// Trailing slashes are stripped because paths begin with "/": a base "x//" becomes "x", and
// "/devices" then joins as "x/devices".
RelayClient::RelayClient(RelayClientOptions options)
    : baseUrl_(withoutTrailingSlashes(std::move(options.baseUrl))),
      timeoutMs_(options.timeoutMs),
      fetch_(options.fetchImpl ? std::move(options.fetchImpl) : HttpFetch(&curlFetch)) {
  setToken(std::move(options.token));
}

void RelayClient::setToken(std::optional<std::string> token) {
  // An empty token counts as none, so no bare "Bearer " header is sent.
  if (token && token->empty()) token.reset();
  token_ = std::move(token);
}

HttpRequest RelayClient::buildRequest(std::string method, const std::string& path,
                                      RequestOptions options) const {
  HttpRequest request;
  request.method = std::move(method);
  request.url = baseUrl_ + path;
  // Names are lower-cased so a caller's "Content-Type" and the client's own keys share one map
  // entry; authorization and the JSON content-type are written afterwards and replace caller
  // values.
  for (auto& [name, value] : options.headers) request.headers[lowerCase(name)] = value;
  if (token_) request.headers["authorization"] = "Bearer " + *token_;

  // A JSON body becomes its text; a binary request keeps the caller's content-type instead of
  // application/json. A body of any other kind leaves request.body untouched.
  if (auto* json = std::get_if<Json>(&options.body)) {
    request.body = toBytes(jsonText(*json));
    if (!options.binary) request.headers["content-type"] = "application/json";
  } else if (auto* bytes = std::get_if<Bytes>(&options.body)) {
    request.body = std::move(*bytes);
  } else if (auto* stream = std::get_if<std::unique_ptr<ByteStream>>(&options.body)) {
    request.body = std::move(*stream);
  }
  return request;
}

Task<HttpResponse> RelayClient::raw(std::string method, std::string path, RequestOptions options) {
  // A per-call timeout takes precedence over the client's; a negative value becomes 0 for the
  // timer, so the abort is scheduled at once.
  const int timeoutMs = options.timeoutMs.value_or(timeoutMs_);
  HttpRequest request = buildRequest(std::move(method), path, std::move(options));

  // The timer aborts the exchange; it runs until raw ends, so it covers the
  // upload, the wait for status and headers, and reading an error body.
  auto signal = std::make_shared<AbortSignal>();
  auto timedOut = std::make_shared<bool>(false);
  request.abort = signal;
  asio::steady_timer timer(co_await asio::this_coro::executor,
                           std::chrono::milliseconds(std::max(timeoutMs, 0)));
  // Cancelling the timer calls this with an error, so only a real expiry marks timedOut and
  // aborts; signal and timedOut are shared pointers so the handler holds them even after raw ends.
  timer.async_wait([signal, timedOut](std::error_code error) {
    if (error) return;
    *timedOut = true;
    signal->abort();
  });

  std::exception_ptr failure;
  try {
    HttpResponse response = co_await fetch_(std::move(request));
    if (response.status >= 200 && response.status <= 299) {
      timer.cancel();
      co_return response;
    }
    failure = std::make_exception_ptr(co_await toRelayError(response));
  } catch (...) {
    failure = std::current_exception();
  }
  timer.cancel();
  // A RelayError, including one built from a status, passes on unchanged; any other failure passes
  // on as it was unless the timer fired, when it becomes the TIMEOUT error below, e.g. "request
  // timed out after 30000ms" for a 30000 ms limit.
  try {
    std::rethrow_exception(failure);
  } catch (const RelayError&) {
    throw;
  } catch (...) {
    if (!*timedOut) throw;
  }
  throw RelayError(0, "TIMEOUT", "request timed out after " + std::to_string(timeoutMs) + "ms");
}

Task<std::optional<Json>> RelayClient::request(std::string method, std::string path,
                                               RequestOptions options) {
  HttpResponse response = co_await raw(std::move(method), std::move(path), std::move(options));
  // A 204 has no body, so nothing is read and the caller gets nothing.
  if (response.status == 204) co_return std::nullopt;
  // The cap is 32 << 20, that is 33554432 bytes.
  Bytes body = co_await readBody(response, kMaxJsonAnswerBytes);
  co_return parseJson(body);
}

// Only the binary flag is set, so no body is sent and the client's timeout applies; the response
// body is left for the caller to read.
Task<HttpResponse> RelayClient::requestBinary(std::string path) {
  RequestOptions options;
  options.binary = true;
  co_return co_await raw("GET", std::move(path), std::move(options));
}

}  // namespace vorna
