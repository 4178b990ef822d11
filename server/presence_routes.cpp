// Online status and typing hints. The relay keeps only what it is told and
// tells others only a sharing user's current state; a user who stopped
// sharing shows as "offline" and sends no typing hints.
#include <algorithm>

#include "server/routes.h"
#include "server/validation.h"

namespace vorna::relay {
namespace {

// Five minutes in milliseconds. A state reported longer ago than this reads as "offline" to
// others, so a client has to post its state again within this span to stay visible.
constexpr std::int64_t kPresenceFreshMs = 5 * 60 * 1000;

// Only these three strings pass POST /presence and can be shown. Anything else, including the
// empty stored state of a user who never reported one, leads visibleState to answer "offline".
bool isPresenceState(const std::string& state) {
  return state == "online" || state == "away" || state == "offline";
}

// What another user may see: a sharing user's state while it is fresh.
std::string visibleState(const UserRecord& user, std::int64_t now) {
  if (!user.presenceEnabled || !isPresenceState(user.presenceState)) return "offline";
  // Example: state stored at 1000 ms. At now = 301000 the difference is exactly 300000, which is
  // not greater, so the state is still shown. At 301001 it is "offline".
  if (now - user.presenceUpdatedAt > kPresenceFreshMs) return "offline";
  return user.presenceState;
}

}  // namespace

// Every call first drops all entries older than kShowMs, for all recipients, so stale hints are
// cleared only here. The key is (recipient id, sender username), so a sender has at most one hint
// per recipient, and a repeated start only refreshes its time.
void TypingBoard::set(const std::string& fromUsername, const std::string& toUserId, bool typing,
                      std::int64_t nowMs) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& e) { return nowMs - e.second > kShowMs; });
  auto key = std::make_pair(toUserId, fromUsername);
  if (typing) {
    entries_[key] = nowMs;
  } else {
    entries_.erase(key);
  }
}

// Expired entries are skipped here rather than erased, because only set removes them.
std::vector<std::string> TypingBoard::typingTo(const std::string& userId, std::int64_t nowMs) {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::int64_t, std::string>> found;
  // Pairs sort by recipient id first, so lower_bound with an empty username lands on this
  // recipient's first entry. The loop ends at the first key belonging to another recipient.
  for (auto it = entries_.lower_bound({userId, std::string()});
       it != entries_.end() && it->first.first == userId; ++it) {
    if (nowMs - it->second <= kShowMs) found.emplace_back(it->second, it->first.second);
  }
  // Sorting (time, username) pairs lists senders by when they last signalled start, oldest first,
  // with ties ordered by name.
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

void addPresenceRoutes(httplib::Server& server, RelayContext& ctx) {
  // Only the caller's sharing switch changes. The stored state and its time stay as they were, so
  // turning sharing back on can show a state that is still fresh.
  server.Patch("/presence/me", [&ctx](const httplib::Request& req, httplib::Response& res,
                                      const httplib::ContentReader& reader) {
    answer(res, [&] {
      auto body = readJsonBody(req, reader);
      auto caller = authenticate(ctx, req);
      auto enabled = requireBool(body, "enabled");
      ctx.store.setPresenceEnabled(caller.user.id, enabled);
      sendJson(res, 200, Json{{"enabled", enabled}});
    });
  });

  server.Post("/presence", [&ctx](const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& reader) {
    answer(res, [&] {
      auto body = readJsonBody(req, reader);
      auto caller = authenticate(ctx, req);
      auto state = requireString(body, "state", 32);
      if (!isPresenceState(state)) {
        throw validationFailed("state must be online, away or offline.");
      }
      // The state is stored with the server's clock even while sharing is off. Whether others see
      // it is decided when it is read, in visibleState.
      ctx.store.setPresenceState(caller.user.id, state, nowMs());
      sendJson(res, 200, Json{{"ok", true}});
    });
  });

  server.Post("/presence/typing", [&ctx](const httplib::Request& req, httplib::Response& res,
                                         const httplib::ContentReader& reader) {
    answer(res, [&] {
      auto body = readJsonBody(req, reader);
      auto caller = authenticate(ctx, req);
      // The name is normalized before lookup, as in the single-user GET route below.
      auto recipientName = normalizeIdentifier(requireString(body, "recipient_username", 256));
      auto kind = requireString(body, "kind", 32);
      if (kind != "start" && kind != "stop") throw validationFailed("kind must be start or stop.");
      auto recipient = ctx.store.userByUsername(recipientName);
      if (!recipient) throw ApiError(404, "USER_NOT_FOUND", "No user with that username.");
      // A non-sharing caller may still send "stop", which clears a hint set while sharing was on.
      // Their "start" is ignored, but the answer is still 200, so the sender cannot tell the
      // difference.
      if (caller.user.presenceEnabled || kind == "stop") {
        ctx.typing.set(caller.user.username, recipient->id, kind == "start", nowMs());
      }
      sendJson(res, 200, Json{{"ok", true}});
    });
  });

  server.Get("/presence/typing", [&ctx](const httplib::Request& req, httplib::Response& res) {
    answer(res, [&] {
      auto caller = authenticate(ctx, req);
      Json list = Json::array();
      // Only hints addressed to the caller are listed, and each one carries just the sender's
      // username.
      for (const auto& name : ctx.typing.typingTo(caller.user.id, nowMs())) {
        list.push_back(Json{{"username", name}});
      }
      sendJson(res, 200, Json{{"typing", list}});
    });
  });

  // GET /presence/typing is registered earlier and matches first, so this pattern sees every other
  // single path segment as a username.
  server.Get(R"(/presence/([^/]+))", [&ctx](const httplib::Request& req, httplib::Response& res) {
    answer(res, [&] {
      auto caller = authenticate(ctx, req);
      auto user = ctx.store.userByUsername(normalizeIdentifier(req.matches[1].str()));
      if (!user) throw ApiError(404, "USER_NOT_FOUND", "No user with that username.");
      Json out;
      out["username"] = user->username;
      // The caller's own state also goes through visibleState, so a non-sharing user sees
      // themselves as "offline".
      out["state"] = visibleState(*user, nowMs());
      // The sharing switch is disclosed only to its owner. Other callers get just the username and
      // the visible state.
      if (user->id == caller.user.id) out["enabled"] = user->presenceEnabled;
      sendJson(res, 200, out);
    });
  });
}

}  // namespace vorna::relay
