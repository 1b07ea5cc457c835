#pragma once
// Where Lumisend's files live, and the few path rules the program uses. '/' is
// the only separator: backslash and colon are ordinary characters in names.
#include <sys/types.h>
#include <string>
#include <string_view>

namespace lumi::paths {

// $HOME, else the password database's home of this user, else "/"; without a
// trailing '/' unless it is "/".
std::string HomeDir();
// HomeDir() with exactly one trailing '/': the stand-in for a drive root.
std::string HomeRoot();
// $XDG_CONFIG_HOME/lumisend, default ~/.config/lumisend. Relative XDG values
// are ignored, as the base-directory rules require.
std::string ConfigDir();
// ConfigDir() + "/" + the program's base name + ".ini"; "lumisend.ini" when
// the program name has no usable base name.
std::string SettingsPath(std::string_view programName);
// $XDG_DATA_HOME/lumisend, default ~/.local/share/lumisend.
std::string DataDir();
// The runtime folder of this user: $XDG_RUNTIME_DIR (absolute, without
// trailing '/'), else /tmp/lumisend-<uid>, which is Lumisend's own already.
std::string RuntimeDir();
// Lumisend's own folder for what it keeps while it runs (the window socket,
// the shared objects' names, the start-up lock): $XDG_RUNTIME_DIR/lumisend,
// else /tmp/lumisend-<uid> itself.
std::string AppRuntimeDir();
// RuntimeDir(), created with mode 0700 when missing, and only when it is a
// real directory (not a link) owned by this user that no one else may enter:
// in /tmp another user could have made the name first. Empty otherwise.
std::string EnsureRuntimeDir();

bool IsAbsolute(std::string_view path);
// The text after the last '/' that is not the path's final character: "b" for
// "/a/b", "b/" for "/a/b/", the whole path when it has no such '/'.
std::string LastComponent(std::string_view path);
// Creates every missing level of path with mode (less the umask). True when
// path is a directory afterwards.
bool EnsureDir(const std::string& path, mode_t mode = 0700);

}  // namespace lumi::paths
