#pragma once
// View Received Items: the inbox shown in the desktop's file manager. Asked
// over D-Bus (org.freedesktop.FileManager1 ShowFolders, which reuses a window
// that already shows the folder), else opened with xdg-open; when neither can
// be started, message 3056 with the failing code.
#include <functional>
#include <string>

#include <QObject>

namespace lumi {

class CTransferUi;
struct AppSettings;
struct RemoteState;

class CInboxViewer : public QObject {
  Q_OBJECT
 public:
  CInboxViewer(AppSettings& settings, RemoteState& remote, CTransferUi& ui,
               QObject* parent = nullptr);

  // Does nothing while a controller is attached or while a run is in
  // progress (the launch is asynchronous: busy lasts until it has finished).
  void Run();
  bool Busy() const { return m_viewerBusy; }

  // Seams for tests: the D-Bus step can be left out, the opener replaced.
  bool useFileManagerBus = true;
  std::string opener = "xdg-open";

 private:
  void AskFileManager();
  void RunOpener();
  void Finish(int failureCode);

  AppSettings& settings_;
  RemoteState& remote_;
  CTransferUi& ui_;
  bool m_viewerBusy = false;
};

}  // namespace lumi
