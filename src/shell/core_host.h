#pragma once
// The core thread: one Asio event loop that owns the store and answers the
// page's calls. The window thread hands it the page's raw messages and gets
// back the texts to deliver to the page; nothing else crosses threads.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/chat_actions.h"
#include "platform/key_value_backend.h"

namespace vorna {

// The value of a query parameter of a URI, percent-decoded; the first one
// wins. Nothing when the URI has no such parameter.
std::optional<std::string> queryParameter(const std::string& uri, const std::string& name);

class CoreHost {
 public:
  // Called on the core thread with each packet for the page, in order.
  using Deliver = std::function<void(std::string packet)>;
  // Called on the core thread; must eventually call `done` (on any thread)
  // with the picked file or nothing.
  using ShowChooser = std::function<void(std::function<void(std::optional<PickedFile>)> done)>;

  struct Options {
    std::string bridgeKey;
    std::shared_ptr<KeyValueBackend> settings;  // "vorna.theme", "vorna.demo"
  };

  CoreHost(Options options, Deliver deliver, ShowChooser chooser);
  ~CoreHost();  // stops the loop and joins the thread
  CoreHost(const CoreHost&) = delete;
  CoreHost& operator=(const CoreHost&) = delete;

  // A message the page posted through the bridge, with the address of the
  // page that posted it; any thread. Messages that do not parse or carry the
  // wrong key are dropped unanswered: they did not come through the installed
  // bridge.
  void receive(std::string message, std::string pageUri);

 private:
  struct Core;
  std::unique_ptr<Core> core_;
  std::thread thread_;
};

}  // namespace vorna
