// libcurl driven by the core's event loop.
//
// Why the multi interface on the loop's own sockets rather than a transfer
// thread: every curl callback then runs on the core thread inside an Asio
// handler, so the upload stream can be pulled, a slow reader can pause the
// download and an abort can remove the transfer without any locking or
// cross-thread hand-off. curl tells us which sockets to watch
// (CURLMOPT_SOCKETFUNCTION) and when to call back (CURLMOPT_TIMERFUNCTION); we
// watch them with stream_descriptor waits and a steady_timer on the loop.
//
// One CurlLoop exists per io_context (an Asio service), created on first use,
// so idle connections are reused by every request made on that loop. The loop
// is run by one thread.
//
// Nothing here ever resumes a coroutine from inside a curl callback: callbacks
// only record state and wake waiters through posted completions.
#include <curl/curl.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <charconv>
#include <cstring>
#include <limits>
#include <mutex>

#include "platform/http_client.h"

// g++ 12 reports Asio's coroutine frames as freed by a mismatched delete (a
// false positive: the frame's own operator new and delete pair up).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vorna {
namespace {

// A slow reader holds at most this much of a download in memory; beyond it
// curl is paused until the reader catches up.
constexpr std::size_t kReceiveHighWater = 1 << 20;
constexpr long kReceiveBufferSize = 256 * 1024;
constexpr long kUploadBufferSize = 256 * 1024;

// One waiter, woken by a posted completion (never inline).
class Wakeup {
 public:
  explicit Wakeup(const asio::any_io_executor& executor)
      : timer_(executor, asio::steady_timer::time_point::max()) {}

  void notify() {
    signalled_ = true;
    timer_.cancel();
  }

  Task<void> wait() {
    while (!signalled_) {
      timer_.expires_at(asio::steady_timer::time_point::max());
      std::error_code ignored;
      co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    signalled_ = false;
  }

 private:
  asio::steady_timer timer_;
  bool signalled_ = false;
};

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool isValidHeaderName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), isTokenChar);
}

// HTTP cannot carry CR, LF or NUL in a field value; passing them on would let
// the value add header lines of its own.
bool isValidHeaderValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string lowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool isBodylessStatus(int status) {
  return status == 204 || status == 205 || status == 304 || (status >= 100 && status < 200);
}

class CurlLoop;

class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  Transfer(CurlLoop& loop, const asio::any_io_executor& executor, HttpRequest request);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Configures the handle; throws for a request the transport refuses.
  void configure();
  CURL* handle() const { return easy_; }
  void listenForAbort();

  Task<void> waitForHeaders();
  HttpResponse takeResponse(bool headRequest);

  // The body reader's side.
  Task<std::optional<Bytes>> nextBodyChunk();

  void finished(CURLcode code);
  void abort(std::exception_ptr reason);
  // The loop is going away: the handle was removed already.
  void detach();

 private:
  static size_t onHeader(char* data, size_t size, size_t count, void* self);
  static size_t onBody(char* data, size_t size, size_t count, void* self);
  static size_t onRead(char* buffer, size_t size, size_t count, void* self);

  void headerLine(std::string_view line);
  size_t readInto(char* buffer, size_t room);
  void pullNextPiece();
  void updatePause();
  void wakeEveryone();

  CurlLoop* loop_;
  asio::any_io_executor executor_;
  HttpRequest request_;
  CURL* easy_ = nullptr;
  curl_slist* headerList_ = nullptr;
  char errorText_[CURL_ERROR_SIZE] = {};
  AbortSignal::Subscription abortSubscription_;

  // Request body.
  std::size_t bytesOffset_ = 0;
  Bytes piece_;
  std::size_t pieceOffset_ = 0;
  bool pulling_ = false;
  bool uploadEnded_ = false;
  bool sendPaused_ = false;

  // Response.
  int status_ = 0;
  std::string statusText_;
  HttpHeaders headers_;
  bool headersDone_ = false;
  bool discardBody_ = false;
  Bytes received_;
  bool receivePaused_ = false;
  bool done_ = false;
  std::exception_ptr failure_;
  Wakeup headersReady_;
  Wakeup bodyReady_;
};

class CurlLoop final : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;

  explicit CurlLoop(asio::execution_context& context);
  ~CurlLoop() override;

  static CurlLoop& of(const asio::any_io_executor& executor) {
    return asio::use_service<CurlLoop>(asio::query(executor, asio::execution::context));
  }

  void add(std::shared_ptr<Transfer> transfer);
  void remove(Transfer& transfer);

 private:
  struct Watch {
    explicit Watch(asio::io_context& io, curl_socket_t fd) : descriptor(io, fd), socket(fd) {}
    asio::posix::stream_descriptor descriptor;
    curl_socket_t socket;
    int wanted = 0;
    bool readPending = false;
    bool writePending = false;
    bool removed = false;
  };

  void shutdown() override;
  static int onSocket(CURL* easy, curl_socket_t socket, int what, void* self, void* socketData);
  static int onTimer(CURLM* multi, long timeoutMs, void* self);
  void arm(const std::shared_ptr<Watch>& watch);
  void forget(curl_socket_t socket);
  void drive(curl_socket_t socket, int events);
  void collectFinished();

  asio::io_context& io_;
  CURLM* multi_ = nullptr;
  asio::steady_timer timer_;
  bool closing_ = false;
  std::map<curl_socket_t, std::shared_ptr<Watch>> watches_;
  std::map<CURL*, std::shared_ptr<Transfer>> active_;
};

asio::execution_context::id CurlLoop::id;

asio::io_context& ioContextOf(asio::execution_context& context) {
  // Every loop of the client (the core's and the tests') is an io_context.
  return static_cast<asio::io_context&>(context);
}

CurlLoop::CurlLoop(asio::execution_context& context)
    : asio::execution_context::service(context),
      io_(ioContextOf(context)),
      // Created before the service registers, so the timer machinery outlives
      // this service's shutdown.
      timer_(io_) {
  static std::once_flag globalInit;
  std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  multi_ = curl_multi_init();
  if (!multi_) throw std::runtime_error("could not start the HTTP transport");
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlLoop::onSocket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlLoop::onTimer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

CurlLoop::~CurlLoop() {
  shutdown();
}

void CurlLoop::shutdown() {
  if (closing_) return;
  closing_ = true;
  for (auto& [easy, transfer] : active_) {
    curl_multi_remove_handle(multi_, easy);
    transfer->detach();
  }
  active_.clear();
  for (auto& [socket, watch] : watches_) {
    watch->removed = true;
    std::error_code ignored;
    watch->descriptor.cancel(ignored);
    watch->descriptor.release();
  }
  watches_.clear();
  curl_multi_cleanup(multi_);
  multi_ = nullptr;
  timer_.cancel();
}

void CurlLoop::add(std::shared_ptr<Transfer> transfer) {
  if (closing_) throw HttpAbortedError();
  CURL* easy = transfer->handle();
  CURLMcode code = curl_multi_add_handle(multi_, easy);
  if (code != CURLM_OK) throw std::runtime_error(curl_multi_strerror(code));
  active_.emplace(easy, std::move(transfer));
}

void CurlLoop::remove(Transfer& transfer) {
  auto found = active_.find(transfer.handle());
  if (found == active_.end()) return;
  auto keepAlive = found->second;
  active_.erase(found);
  curl_multi_remove_handle(multi_, transfer.handle());
}

int CurlLoop::onSocket(CURL*, curl_socket_t socket, int what, void* self, void*) {
  auto& loop = *static_cast<CurlLoop*>(self);
  if (loop.closing_) return 0;
  if (what == CURL_POLL_REMOVE) {
    // curl announces the removal before it closes the socket, so the
    // descriptor leaves epoll while its number is still ours.
    loop.forget(socket);
    return 0;
  }
  auto found = loop.watches_.find(socket);
  std::shared_ptr<Watch> watch;
  if (found == loop.watches_.end()) {
    watch = std::make_shared<Watch>(loop.io_, socket);
    loop.watches_.emplace(socket, watch);
  } else {
    watch = found->second;
  }
  watch->wanted = what;
  loop.arm(watch);
  return 0;
}

void CurlLoop::forget(curl_socket_t socket) {
  auto found = watches_.find(socket);
  if (found == watches_.end()) return;
  auto watch = found->second;
  watches_.erase(found);
  watch->removed = true;
  std::error_code ignored;
  watch->descriptor.cancel(ignored);
  watch->descriptor.release();  // never close: the socket is curl's
}

void CurlLoop::arm(const std::shared_ptr<Watch>& watch) {
  auto waitFor = [this, watch](asio::posix::stream_descriptor::wait_type type, bool Watch::*pending,
                               int curlWanted, int curlEvent) {
    if (!(watch->wanted & curlWanted) || (*watch).*pending) return;
    (*watch).*pending = true;
    watch->descriptor.async_wait(type, [this, watch, pending, curlEvent](std::error_code error) {
      (*watch).*pending = false;
      if (watch->removed || error == asio::error::operation_aborted) return;
      drive(watch->socket, error ? CURL_CSELECT_ERR : curlEvent);
      if (!watch->removed) arm(watch);
    });
  };
  waitFor(asio::posix::stream_descriptor::wait_read, &Watch::readPending, CURL_POLL_IN,
          CURL_CSELECT_IN);
  waitFor(asio::posix::stream_descriptor::wait_write, &Watch::writePending, CURL_POLL_OUT,
          CURL_CSELECT_OUT);
}

int CurlLoop::onTimer(CURLM*, long timeoutMs, void* self) {
  auto& loop = *static_cast<CurlLoop*>(self);
  if (loop.closing_) return 0;
  if (timeoutMs < 0) {
    loop.timer_.cancel();
    return 0;
  }
  loop.timer_.expires_after(std::chrono::milliseconds(timeoutMs));
  loop.timer_.async_wait([&loop](std::error_code error) {
    if (error) return;
    loop.drive(CURL_SOCKET_TIMEOUT, 0);
  });
  return 0;
}

void CurlLoop::drive(curl_socket_t socket, int events) {
  if (closing_) return;
  int running = 0;
  curl_multi_socket_action(multi_, socket, events, &running);
  collectFinished();
}

void CurlLoop::collectFinished() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    auto found = active_.find(message->easy_handle);
    if (found == active_.end()) continue;
    auto transfer = found->second;
    CURLcode code = message->data.result;
    active_.erase(found);
    curl_multi_remove_handle(multi_, transfer->handle());
    transfer->finished(code);
  }
}

Transfer::Transfer(CurlLoop& loop, const asio::any_io_executor& executor, HttpRequest request)
    : loop_(&loop),
      executor_(executor),
      request_(std::move(request)),
      headersReady_(executor),
      bodyReady_(executor) {}

Transfer::~Transfer() {
  if (easy_) curl_easy_cleanup(easy_);
  if (headerList_) curl_slist_free_all(headerList_);
}

void Transfer::configure() {
  easy_ = curl_easy_init();
  if (!easy_) throw std::runtime_error("could not start an HTTP request");

  HttpHeaders headers;
  for (const auto& [name, value] : request_.headers) {
    if (!isValidHeaderName(name) || !isValidHeaderValue(value)) {
      throw std::runtime_error("invalid header");
    }
    headers[lowerCase(name)] = value;
  }

  const bool hasBody = !std::holds_alternative<std::monostate>(request_.body);
  curl_off_t bodySize = 0;
  if (auto* bytes = std::get_if<Bytes>(&request_.body)) {
    bodySize = curl_off_t(bytes->size());
    headers.erase("content-length");
  } else if (hasBody) {
    bodySize = -1;  // unknown: sent chunked
    if (auto declared = headers.find("content-length"); declared != headers.end()) {
      std::uint64_t length = 0;
      const std::string& text = declared->second;
      auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
      if (error != std::errc() || end != text.data() + text.size() ||
          length > std::uint64_t(std::numeric_limits<curl_off_t>::max())) {
        throw std::runtime_error("invalid header");
      }
      bodySize = curl_off_t(length);
      headers.erase(declared);
    }
  }

  const std::string& method = request_.method;
  if (method.empty() || !isValidHeaderName(method)) throw std::runtime_error("invalid method");

  curl_easy_setopt(easy_, CURLOPT_URL, request_.url.c_str());
  curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorText_);
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
  // Certificate and host name are always checked against the system's store.
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // A download may run for a long time without a time-out of ours; keepalive
  // probes find a peer that vanished.
  curl_easy_setopt(easy_, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy_, CURLOPT_TCP_KEEPIDLE, 60L);
  curl_easy_setopt(easy_, CURLOPT_TCP_KEEPINTVL, 15L);
  curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  curl_easy_setopt(easy_, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);

  if (method == "HEAD") {
    curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
  } else if (hasBody || method == "POST" || method == "PUT" || method == "PATCH") {
    curl_easy_setopt(easy_, CURLOPT_POST, 1L);
    curl_easy_setopt(easy_, CURLOPT_READFUNCTION, &Transfer::onRead);
    curl_easy_setopt(easy_, CURLOPT_READDATA, this);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, bodySize);
    if (method != "POST") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.c_str());
    // curl would otherwise add a form content type of its own.
    if (!headers.count("content-type"))
      headerList_ = curl_slist_append(headerList_, "Content-Type:");
    // No "100 Continue" round trip before the body.
    headerList_ = curl_slist_append(headerList_, "Expect:");
  } else {
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    if (method != "GET") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  for (const auto& [name, value] : headers) {
    // "name;" is curl's way to send a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    headerList_ = curl_slist_append(headerList_, line.c_str());
  }
  if (headerList_) curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headerList_);
}

void Transfer::listenForAbort() {
  if (!request_.abort) return;
  std::weak_ptr<Transfer> weak = weak_from_this();
  abortSubscription_ = request_.abort->subscribe([weak] {
    if (auto self = weak.lock()) self->abort(std::make_exception_ptr(HttpAbortedError()));
  });
}

size_t Transfer::onHeader(char* data, size_t size, size_t count, void* self) {
  auto& transfer = *static_cast<Transfer*>(self);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  transfer.headerLine(line);
  return size * count;
}

void Transfer::headerLine(std::string_view line) {
  if (headersDone_) return;  // trailers
  if (line.starts_with("HTTP/")) {
    // A new status line starts a new header block (after a 1xx answer).
    headers_.clear();
    statusText_.clear();
    status_ = 0;
    auto space = line.find(' ');
    if (space == std::string_view::npos) return;
    std::string_view rest = line.substr(space + 1);
    std::string_view digits = rest.substr(0, 3);
    std::from_chars(digits.data(), digits.data() + digits.size(), status_);
    if (rest.size() > 4) statusText_ = std::string(trimBlanks(rest.substr(4)));
    return;
  }
  if (line.empty()) {
    if (status_ >= 200) {
      headersDone_ = true;
      headersReady_.notify();
    }
    return;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos || line.front() == ' ' || line.front() == '\t') return;
  std::string name = lowerCase(line.substr(0, colon));
  std::string value(trimBlanks(line.substr(colon + 1)));
  auto [entry, inserted] = headers_.emplace(name, value);
  if (!inserted) entry->second += ", " + value;
}

size_t Transfer::onBody(char* data, size_t size, size_t count, void* self) {
  auto& transfer = *static_cast<Transfer*>(self);
  const size_t length = size * count;
  if (transfer.discardBody_) return length;
  if (transfer.received_.size() >= kReceiveHighWater) {
    // curl keeps this piece and hands it over again once unpaused.
    transfer.receivePaused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  transfer.received_.insert(transfer.received_.end(), data, data + length);
  transfer.bodyReady_.notify();
  return length;
}

size_t Transfer::onRead(char* buffer, size_t size, size_t count, void* self) {
  return static_cast<Transfer*>(self)->readInto(buffer, size * count);
}

size_t Transfer::readInto(char* buffer, size_t room) {
  if (auto* bytes = std::get_if<Bytes>(&request_.body)) {
    size_t length = std::min(room, bytes->size() - bytesOffset_);
    std::memcpy(buffer, bytes->data() + bytesOffset_, length);
    bytesOffset_ += length;
    return length;
  }
  if (!std::holds_alternative<std::unique_ptr<ByteStream>>(request_.body)) return 0;
  if (pieceOffset_ < piece_.size()) {
    size_t length = std::min(room, piece_.size() - pieceOffset_);
    std::memcpy(buffer, piece_.data() + pieceOffset_, length);
    pieceOffset_ += length;
    return length;
  }
  if (uploadEnded_) return 0;
  if (done_) return CURL_READFUNC_ABORT;
  sendPaused_ = true;
  pullNextPiece();
  return CURL_READFUNC_PAUSE;
}

void Transfer::pullNextPiece() {
  if (pulling_) return;
  pulling_ = true;
  auto self = shared_from_this();
  // Posted, so the pull never starts inside curl's read callback (co_spawn
  // alone would run it inline up to its first wait).
  asio::post(executor_, [self] {
    asio::co_spawn(
        self->executor_,
        [self]() -> Task<void> {
          auto& stream = *std::get<std::unique_ptr<ByteStream>>(self->request_.body);
          std::optional<Bytes> piece;
          std::exception_ptr failure;
          try {
            piece = co_await stream.next();
          } catch (...) {
            failure = std::current_exception();
          }
          self->pulling_ = false;
          if (failure) {
            self->abort(failure);
            co_return;
          }
          if (self->done_) co_return;
          if (piece) {
            self->piece_ = std::move(*piece);
            self->pieceOffset_ = 0;
          } else {
            self->uploadEnded_ = true;
          }
          self->sendPaused_ = false;
          self->updatePause();
        },
        asio::detached);
  });
}

void Transfer::updatePause() {
  if (done_ || !easy_) return;
  int mask = (receivePaused_ ? CURLPAUSE_RECV : 0) | (sendPaused_ ? CURLPAUSE_SEND : 0);
  curl_easy_pause(easy_, mask);
}

Task<void> Transfer::waitForHeaders() {
  while (!headersDone_ && !done_) co_await headersReady_.wait();
  // Once the headers are in, a later failure belongs to the body.
  if (headersDone_) co_return;
  if (failure_) std::rethrow_exception(failure_);
  if (!headersDone_) {
    // Finished without a complete header block.
    throw std::runtime_error("the server sent an incomplete response");
  }
}

HttpResponse Transfer::takeResponse(bool headRequest) {
  HttpResponse response;
  response.status = status_;
  response.statusText = statusText_;
  response.headers = headers_;
  if (headRequest || isBodylessStatus(status_)) {
    discardBody_ = true;
    received_.clear();
    if (receivePaused_) {
      receivePaused_ = false;
      updatePause();
    }
  }
  return response;
}

Task<std::optional<Bytes>> Transfer::nextBodyChunk() {
  auto self = shared_from_this();
  for (;;) {
    if (!received_.empty()) {
      Bytes chunk;
      chunk.swap(received_);
      if (receivePaused_) {
        receivePaused_ = false;
        updatePause();  // may hand over the held piece at once
      }
      co_return chunk;
    }
    if (failure_) std::rethrow_exception(failure_);
    if (done_) co_return std::nullopt;
    co_await bodyReady_.wait();
  }
}

void Transfer::wakeEveryone() {
  headersReady_.notify();
  bodyReady_.notify();
}

void Transfer::finished(CURLcode code) {
  if (done_) return;
  done_ = true;
  loop_ = nullptr;
  if (code != CURLE_OK && !failure_) {
    failure_ = std::make_exception_ptr(
        std::runtime_error(errorText_[0] ? errorText_ : curl_easy_strerror(code)));
  }
  if (code == CURLE_OK && !headersDone_ && status_ >= 200) headersDone_ = true;
  wakeEveryone();
}

void Transfer::abort(std::exception_ptr reason) {
  if (done_) return;
  auto self = shared_from_this();
  done_ = true;
  failure_ = reason;
  received_.clear();
  if (loop_) {
    CurlLoop* loop = loop_;
    loop_ = nullptr;
    loop->remove(*this);
  }
  if (auto* stream = std::get_if<std::unique_ptr<ByteStream>>(&request_.body)) {
    if (*stream) (*stream)->cancel();
  }
  wakeEveryone();
}

void Transfer::detach() {
  loop_ = nullptr;
  if (done_) return;
  done_ = true;
  failure_ = std::make_exception_ptr(HttpAbortedError());
}

class CurlBodyStream final : public ByteStream {
 public:
  explicit CurlBodyStream(std::shared_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
  ~CurlBodyStream() override { cancel(); }

  Task<std::optional<Bytes>> next() override {
    if (cancelled_) throw HttpAbortedError();
    co_return co_await transfer_->nextBodyChunk();
  }

  void cancel() noexcept override {
    cancelled_ = true;
    try {
      transfer_->abort(std::make_exception_ptr(HttpAbortedError()));
    } catch (...) {
    }
  }

 private:
  std::shared_ptr<Transfer> transfer_;
  bool cancelled_ = false;
};

}  // namespace

Task<HttpResponse> curlFetch(HttpRequest request) {
  auto executor = co_await asio::this_coro::executor;
  if (request.abort && request.abort->aborted()) throw HttpAbortedError();
  const bool headRequest = request.method == "HEAD";
  CurlLoop& loop = CurlLoop::of(executor);
  auto transfer = std::make_shared<Transfer>(loop, executor, std::move(request));
  transfer->configure();
  loop.add(transfer);
  transfer->listenForAbort();
  co_await transfer->waitForHeaders();
  HttpResponse response = transfer->takeResponse(headRequest);
  if (!headRequest && !isBodylessStatus(response.status)) {
    response.body = std::make_unique<CurlBodyStream>(transfer);
  }
  co_return response;
}

}  // namespace vorna
