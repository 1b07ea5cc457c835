#!/usr/bin/env python3
"""The layer check against faults planted in copies of the source tree: each
plant alone must fail it with the fault named, and the unplanted copy must
pass. A check that stopped reading the links or the includes would pass every
plant.

Run as: planted_faults.py SOURCE_DIR QT_INCLUDE_DIR
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402


def append(path, text):
    def plant(root):
        p = os.path.join(root, path)
        if not os.path.isfile(p):
            raise AssertionError(f"{path} is gone: move the plant")
        with open(p, "a") as f:
            f.write(text)
    return plant


def stray_file(path):
    def plant(root):
        open(os.path.join(root, path), "w").close()
    return plant


def test_folder(root):
    os.makedirs(os.path.join(root, "tests", "unlisted"))
    open(os.path.join(root, "tests", "unlisted", "CMakeLists.txt"), "w").close()


# (what is planted, how, a fault text the check must print)
PLANTS = [
    ("the driver's core includes the link layer",
     append("src/lxdrv/Device.cpp", '#include "link/LinkDriver.h"\n'),
     '"link/LinkDriver.h" of lumi_link, which lxdrv_core does not link'),
    ("a transport includes the message texts",
     append("src/lxdrv/TcpTransport.cpp", '#include "uicore/MessageTexts.h"\n'),
     '"uicore/MessageTexts.h" of lumi_uicore, which lxdrv does not link'),
    ("the controller tool includes the application",
     append("src/tools/remote/PeerList.cpp", '#include "app/IrApp.h"\n'),
     '"app/IrApp.h" of lumi_app, which lumi_remotetool does not link'),
    ("the controller tool includes the receiving engine",
     append("src/tools/remote/RemoteCommand.cpp", '#include "receive/ObexServer.h"\n'),
     '"receive/ObexServer.h" of lumi_receive, which lumi_remotetool does not link'),
    ("the widgets include the receiving engine",
     append("src/ui/InboxViewer.cpp", '#include "receive/ReceivedItem.h"\n'),
     '"receive/ReceivedItem.h" of lumi_receive, which lumi_ui does not link'),
    ("the sending engine includes the receiving one",
     append("src/send/ObexClient.cpp", '#include "receive/ObexServer.h"\n'),
     '"receive/ObexServer.h" of lumi_receive, which lumi_send does not link'),
    ("Qt below the widgets",
     append("src/send/SquirtOb.cpp", "#include <QString>\n"),
     "<QString> of Qt6::Core, which lumi_send does not link"),
    ("D-Bus outside the driver and the widgets",
     append("src/link/LinkDriver.cpp", "#include <dbus/dbus.h>\n"),
     "<dbus/dbus.h> of PkgConfig::DBUS, which lumi_link does not link"),
    ("a link no include uses",
     append("src/poll/CMakeLists.txt", "target_link_libraries(lumi_poll PUBLIC lumi_obex)\n"),
     "lumi_poll links lumi_obex, which none of its files includes"),
    ("a Qt module no include uses",
     append("src/app/CMakeLists.txt", "target_link_libraries(lumi_app PUBLIC Qt6::DBus)\n"),
     "lumi_app links Qt6::DBus, which none of its files includes"),
    ("a cycle of links",
     append("src/status/CMakeLists.txt", "target_link_libraries(lumi_status PUBLIC lumi_uicore)\n"),
     "lumi_status reaches itself through its links"),
    ("an external library the check does not know",
     append("src/poll/CMakeLists.txt", "target_link_libraries(lumi_poll PRIVATE Foo::Bar)\n"),
     "lumi_poll links Foo::Bar, which this check does not know"),
    ("a file in no source list",
     stray_file("src/obex/Stray.cpp"),
     "src/obex/Stray.cpp: not in obex/CMakeLists.txt's source lists"),
    ("an include that names no folder",
     append("src/obex/Packet.cpp", '#include "Obex.h"\n'),
     '"Obex.h" names no folder'),
    ("a test folder nobody adds", test_folder,
     "tests/unlisted: has a CMakeLists.txt that tests/CMakeLists.txt does not add"),
]


def copy_tree(source, into):
    shutil.copytree(os.path.join(source, "src"), os.path.join(into, "src"))
    os.makedirs(os.path.join(into, "tests"))
    shutil.copy(os.path.join(source, "tests", "CMakeLists.txt"), os.path.join(into, "tests"))


def main():
    source, qt = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        clean = os.path.join(scratch, "clean")
        copy_tree(source, clean)
        _, faults = check_layers.check(clean, qt)
        if faults:
            failures.append("the unplanted copy fails:\n  " + "\n  ".join(faults))
        for i, (what, plant, expected) in enumerate(PLANTS):
            root = os.path.join(scratch, str(i))
            copy_tree(source, root)
            plant(root)
            _, faults = check_layers.check(root, qt)
            if not any(expected in f for f in faults):
                failures.append(f"{what}: passes, or fails without naming it "
                                f"({'; '.join(faults) or 'no faults'})")
    for f in failures:
        print(f)
    print(f"{len(PLANTS) - len(failures)} of {len(PLANTS)} plants caught")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
