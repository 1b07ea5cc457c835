#pragma once
// The session list of one connection and the dispatch program started after
// it. Lumisend only writes the list; the dispatch program reads it.
#include <string>

#include "platform/AppSettings.h"

namespace lumi {

// Deleted whenever a CONNECT is accepted.
void DeleteSessionList(const AppSettings& settings);

// Appends path "," displayName "," extraText and one zero byte. Result: the
// close's result (0 or -1); 0 and nothing written when the list cannot be
// opened or created.
int AppendSessionRecord(const AppSettings& settings, const std::string& path,
                        const std::string& displayName, const std::string& extraText);

// InstallPath + "/PROGRAM/DISPATCH".
std::string DispatchProgramPath(const AppSettings& settings);

// Starts the dispatch program, when it exists and is executable, as a
// detached process: no arguments, no shell, standard streams on /dev/null,
// LUMISEND_SESSION_LIST naming the list. A failure shows nothing. Returns the
// child's process id, or -1 when nothing was started.
int RunDispatch(const AppSettings& settings);

// Collects dispatch programs that have ended, so none lingers as a zombie.
void ReapDispatchChildren();
// Dispatch programs started and not collected yet: until they are, the
// receiving engine's steps must go on (they collect them), also when no
// peer is there.
bool DispatchChildrenLeft();

}  // namespace lumi
