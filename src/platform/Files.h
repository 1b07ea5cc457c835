#pragma once
// Thin file-system queries. None of them throws: a failure is a false result
// or an empty optional.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumi::files {

// True when anything (also a dangling link) exists at path; links are not followed.
bool Exists(const std::string& path);
// These follow links, as a program opening the path would.
bool IsDirectory(const std::string& path);
bool IsRegular(const std::string& path);
std::optional<int64_t> Size(const std::string& path);

struct FileTime {
  int64_t seconds = 0;  // since 1970-01-01 00:00:00 UTC
  int32_t nanoseconds = 0;
};
std::optional<FileTime> ModificationTime(const std::string& path);

// Entry names of a directory without "." and "..", sorted bytewise so that
// callers see one order on every file system.
std::optional<std::vector<std::string>> ListDirectory(const std::string& path);

// Whole file into memory; nullopt when it cannot be opened or read, or is not
// a regular file.
std::optional<std::string> ReadAll(const std::string& path);

}  // namespace lumi::files
