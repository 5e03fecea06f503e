/*
 * Finds an image's pixel size from its leading bytes. imagePixelSize tells the format by its
 * signature and demands enough bytes for the fixed offsets it reads; a JPEG's size has no fixed
 * place, so jpegSize walks from segment to segment. The two endian helpers check no bounds
 * themselves: their callers compare offset and length first.
 */
#include "manager/core/image_size.h"

#include <cstdint>
#include <cstdlib>

namespace qp::manager {
namespace {

// Bytes 02 80 give 0x0280, or 640. `count` may be 4 at most, or the first bytes are shifted out.
std::uint32_t bigEndian(std::string_view bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

std::uint32_t littleEndian(std::string_view bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

std::optional<PixelSize> jpegSize(std::string_view bytes) {
  std::size_t at = 2;  // after SOI
  while (at + 4 <= bytes.size()) {
    if (static_cast<unsigned char>(bytes[at]) != 0xFF) return std::nullopt;
    unsigned char marker = static_cast<unsigned char>(bytes[at + 1]);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // end, or scan before a frame
    std::uint32_t length = bigEndian(bytes, at + 2, 2);
    if (length < 2) return std::nullopt;
    // C4, C8 and CC lie inside the range but start no frame, so their bytes hold no size.
    bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // Marker, length and precision take 5 bytes, then height and width 2 each: 9 in all.
      if (at + 9 > bytes.size()) return std::nullopt;
      return PixelSize{static_cast<long>(bigEndian(bytes, at + 7, 2)),
                       static_cast<long>(bigEndian(bytes, at + 5, 2))};
    }
    // The length counts its own two bytes but not the marker: a segment at 2 with length 16 puts
    // the next marker at 20.
    at += 2 + length;
  }
  return std::nullopt;
}

}  // namespace

std::optional<PixelSize> imagePixelSize(std::string_view bytes) {
  if (bytes.size() >= 24 && bytes.starts_with("\x89PNG\r\n\x1A\n") && bytes.substr(12, 4) == "IHDR")
    return PixelSize{static_cast<long>(bigEndian(bytes, 16, 4)),
                     static_cast<long>(bigEndian(bytes, 20, 4))};
  if (bytes.size() >= 10 && (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")))
    return PixelSize{static_cast<long>(littleEndian(bytes, 6, 2)),
                     static_cast<long>(littleEndian(bytes, 8, 2))};
  if (bytes.size() >= 4 && bytes.starts_with("\xFF\xD8")) return jpegSize(bytes);
  if (bytes.size() >= 26 && bytes.starts_with("BM")) {
    // A 12-byte header stores its sides in 16 bits, other headers in 32; 26 bytes reach the end of
    // either.
    std::uint32_t header = littleEndian(bytes, 14, 4);
    if (header == 12)
      return PixelSize{static_cast<long>(littleEndian(bytes, 18, 2)),
                       static_cast<long>(littleEndian(bytes, 20, 2))};
    // Signed: a negative height marks rows stored top-down.
    auto width = static_cast<std::int32_t>(littleEndian(bytes, 18, 4));
    auto height = static_cast<std::int32_t>(littleEndian(bytes, 22, 4));
    return PixelSize{std::labs(static_cast<long>(width)), std::labs(static_cast<long>(height))};
  }
  return std::nullopt;
}

}  // namespace qp::manager
