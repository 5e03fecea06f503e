// The short notice that a batch was applied, naming the billing ID used. Main thread only.
#pragma once

#include <string>

namespace qp::agent {

class BatchNotice {
 public:
  virtual ~BatchNotice() = default;
  virtual void showBatchForID(const std::string& billingId) = 0;
};

}  // namespace qp::agent
