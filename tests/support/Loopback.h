#pragma once
// Loopback ports for tests that run real servers.

namespace lumi::test {

// A loopback port kept for this process: no one else on the machine is given
// it, and a server that binds it with SO_REUSEADDR can listen on it.
int FreeLoopbackPort();
// True once something listens on the port, read from the kernel's tables so
// that a server taking one connection only is not spent on a probe.
bool Listening(int port);

}  // namespace lumi::test
