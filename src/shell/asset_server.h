#pragma once
// Answers the web view's requests on the application's own origin from the
// embedded front end, with the content-security policy on every document.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/embedded_asset.h"

namespace vorna {

struct AssetResponse {
  std::string path;  // the asset that answered
  std::string contentType;
  std::string body;  // decompressed
  std::string policy;
};

// Content type from the file name's extension.
std::string contentTypeFor(std::string_view path);

// The release policy; the start document lists each script's hash.
std::string releasePolicy(const std::vector<std::string>& scriptHashes);
// For a front end served by the development server on port 1420.
std::string developmentPolicy();

class AssetServer {
 public:
  explicit AssetServer(std::span<const EmbeddedAsset> assets);

  // The first asset among: the path, path + ".html", path + "/index.html",
  // "index.html". Query and fragment are ignored. Throws when an asset does
  // not decompress.
  AssetResponse serve(std::string_view requestPath) const;
  const std::string& policy() const { return policy_; }

 private:
  const EmbeddedAsset* find(const std::string& path) const;

  std::span<const EmbeddedAsset> assets_;
  std::string policy_;
};

}  // namespace vorna
