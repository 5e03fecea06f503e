// Output that replaces a file only once it is complete: the bytes go to a temporary file beside
// the target, which is renamed over the target by commit(). An export that fails half-way leaves
// neither a half-written file nor a lost old one.
#pragma once

#include <filesystem>
#include <fstream>
#include <string_view>

namespace qp::manager {

class ReplacingFile {
 public:
  explicit ReplacingFile(std::filesystem::path target);
  ~ReplacingFile();  // removes the temporary file unless committed
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  bool ok() const { return out_.good(); }
  void write(std::string_view bytes);
  bool commit();

 private:
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  std::ofstream out_;
  bool committed_ = false;
};

}  // namespace qp::manager
