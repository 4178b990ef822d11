/*
 * Generates the per-process bridge key and the page script that defines window.__vorna and the
 * receive function. Pages post JSON {key, id, method, params} to the message handler. The shell
 * answers by calling the receive function with either reply packets, matched to pending promises
 * by id, or message packets, which go to every listener.
 */
#include "shell/bridge_script.h"

#include "crypto/random.h"

namespace vorna {

std::string newBridgeKey() {
  // Each byte becomes two lower-case hex digits, high nibble first, giving a 64-character key.
  const Bytes bytes = randomBytes(32);
  static const char* hex = "0123456789abcdef";
  std::string key;
  for (uint8_t b : bytes) {
    key += hex[b >> 4];
    key += hex[b & 15];
  }
  return key;
}

// The key and both names are spliced into the script text unescaped; a key from newBridgeKey is
// hex, so it fits inside the string literal. The script returns at once in subframes and when
// __vorna already exists. Both globals are non-writable and non-configurable, so page code cannot
// replace them. A reply with an unknown id is dropped. A listener that throws has its error
// rethrown from a timer, so the remaining listeners still run.
std::string bridgeScript(const std::string& key) {
  // window.__vorna: invoke(method, params) -> Promise, listen(listener).
  // Each call carries the key; replies come back by id; state messages are
  // kept until the first listener arrives so none is lost.
  return R"JS((() => {
  if (window.top !== window || window.__vorna) return;
  const key = ")JS" +
         key + R"JS(";
  const handler = window.webkit.messageHandlers.)JS" +
         kBridgeHandler + R"JS(;
  const pending = new Map();
  const listeners = [];
  const backlog = [];
  let nextId = 1;
  const deliver = (listener, message) => {
    try { listener(message); } catch (error) { setTimeout(() => { throw error; }); }
  };
  const bridge = {
    key,
    invoke(method, params) {
      return new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, { resolve, reject });
        try {
          handler.postMessage(JSON.stringify({ key, id, method: String(method),
                                               params: params === undefined ? {} : params }));
        } catch (error) {
          pending.delete(id);
          reject(error instanceof Error ? error : new Error(String(error)));
        }
      });
    },
    listen(listener) {
      listeners.push(listener);
      for (const message of backlog.splice(0)) deliver(listener, message);
      return () => {
        const at = listeners.indexOf(listener);
        if (at >= 0) listeners.splice(at, 1);
      };
    },
  };
  const receive = (packet) => {
    if (packet.kind === "reply") {
      const call = pending.get(packet.id);
      if (!call) return;
      pending.delete(packet.id);
      if (packet.ok) call.resolve(packet.result);
      else call.reject(new Error(packet.error));
    } else if (packet.kind === "message") {
      if (listeners.length === 0) backlog.push(packet.message);
      else for (const listener of listeners.slice()) deliver(listener, packet.message);
    }
  };
  const fixed = { writable: false, configurable: false, enumerable: false };
  Object.defineProperty(window, "__vorna", { value: Object.freeze(bridge), ...fixed });
  Object.defineProperty(window, ")JS" +
         kReceiveFunction + R"JS(", { value: receive, ...fixed });
})();
)JS";
}

}  // namespace vorna
