/*
 * Serves reads as subviews of the held bytes, clipped at their end.
 */
#include "files/bytes_reader.h"

#include <algorithm>

namespace vorna {

ByteView BytesReader::view(std::uint64_t offset, std::size_t length) const {
  // An offset at or past the end gives an empty view instead of an out-of-range subspan.
  if (offset >= bytes_.size()) return {};
  const auto start = static_cast<std::size_t>(offset);
  return ByteView(bytes_).subspan(start, std::min(length, bytes_.size() - start));
}

}  // namespace vorna
