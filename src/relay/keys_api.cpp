/*
 * Fetches other users' key bundles and claims one-time prekeys through the RelayClient. Usernames
 * are placed into the path with encodePathComponent, device ids through checkedPathId, and each
 * answer is checked field by field by the relayjson helpers.
 */
#include "relay/keys_api.h"

#include "relay/relay_client.h"
#include "relay/url_encoding.h"

namespace vorna {

Task<std::vector<DeviceKeyBundle>> KeysApi::get(std::string username) {
  auto answer = co_await client_.request("GET", "/keys/" + encodePathComponent(username));
  std::vector<DeviceKeyBundle> bundles;
  // Every listed device must have all four texts and the integer count; one malformed entry fails
  // the whole call.
  for (const Json& entry : relayjson::array(relayjson::object(answer), "devices")) {
    const Json& device = relayjson::object(entry, "a device");
    bundles.push_back({relayjson::text(device, "id"), relayjson::text(device, "identity_key"),
                       relayjson::text(device, "signed_pre_key"),
                       relayjson::text(device, "signed_pre_key_sig"),
                       relayjson::integer(device, "available_prekeys")});
  }
  co_return bundles;
}

Task<ConsumedPrekey> KeysApi::consumePrekey(std::string deviceId) {
  std::string path = "/keys/" + checkedPathId(deviceId, "device id") + "/prekey";
  auto answer = co_await client_.request("POST", std::move(path));
  const Json& object = relayjson::object(answer);
  std::int64_t index = relayjson::integer(object, "key_index");
  // 4294967295 marks "no one-time prekey" in an envelope.
  if (index < 0 || index >= 4294967295LL) relayjson::fail("key_index is out of range");
  co_return ConsumedPrekey{std::uint32_t(index), relayjson::text(object, "key")};
}

}  // namespace vorna
