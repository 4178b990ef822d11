/*
 * Turns the device structs into the relay's JSON shapes and back, sending each call through the
 * RelayClient. Registration and top-up share prekeyList, so both send prekeys as an array of
 * {key_index, key} objects, and device ids placed into paths go through checkedPathId first.
 */
#include "relay/devices_api.h"

#include "relay/relay_client.h"
#include "relay/url_encoding.h"

namespace vorna {
namespace {

// Keeps the caller's order; an empty vector gives an empty array rather than null, so "prekeys" is
// always present.
Json prekeyList(const std::vector<PrekeyEntry>& prekeys) {
  Json list = Json::array();
  for (const PrekeyEntry& entry : prekeys) {
    list.push_back(Json{{"key_index", entry.keyIndex}, {"key", entry.key}});
  }
  return list;
}

}  // namespace

Task<std::string> DevicesApi::registerDevice(DeviceRegistration registration) {
  Json body{{"name", registration.name},
            {"identity_key", registration.identityKey},
            {"signed_pre_key", registration.signedPreKey},
            {"signed_pre_key_sig", registration.signedPreKeySig},
            {"prekeys", prekeyList(registration.prekeys)}};
  RequestOptions options;
  options.body = std::move(body);
  auto answer = co_await client_.request("POST", "/devices", std::move(options));
  // The answer must be an object with a "device_id" text, otherwise the relayjson helpers fail.
  co_return relayjson::text(relayjson::object(answer), "device_id");
}

Task<std::vector<OwnDevice>> DevicesApi::list() {
  auto answer = co_await client_.request("GET", "/devices");
  std::vector<OwnDevice> devices;
  // Every entry must be an object with an "id" text and an integer "available_prekeys"; one
  // malformed entry fails the whole list.
  for (const Json& entry : relayjson::array(relayjson::object(answer), "devices")) {
    const Json& device = relayjson::object(entry, "a device");
    devices.push_back(
        {relayjson::text(device, "id"), relayjson::integer(device, "available_prekeys")});
  }
  co_return devices;
}

Task<void> DevicesApi::revoke(std::string deviceId) {
  co_await client_.request("DELETE", "/devices/" + checkedPathId(deviceId, "device id"));
}

Task<void> DevicesApi::topUpPrekeys(std::string deviceId, std::vector<PrekeyEntry> prekeys) {
  std::string path = "/devices/" + checkedPathId(deviceId, "device id") + "/prekeys";
  RequestOptions options;
  options.body = Json{{"prekeys", prekeyList(prekeys)}};
  co_await client_.request("POST", std::move(path), std::move(options));
}

}  // namespace vorna
