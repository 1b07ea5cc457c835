#pragma once
// Turns a driver status that an engine does not handle itself into a message
// for the user (or a remote status code while a controller is attached).
#include <cstdint>
#include <string>

#include "uicore/TransferUi.h"

namespace lumi {

// The message id shown for a status; 0 for statuses without their own text,
// which are shown as "Error: <status>" followed by message 3062.
int LinkErrorMessage(uint32_t status);

// cause: what the driver said of the failure, shown with the message when
// not empty.
void ReportLinkError(CTransferUi& ui, uint32_t status, const std::string& cause = {});

}  // namespace lumi
