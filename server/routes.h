#pragma once
// The relay's endpoint groups, each added to the HTTP server in one call.
#include "server/http_support.h"

namespace vorna::relay {

void addAuthRoutes(httplib::Server& server, RelayContext& ctx);
void addDeviceRoutes(httplib::Server& server, RelayContext& ctx);
void addMessageRoutes(httplib::Server& server, RelayContext& ctx);
void addFileRoutes(httplib::Server& server, RelayContext& ctx);
void addPresenceRoutes(httplib::Server& server, RelayContext& ctx);

// Reads and drops a body the endpoint does not use (capped like JSON bodies).
void discardBody(const httplib::Request& req, const httplib::ContentReader& reader);

}  // namespace vorna::relay
