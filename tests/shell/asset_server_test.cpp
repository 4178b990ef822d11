/*
 * Tests the shell's embedded asset server against the fixture files on disk. Each request path
 * must map to a served file, a content type and a decompressed body, and every response must carry
 * the server's content security policy. The policy test hashes the fixture script with SHA-256 and
 * base64 and expects that hash pinned in script-src. Corrupt or absent assets must throw rather
 * than be answered, and content types are checked by extension.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <fstream>
#include <sstream>

#include "shell/asset_server.h"

namespace vorna {
namespace {

// Reads a fixture as raw bytes from the source tree so it can be compared byte for byte with what
// the server serves.
std::string fixtureFile(const std::string& path) {
  std::ifstream in(std::string(VORNA_SOURCE_DIR) + "/tests/shell/fixture_dist" + path,
                   std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The cases expect a path with no extension to try ".html" and then "/index.html", and a query
// string to be dropped. Any unmatched path, including a missing asset or one climbing above the
// root, falls back to index.html.
TEST(AssetServer, AnswersByThePathRule) {
  AssetServer server(embeddedAssets());
  struct Case {
    const char* request;
    const char* served;
    const char* type;
  } cases[] = {
      {"/", "/index.html", "text/html; charset=utf-8"},
      {"/index.html", "/index.html", "text/html; charset=utf-8"},
      {"/assets/index-fixture.js", "/assets/index-fixture.js", "text/javascript; charset=utf-8"},
      {"/assets/index-fixture.css?v=2", "/assets/index-fixture.css", "text/css; charset=utf-8"},
      {"/about", "/about.html", "text/html; charset=utf-8"},
      {"/docs", "/docs/index.html", "text/html; charset=utf-8"},
      {"/docs/", "/docs/index.html", "text/html; charset=utf-8"},
      {"/no/such/thing", "/index.html", "text/html; charset=utf-8"},
      {"/assets/missing.js", "/index.html", "text/html; charset=utf-8"},
      {"/../../etc/passwd", "/index.html", "text/html; charset=utf-8"},
  };
  for (const auto& k : cases) {
    AssetResponse r = server.serve(k.request);
    EXPECT_EQ(r.path, k.served) << k.request;
    EXPECT_EQ(r.contentType, k.type) << k.request;
    // Bodies are compared with the uncompressed fixture, so embedded assets must be decompressed
    // when served.
    EXPECT_EQ(r.body, fixtureFile(k.served)) << "served decompressed: " << k.request;
    EXPECT_EQ(r.policy, server.policy());
  }
}

TEST(AssetServer, PolicyCarriesTheHashOfEachScriptComputedAtBuildTime) {
  const std::string script = fixtureFile("/assets/index-fixture.js");
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
  unsigned char b64[64];
  // The base64 of the 32-byte digest is 44 characters, which fits the 64-byte buffer together with
  // the terminator EVP_EncodeBlock writes.
  const int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  const std::string hash(reinterpret_cast<char*>(b64), static_cast<size_t>(n));

  AssetServer server(embeddedAssets());
  EXPECT_EQ(server.policy(), "default-src 'self'; script-src 'self' 'sha256-" + hash +
                                 "'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
                                 "font-src 'self' data:; connect-src 'self'; object-src 'none'; "
                                 "base-uri 'self'; frame-ancestors 'none'; form-action 'none'");
  // The development policy only has to contain 'unsafe-inline' somewhere.
  EXPECT_EQ(developmentPolicy().find("'unsafe-inline'") != std::string::npos, true);
}

TEST(AssetServer, CorruptAssetFailsInsteadOfServingGarbage) {
  static const uint8_t garbage[] = {1, 2, 3, 4};
  const EmbeddedAsset broken[] = {{"/index.html", garbage, sizeof garbage, 10, ""}};
  // Four arbitrary bytes cannot yield index.html, so serving "/" must throw. An empty asset list
  // has nothing to fall back to and must throw as well.
  AssetServer server(broken);
  EXPECT_THROW(server.serve("/"), std::runtime_error);
  AssetServer empty(std::span<const EmbeddedAsset>{});
  EXPECT_THROW(empty.serve("/"), std::runtime_error);
}

TEST(AssetServer, ContentTypes) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {{"/a.svg", "image/svg+xml"},        {"/a.png", "image/png"},
               {"/a.woff2", "font/woff2"},         {"/a.json", "application/json"},
               {"/a", "application/octet-stream"}, {"/a.html.bak", "application/octet-stream"}};
  // Only the final extension counts: "/a.html.bak" and a name with no extension both get
  // application/octet-stream.
  for (const auto& k : cases) EXPECT_EQ(contentTypeFor(k.path), k.type) << k.path;
}

}  // namespace
}  // namespace vorna
