#pragma once
// A stand-in transport for checks of what the client puts on the wire and
// how it reads answers: records every request and answers from a function.
#include <functional>
#include <string>
#include <vector>

#include "platform/http_client.h"

namespace vorna::testing {

struct SeenRequest {
  std::string method;
  std::string url;
  HttpHeaders headers;
  std::string body;  // "<stream>" for a streamed body
  bool hasBody = false;
};

inline HttpResponse answerWith(int status, std::string body, HttpHeaders headers = {}) {
  HttpResponse response;
  response.status = status;
  response.headers = std::move(headers);
  response.body = chunksAsStream({Bytes(body.begin(), body.end())});
  return response;
}

class FakeFetch {
 public:
  std::function<HttpResponse(const SeenRequest&)> answer = [](const SeenRequest&) {
    return answerWith(200, "{}");
  };
  std::vector<SeenRequest> seen;

  HttpFetch fetch() {
    return [this](HttpRequest request) -> Task<HttpResponse> {
      SeenRequest record{request.method, request.url, request.headers, "", true};
      if (auto* bytes = std::get_if<Bytes>(&request.body)) {
        record.body.assign(bytes->begin(), bytes->end());
      } else if (std::holds_alternative<std::unique_ptr<ByteStream>>(request.body)) {
        record.body = "<stream>";
      } else {
        record.hasBody = false;
      }
      seen.push_back(record);
      co_return answer(record);
    };
  }
};

}  // namespace vorna::testing
