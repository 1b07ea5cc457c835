/*
 * Routes each notification either to the local display or, while a controller is attached, to the
 * remote state as a status code. Message calls build a BoxRequest through MakeBox or go through
 * ReportMessageAsCode. The progress calls follow an open, update, close order for each side, and
 * the open flags, icon frames and last painted percentages kept between calls decide which window
 * operations are really issued. With a controller attached, opening and closing still move the
 * open flags, so IsBusy stays right although no window is touched.
 */
#include "uicore/TransferUi.h"

#include "uicore/ShownName.h"

#include <algorithm>
#include <cstdio>

#include "uicore/MessageTexts.h"

namespace lumi {

namespace {

// Status codes a controller sees in place of the texts of a box.
uint32_t RemoteCodeFor(int messageId) {
  // Several ids have a code of their own; the rest reach the controller as RC_OTHER, so a new
  // message needs a case here to be told apart.
  switch (messageId) {
    case MSG_NO_MEMORY:
      return RC_MEMORY;
    case MSG_TERMINATED_BY_PEER:
      return RC_TERMINATED_BY_PEER;
    case MSG_TERMINATED:
      return RC_TERMINATED;
    case MSG_REFUSED:
      return RC_REFUSED;
    case MSG_READ_ERROR:
      return RC_READ_ERROR;
    case MSG_LAST_ITEM_FAILED:
      return RC_LAST_ITEM_FAILED;
    case MSG_INBOX_UNUSABLE:
      return RC_INBOX;
    case MSG_CANNOT_CREATE_ITEM:
      return RC_CANNOT_CREATE;
    case MSG_CANNOT_COMPLETE:
      return RC_CANNOT_COMPLETE;
    default:
      return RC_OTHER;
  }
}

BoxRequest MakeBox(int messageId, std::string text, BoxOwner owner) {
  BoxRequest box;
  box.messageId = messageId;
  box.text = std::move(text);
  box.title = MessageText(MSG_BOX_TITLE);
  box.owner = owner;
  return box;
}

// The bar is drawn as percent of its cells; a value outside 0..100 would paint
// blocks past the bar's outline.
int ClampPercent(int percent) {
  return std::clamp(percent, 0, 100);
}

}  // namespace

// ---- Message operations ----

void CTransferUi::ShowText(const std::string& text) {
  // A ready text has no message id to translate, so with a controller attached it is dropped and
  // no code is reported.
  if (remote_.RemoteAttached) return;
  display_.ShowBox(MakeBox(-1, text, BoxOwner::MainWindow));
}

void CTransferUi::ShowMessage(int messageId) {
  ShowMessageFor(messageId, BoxOwner::MainWindow);
}

void CTransferUi::ShowMessageFor(int messageId, BoxOwner owner) {
  if (remote_.RemoteAttached) {
    ReportMessageAsCode(messageId);
    return;
  }
  display_.ShowBox(MakeBox(messageId, MessageText(messageId), owner));
}

void CTransferUi::ShowMessageWithCause(int messageId, const std::string& cause) {
  if (cause.empty()) {
    ShowMessage(messageId);
    return;
  }
  std::string text = MessageText(messageId);
  // Keeps the message on one line of standard error. Only this copy is changed; the box below
  // fetches the text again with its line breaks.
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::fprintf(stderr, "lumisend: %s (%s)\n", text.c_str(), cause.c_str());
  if (remote_.RemoteAttached) {
    ReportMessageAsCode(messageId);
    return;
  }
  BoxRequest box = MakeBox(messageId, MessageText(messageId), BoxOwner::MainWindow);
  box.detail = cause;
  display_.ShowBox(box);
}

void CTransferUi::ShowMessageWithNumber(int messageId, long long number) {
  if (remote_.RemoteAttached) {
    ReportMessageAsCode(messageId);
    return;
  }
  // The number 5 gives the text followed by ": (5)". Going through ShowText, the box carries id -1
  // instead of messageId.
  ShowText(std::string(MessageText(messageId)) + ": (" + std::to_string(number) + ")");
}

void CTransferUi::ReportMessageAsCode(int messageId) {
  // Outside a step this is the engine that stepped last, normally the receiver.
  Side side = remote_.LastStepWasClient ? Side::Client : Side::Server;
  ReportRemoteError(remote_, side, RemoteCodeFor(messageId));
}

// Blocks until the user answers and hands back the display's button value unchanged, to be
// compared with the DialogResult constants.
int CTransferUi::Ask(int messageId, BoxButtons buttons, BoxIcon icon) {
  BoxRequest box = MakeBox(messageId, MessageText(messageId), BoxOwner::MainWindow);
  box.buttons = buttons;
  box.icon = icon;
  return display_.ShowBox(box);
}

// ---- Send progress ----

int CTransferUi::OpenSendProgress(int textId) {
  if (remote_.RemoteAttached) {
    m_sendOpen = 1;
    return 0;
  }
  // Opening an already open dialog reuses its window and changes only the status text and the
  // frame. The percentage is kept too, since it must match what the bar last painted.
  if (!m_sendOpen) {
    m_sendPercent = 0;
    display_.CreateProgress(ProgressSide::Send);
  }
  display_.SetProgressText(ProgressSide::Send, kProgressStatusLine, MessageText(textId), false);
  m_sendOpen = 1;
  m_sendFrame = 0;
  return 0;
}

int CTransferUi::UpdateSendProgress(const char* peerName, const std::string& text, int percent) {
  if (remote_.RemoteAttached) return 0;
  // Without an open dialog there is no window to address; -1 tells the caller that nothing was
  // updated.
  if (!m_sendOpen) return -1;
  // A null name leaves the peer line as it stands, just as an empty text below leaves the status
  // line.
  if (peerName)
    display_.SetProgressText(ProgressSide::Send, kProgressPeerLine,
                             std::string(MessageText(MSG_SENDING_TO)) + ShownName(peerName), false);
  if (!text.empty()) display_.SetProgressText(ProgressSide::Send, kProgressStatusLine, text, true);

  // The frame to be shown appears before the other one goes, so the icon never blinks out.
  if (m_sendFrame++ > 0) {
    display_.ShowProgressIcon(ProgressSide::Send, kSendFrameA, true);
    display_.ShowProgressIcon(ProgressSide::Send, kSendFrameB, false);
    m_sendFrame = 0;
  } else {
    display_.ShowProgressIcon(ProgressSide::Send, kSendFrameB, true);
    display_.ShowProgressIcon(ProgressSide::Send, kSendFrameA, false);
  }

  // Clamped before the comparison, so 100 followed by 130 counts as no change and paints nothing.
  percent = ClampPercent(percent);
  if (percent == m_sendPercent) return 0;
  m_sendPercent = percent;
  display_.RepaintProgressBar(ProgressSide::Send, percent);
  return 0;
}

int CTransferUi::UpdateSendProgressId(const char* peerName, int textId, int percent) {
  UpdateSendProgress(peerName, MessageText(textId), percent);
  return 0;
}

int CTransferUi::CloseSendProgress() {
  // The window is destroyed only if it was open, so closing twice is harmless; the flag is cleared
  // in either mode.
  if (!remote_.RemoteAttached && m_sendOpen) display_.DestroyProgress(ProgressSide::Send);
  m_sendOpen = 0;
  return 0;
}

// ---- Receive progress ----

int CTransferUi::OpenReceiveProgress(const std::string& peerName, int textId) {
  if (remote_.RemoteAttached) {
    m_receiveOpen = 1;
    return 0;
  }
  if (!m_receiveOpen) {
    m_receivePercent = 0;
    display_.CreateProgress(ProgressSide::Receive);
  }
  // Unlike the send side, the peer's name is known at opening, so the peer line is written here
  // and updates leave it alone.
  display_.SetProgressText(ProgressSide::Receive, kProgressPeerLine,
                           std::string(MessageText(MSG_RECEIVING_FROM)) + ShownName(peerName),
                           false);
  display_.SetProgressText(ProgressSide::Receive, kProgressStatusLine, MessageText(textId), false);
  m_receiveFrame = 0;
  m_receiveOpen = 1;
  return 0;
}

int CTransferUi::UpdateReceiveProgress(const std::string& text, int percent) {
  if (remote_.RemoteAttached) return 0;
  if (!m_receiveOpen) return -1;
  if (!text.empty())
    display_.SetProgressText(ProgressSide::Receive, kProgressStatusLine, text, true);

  // Both receive frames stand in the same place; here the old one goes first.
  if (m_receiveFrame++ > 0) {
    display_.ShowProgressIcon(ProgressSide::Receive, kReceiveFrameB, false);
    display_.ShowProgressIcon(ProgressSide::Receive, kReceiveFrameA, true);
    m_receiveFrame = 0;
  } else {
    display_.ShowProgressIcon(ProgressSide::Receive, kReceiveFrameA, false);
    display_.ShowProgressIcon(ProgressSide::Receive, kReceiveFrameB, true);
  }

  percent = ClampPercent(percent);
  // Repaints only on a change. The stored value starts at 0 with a new window, so a first update
  // of 0 percent paints no bar.
  if (percent == m_receivePercent) return 0;
  m_receivePercent = percent;
  display_.RepaintProgressBar(ProgressSide::Receive, percent);
  return 0;
}

int CTransferUi::CloseReceiveProgress() {
  if (!remote_.RemoteAttached && m_receiveOpen) display_.DestroyProgress(ProgressSide::Receive);
  m_receiveOpen = 0;
  return 0;
}

}  // namespace lumi
