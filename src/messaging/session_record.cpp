/*
 * Converts a SessionRecord to and from a JSON object. Reading requires a text token; the user
 * object and the device fields fall back to defaults when missing.
 */
#include "messaging/session_record.h"

namespace vorna {

std::string SessionRecord::username() const {
  auto found = user.find("username");
  if (found == user.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

nlohmann::ordered_json toJson(const SessionRecord& record) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["token"] = record.token;
  json["user"] = record.user;
  json["deviceId"] = record.deviceId;
  json["deviceName"] = record.deviceName;
  return json;
}

SessionRecord sessionRecordFromJson(const nlohmann::ordered_json& json) {
  SessionRecord record;
  record.token = json.at("token").get<std::string>();
  // A missing user becomes an empty object, but a user that is present and not an object fails the
  // read.
  record.user = json.value("user", nlohmann::ordered_json::object());
  if (!record.user.is_object()) throw std::runtime_error("session record: user is not an object");
  record.deviceId = json.value("deviceId", std::string());
  record.deviceName = json.value("deviceName", std::string(kDefaultDeviceName));
  return record;
}

}  // namespace vorna
