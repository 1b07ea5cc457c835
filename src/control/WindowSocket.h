#pragma once
// Where the main window's socket lives, and what both of its ends need: the
// per-user directory's checks, addresses, the peer's user, whole writes.
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumi {

// The main window's title, which names its socket.
inline constexpr const char* kWindowSocketName = "Lumisend";

// Lumisend's own runtime folder (paths::AppRuntimeDir).
std::string WindowSocketDir();
// WindowSocketDir() + "/" + kWindowSocketName.
std::string WindowSocketPath();

// Creates the directory with mode 0700 when missing. Refuses (false, with a
// reason) a directory that is a symbolic link, that another user owns, or that
// its group or others can write.
bool PrepareSocketDir(const std::string& dir, std::string* why);
// The directory part of a socket path ("." for a bare name).
std::string SocketDirOf(const std::string& path);
// False for an empty path or one too long for a socket address.
bool FillSocketAddress(const std::string& path, sockaddr_un& addr);
// True when the process at the other end of fd runs as this user.
bool PeerIsSameUser(int fd);
// Writes all bytes, waiting at most timeoutMs each time the socket is full.
bool WriteFully(int fd, const uint8_t* data, size_t size, int timeoutMs);

}  // namespace lumi
