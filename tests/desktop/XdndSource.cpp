/*
 * Performs one scripted XDND drag against another client's window and records how the target
 * answered. Start hands the coordinates to Run on a worker thread, which announces the offer,
 * sends enter and position at once, and then reacts to whatever the target sends until it
 * finishes, refuses or the time limit passes. The outcome is a plain struct that the worker fills
 * without a lock; the atomic done flag is set after the last write, so readers must see Done()
 * return true before they call Outcome().
 */
#include "XdndSource.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>

namespace lumi::test {

namespace {

constexpr int kLimitMs = 20000;  // safety net only; each step waits for its answer

std::string Name(Display* dpy, Atom a) {
  // XGetAtomName on None raises a BadAtom error, and Xlib's default handler for that ends the
  // process.
  if (a == None) return {};
  char* n = XGetAtomName(dpy, a);
  std::string s = n ? n : "";
  if (n) XFree(n);
  return s;
}

}  // namespace

XdndSource::XdndSource(std::vector<std::string> uris, std::vector<std::string> actions,
                       std::string proposed)
    : uris_(std::move(uris)), actions_(std::move(actions)), proposed_(std::move(proposed)) {}

XdndSource::~XdndSource() {
  // Run uses this object's members, so the thread must end first. This can block for about
  // kLimitMs when the target stays silent.
  if (thread_.joinable()) thread_.join();
}

void XdndSource::Start(unsigned long target, int x, int y) {
  thread_ = std::thread([this, target, x, y] { Run(target, x, y); });
}

void XdndSource::Run(unsigned long target, int x, int y) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    outcome_.error = "no display";
    done_ = true;
    return;
  }
  auto atom = [dpy](const char* n) { return XInternAtom(dpy, n, False); };
  const Atom uriList = atom("text/uri-list");
  const Atom selection = atom("XdndSelection");
  const Window root = DefaultRootWindow(dpy);
  // Never mapped: the window exists to own the selection and to be the address for the target's
  // replies.
  const Window source = XCreateSimpleWindow(dpy, root, 0, 0, 1, 1, 0, 0, 0);

  std::vector<Atom> offered;
  for (const std::string& a : actions_) offered.push_back(atom(a.c_str()));
  // Xlib takes format 32 data as an array of long-sized items, even where long has 64 bits, so the
  // Atom vector can be passed as it is.
  XChangeProperty(dpy, source, atom("XdndActionList"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(offered.data()), int(offered.size()));
  // Ownership comes before XdndEnter, because the target may ask for the data as soon as it knows
  // of the drag.
  XSetSelectionOwner(dpy, selection, source, CurrentTime);

  // The version both sides speak: the target's XdndAware, at most 5.
  long version = 0;
  {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    // Anything but exactly one item of type ATOM leaves version at 0, which the check below turns
    // into an error.
    if (XGetWindowProperty(dpy, target, atom("XdndAware"), 0, 1, False, XA_ATOM, &type, &format,
                           &count, &after, &data) == Success &&
        data && count == 1)
      version = *reinterpret_cast<const long*>(data);
    if (data) XFree(data);
  }
  if (version < 3) {
    outcome_.error = "target is not XdndAware";
    XCloseDisplay(dpy);
    done_ = true;
    return;
  }
  version = std::min(version, 5L);

  auto send = [&](const char* type, long l1, long l2, long l3, long l4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = target;
    e.xclient.message_type = atom(type);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(source);
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(dpy, target, False, NoEventMask, &e);
    XFlush(dpy);
  };
  // The version sits in the top byte: 5 << 24 is 0x05000000. Bit 0 stays clear, which says that
  // the types are all in this message, here just one.
  send("XdndEnter", version << 24, long(uriList), 0, 0);
  // Root x goes in the high 16 bits and y in the low: (100, 50) becomes 6553650.
  send("XdndPosition", 0, (long(x) << 16) | long(y), CurrentTime, long(atom(proposed_.c_str())));

  std::string payload;
  for (const std::string& u : uris_) payload += u + "\r\n";

  bool dropped = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
  while (!outcome_.finished && std::chrono::steady_clock::now() < end) {
    if (!XPending(dpy)) {
      // XNextEvent would block without limit, so an empty queue waits at most 50 ms here and then
      // the deadline is checked again.
      pollfd p{ConnectionNumber(dpy), POLLIN, 0};
      poll(&p, 1, 50);
      continue;
    }
    XEvent e;
    XNextEvent(dpy, &e);
    if (e.type == SelectionRequest) {
      const XSelectionRequestEvent& r = e.xselectionrequest;
      XEvent reply{};
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = r.requestor;
      reply.xselection.selection = r.selection;
      reply.xselection.target = r.target;
      reply.xselection.time = r.time;
      // None tells the requestor that the conversion was refused; it stays so for targets other
      // than text/uri-list.
      reply.xselection.property = None;
      if (r.target == uriList) {
        XChangeProperty(dpy, r.requestor, r.property, uriList, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(payload.data()),
                        int(payload.size()));
        reply.xselection.property = r.property;
      }
      XSendEvent(dpy, r.requestor, False, NoEventMask, &reply);
      XFlush(dpy);
    } else if (e.type == ClientMessage && e.xclient.message_type == atom("XdndStatus")) {
      // The first status decides between drop and leave; later ones must not send a second drop.
      if (dropped) continue;
      outcome_.statusSeen = true;
      outcome_.accepted = e.xclient.data.l[1] & 1;
      outcome_.statusAction = Name(dpy, Atom(e.xclient.data.l[4]));
      dropped = true;
      if (outcome_.accepted) {
        send("XdndDrop", 0, CurrentTime, 0, 0);
      } else {
        send("XdndLeave", 0, 0, 0, 0);
        // After a leave no XdndFinished will come, so waiting on would only run into the time
        // limit.
        break;
      }
    } else if (e.type == ClientMessage && e.xclient.message_type == atom("XdndFinished")) {
      outcome_.finished = true;
      outcome_.finishAccepted = e.xclient.data.l[1] & 1;
      outcome_.finishAction = Name(dpy, Atom(e.xclient.data.l[2]));
    }
  }
  // A timeout after the drop sets no error; it shows as accepted without finished.
  if (!outcome_.statusSeen) outcome_.error = "no XdndStatus";
  XDestroyWindow(dpy, source);
  XCloseDisplay(dpy);
  done_ = true;
}

}  // namespace lumi::test
