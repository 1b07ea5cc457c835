#pragma once
// The fixed index file that every GET is answered with, read in response
// sized pieces: first its Name, Length and Time headers, then Body pieces and
// last an End-of-Body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "inbox/UniqueFd.h"

namespace lumi {

class IndexFile {
 public:
  explicit IndexFile(std::string path) : path_(std::move(path)) {}
  // 0 when a regular file is open and sized, else -1.
  int Open();
  // Writes the data of the next response (after its 3-byte header) into out,
  // at most room bytes; returns its length or -1 on a read error. bodyBytes:
  // file bytes in it; isFinal: 1 for the End-of-Body.
  int BuildPacket(uint8_t* out, size_t room, bool sendUtc, int64_t& bodyBytes, int& isFinal);
  int64_t GetSize() const { return size_; }
  const std::string& GetPath() const { return path_; }
  void Close() { file_.reset(); }

 private:
  std::string path_;
  UniqueFd file_;
  int64_t size_ = 0;
  int64_t position_ = 0;
  int64_t mtime_ = 0;
  bool headersPending_ = true;
};

}  // namespace lumi
