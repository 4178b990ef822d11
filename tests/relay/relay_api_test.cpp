// The endpoint catalogue: what each operation puts on the wire, how answers
// are read, and how bad answers fail.
#include <gtest/gtest.h>

#include "relay/fake_fetch.h"
#include "relay/relay_client.h"

namespace vorna {
namespace {

using testing::answerWith;
using testing::FakeFetch;
using testing::SeenRequest;

// One endpoint call and what it must put on the wire: method, path after the base URL and exact
// JSON body.
struct WireCase {
  std::string name;
  std::function<Task<void>(RelayClient&)> call;
  std::string method;
  std::string path;
  std::string body;  // empty: no body
};

// Runs each catalogue call once against a fake fetch and compares the single request it made.
TEST(RelayApiWire, EveryOperationSendsItsMethodPathAndBody) {
  const std::vector<WireCase> cases = {
      {"auth.register",
       [](RelayClient& c) -> Task<void> {
         // The positional fields come out as email, username, password, ref_code and device_name,
         // in that order.
         AccountRegistration registration{"a@x.io", "alice", "pw1", "REF", "Vorna Desktop"};
         co_await c.auth().registerAccount(std::move(registration));
       },
       "POST", "/auth/register",
       R"({"email":"a@x.io","username":"alice","password":"pw1","ref_code":"REF","device_name":"Vorna Desktop"})"},
      {"auth.verifyEmail",
       [](RelayClient& c) -> Task<void> { co_await c.auth().verifyEmail("a@x.io", "123456"); },
       "POST", "/auth/verify-email", R"({"email":"a@x.io","code":"123456"})"},
      {"auth.resendOtp",
       [](RelayClient& c) -> Task<void> { co_await c.auth().resendOtp("a@x.io"); }, "POST",
       "/auth/resend-otp", R"({"email":"a@x.io"})"},
      {"auth.login",
       [](RelayClient& c) -> Task<void> { co_await c.auth().login("a@x.io", "pw\"1"); }, "POST",
       "/auth/login", R"({"email":"a@x.io","password":"pw\"1","device_name":""})"},
      {"auth.chooseTwofa",
       [](RelayClient& c) -> Task<void> { co_await c.auth().chooseTwofa("st", "totp"); }, "POST",
       "/auth/2fa/choose", R"({"setup_token":"st","method":"totp"})"},
      {"auth.completeTwofaSetup",
       [](RelayClient& c) -> Task<void> { co_await c.auth().completeTwofaSetup("st", "000111"); },
       "POST", "/auth/2fa/complete-setup", R"({"setup_token":"st","code":"000111"})"},
      {"auth.verifyTwofa",
       [](RelayClient& c) -> Task<void> { co_await c.auth().verifyTwofa("pt", "000111"); }, "POST",
       "/auth/2fa/verify", R"({"pending_token":"pt","code":"000111"})"},
      {"auth.me", [](RelayClient& c) -> Task<void> { co_await c.auth().me(); }, "GET", "/auth/me",
       ""},
      {"auth.logout", [](RelayClient& c) -> Task<void> { co_await c.auth().logout(); }, "POST",
       "/auth/logout", ""},
      {"auth.forgot", [](RelayClient& c) -> Task<void> { co_await c.auth().forgot("a@x.io"); },
       "POST", "/auth/forgot", R"({"email":"a@x.io"})"},
      {"auth.resetPassword",
       [](RelayClient& c) -> Task<void> {
         co_await c.auth().resetPassword("a@x.io", "123456", "newpass1");
       },
       "POST", "/auth/reset", R"({"email":"a@x.io","code":"123456","password":"newpass1"})"},
      {"devices.register",
       [](RelayClient& c) -> Task<void> {
         // Each {index, key} pair becomes an object with key_index and key inside the prekeys
         // list.
         DeviceRegistration registration{
             "Vorna Desktop", "IK", "SPK", "SIG", {{0, "K0"}, {1, "K1"}}};
         co_await c.devices().registerDevice(std::move(registration));
       },
       "POST", "/devices",
       R"({"name":"Vorna Desktop","identity_key":"IK","signed_pre_key":"SPK","signed_pre_key_sig":"SIG","prekeys":[{"key_index":0,"key":"K0"},{"key_index":1,"key":"K1"}]})"},
      {"devices.list", [](RelayClient& c) -> Task<void> { co_await c.devices().list(); }, "GET",
       "/devices", ""},
      {"devices.revoke", [](RelayClient& c) -> Task<void> { co_await c.devices().revoke("d-1"); },
       "DELETE", "/devices/d-1", ""},
      {"devices.topUpPrekeys",
       [](RelayClient& c) -> Task<void> {
         std::vector<PrekeyEntry> prekeys{{40, "K40"}};
         // A colon in a device id stays as it is in the path.
         co_await c.devices().topUpPrekeys("d:1", std::move(prekeys));
       },
       "POST", "/devices/d:1/prekeys", R"({"prekeys":[{"key_index":40,"key":"K40"}]})"},
      {"keys.get", [](RelayClient& c) -> Task<void> { co_await c.keys().get("a b/ü"); }, "GET",
       "/keys/a%20b%2F%C3%BC", ""},
      {"keys.get dots", [](RelayClient& c) -> Task<void> { co_await c.keys().get(".."); }, "GET",
       "/keys/%2E%2E", ""},
      {"keys.consumePrekey",
       [](RelayClient& c) -> Task<void> { co_await c.keys().consumePrekey("d+1"); }, "POST",
       "/keys/d+1/prekey", ""},
      {"messages.send",
       [](RelayClient& c) -> Task<void> {
         OutgoingMessage message{"bob", "d-b", "d-a", "AAEC+/=="};
         co_await c.messages().send(std::move(message));
       },
       "POST", "/messages",
       R"({"recipient_username":"bob","recipient_device_id":"d-b","sender_device_id":"d-a","envelope":"AAEC+/=="})"},
      {"messages.poll",
       [](RelayClient& c) -> Task<void> {
         // In the query a space becomes '+' and & becomes %26, so the device id cannot start a new
         // parameter.
         PollOptions options{100, "d 1&x"};
         co_await c.messages().poll(options);
       },
       "GET", "/messages?limit=100&device_id=d+1%26x", ""},
      {"messages.poll bare", [](RelayClient& c) -> Task<void> { co_await c.messages().poll(); },
       "GET", "/messages", ""},
      {"messages.poll device only",
       [](RelayClient& c) -> Task<void> {
         // An unset limit is left out of the query.
         PollOptions options{std::nullopt, "d1"};
         co_await c.messages().poll(options);
       },
       "GET", "/messages?device_id=d1", ""},
      {"files.pending", [](RelayClient& c) -> Task<void> { co_await c.files().pending(); }, "GET",
       "/files/pending", ""},
      {"files.download", [](RelayClient& c) -> Task<void> { co_await c.files().download("f_1"); },
       "GET", "/files/f_1", ""},
      {"presence.setEnabled",
       [](RelayClient& c) -> Task<void> { co_await c.presence().setEnabled(false); }, "PATCH",
       "/presence/me", R"({"enabled":false})"},
      {"presence.setState",
       [](RelayClient& c) -> Task<void> { co_await c.presence().setState("away"); }, "POST",
       "/presence", R"({"state":"away"})"},
      {"presence.get", [](RelayClient& c) -> Task<void> { co_await c.presence().get("bob"); },
       "GET", "/presence/bob", ""},
      {"presence.typing",
       [](RelayClient& c) -> Task<void> { co_await c.presence().typing("bob", "start"); }, "POST",
       "/presence/typing", R"({"recipient_username":"bob","kind":"start"})"},
      {"presence.typingIndicators",
       [](RelayClient& c) -> Task<void> { co_await c.presence().typingIndicators(); }, "GET",
       "/presence/typing", ""},
  };
  for (const WireCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each case, so seen holds only that case's request.
    FakeFetch fake;
    // One answer that every reader accepts.
    fake.answer = [](const SeenRequest&) {
      return answerWith(200,
                        R"({"devices":[],"messages":[],"device_id":"d","key_index":1,"key":"K",)"
                        R"("token":"t","user":{"id":1},"file_id":"f","size_bytes":1})");
    };
    // The trailing slash of the base URL is dropped, so paths join with a single slash.
    RelayClient client("http://relay/", fake.fetch());
    // Each call must then carry "Bearer secret".
    client.setToken("secret");
    runTask(c.call(client));
    ASSERT_EQ(fake.seen.size(), 1u);
    const SeenRequest& seen = fake.seen[0];
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.url, "http://relay" + c.path);
    EXPECT_EQ(seen.headers.at("authorization"), "Bearer secret");
    // Bodyless calls send no body and no content type; calls with a JSON body declare
    // application/json.
    if (c.body.empty()) {
      EXPECT_FALSE(seen.hasBody) << seen.body;
      EXPECT_EQ(seen.headers.count("content-type"), 0u);
    } else {
      EXPECT_EQ(seen.body, c.body);
      EXPECT_EQ(seen.headers.at("content-type"), "application/json");
    }
  }
}

// Ids with slashes, dots, query or fragment marks, percent signs, spaces, or no text at all are
// refused before any request is made.
TEST(RelayApiWire, PathIdsThatWouldChangeThePathAreRefused) {
  FakeFetch fake;
  RelayClient client("http://relay", fake.fetch());
  // "%2e%2e" is refused too, so an encoded dot segment cannot slip through.
  for (std::string id : {"../auth/logout", "a/b", "..", "x?limit=1", "a#b", "%2e%2e", "a b", ""}) {
    SCOPED_TRACE(id);
    EXPECT_THROW(runTask(client.files().downloadStream(id)), std::runtime_error);
    EXPECT_THROW(runTask(client.keys().consumePrekey(id)), std::runtime_error);
    EXPECT_THROW(runTask(client.devices().topUpPrekeys(id, {})), std::runtime_error);
  }
  // No refused id reached the fetch.
  EXPECT_TRUE(fake.seen.empty());
  try {
    // The plain download refuses in the same way, with its own message.
    runTask(client.files().download("../messages"));
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "invalid file id");
  }
}

TEST(RelayApiWire, UploadHeadersAndBody) {
  struct Case {
    std::string name;
    std::optional<std::uint64_t> length;
    bool streamed;
  };
  // One upload from bytes with a declared length and one from a stream with no length.
  for (const Case& c : std::vector<Case>{{"bytes with length", 5, false},
                                         {"stream without length", std::nullopt, true}}) {
    SCOPED_TRACE(c.name);
    FakeFetch fake;
    fake.answer = [](const SeenRequest&) {
      return answerWith(200, R"({"file_id":"f9","size_bytes":5,"extra":true})");
    };
    RelayClient client("http://relay", fake.fetch());
    FileUpload upload;
    if (c.streamed) {
      // The two pieces make the same 5 bytes as the byte case.
      upload.body = chunksAsStream({toBytes("hel"), toBytes("lo")});
    } else {
      upload.body = toBytes("hello");
    }
    upload.contentLength = c.length;
    upload.sha256 = std::string(64, 'f');
    upload.recipient = "bob";
    // The answer's unknown "extra" member is ignored when reading the stored file.
    StoredFile stored = runTask(client.files().upload(std::move(upload)));
    EXPECT_EQ(stored.fileId, "f9");
    EXPECT_EQ(stored.sizeBytes, 5);
    const SeenRequest& seen = fake.seen.at(0);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.url, "http://relay/files/upload");
    // The fake records a streamed body as the text "<stream>" instead of its bytes.
    EXPECT_EQ(seen.body, c.streamed ? "<stream>" : "hello");
    // Compared as a whole map, so the upload sends exactly these headers: empty name and note when
    // unset, and no authorization since no token was set.
    HttpHeaders expected = {{"content-type", "application/octet-stream"},
                            {"x-file-sha256", std::string(64, 'f')},
                            {"x-file-recipient", "bob"},
                            {"x-file-name", ""},
                            {"x-file-note", ""}};
    // Content-Length is sent only when the upload declares one.
    if (c.length) expected["content-length"] = "5";
    EXPECT_EQ(seen.headers, expected);
  }
}

TEST(RelayApiAnswers, AnswersAreReadIntoTheirTypes) {
  FakeFetch fake;
  RelayClient client("http://relay", fake.fetch());
  std::string next;
  // Captures next by reference, so each call reads the text set just before it.
  fake.answer = [&](const SeenRequest&) { return answerWith(200, next); };

  // The unknown member "x" is ignored, and the absent setup_token reads as "".
  next = R"({"status":"2fa_required","pending_token":"pt","method":"email_otp","x":1})";
  LoginAnswer login = runTask(client.auth().login("a@x.io", "pw", "Vorna Desktop"));
  EXPECT_EQ(login.status, "2fa_required");
  EXPECT_EQ(login.pendingToken, "pt");
  EXPECT_EQ(login.method, "email_otp");
  EXPECT_EQ(login.setupToken, "");

  next = R"({"secret_b32":"ABC"})";
  TwofaChoice totp = runTask(client.auth().chooseTwofa("st", "totp"));
  EXPECT_EQ(totp.secretB32, "ABC");
  EXPECT_EQ(totp.otpauthUri, "");

  // user.id is kept as raw JSON, so an object id survives, and a null display_name reads as "".
  next =
      R"({"token":"tok","user":{"id":{"n":7},"email":"a@x.io","username":"alice","display_name":null,"role":"user"}})";
  SignedIn signedIn = runTask(client.auth().verifyTwofa("pt", "123456"));
  EXPECT_EQ(signedIn.token, "tok");
  EXPECT_EQ(signedIn.user.id.dump(), R"({"n":7})");
  EXPECT_EQ(signedIn.user.username, "alice");
  EXPECT_EQ(signedIn.user.displayName, "");
  EXPECT_EQ(signedIn.user.role, "user");

  next =
      R"({"devices":[{"id":"d1","identity_key":"ik","signed_pre_key":"spk","signed_pre_key_sig":"sig","available_prekeys":3}]})";
  auto bundles = runTask(client.keys().get("bob"));
  ASSERT_EQ(bundles.size(), 1u);
  EXPECT_EQ(bundles[0].id, "d1");
  EXPECT_EQ(bundles[0].signedPreKeySig, "sig");
  EXPECT_EQ(bundles[0].availablePrekeys, 3);

  // 4294967294 is 2^32 - 2, the largest index accepted; 2^32 - 1 is refused in the next test.
  next = R"({"key_index":4294967294,"key":"k"})";
  EXPECT_EQ(runTask(client.keys().consumePrekey("d1")).keyIndex, 4294967294u);

  next = R"({"messages":[{"id":"m1","sender_username":"bob","ciphertext":"AA=="},)"
         R"({"id":"m2","sender_username":"bob","sender_device_id":"d2","ciphertext":"AQ=="}]})";
  auto messages = runTask(client.messages().poll({100, "d1"}));
  ASSERT_EQ(messages.size(), 2u);
  // A message without sender_device_id has nullopt there, not an empty string.
  EXPECT_EQ(messages[0].senderDeviceId, std::nullopt);
  EXPECT_EQ(messages[1].senderDeviceId, "d2");
  EXPECT_EQ(messages[1].ciphertext, "AQ==");
}

// Each malformed answer must fail with "unexpected relay answer: " followed by the first problem
// found.
TEST(RelayApiAnswers, BadAnswersFailWithClearTexts) {
  struct Case {
    std::string name;
    std::function<Task<void>(RelayClient&)> call;
    std::string body;
    std::string expected;
  };
  auto list = [](RelayClient& c) -> Task<void> { co_await c.devices().list(); };
  auto keys = [](RelayClient& c) -> Task<void> { co_await c.keys().get("bob"); };
  auto prekey = [](RelayClient& c) -> Task<void> { co_await c.keys().consumePrekey("d"); };
  auto poll = [](RelayClient& c) -> Task<void> { co_await c.messages().poll(); };
  auto signin = [](RelayClient& c) -> Task<void> { co_await c.auth().verifyTwofa("p", "1"); };
  auto login = [](RelayClient& c) -> Task<void> { co_await c.auth().login("e", "p"); };
  const std::string prefix = "unexpected relay answer: ";
  // A number sent as text, a fractional or negative index, or 2^32 - 1 each fail under its own
  // text; with several fields missing, signed_pre_key_sig is the one named.
  const std::vector<Case> cases = {
      {"list not a list", list, R"({"devices":"d1"})", prefix + "devices is not a list"},
      {"list missing", list, R"({})", prefix + "devices is not a list"},
      {"answer is an array", list, R"([])", prefix + "the answer is not an object"},
      {"device not an object", list, R"({"devices":[7]})", prefix + "a device is not an object"},
      {"prekeys as text", list, R"({"devices":[{"id":"d","available_prekeys":"3"}]})",
       prefix + "available_prekeys is not an integer"},
      {"id as number", keys, R"({"devices":[{"id":1}]})", prefix + "id is not text"},
      {"key missing", keys,
       R"({"devices":[{"id":"d","identity_key":"i","signed_pre_key":"s","available_prekeys":1}]})",
       prefix + "signed_pre_key_sig is not text"},
      {"no-prekey marker", prekey, R"({"key_index":4294967295,"key":"k"})",
       prefix + "key_index is out of range"},
      {"negative index", prekey, R"({"key_index":-1,"key":"k"})",
       prefix + "key_index is out of range"},
      {"fractional index", prekey, R"({"key_index":1.5,"key":"k"})",
       prefix + "key_index is not an integer"},
      {"ciphertext missing", poll, R"({"messages":[{"id":"m","sender_username":"b"}]})",
       prefix + "ciphertext is not text"},
      {"sender device as number", poll,
       R"({"messages":[{"id":"m","sender_username":"b","sender_device_id":5,"ciphertext":"A"}]})",
       prefix + "sender_device_id is not text"},
      {"token missing", signin, R"({"user":{}})", prefix + "token is not text"},
      {"user missing", signin, R"({"token":"t"})", prefix + "user is not an object"},
      {"user is text", signin, R"({"token":"t","user":"alice"})", prefix + "user is not an object"},
      {"status as number", login, R"({"status":2})", prefix + "status is not text"},
      {"null answer", login, "null", prefix + "the answer is not an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFetch fake;
    // c is captured by reference, which holds because the fake lives only for this loop pass.
    fake.answer = [&](const SeenRequest&) { return answerWith(200, c.body); };
    RelayClient client("http://relay", fake.fetch());
    try {
      runTask(c.call(client));
      // ADD_FAILURE, unlike FAIL, does not return from the test, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), c.expected);
    }
  }
  // 204 where an object is needed.
  FakeFetch fake;
  // A 204 gives no body, which any call that needs an object rejects as "no body".
  fake.answer = [](const SeenRequest&) { return answerWith(204, ""); };
  RelayClient client("http://relay", fake.fetch());
  try {
    runTask(client.devices().list());
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "unexpected relay answer: no body");
  }
}

TEST(RelayApiDownload, HeadersAreReadAndAMissingBodyFails) {
  struct Case {
    std::string disposition;
    std::optional<std::string> name;
  };
  // Only plain filename= is used: the filename* form alone gives nullopt, quotes are removed, text
  // after the name is ignored, and an empty quoted name gives way to the later filename.
  for (const Case& c : std::vector<Case>{
           {R"(attachment; filename="report.pdf"; filename*=UTF-8''r%C3%A9port.pdf)", "report.pdf"},
           {"attachment; filename=plain.txt; size=3", "plain.txt"},
           {"attachment; filename=last", "last"},
           {R"(attachment; filename=""; filename=second)", "second"},
           {R"(attachment; filename*=UTF-8''only-star)", std::nullopt},
           {"inline", std::nullopt},
           {"", std::nullopt},
       }) {
    EXPECT_EQ(fileNameFromContentDisposition(c.disposition), c.name) << c.disposition;
  }
  // Spaces around the digits are trimmed; letters, signs, fractions, empty text and a 23-digit
  // value, beyond 64 bits, give nullopt.
  for (auto [text, expected] : std::vector<std::pair<std::string, std::optional<std::uint64_t>>>{
           {"1234", 1234},
           {" 7 ", 7},
           {"abc", std::nullopt},
           {"", std::nullopt},
           {"-1", std::nullopt},
           {"1.5", std::nullopt},
           {"99999999999999999999999", std::nullopt}}) {
    EXPECT_EQ(parseContentLength(text), expected) << text;
  }

  FakeFetch fake;
  RelayClient client("http://relay", fake.fetch());
  fake.answer = [](const SeenRequest&) {
    // An unreadable length leaves totalBytes unset, and without disposition or hash headers the
    // name and hash are unset too.
    HttpResponse response = answerWith(200, "abc", {{"content-length", "many"}});
    return response;
  };
  FileDownloadStream download = runTask(client.files().downloadStream("f1"));
  EXPECT_EQ(download.totalBytes, std::nullopt);
  EXPECT_EQ(download.fileName, std::nullopt);
  EXPECT_EQ(download.sha256, std::nullopt);

  // A 200 answer with no body stream must not be taken as an empty file.
  fake.answer = [](const SeenRequest&) {
    HttpResponse response;
    response.status = 200;
    response.statusText = "OK";
    return response;
  };
  try {
    runTask(client.files().downloadStream("f1"));
    FAIL() << "accepted";
  } catch (const RelayError& error) {
    EXPECT_EQ(error.status, 200);
    EXPECT_EQ(error.code, "NO_BODY");
    EXPECT_EQ(error.message, "Server returned a response without a body stream");
  }
}

}  // namespace
}  // namespace vorna
