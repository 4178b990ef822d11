#pragma once
// A pull-driven stream of byte chunks: the upload body handed to the HTTP
// client and the body of a streamed download both take this shape, so the
// container code, the relay client and the file transfer meet on one type.
#include <optional>

#include "crypto/bytes.h"
#include "platform/task.h"

namespace vorna {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // The next chunk, or nothing at the end of the stream. A failure of the
  // stream surfaces as an exception. Callers never have two reads outstanding.
  virtual Task<std::optional<Bytes>> next() = 0;
  // Stops the stream (an aborted download, a closed reader). Never fails.
  virtual void cancel() noexcept = 0;
};

}  // namespace vorna
