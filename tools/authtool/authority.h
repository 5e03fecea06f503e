// Who decides whether the caller holds a right. The tool names the right; the authority asks
// the system (polkit) or, in tests, a table.
#pragma once

#include <string_view>

namespace qp {

class Authority {
 public:
  virtual ~Authority() = default;
  // Whether the caller holds `right`; may ask the user to authenticate.
  virtual bool grants(std::string_view right) = 0;
};

}  // namespace qp
