// Property lists reach the authorisation tool from its caller: any bytes must parse or be
// refused without a crash, and what parses must write out and read back the same (compared as
// text, so that a NaN equals itself).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/preferences/property_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<qp::PreferenceValue> value = qp::parsePropertyList(bytes);
  if (!value) return 0;
  if (const std::optional<std::string> xml = qp::formatPropertyList(*value)) {
    const std::optional<qp::PreferenceValue> again = qp::parsePropertyList(*xml);
    if (!again || qp::formatPropertyList(*again) != xml) std::abort();
  }
  return 0;
}
