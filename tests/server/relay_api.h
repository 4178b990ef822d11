#pragma once
// A small JSON-over-HTTP client for talking to a test relay.
#include <httplib.h>

#include <gtest/gtest.h>

#include <csignal>
#include <nlohmann/json.hpp>
#include <string>

#include "support/relay_process.h"

namespace vorna::testing {

struct Reply {
  int status = 0;
  nlohmann::json body;  // null when the body is not JSON
  httplib::Headers headers;
  std::string raw;

  std::string code() const {
    return body.is_object() && body.contains("error") ? body["error"].value("code", "") : "";
  }
};

class RelayApi {
 public:
  explicit RelayApi(const RelayProcess& relay, std::string token = {})
      : client_("127.0.0.1", relay.port()), token_(std::move(token)) {
    // The relay may hang up while a refused body is still being sent; that
    // must fail the request, not kill the test process.
    std::signal(SIGPIPE, SIG_IGN);
    client_.set_read_timeout(60, 0);
  }

  void setToken(std::string token) { token_ = std::move(token); }

  Reply get(const std::string& path) { return wrap(client_.Get(path.c_str(), headers())); }
  Reply del(const std::string& path) { return wrap(client_.Delete(path.c_str(), headers())); }
  Reply post(const std::string& path, const nlohmann::json& body = nlohmann::json::object()) {
    return postText(path, body.dump());
  }
  Reply postText(const std::string& path, const std::string& text) {
    return wrap(client_.Post(path.c_str(), headers(), text, "application/json"));
  }
  Reply patch(const std::string& path, const nlohmann::json& body) {
    return wrap(client_.Patch(path.c_str(), headers(), body.dump(), "application/json"));
  }
  Reply upload(const std::string& body, httplib::Headers extra) {
    auto h = headers();
    h.insert(extra.begin(), extra.end());
    return wrap(client_.Post("/files/upload", h, body, "application/octet-stream"));
  }

  httplib::Client& raw() { return client_; }

 private:
  httplib::Headers headers() const {
    httplib::Headers h;
    if (!token_.empty()) h.emplace("Authorization", "Bearer " + token_);
    return h;
  }

  static Reply wrap(const httplib::Result& result) {
    Reply r;
    if (!result) return r;
    r.status = result->status;
    r.headers = result->headers;
    r.raw = result->body;
    r.body = nlohmann::json::parse(result->body, nullptr, false);
    if (r.body.is_discarded()) r.body = nullptr;
    return r;
  }

  httplib::Client client_;
  std::string token_;
};

// A fresh relay with two signed-in users, alice and bob.
class TwoUserRelayTest : public ::testing::Test {
 protected:
  RelayProcess relay;
  RelayProcess::Account alice = relay.createAccount("alice");
  RelayProcess::Account bob = relay.createAccount("bob");
  RelayApi asAlice{relay, alice.token};
  RelayApi asBob{relay, bob.token};
};

}  // namespace vorna::testing
