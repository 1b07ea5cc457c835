#pragma once
// Names that come from the network (a service's name, a peer's nickname) may
// hold characters that change how the text around them reads without being
// seen: bidirectional overrides ("\u202egnp.exe" shows as "exe.png"),
// zero-width and other format characters, controls. Before such a name is
// shown, each of them (and each byte that is not UTF-8) becomes U+FFFD, so
// that it can be seen and the rest reads as it is stored.
#include <string>

namespace lumi {

std::string ShownName(const std::string& raw);

}  // namespace lumi
