// File containers: streamed upload with digest check, download by the
// recipient only, deletion after a whole download, size cap.
#include <gtest/gtest.h>

#include <filesystem>

#include "crypto/sha256.h"
#include "server/test_devices.h"

namespace vorna::testing {
namespace {

using nlohmann::json;

// Random bytes carried in a std::string. They can include zero and non-UTF-8 values, so the file
// endpoints must treat bodies as binary.
std::string randomBody(std::size_t size) {
  auto bytes = randomBytes(size);
  return std::string(bytes.begin(), bytes.end());
}

// Hex form of the SHA-256 digest, as sent in X-File-Sha256 on upload and expected back on
// download.
std::string sha256Hex(const std::string& body) {
  return hexEncode(sha256(asBytes(body)));
}

// The four headers an upload carries. Cases that need a header missing or changed build on this
// set.
httplib::Headers fileHeaders(const std::string& body, const std::string& recipient,
                             const std::string& name = "notes.txt", const std::string& note = "") {
  return {{"X-File-Sha256", sha256Hex(body)},
          {"X-File-Recipient", recipient},
          {"X-File-Name", name},
          {"X-File-Note", note}};
}

// Counts every entry in the relay's files directory. Tests use a count of zero to show that
// nothing was left on disk.
std::size_t storedContainers(const RelayProcess& relay) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(relay.dataDir() + "/files")) {
    (void)entry;
    ++count;
  }
  return count;
}

using FileTest = TwoUserRelayTest;

TEST_F(FileTest, RecipientDownloadsOnceThenTheContainerIsGone) {
  // An odd size: 3 * 1048576 + 17 = 3145745 bytes.
  auto body = randomBody(3 * 1024 * 1024 + 17);
  // The name holds a quote, a semicolon, a slash and the two-byte UTF-8 é, to test how
  // Content-Disposition quotes it.
  auto name = std::string("report \"final\"; v2/\xc3\xa9.pdf");
  auto up = asAlice.upload(body, fileHeaders(body, "bob", name, "for you"));
  ASSERT_EQ(up.status, 200) << up.raw;
  auto id = up.body["file_id"].get<std::string>();
  EXPECT_EQ(up.body["size_bytes"], body.size());

  auto pending = asBob.get("/files/pending").body["files"];
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]["file_id"], id);
  EXPECT_EQ(pending[0]["sender_username"], "alice");
  EXPECT_EQ(pending[0]["name"], name);
  EXPECT_EQ(pending[0]["note"], "for you");
  EXPECT_TRUE(asAlice.get("/files/pending").body["files"].empty());

  // The sender cannot fetch it back; only its recipient can.
  EXPECT_EQ(asAlice.get("/files/" + id).code(), "FILE_NOT_FOUND");
  auto down = asBob.get("/files/" + id);
  ASSERT_EQ(down.status, 200);
  // EXPECT_TRUE on == keeps a failure from printing both multi-megabyte bodies.
  EXPECT_TRUE(down.raw == body);
  EXPECT_EQ(down.headers.find("X-File-Sha256")->second, sha256Hex(body));
  EXPECT_EQ(down.headers.find("Content-Length")->second, std::to_string(body.size()));
  EXPECT_EQ(down.headers.find("Content-Type")->second, "application/octet-stream");
  // Quote, semicolon, slash and non-ASCII bytes cannot break out of the quoted
  // name. (The test client percent-decodes header values, so the extended
  // name shows decoded here; on the wire it is "report%20%22final%22...".)
  EXPECT_EQ(down.headers.find("Content-Disposition")->second,
            "attachment; filename=\"report _final__ v2___.pdf\"; filename*=UTF-8''" + name);

  // After one complete download the container is gone: a second fetch fails, the pending list is
  // empty and the files directory holds nothing.
  EXPECT_EQ(asBob.get("/files/" + id).code(), "FILE_NOT_FOUND");
  EXPECT_TRUE(asBob.get("/files/pending").body["files"].empty());
  EXPECT_EQ(storedContainers(relay), 0u);
}

// The callback returns false once at least 64 KiB has arrived, which aborts the transfer, so Get
// yields no result. The file stays pending, and a full download afterwards returns every byte:
// deletion waits for a complete transfer.
TEST_F(FileTest, AnInterruptedDownloadKeepsTheContainer) {
  auto body = randomBody(4 * 1024 * 1024);
  auto id = asAlice.upload(body, fileHeaders(body, "bob")).body["file_id"].get<std::string>();
  std::size_t received = 0;
  httplib::Client client("127.0.0.1", relay.port());
  auto cut = client.Get(("/files/" + id).c_str(), {{"Authorization", "Bearer " + bob.token}},
                        [&](const char*, std::size_t length) {
                          received += length;
                          return received < 64 * 1024;  // hang up early
                        });
  EXPECT_FALSE(cut);
  ASSERT_EQ(asBob.get("/files/pending").body["files"].size(), 1u);
  auto whole = asBob.get("/files/" + id);
  ASSERT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.raw == body);
}

TEST_F(FileTest, UploadRefusalsStoreNothing) {
  auto body = randomBody(1000);
  auto headers = fileHeaders(body, "bob");
  auto without = [&](const char* name) {
    auto h = headers;
    h.erase(name);
    return h;
  };
  auto with = [&](const char* name, const std::string& value) {
    auto h = without(name);
    h.emplace(name, value);
    return h;
  };
  struct Case {
    const char* what;
    std::string body;
    httplib::Headers headers;
    int status;
    const char* code;
  };
  // A missing recipient gets the same 404 USER_NOT_FOUND as an unknown one. An empty body is
  // refused even when its digest matches.
  const Case cases[] = {
      {"digest of other bytes", body, with("X-File-Sha256", sha256Hex("other")), 400,
       "HASH_MISMATCH"},
      {"digest missing", body, without("X-File-Sha256"), 400, "VALIDATION_FAILED"},
      {"digest not hex", body, with("X-File-Sha256", std::string(64, 'z')), 400,
       "VALIDATION_FAILED"},
      {"unknown recipient", body, with("X-File-Recipient", "nobody"), 404, "USER_NOT_FOUND"},
      {"no recipient", body, without("X-File-Recipient"), 404, "USER_NOT_FOUND"},
      {"empty body", "", fileHeaders("", "bob"), 400, "VALIDATION_FAILED"},
  };
  for (const auto& c : cases) {
    RelayApi api(relay, alice.token);  // refusals close the connection
    auto r = api.upload(c.body, c.headers);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.raw;
    EXPECT_EQ(r.code(), c.code) << c.what;
  }
  // Without a token the upload gets 401. Together with the checks below, no refusal left a pending
  // entry or a file on disk.
  EXPECT_EQ(RelayApi(relay).upload(body, headers).status, 401);
  EXPECT_TRUE(asBob.get("/files/pending").body["files"].empty());
  EXPECT_EQ(storedContainers(relay), 0u);
}

// With a cap of 100000 bytes, exactly 100000 is accepted and 100001 is refused with 413
// FILE_TOO_LARGE, both when the length is declared and when it is only counted during a chunked
// stream.
TEST(FileCap, BodiesOverTheCapAreRefusedWhetherDeclaredOrStreamed) {
  RelayProcess relay({{"--max-file-bytes", "100000"}});
  auto alice = relay.createAccount("alice");
  relay.createAccount("bob");
  auto atCap = randomBody(100000);
  EXPECT_EQ(RelayApi(relay, alice.token).upload(atCap, fileHeaders(atCap, "bob")).status, 200);

  auto over = randomBody(100001);
  auto declared = RelayApi(relay, alice.token).upload(over, fileHeaders(over, "bob"));
  EXPECT_EQ(declared.status, 413);
  EXPECT_EQ(declared.code(), "FILE_TOO_LARGE");

  // Chunked: no length up front, so the relay counts while it receives.
  httplib::Client client("127.0.0.1", relay.port());
  auto headers = fileHeaders(over, "bob");
  headers.emplace("Authorization", "Bearer " + alice.token);
  auto streamed = client.Post(
      "/files/upload", headers,
      [&](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= over.size()) {
          sink.done();
          return true;
        }
        auto piece = std::min<std::size_t>(8192, over.size() - offset);
        return sink.write(over.data() + offset, piece);
      },
      "application/octet-stream");
  if (streamed) {  // the relay may also hang up before reading everything
    EXPECT_EQ(streamed->status, 413);
  }
  // The relay still answers after refusing the stream.
  EXPECT_EQ(RelayApi(relay, alice.token).get("/files/pending").status, 200);
  std::size_t stored = 0;
  for (const auto& entry : std::filesystem::directory_iterator(relay.dataDir() + "/files")) {
    (void)entry;
    ++stored;
  }
  EXPECT_EQ(stored, 1u);  // only the upload at the cap
}

TEST_F(FileTest, ChunkedUploadIsStoredWhole) {
  auto body = randomBody(2 * 1024 * 1024 + 5);
  httplib::Client client("127.0.0.1", relay.port());
  auto headers = fileHeaders(body, "bob");
  headers.emplace("Authorization", "Bearer " + alice.token);
  auto r = client.Post(
      "/files/upload", headers,
      [&](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= body.size()) {
          sink.done();
          return true;
        }
        return sink.write(body.data() + offset, std::min<std::size_t>(65536, body.size() - offset));
      },
      "application/octet-stream");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  auto id = json::parse(r->body)["file_id"].get<std::string>();
  EXPECT_TRUE(asBob.get("/files/" + id).raw == body);
}

}  // namespace
}  // namespace vorna::testing
