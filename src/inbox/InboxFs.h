#pragma once
// The inbox on disk: making it, and reaching the directories below it that a
// peer entered. The inbox is resolved one level at a time from the root and
// held open; below it every step is taken relative to an open directory
// descriptor and never through a symbolic link, so no received name can
// reach outside the inbox.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

#include "inbox/UniqueFd.h"
#include "platform/AppSettings.h"

namespace lumi {

// Makes every missing directory level of an absolute path; 1 on success, 0
// when a level exists as something other than a directory or cannot be made.
// "/" alone yields 1 at once.
int CreatePath(const std::string& path);

// The absolute directory path opened one level at a time from the root, only
// through levels that no other user can change: every level (and every
// symbolic link on the way) belongs to `user` or root; a directory another
// user can write is passed only when it is sticky and the entry below it
// belongs to `user` or root; the directory reached is writable by nobody but
// its owner. Missing levels are made when `create` is set. The descriptor is
// an O_PATH one, fit for the *at calls; empty when the path is refused or
// cannot be reached, with why (when given) naming the level and the reason.
UniqueFd OpenTrustedDirectory(const std::string& path, bool create, uid_t user = geteuid(),
                              std::string* why = nullptr);

// A directory that belongs to `user` or root and that neither its group nor
// others can write: what every level the receiving side works in must be.
bool IsPrivateDirectory(const struct stat& st, uid_t user = geteuid());

// 0 when InboxDir is, or could be made, a directory that passes the checks
// above, else -1.
int EnsureInbox(const AppSettings& settings, std::string* why = nullptr);

// The inbox directory itself, resolved as above (never made).
UniqueFd OpenInbox(const AppSettings& settings, std::string* why = nullptr);

// The directory `name` inside `dirFd`: 0 when it exists as a real directory or
// was made, -1 otherwise (a symbolic link there counts as not a directory).
// It is made writable by its owner only, so no other user can move what is
// below it while a peer works there.
int MakeSubdirectory(int dirFd, const std::string& name);

// The fixed file served to GET requests: $HOME/Ir_Inbox/index.txt.
std::string IndexFilePath();

}  // namespace lumi
