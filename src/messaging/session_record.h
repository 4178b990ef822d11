#pragma once
// Who is signed in on this machine, with the bearer token, and which relay
// device this is.
#include <nlohmann/json.hpp>
#include <string>

namespace vorna {

inline constexpr std::string_view kDefaultDeviceName = "Vorna Desktop";

struct SessionRecord {
  std::string token;
  // The account as the relay returned it at sign-in (id, email, username,
  // display_name, role), kept as given: `id` is an opaque JSON value.
  nlohmann::ordered_json user = nlohmann::ordered_json::object();
  // Empty until the device is registered under this token.
  std::string deviceId;
  std::string deviceName = std::string(kDefaultDeviceName);

  // The user's `username`, or empty text when the record has none.
  std::string username() const;
};

nlohmann::ordered_json toJson(const SessionRecord& record);
// Fails without a text `token` or when a member has the wrong type; a
// missing `deviceId` or `deviceName` reads as empty text or the default name.
SessionRecord sessionRecordFromJson(const nlohmann::ordered_json& json);

}  // namespace vorna
