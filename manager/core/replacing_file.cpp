/*
 * Writes to a temporary file and renames it over the target on commit, or deletes it on
 * destruction.
 */
#include "manager/core/replacing_file.h"

#include <unistd.h>

#include <string>

namespace qp::manager {

ReplacingFile::ReplacingFile(std::filesystem::path target) : target_(std::move(target)) {
  temporary_ = target_;
  temporary_ += ".part" + std::to_string(getpid());
  if (!target_.empty()) out_.open(temporary_, std::ios::binary | std::ios::trunc);
  // An empty target opens nothing; the failbit makes ok() and commit() report it.
  if (!out_.is_open()) out_.setstate(std::ios::failbit);
}

ReplacingFile::~ReplacingFile() {
  if (committed_) return;
  out_.close();
  std::error_code error;
  std::filesystem::remove(temporary_, error);
}

void ReplacingFile::write(std::string_view bytes) {
  out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool ReplacingFile::commit() {
  out_.close();
  // Checked after close, because closing flushes the last bytes and may fail.
  if (out_.fail()) return false;
  std::error_code error;
  std::filesystem::rename(temporary_, target_, error);
  committed_ = !error;
  return committed_;
}

}  // namespace qp::manager
