// The pixel size of a PNG, GIF, JPEG or BMP image, read from its header. The bytes come from a
// file anyone who can write the central folder may place there: every read is bounds-checked.
#pragma once

#include <optional>
#include <string_view>

namespace qp::manager {

struct PixelSize {
  long width = 0;
  long height = 0;
  bool operator==(const PixelSize&) const = default;
};

std::optional<PixelSize> imagePixelSize(std::string_view bytes);

}  // namespace qp::manager
