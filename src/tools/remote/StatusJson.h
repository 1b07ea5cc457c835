#pragma once
// A status record as one JSON object, for scripts.
#include <string>

#include "status/StatusRecords.h"

namespace lumi {

// {"itemText":…,"peerName":…,"state":…,"errorCode":…,"itemSize":…,"itemBytes":…}.
// Texts are taken as UTF-8; a byte that is not part of a valid sequence is
// written as the code point of the same value, so the output is always valid.
std::string StatusJson(const StatusBlock& block);
std::string JsonString(const std::string& text);

}  // namespace lumi
