#pragma once
// CTransferUi: the one notification object. Message boxes with string-table
// texts (or status codes while a controller is attached) and the bookkeeping of
// the two progress dialogs, whose windows live behind IUserDisplay.
#include <cstdint>
#include <string>

#include "status/StatusRecords.h"
#include "uicore/ProgressControls.h"
#include "uicore/UserDisplay.h"

namespace lumi {

class CTransferUi {
 public:
  CTransferUi(IUserDisplay& display, RemoteState& remote) : display_(display), remote_(remote) {}

  // Message operations.
  void ShowText(const std::string& text);
  void ShowMessage(int messageId);
  void ShowMessageFor(int messageId, BoxOwner owner);
  void ShowMessageWithNumber(int messageId, long long number);
  // A message with what caused it (the transport and its address, a path, the
  // system's reason): the text stays the message's, the cause goes to
  // standard error and, in a box, to its detail text. In remote mode the
  // code is reported as by ShowMessage and the cause still goes to standard
  // error.
  void ShowMessageWithCause(int messageId, const std::string& cause);
  void ReportMessageAsCode(int messageId);
  // A question box with its own buttons, titled "Lumisend Message" (the retry,
  // replace and close questions). Callers skip it in remote mode themselves.
  int Ask(int messageId, BoxButtons buttons, BoxIcon icon = BoxIcon::None);
  void Beep() { display_.Beep(); }

  // Progress operations.
  int OpenSendProgress(int textId);
  int UpdateSendProgress(const char* peerName, const std::string& text, int percent);
  int UpdateSendProgressId(const char* peerName, int textId, int percent);
  int CloseSendProgress();
  int OpenReceiveProgress(const std::string& peerName, int textId);
  int UpdateReceiveProgress(const std::string& text, int percent);
  int CloseReceiveProgress();
  int IsBusy() const { return m_sendOpen || m_receiveOpen; }
  int IsReceiving() const { return m_receiveOpen; }

  IUserDisplay& Display() { return display_; }
  RemoteState& Remote() { return remote_; }

  // Bookkeeping, readable by tests and the Qt dialogs.
  int m_sendOpen = 0;
  int m_receiveOpen = 0;
  int m_sendFrame = 0;
  int m_receiveFrame = 0;
  int m_sendPercent = 0;     // SendProgressDlg.m_percent
  int m_receivePercent = 0;  // ReceiveProgressDlg.m_percent

 private:
  IUserDisplay& display_;
  RemoteState& remote_;
};

}  // namespace lumi
