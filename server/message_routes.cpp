// Envelope queues: one per device, filled by senders, emptied by its owner's
// polls. Each queued envelope goes to exactly one poll.
#include <charconv>

#include "crypto/encoding.h"
#include "server/routes.h"
#include "server/security.h"
#include "server/validation.h"

namespace vorna::relay {
namespace {

// Limits the envelope text, checked as bytes of base64 before any decoding.
constexpr std::size_t kMaxEnvelopeText = 512 * 1024;
constexpr std::int64_t kDefaultPollLimit = 100;
constexpr std::int64_t kMaxPollLimit = 500;

// Accepts what the client's own envelope decoding accepts, and nothing empty.
bool isEnvelopeText(const std::string& text) {
  // A decode failure raised as std::runtime_error counts as not envelope text. Text that decodes
  // to no bytes is refused too.
  try {
    return !base64Decode(text).empty();
  } catch (const std::runtime_error&) {
    return false;
  }
}

// Absent gives 100, "20" gives 20, and "900" is clamped to 500. A positive number too large for
// int64 also gives 500. "0", "-5", "5x" or a huge negative value is refused.
std::int64_t pollLimit(const httplib::Request& req) {
  if (!req.has_param("limit")) return kDefaultPollLimit;
  auto text = req.get_param_value("limit");
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range && !text.empty() && text[0] != '-') {
    return kMaxPollLimit;
  }
  if (ec != std::errc() || end != text.data() + text.size() || value < 1) {
    throw validationFailed("limit must be a whole number of at least 1.");
  }
  return std::min(value, kMaxPollLimit);
}

}  // namespace

void addMessageRoutes(httplib::Server& server, RelayContext& ctx) {
  server.Post("/messages", [&ctx](const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& reader) {
    answer(res, [&] {
      // The body is read and capped before authentication, so an oversized body gets 413 whatever
      // the token.
      auto body = readJsonBody(req, reader);
      auto caller = authenticate(ctx, req);
      auto recipientName = normalizeIdentifier(requireString(body, "recipient_username", 256));
      auto recipientDeviceId = requireString(body, "recipient_device_id", 256);
      auto senderDeviceId = optionalString(body, "sender_device_id", 256);
      auto envelope = requireString(body, "envelope", kMaxEnvelopeText);
      if (!isEnvelopeText(envelope)) {
        throw validationFailed("envelope must be standard base64.");
      }
      auto recipient = ctx.store.userByUsername(recipientName);
      auto device = ctx.store.device(recipientDeviceId);
      // One 404 covers an unknown or disabled user and an unknown, inactive or foreign device, so
      // senders cannot probe which one failed.
      if (!recipient || recipient->disabled || !device || !device->active ||
          device->userId != recipient->id) {
        throw ApiError(404, "RECIPIENT_DEVICE_INVALID",
                       "That device is not an active device of the recipient.");
      }
      // The sender device is optional. When given, it must be an active device of the
      // authenticated account.
      if (!senderDeviceId.empty()) {
        auto sender = ctx.store.device(senderDeviceId);
        if (!sender || !sender->active || sender->userId != caller.user.id) {
          throw ApiError(403, "SENDER_DEVICE_INVALID",
                         "sender_device_id is not an active device of this account.");
        }
      }
      QueuedMessage message;
      message.id = newId();
      message.recipientDeviceId = device->id;
      // The sender is who the token says, never what the request claims.
      message.senderUsername = caller.user.username;
      message.senderDeviceId = senderDeviceId;
      message.ciphertext = envelope;
      message.createdAt = nowMs();
      ctx.store.enqueueMessage(message);
      sendJson(res, 200, Json{{"id", message.id}, {"queued_at", message.createdAt}});
    });
  });

  server.Get("/messages", [&ctx](const httplib::Request& req, httplib::Response& res) {
    answer(res, [&] {
      auto caller = authenticate(ctx, req);
      auto limit = pollLimit(req);
      auto deviceId = req.get_param_value("device_id");
      if (deviceId.empty()) throw validationFailed("device_id is required.");
      auto device = ctx.store.device(deviceId);
      if (!device || !device->active || device->userId != caller.user.id) {
        throw ApiError(404, "DEVICE_NOT_FOUND", "No such device on this account.");
      }
      Json list = Json::array();
      // At most `limit` envelopes are returned per poll. sender_device_id is left out when the
      // sender gave none.
      for (const auto& m : ctx.store.takeMessages(device->id, limit)) {
        Json entry;
        entry["id"] = m.id;
        entry["sender_username"] = m.senderUsername;
        if (!m.senderDeviceId.empty()) entry["sender_device_id"] = m.senderDeviceId;
        entry["ciphertext"] = m.ciphertext;
        entry["sent_at"] = m.createdAt;
        list.push_back(std::move(entry));
      }
      sendJson(res, 200, Json{{"messages", list}});
    });
  });
}

}  // namespace vorna::relay
