/*
 * Shared plumbing used by every route. answer wraps each handler and turns exceptions into JSON
 * error bodies through sendError and sendJson. readJsonBody caps and parses bodies, and the member
 * helpers pull typed fields out of them. authenticate resolves a bearer token to an enabled user
 * through the store. limitAccountRequest counts attempts per client address and per account.
 */
#include "server/http_support.h"

#include <iostream>

#include "server/security.h"

namespace vorna::relay {

ApiError validationFailed(const std::string& message) {
  return ApiError(400, "VALIDATION_FAILED", message);
}

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void sendJson(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  // The replace handler writes invalid UTF-8 as U+FFFD instead of throwing while the answer is
  // being built.
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

void sendError(httplib::Response& res, const ApiError& error) {
  Json body;
  body["error"]["code"] = error.code;
  body["error"]["message"] = error.what();
  if (error.retryAfterSeconds) {
    res.set_header("Retry-After", std::to_string(*error.retryAfterSeconds));
  }
  // An unread request body would otherwise be taken for the next request.
  if (error.status == 413) res.set_header("Connection", "close");
  sendJson(res, error.status, body);
}

// ApiError is caught first because it also derives from std::exception. JSON type errors become
// 400, and anything else is logged and answered with a generic 500.
void answer(httplib::Response& res, const std::function<void()>& body) {
  try {
    body();
  } catch (const ApiError& e) {
    sendError(res, e);
  } catch (const nlohmann::json::exception&) {
    sendError(res, validationFailed("The request is not valid."));
  } catch (const std::exception& e) {
    std::cerr << "internal error: " << e.what() << std::endl;
    sendError(res, ApiError(500, "INTERNAL", "The relay could not handle this request."));
  }
}

Json readJsonBody(const httplib::Request& req, const httplib::ContentReader& reader,
                  std::size_t cap) {
  auto tooLarge = [] {
    return ApiError(413, "PAYLOAD_TOO_LARGE", "The request body is too large.");
  };
  // A declared length over the cap is refused before any read. The callback below enforces the
  // same cap for bodies sent without a length.
  if (req.has_header("Content-Length")) {
    auto declared = req.get_header_value<std::uint64_t>("Content-Length");
    if (declared > cap) throw tooLarge();
  }
  std::string text;
  bool exceeded = false;
  bool complete = reader([&](const char* data, std::size_t length) {
    if (text.size() + length > cap) {
      exceeded = true;
      return false;
    }
    text.append(data, length);
    return true;
  });
  if (exceeded) throw tooLarge();
  if (!complete) throw validationFailed("The request body could not be read.");
  // Parsing without exceptions returns a discarded value on bad JSON, which is then turned into
  // VALIDATION_FAILED.
  auto body = Json::parse(text, nullptr, false);
  if (body.is_discarded()) throw validationFailed("The request body is not valid JSON.");
  if (!body.is_object()) throw validationFailed("The request body must be a JSON object.");
  return body;
}

namespace {

const Json* member(const Json& body, const char* name) {
  auto it = body.find(name);
  return it == body.end() ? nullptr : &*it;
}

std::string checkedString(const Json& value, const char* name, std::size_t maxBytes) {
  if (!value.is_string()) throw validationFailed(std::string(name) + " must be a text.");
  auto text = value.get<std::string>();
  if (text.size() > maxBytes) throw validationFailed(std::string(name) + " is too long.");
  return text;
}

}  // namespace

std::string requireString(const Json& body, const char* name, std::size_t maxBytes) {
  const auto* value = member(body, name);
  if (!value) throw validationFailed(std::string(name) + " is missing.");
  return checkedString(*value, name, maxBytes);
}

// An absent member, a null member and an empty string all come back as an empty string.
std::string optionalString(const Json& body, const char* name, std::size_t maxBytes) {
  const auto* value = member(body, name);
  if (!value || value->is_null()) return {};
  return checkedString(*value, name, maxBytes);
}

bool requireBool(const Json& body, const char* name) {
  const auto* value = member(body, name);
  if (!value || !value->is_boolean()) {
    throw validationFailed(std::string(name) + " must be true or false.");
  }
  return value->get<bool>();
}

Caller authenticate(RelayContext& ctx, const httplib::Request& req) {
  auto unauthorized = [] { return ApiError(401, "UNAUTHORIZED", "Sign in again."); };
  auto header = req.get_header_value("Authorization");
  constexpr std::string_view kPrefix = "Bearer ";
  // The header must be longer than "Bearer ", so a bare "Bearer " with no token is refused.
  if (header.size() <= kPrefix.size() || header.compare(0, kPrefix.size(), kPrefix) != 0) {
    throw unauthorized();
  }
  // Only the hash of the presented token is looked up, together with the current time for the
  // expiry check.
  auto hash = hashSecret(std::string_view(header).substr(kPrefix.size()));
  auto token = ctx.store.findToken(hash, TokenKind::Bearer, nowMs());
  if (!token) throw unauthorized();
  auto user = ctx.store.userById(token->userId);
  if (!user || user->disabled) throw unauthorized();
  return {std::move(*user), std::move(hash)};
}

std::string clientAddress(const RelayContext& ctx, const httplib::Request& req) {
  if (ctx.options.trustForwardedFor && req.has_header("X-Forwarded-For")) {
    // The proxy appends the address it saw; earlier entries are the client's word.
    auto chain = req.get_header_value("X-Forwarded-For");
    auto comma = chain.rfind(',');
    auto last = comma == std::string::npos ? chain : chain.substr(comma + 1);
    auto begin = last.find_first_not_of(' ');
    auto end = last.find_last_not_of(' ');
    if (begin != std::string::npos) return last.substr(begin, end - begin + 1);
  }
  return req.remote_addr;
}

void limitAccountRequest(RelayContext& ctx, const httplib::Request& req,
                         const std::string& accountKey) {
  auto now = nowMs();
  auto limited = [](std::int64_t seconds) {
    return ApiError(429, "RATE_LIMITED", "Too many attempts. Wait a little and try again.",
                    seconds);
  };
  // The address is counted first. A request refused there is not counted against the account.
  if (auto wait = ctx.addressLimiter.hit("address:" + clientAddress(ctx, req), now)) {
    throw limited(*wait);
  }
  if (!accountKey.empty()) {
    if (auto wait = ctx.accountLimiter.hit("account:" + accountKey, now)) throw limited(*wait);
  }
}

Json userJson(const UserRecord& user) {
  Json out;
  out["id"] = user.id;
  out["email"] = user.email;
  out["username"] = user.username;
  // An empty display name is shown as the username.
  out["display_name"] = user.displayName.empty() ? user.username : user.displayName;
  out["role"] = "user";
  return out;
}

}  // namespace vorna::relay
