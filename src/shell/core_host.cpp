/*
 * Runs the application core on its own asio loop thread and connects it to the page bridge.
 * receive, called by the window side, checks each JSON request's key and id, reads only the key
 * from Core itself, and posts the work to the loop. There, Core::handle runs the command as a
 * coroutine and delivers a reply packet carrying the same id; core messages are delivered as
 * message packets. The destructor releases the work guard, stops the loop and joins the thread.
 */
#include "shell/core_host.h"

#include <openssl/crypto.h>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <cctype>
#include <string_view>

#include "app/core_commands.h"
#include "app/lifecycle.h"
#include "platform/key_value_backend.h"

namespace vorna {
namespace {

std::string dumpPacket(const Json& packet) {
  // Replace rather than throw on text that is not valid UTF-8.
  return packet.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// CRYPTO_memcmp takes the same time wherever equal-length inputs differ; unequal lengths return
// false at once.
bool sameKey(const std::string& given, const std::string& expected) {
  return given.size() == expected.size() &&
         CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// Shows the chooser through the window thread and resumes on the core loop.
class ChooserPicker final : public FilePicker {
 public:
  ChooserPicker(asio::io_context& loop, CoreHost::ShowChooser show)
      : loop_(loop), show_(std::move(show)) {}

  // async_initiate turns the callback-style chooser into an awaitable. The handler is held in a
  // shared_ptr so the lambda passed to show_ can be copied. The result is posted to loop_, so the
  // awaiting coroutine resumes on the core loop rather than the window thread.
  Task<std::optional<PickedFile>> pickFile() override {
    return asio::async_initiate<decltype(asio::use_awaitable),
                                void(std::exception_ptr, std::optional<PickedFile>)>(
        [this](auto handler) {
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          show_([this, shared](std::optional<PickedFile> file) {
            asio::post(loop_, [shared, file = std::move(file)]() mutable {
              (*shared)(nullptr, std::move(file));
            });
          });
        },
        asio::use_awaitable);
  }

 private:
  asio::io_context& loop_;
  CoreHost::ShowChooser show_;
};

}  // namespace

struct CoreHost::Core {
  // Members initialize in declaration order: settings reads options after it has been moved in,
  // and picker receives loop, which is declared before it. store gets a clock in milliseconds
  // since the Unix epoch.
  Core(Options opts, Deliver deliverFn, ShowChooser chooser)
      : options(std::move(opts)),
        deliver(std::move(deliverFn)),
        settings(options.settings),
        store([] {
          return std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
              .count();
        }),
        picker(loop, std::move(chooser)),
        commands(
            store, *settings, lifecycle, picker, newLocalId,
            [this](const Json& message) {
              deliver(dumpPacket(Json{{"kind", "message"}, {"message", message}}));
            },
            CoreOptions{}) {}

  // receive has already checked that id is an integer and method a string before posting. A
  // missing params becomes an empty object. An error derived from std::exception becomes ok false
  // with its what() text, so the page's promise is rejected rather than left pending.
  Task<void> handle(Json request) {
    const Json id = request["id"];
    const std::string method = request["method"].get<std::string>();
    Json params = request.contains("params") ? request["params"] : Json::object();
    Json reply{{"kind", "reply"}, {"id", id}};
    try {
      Json result = co_await commands.invoke(method, std::move(params));
      reply["ok"] = true;
      reply["result"] = std::move(result);
    } catch (const std::exception& error) {
      reply["ok"] = false;
      reply["error"] = error.what();
    }
    deliver(dumpPacket(reply));
  }

  Options options;
  Deliver deliver;
  std::shared_ptr<KeyValueBackend> settings;
  asio::io_context loop;
  AppStore store;
  SignedOutLifecycle lifecycle;
  ChooserPicker picker;
  CoreCommands commands;
  // Keeps run() from returning while nothing is queued; the destructor resets it before stopping
  // the loop.
  asio::executor_work_guard<asio::io_context::executor_type> work{loop.get_executor()};
};

CoreHost::CoreHost(Options options, Deliver deliver, ShowChooser chooser)
    : core_(std::make_unique<Core>(std::move(options), std::move(deliver), std::move(chooser))) {
  // The thread captures the raw Core pointer. Core outlives the thread because the destructor body
  // joins the thread before core_ is destroyed.
  thread_ = std::thread([core = core_.get()] { core->loop.run(); });
}

CoreHost::~CoreHost() {
  core_->work.reset();
  // stop() makes run() return even when handlers are still queued; those handlers, and any
  // suspended commands, do not run further.
  core_->loop.stop();
  if (thread_.joinable()) thread_.join();
}

std::optional<std::string> queryParameter(const std::string& uri, const std::string& name) {
  const std::string address = uri.substr(0, uri.find('#'));
  const size_t query = address.find('?');
  if (query == std::string::npos) return std::nullopt;
  const std::string rest = address.substr(query + 1);
  auto decode = [](std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '+') {
        out += ' ';
      } else if (text[i] == '%' && i + 2 < text.size() &&
                 std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                 std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
        out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        out += text[i];
      }
    }
    return out;
  };
  size_t at = 0;
  // The <= lets the loop run once more after a trailing &, so an empty last pair is still
  // examined; a bare "?" gives one empty pair.
  while (at <= rest.size()) {
    size_t end = rest.find('&', at);
    if (end == std::string::npos) end = rest.size();
    std::string_view pair(rest.data() + at, end - at);
    const size_t equals = pair.find('=');
    if (decode(pair.substr(0, equals)) == name) {
      return equals == std::string_view::npos ? std::string() : decode(pair.substr(equals + 1));
    }
    at = end + 1;
  }
  return std::nullopt;
}

void CoreHost::receive(std::string message, std::string pageUri) {
  // Input that is not a JSON object, or that has a missing or different key or a non-integer id,
  // is dropped with no reply. A missing method does get a "bad request" reply, since the id is
  // known.
  Json request = Json::parse(message, nullptr, false);
  if (request.is_discarded() || !request.is_object()) return;
  auto key = request.find("key");
  auto method = request.find("method");
  auto id = request.find("id");
  if (key == request.end() || !key->is_string() || !sameKey(*key, core_->options.bridgeKey)) return;
  if (id == request.end() || !id->is_number_integer()) return;
  Core* core = core_.get();
  if (method == request.end() || !method->is_string()) {
    asio::post(core->loop, [core, id = *id] {
      core->deliver(
          dumpPacket(Json{{"kind", "reply"}, {"id", id}, {"ok", false}, {"error", "bad request"}}));
    });
    return;
  }
  // This is posted before the handling post below, and the single loop thread runs posts in order.
  // So setDemoQuery has run before the hello command starts.
  if (*method == "hello") {
    const bool demo = queryParameter(pageUri, "demo") == "1";
    asio::post(core->loop, [core, demo] { core->commands.setDemoQuery(demo); });
  }
  // Spawning from inside the posted handler starts the coroutine on the loop thread, where the
  // rest of Core lives.
  asio::post(core->loop, [core, request = std::move(request)]() mutable {
    asio::co_spawn(core->loop, core->handle(std::move(request)), asio::detached);
  });
}

}  // namespace vorna
