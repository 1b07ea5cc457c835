#pragma once
// The settings file's sections, and the keys that more than one part of the
// system reads or writes (the program, the link driver module, the
// controller tool), each spelled here once and used by name on every side.
// Keys only the driver reads are its own (lxdrv/DriverSettings.cpp).
namespace lumi::keys {

// Sections.
inline constexpr char kMain[] = "main";
inline constexpr char kReadyList[] = "ReadyList";
inline constexpr char kDriver[] = "lxdrv";

// Section kMain: the program's settings and the main window's preferences.
inline constexpr char kInboxDir[] = "InboxDir";
inline constexpr char kFileDlgPath[] = "FileDlgPath";
inline constexpr char kOnTop[] = "OnTop";
inline constexpr char kPromptOnRcv[] = "PromptOnRcv";
inline constexpr char kPromptOnReplace[] = "PromptOnReplace";
inline constexpr char kSendUTC[] = "SendUTC";
inline constexpr char kTimerInterval[] = "TimerInterval";
inline constexpr char kWindowPosition[] = "WindowPosition";
inline constexpr char kFirstTime[] = "FirstTime";
// In kMain and in kDriver: 0 in either keeps Single Response Mode off.
inline constexpr char kSingleResponse[] = "SingleResponse";

// Section kDriver: the peer Send To chose, written by the program and read
// by the driver at every connect.
inline constexpr char kPeer[] = "Peer";

}  // namespace lumi::keys
