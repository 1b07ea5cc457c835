#pragma once
// Control ids of the two progress dialogs ("Beaming Data" 1100 and "Receiving
// Beamed Data" 1200), shared by CTransferUi and the windows that show them.

namespace lumi {

inline constexpr int kSendProgressDialog = 1100;
inline constexpr int kReceiveProgressDialog = 1200;

inline constexpr int kProgressCancel = 2;
inline constexpr int kProgressPeerLine = 1103;
inline constexpr int kProgressStatusLine = 1104;
inline constexpr int kProgressBarArea = 1105;  // hidden edit; the bar is painted in its rectangle

inline constexpr int kSendFrameA = 1101;
inline constexpr int kSendFrameB = 1102;
inline constexpr int kReceiveFrameA = 1201;
inline constexpr int kReceiveFrameB = 1202;

}  // namespace lumi
