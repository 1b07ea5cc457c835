#pragma once
// The inbox on disk: making it, and reaching the directories below it that a
// peer entered. Below the inbox every step is taken relative to an open
// directory descriptor and never through a symbolic link, so no received name
// can reach outside the inbox.
#include <string>
#include <vector>

#include "platform/AppSettings.h"
#include "receive/UniqueFd.h"

namespace lumi {

// Makes every missing directory level of an absolute path; 1 on success, 0
// when a level exists as something other than a directory or cannot be made.
// "/" alone yields 1 at once.
int CreatePath(const std::string& path);

// 0 when InboxDir is an existing directory or could be made, else -1.
int EnsureInbox(const AppSettings& settings);

// The inbox directory itself, opened (InboxDir is the user's own setting and
// may itself be a link).
UniqueFd OpenInbox(const AppSettings& settings);

// The directory reached from the inbox through the given names, each opened
// without following a symbolic link; empty on any failure.
UniqueFd OpenBelowInbox(const AppSettings& settings, const std::vector<std::string>& parts);

// The directory `name` inside `dir`: 0 when it exists as a real directory or
// was made, -1 otherwise (a symbolic link there counts as not a directory).
int MakeSubdirectory(int dirFd, const std::string& name);

// The fixed file served to GET requests: $HOME/Ir_Inbox/index.txt.
std::string IndexFilePath();

}  // namespace lumi
