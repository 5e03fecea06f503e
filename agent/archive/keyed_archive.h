// Decoding of keyed archives: the object graph that the filter sends as an "addJob" body, stored
// in a binary property list. The reader admits only dictionaries, texts, numbers and dates (the
// mutable dictionary and text classes included) and refuses everything else, so that the bytes
// of any local user can never make the agent build an object it does not expect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "agent/archive/archive_value.h"

namespace qp::archive {

// A job archive holds some forty values (keys included) and a few hundred bytes of text. The
// bounds leave a real job ample room and keep what a decoded archive holds to some 32 KiB, however
// few bytes it takes to share one object many times over.
struct DecodeLimits {
  std::size_t maxDepth = 32;             // dictionaries inside dictionaries
  std::size_t maxValues = 256;           // decoded values, a shared object counting each time
  std::size_t maxTextBytes = 16 * 1024;  // text decoded in all (as UTF-8), a shared text each time
};

struct DecodeResult {
  std::optional<Dictionary> root;  // set on success
  std::string error;               // why decoding failed, otherwise empty
  bool ok() const { return root.has_value(); }
};

// Decodes an archive whose root object is a dictionary.
DecodeResult decodeKeyedArchive(std::span<const std::uint8_t> bytes,
                                const DecodeLimits& limits = {});

// Decodes a job archive: its root dictionary must hold a dictionary under "jobDict".
DecodeResult decodeJobArchive(std::span<const std::uint8_t> bytes, const DecodeLimits& limits = {});

}  // namespace qp::archive
