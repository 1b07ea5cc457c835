#pragma once
// The user message for a link status the sending engine does not handle
// itself. Stands in for the link layer's own report until that lands, and
// follows the same table.
#include <cstdint>

namespace lumi {

class CTransferUi;

void ReportLinkStatus(CTransferUi& ui, uint32_t status);

}  // namespace lumi
