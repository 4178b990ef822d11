// Load on a real vorna-relay over loopback: N senders and N pollers move a
// fixed count of messages; reports delivered messages per second and the
// send-to-poll latency, against the raw durable-commit rate of the same
// SQLite set-up (WAL, full sync) measured in the same run.
#include <httplib.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "crypto/ed25519.h"
#include "crypto/encoding.h"
#include "crypto/random.h"
#include "support/relay_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
using vorna::testing::RelayProcess;

// Each sender posts kMessages / kSenders = 1000 messages, and message i goes to recipient i %
// kPollers, 250 to each. Four senders thus give each poller exactly the kMessages / kPollers =
// 1000 it waits for. The counts must stay divisible this way, or a poller never finishes.
constexpr int kSenders = 4;
constexpr int kPollers = 4;
constexpr int kMessages = 4000;

// All threads read the same monotonic clock in this one process. A sender's stamp can therefore be
// subtracted from a poller's reading.
std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// Single-row commits into a WAL database with synchronous=FULL, for `seconds`.
double rawCommitsPerSecond(const std::string& dir, double seconds) {
  auto path = dir + "/baseline.db";
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite open");
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
               "CREATE TABLE m(seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT, body TEXT);",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO m(id, body) VALUES(?, ?)", -1, &insert, nullptr);
  std::string body(200, 'A');
  auto start = Clock::now();
  std::int64_t commits = 0;
  while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
    auto id = std::to_string(commits);
    // SQLITE_TRANSIENT makes SQLite copy id, a string that is destroyed every iteration. body
    // outlives every step, so SQLITE_STATIC lets SQLite use it in place.
    sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, body.c_str(), -1, SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error("sqlite insert");
    sqlite3_reset(insert);
    ++commits;
  }
  auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  sqlite3_finalize(insert);
  sqlite3_close(db);
  // The count is divided by the measured elapsed time, not by `seconds`, because the last insert
  // finishes after the deadline.
  return commits / elapsed;
}

// A missing answer or any status other than 200 throws. The message holds the path and the
// response body, or "no answer" when no response came.
json post(httplib::Client& client, const std::string& token, const std::string& path,
          const json& body) {
  auto r = client.Post(path.c_str(), {{"Authorization", "Bearer " + token}}, body.dump(),
                       "application/json");
  if (!r || r->status != 200) {
    throw std::runtime_error(path + " failed: " + (r ? r->body : std::string("no answer")));
  }
  return json::parse(r->body);
}

// A fresh identity key signs 32 random bytes sent as the signed prekey, and 40 random one-time
// prekeys go with them. The function returns the device_id from the relay's answer.
std::string registerDevice(httplib::Client& client, const std::string& token) {
  auto identity = vorna::generateIdentityKeyPair();
  auto spk = vorna::randomBytes(32);
  json prekeys = json::array();
  for (int i = 0; i < 40; ++i) {
    prekeys.push_back({{"key_index", i}, {"key", vorna::base64UrlEncode(vorna::randomBytes(32))}});
  }
  return post(client, token, "/devices",
              {{"name", "bench"},
               {"identity_key", vorna::base64UrlEncode(identity.publicKey)},
               {"signed_pre_key", vorna::base64UrlEncode(spk)},
               {"signed_pre_key_sig",
                vorna::base64UrlEncode(vorna::signEd25519(identity.secretKey, spk))},
               {"prekeys", prekeys}})
      .at("device_id");
}

// The index is rounded to the nearest rank: p * (n - 1) + 0.5, truncated. For 4000 values and p =
// 0.99, that is 3959.51, so index 3959 of the sorted copy; p = 0.5 gives 2000. Empty input returns
// 0.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

}  // namespace

int main() {
  RelayProcess relay({{"--rate-limit-address", "0", "--rate-limit-account", "0"}});
  struct Peer {
    RelayProcess::Account account;
    std::string device;
  };
  std::vector<Peer> senders, recipients;
  {
    httplib::Client client("127.0.0.1", relay.port());
    for (int i = 0; i < kSenders; ++i) {
      auto a = relay.createAccount("sender" + std::to_string(i));
      senders.push_back({a, registerDevice(client, a.token)});
    }
    for (int i = 0; i < kPollers; ++i) {
      auto a = relay.createAccount("poller" + std::to_string(i));
      recipients.push_back({a, registerDevice(client, a.token)});
    }
  }

  // The mutex guards latenciesMs, which every poller appends to; delivered is atomic, so it needs
  // no lock.
  std::mutex mutex;
  std::vector<double> latenciesMs;
  latenciesMs.reserve(kMessages);
  std::atomic<int> delivered{0};
  // Timing starts before any thread is created and ends after all threads are joined, so the rate
  // includes thread start-up and the final poll.
  auto start = Clock::now();

  std::vector<std::thread> threads;
  for (int p = 0; p < kPollers; ++p) {
    threads.emplace_back([&, p] {
      httplib::Client client("127.0.0.1", relay.port());
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);
      const auto& me = recipients[static_cast<std::size_t>(p)];
      // limit=100 caps each response at 100 messages, so a poller needs at least 10 polls to
      // collect its 1000 messages.
      auto path = "/messages?limit=100&device_id=" + me.device;
      httplib::Headers auth{{"Authorization", "Bearer " + me.account.token}};
      int expected = kMessages / kPollers;
      int got = 0;
      while (got < expected) {
        auto r = client.Get(path.c_str(), auth);
        if (!r || r->status != 200) throw std::runtime_error("poll failed");
        auto messages = json::parse(r->body)["messages"];
        // One receive time is taken per response, so every message in a batch shares it. Latency
        // therefore includes the time a message waits on the relay for the next poll.
        auto received = nowNs();
        std::lock_guard lock(mutex);
        for (const auto& m : messages) {
          auto bytes = vorna::base64Decode(m["ciphertext"].get<std::string>());
          // The envelope is the sender's nowNs() written as decimal text. Base64 decoding gives
          // the text back, and stoll parses it.
          auto sent = std::stoll(std::string(bytes.begin(), bytes.end()));
          latenciesMs.push_back(static_cast<double>(received - sent) / 1e6);
          ++got;
        }
        delivered += static_cast<int>(messages.size());
        // A 1 ms pause after an empty response keeps a poller from calling the relay back to back
        // while nothing is queued.
        if (messages.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  for (int s = 0; s < kSenders; ++s) {
    threads.emplace_back([&, s] {
      httplib::Client client("127.0.0.1", relay.port());
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);
      const auto& me = senders[static_cast<std::size_t>(s)];
      for (int i = 0; i < kMessages / kSenders; ++i) {
        const auto& to = recipients[static_cast<std::size_t>(i % kPollers)];
        // The stamp is taken just before post, so latency also covers sending the request.
        auto stamp = std::to_string(nowNs());
        post(client, me.account.token, "/messages",
             {{"recipient_username", to.account.username},
              {"recipient_device_id", to.device},
              {"sender_device_id", me.device},
              {"envelope", vorna::base64Encode(vorna::asBytes(stamp))}});
      }
    });
  }
  for (auto& t : threads) t.join();
  auto seconds = std::chrono::duration<double>(Clock::now() - start).count();
  auto rate = delivered / seconds;

  // The baseline runs after the load, for 3 seconds, in the relay's own data directory, so it uses
  // the same filesystem.
  auto baseline = rawCommitsPerSecond(relay.dataDir(), 3.0);
  std::printf("relay load: %d senders, %d pollers, %d messages over loopback\n", kSenders, kPollers,
              kMessages);
  std::printf("  delivered            %10.0f messages/s (%.2f s)\n", rate, seconds);
  std::printf("  latency p50          %10.2f ms\n", percentile(latenciesMs, 0.50));
  std::printf("  latency p99          %10.2f ms\n", percentile(latenciesMs, 0.99));
  std::printf(
      "  baseline             %10.0f raw durable SQLite commits/s (WAL, synchronous=FULL)\n",
      baseline);
  // A ratio above 1 means the relay delivered more messages per second than single-row durable
  // commits per second.
  std::printf("  ratio                %10.3f delivered messages per raw commit\n", rate / baseline);
  return 0;
}
