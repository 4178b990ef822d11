/*
 * Serves the embedded, Brotli-compressed front end. The constructor builds the release
 * content-security policy from the hashes of the assets that carry one. serve maps a request path
 * to an asset by an exact-path linear scan, decompresses it on every call, and returns it with its
 * content type and that policy.
 */
#include "shell/asset_server.h"

#include <brotli/decode.h>

#include <stdexcept>

namespace vorna {
namespace {

// The buffer is sized from rawSize, and the decoded length must equal it exactly. Output that does
// not fit, or that comes out shorter, is treated as corrupt.
std::string decompress(const EmbeddedAsset& asset) {
  std::string out(asset.rawSize, '\0');
  size_t size = out.size();
  if (BrotliDecoderDecompress(asset.size, asset.data, &size,
                              reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != asset.rawSize) {
    throw std::runtime_error("embedded asset " + std::string(asset.path) + " is corrupt");
  }
  return out;
}

bool endsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

std::string contentTypeFor(std::string_view path) {
  // Entries are checked in order, by suffix and case-sensitively, so "app.JS" gets
  // application/octet-stream. ".mjs" already matches ".js" first, with the same type.
  static const std::pair<const char*, const char*> types[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& [ext, type] : types) {
    if (endsWith(path, ext)) return type;
  }
  return "application/octet-stream";
}

// Each hash is placed as given between 'sha256- and the closing quote, so it must already be in
// policy form. With one hash h, the result is script-src 'self' 'sha256-h'.
std::string releasePolicy(const std::vector<std::string>& scriptHashes) {
  std::string scripts = "'self'";
  for (const auto& hash : scriptHashes) scripts += " 'sha256-" + hash + "'";
  // The page talks only to the core, through the bridge: it opens no
  // connection of its own, so connect-src names nothing but the origin.
  return "default-src 'self'; script-src " + scripts +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
         "connect-src 'self'; object-src 'none'; base-uri 'self'; frame-ancestors 'none'; "
         "form-action 'none'";
}

// Unlike the release policy, this allows eval and inline scripts, and connections to the
// development server over both HTTP and WebSocket.
std::string developmentPolicy() {
  return "default-src 'self'; script-src 'self' 'unsafe-eval' 'unsafe-inline'; "
         "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
         "connect-src 'self' http://localhost:1420 ws://localhost:1420; object-src 'none'; "
         "base-uri 'self'; frame-ancestors 'none'; form-action 'none'";
}

AssetServer::AssetServer(std::span<const EmbeddedAsset> assets) : assets_(assets) {
  std::vector<std::string> hashes;
  for (const auto& asset : assets_) {
    // An asset whose sha256 starts with NUL carries no hash and adds nothing to script-src.
    if (asset.sha256[0] != '\0') hashes.emplace_back(asset.sha256);
  }
  policy_ = releasePolicy(hashes);
}

const EmbeddedAsset* AssetServer::find(const std::string& path) const {
  for (const auto& asset : assets_) {
    if (path == asset.path) return &asset;
  }
  return nullptr;
}

AssetResponse AssetServer::serve(std::string_view requestPath) const {
  // Query and fragment are cut at the first ? or #, then a missing leading slash is added; for
  // example, "app?x=1" becomes "/app".
  std::string path(requestPath.substr(0, requestPath.find_first_of("?#")));
  if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
  std::string base = path;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const EmbeddedAsset* asset = nullptr;
  for (const std::string& candidate :
       {path, base + ".html", (base == "/" ? "" : base) + "/index.html",
        std::string("/index.html")}) {
    if ((asset = find(candidate))) break;
  }
  // Reached only when even /index.html is absent, so any unknown path gets the start document
  // whenever one exists.
  if (!asset) throw std::runtime_error("the front end has no index.html");
  return {asset->path, contentTypeFor(asset->path), decompress(*asset), policy_};
}

}  // namespace vorna
