/*
 * Dispatches the page's named commands to the chat actions, the store, the file picker and the
 * state mirror. Each branch first pulls its parameters through the local helpers, which throw "bad
 * parameters for <method>" before any action runs, and then awaits the action. Most commands
 * answer an empty object; chooseFile answers whether a file was chosen. Any name not matched by a
 * branch throws "unknown command: <method>".
 */
#include "app/core_commands.h"

#include <stdexcept>

#include "app/boot.h"
#include "app/text_trim.h"

namespace vorna {
namespace {

std::runtime_error badParams(const std::string& method) {
  return std::runtime_error("bad parameters for " + method);
}

// A missing member and a member of the wrong JSON type both count as bad parameters; an empty
// string passes here.
std::string text(const Json& params, const char* name, const std::string& method) {
  auto found = params.find(name);
  if (found == params.end() || !found->is_string()) throw badParams(method);
  return found->get<std::string>();
}

// Normalised before the empty check, so a peer of only white space, such as "  ", becomes empty
// and is rejected.
std::string peer(const Json& params, const std::string& method) {
  std::string name = normaliseUsername(text(params, "peer", method));
  if (name.empty()) throw badParams(method);
  return name;
}

bool flag(const Json& params, const char* name, const std::string& method) {
  auto found = params.find(name);
  if (found == params.end() || !found->is_boolean()) throw badParams(method);
  return found->get<bool>();
}

// Only integer JSON numbers pass: 3 is accepted, while 3.0 and "3" are rejected.
int64_t integer(const Json& params, const char* name, const std::string& method) {
  auto found = params.find(name);
  if (found == params.end() || !found->is_number_integer()) throw badParams(method);
  return found->get<int64_t>();
}

}  // namespace

CoreCommands::CoreCommands(AppStore& store, KeyValueBackend& settings, Lifecycle& lifecycle,
                           FilePicker& picker, IdSource newId, StateMirror::Sink sink,
                           CoreOptions options)
    : store_(store),
      settings_(settings),
      lifecycle_(lifecycle),
      picker_(picker),
      actions_(store, settings, lifecycle, std::move(newId)),
      mirror_(store, std::move(sink)),
      options_(options) {}

// Params that are not an object, such as null or an array, fail for every method, even those that
// read no parameters.
Task<Json> CoreCommands::invoke(std::string method, Json params) {
  if (!params.is_object()) throw badParams(method);
  if (method == "hello") {
    // Sent on every hello, so a reloaded page gets a whole state again; only the start sequence is
    // limited to once.
    mirror_.hello();
    if (!started_) {
      // The start sequence runs once per process, whatever the page does.
      started_ = true;
      co_await startClient(store_, settings_, lifecycle_, options_.demoQuery);
    }
  } else if (method == "openChat") {
    std::optional<std::string> to = peer(params, method);
    co_await actions_.openChat(std::move(to));
  } else if (method == "closeChat") {
    std::optional<std::string> none;
    co_await actions_.openChat(std::move(none));
  } else if (method == "setDraft") {
    actions_.draft(peer(params, method), text(params, "text", method));
  } else if (method == "setTheme") {
    std::string theme = text(params, "theme", method);
    if (theme != "dark" && theme != "light") throw badParams(method);
    co_await actions_.theme(theme);
  } else if (method == "sendText") {
    std::string to = peer(params, method);
    std::string body = text(params, "text", method);
    co_await actions_.sendText(std::move(to), std::move(body));
  } else if (method == "retryText") {
    std::string to = peer(params, method);
    std::string id = text(params, "id", method);
    co_await actions_.retryText(std::move(to), std::move(id));
  } else if (method == "chooseFile") {
    // The peer is checked before the chooser opens, so a bad peer never shows a dialog.
    const std::string to = peer(params, method);
    std::optional<PickedFile> file = co_await picker_.pickFile();
    // A cancelled chooser is a normal answer, not a failure.
    if (!file) co_return Json{{"chosen", false}};
    PickedFile picked = std::move(*file);
    co_await actions_.sendFile(to, std::move(picked));
    co_return Json{{"chosen", true}};
  } else if (method == "downloadFile") {
    std::string to = peer(params, method);
    std::string id = text(params, "id", method);
    co_await actions_.downloadFile(std::move(to), std::move(id));
  } else if (method == "setPresenceEnabled") {
    // Toggles only when the requested value differs from the stored setting, so sending the
    // current value again does nothing.
    if (flag(params, "enabled", method) != store_.getState()->settings.presenceEnabled) {
      co_await actions_.togglePresence();
    }
  } else if (method == "setNotificationsEnabled") {
    store_.setNotificationsEnabled(flag(params, "enabled", method));
  } else if (method == "dismissToast") {
    store_.dismissToast(integer(params, "id", method));
  } else if (method == "openToast") {
    co_await actions_.openToast(integer(params, "id", method));
  } else if (method == "pushToast") {
    std::string kind = text(params, "kind", method);
    if (kind != "info" && kind != "error" && kind != "success") throw badParams(method);
    // An absent member gives nothing, but a present member that is not a string is still bad
    // parameters.
    auto optionalText = [&](const char* name) -> std::optional<std::string> {
      if (!params.contains(name)) return std::nullopt;
      return text(params, name, method);
    };
    store_.pushToast(std::move(kind), text(params, "title", method), optionalText("body"),
                     optionalText("chatKey"));
  } else if (method == "signOut") {
    co_await actions_.signOut();
  } else {
    throw std::runtime_error("unknown command: " + method);
  }
  co_return Json::object();
}

}  // namespace vorna
