// CObexClient: the connect attempt and its two retry questions.
#include "send/ObexClient.h"

#include "uicore/MessageTexts.h"

namespace lumi {

void CObexClient::ConnectAttempt() {
  if (Request(IR_POLL) != 0) {
    // Open resets the engine; the pending start and the running step are
    // kept, so that later no-peer answers are still retried and a cancel
    // inside this step is still deferred.
    const int startPending = m_startPending;
    const int busy = m_busy;
    if (Open() != 0) {
      EndTransfer();
      return;
    }
    m_startPending = startPending;
    m_busy = busy;
  }
  for (;;) {
    const uint32_t status = Request(IR_CONNECT);
    switch (status) {
      case LXDRV_ST_OK:
        m_state = STATE_READY;  // CONNECT goes out at the next step
        TakePeerMark();
        return;
      case LXDRV_ST_CONNECTING:
        m_state = STATE_CONNECTING;
        m_tick = 0;
        return;
      case LXDRV_ST_MEDIUM_BUSY:
        if (m_busyRetries++ < kSilentBusyRetries) {
          ctx_.sleep(kBusyRetrySleepMs);
          continue;
        }
        m_busyRetries = 0;
        if (AskRetryBusy()) continue;
        return;
      case LXDRV_ST_NO_PEER:
        // The driver holds no connect request now. Idle, so that the next
        // step tries again and a cancel is not held back, also when this
        // attempt was the retry of a connecting engine.
        m_state = STATE_IDLE;
        if (m_tick++ < kConnectTries) return;
        m_tick = 0;
        AskRetryConnect();
        return;
      default:
        EndTransfer();
        ReportLinkFailure(status);
        return;
    }
  }
}

void CObexClient::AskRetryConnect() {
  if (Remote()) {
    ReportRemoteError(ctx_.remote, Side::Client, RC_NO_PEER);
    EndTransfer();
    return;
  }
  if (ctx_.ui.Ask(MSG_CANNOT_CONNECT, BoxButtons::OkCancel) == IDOK) {
    ConnectAttempt();
  } else {
    EndTransfer();
  }
}

bool CObexClient::AskRetryBusy() {
  if (Remote()) {
    ReportRemoteError(ctx_.remote, Side::Client, RC_MEDIUM_BUSY);
    EndTransfer();
    return false;
  }
  if (ctx_.ui.Ask(MSG_MEDIUM_BUSY, BoxButtons::RetryCancel) == IDRETRY) return true;
  EndTransfer();
  return false;
}

}  // namespace lumi
