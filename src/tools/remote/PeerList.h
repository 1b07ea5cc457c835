#pragma once
// lumisend-remote peers: the peers the link driver knows, as JSON. The tool
// loads the driver itself with the settings Lumisend uses, so the list is the
// one "Send To" shows: services found on the network, the Peers entries, the
// paired devices, and which one Peer names.
#include <iosfwd>
#include <string>
#include <vector>

#include "link/LinkDriver.h"

namespace lumi {

// [{"name":…,"transport":…,"address":…,"source":…,"chosen":true|false},…]
std::string PeerListJson(const std::vector<DriverPeer>& peers);

// Looks for at most timeoutMs (less once what it found has been quiet for a
// moment), then prints the list without the receiver of process ownPid (the
// Lumisend the tool controls, which Send To never offers; 0: none); an exit
// status of RemoteCommand.h. A settings file that does not exist is an error.
int PrintPeers(const std::string& settingsPath, int timeoutMs, long ownPid, std::ostream& out,
               std::ostream& err);

}  // namespace lumi
