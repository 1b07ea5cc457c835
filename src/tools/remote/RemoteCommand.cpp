/*
 * Runs one lumisend-remote command line: global options are parsed first, then the command word
 * picks a handler whose outcome becomes the exit status. Requests and their numeric answers travel
 * over the window socket, while paths, option bits and status records lie in shared memory. A
 * handler that hands over a value therefore writes the control block before its request, and one
 * that fetches a value reads the block only after REMOTE_OK. Waiting commands add a named event,
 * and end when the record shows an outcome, Lumisend ends or the time is up.
 */
#include "tools/remote/RemoteCommand.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>

#include "control/ObjectNames.h"
#include "control/RemoteShared.h"
#include "control/SharedObjects.h"
#include "control/WindowClient.h"
#include "control/WindowSocket.h"
#include "tools/remote/LumisendWatch.h"
#include "tools/remote/PeerList.h"
#include "tools/remote/StatusJson.h"

namespace lumi {

namespace {

// What the numbers of a status record mean, for --help.
struct Meaning {
  uint32_t value;
  const char* text;
};
constexpr Meaning kStates[] = {
    {RS_NONE, "nothing under way"},
    {RS_ERROR, "failed, errorCode says why"},
    {RS_INCOMING, "a peer has connected (receiving)"},
    {RS_CONNECTED, "connected to a peer, waiting for its permission (sending)"},
    {RS_ITEM, "an item is under way: itemText, itemSize, itemBytes"},
    {RS_DONE, "done: sending, every queued item; receiving, one item"},
};
// RemoteCode has no name for 0, so the row for "none" is written out here. WaitFor() relies on the
// same value: RS_DONE with errorCode 0 is the one record it counts as success.
constexpr Meaning kErrorCodes[] = {
    {0, "none"},
    {RC_MEDIUM_BUSY, "the medium is in use by another connection"},
    {RC_NO_PEER, "no peer could be connected"},
    {RC_TERMINATED_BY_PEER, "the transfer was terminated by the other side"},
    {RC_TERMINATED, "the transfer was terminated"},
    {RC_REFUSED, "the transfer was refused"},
    {RC_INBOX, "the inbox cannot be created or accessed"},
    {RC_CANNOT_OPEN, "an item to send cannot be opened; the next one is taken"},
    {RC_READ_ERROR, "an item being sent could not be read"},
    {RC_EXISTS, "a received item has the name of an existing file (prompt before replacing is on)"},
    {RC_CANNOT_CREATE, "a received item cannot be created"},
    {RC_PROTOCOL, "the peer broke the protocol"},
    {RC_MEMORY, "insufficient memory"},
    {RC_CANNOT_COMPLETE, "the operation cannot be completed (the link failed)"},
    {RC_LAST_ITEM_FAILED, "the transfer of the last item failed (the peer refused it)"},
    {RC_OTHER, "any other failure"},
};

// The array is taken by reference so that its length is deduced, and a row added to a table shows
// up in the help by itself. The RS_NONE row, for example, becomes "  0  nothing under way".
template <size_t N>
std::string MeaningLines(const Meaning (&table)[N]) {
  std::string out;
  for (const Meaning& m : table) out += "  " + std::to_string(m.value) + "  " + m.text + "\n";
  return out;
}

}  // namespace

const char* const kRemoteUsage =
    "usage: lumisend-remote [--socket PATH] [--no-create] [--answer-timeout S] COMMAND [ARGS]\n"
    "commands:\n"
    "  attach [--no-client-event] [--no-server-event]\n"
    "  detach | query | get-options | set-options N | get-inbox | set-inbox PATH\n"
    "  send FILE... [--wait] [--timeout S]\n"
    "  cancel-send | cancel-receive | close\n"
    "  status client|server\n"
    "  wait-receive [--timeout S]\n"
    "  peers [--settings FILE] [--timeout S]\n";

// The times in this text are typed by hand: 600 s is kDefaultWaitMs and 1 s is the starting
// timeoutMs in Peers(), so a change there needs one here. The first operand is made a std::string
// because two character pointers cannot be added.
std::string RemoteHelp() {
  return std::string(kRemoteUsage) +
         "attach makes both events and has Lumisend set them, which send --wait and\n"
         "wait-receive wait for (for at most 600 s unless --timeout says otherwise, and\n"
         "no longer than the Lumisend they wait for runs);\n"
         "Lumisend answers each request within 30 s unless --answer-timeout says otherwise.\n"
         "peers prints, as JSON, the peers Send To offers (looking for at most 1 s unless\n"
         "--timeout says otherwise), with the settings file Lumisend reads by default.\n"
         "The shared objects' names are read from the file objects beside the socket.\n"
         "standard output holds the command's result only: query prints attached or\n"
         "detached, get-options the option bits, get-inbox the inbox, status, send --wait\n"
         "and wait-receive a JSON record, peers a JSON array; the others print nothing.\n"
         "option bits (get-options, set-options), added together:\n"
         "  0x1  keep Lumisend on top of other applications\n"
         "  0x2  prompt before accepting an incoming connection\n"
         "  0x4  prompt before replacing an existing item of the same name\n"
         "a record's fields: itemText, peerName, state, errorCode, itemSize, itemBytes\n"
         "state:\n" +
         MeaningLines(kStates) + "errorCode:\n" + MeaningLines(kErrorCodes) +
         "exit status:\n"
         "  0 done, 1 refused by Lumisend, 2 usage,\n"
         "  3 Lumisend not running (or it ended while waited for), or the shared objects\n"
         "    unreachable,\n"
         "  4 busy, 5 the transfer failed (state 1, or done with an errorCode), 6 timed out\n";
}

namespace {

// One object serves one command line. The connection, the object names and the mappings are
// obtained when a handler first needs them and then kept, so helpers may ask for them repeatedly
// at no cost.
class Command {
 public:
  Command(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

  // Global options come before the command word.
  int Run(std::vector<std::string> args) {
    size_t i = 0;
    // Stops at the first word that does not begin with "--"; later options belong to the command.
    // With {"--no-create", "send", "a"} it ends at i = 1, so name_ is "send" and rest_ is {"a"}.
    for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
      if (args[i] == "--no-create") {
        create_ = false;
      } else if (args[i] == "--socket" && i + 1 < args.size()) {
        socket_ = args[++i];
      } else if (args[i] == "--answer-timeout") {
        // The bound is tested before ++i moves on to the value, so the option as the last word is
        // a usage error and nothing is read past the end.
        if (i + 1 == args.size() || !ParseSeconds(args[++i], &answerTimeoutMs_))
          return Usage("--answer-timeout needs seconds");
      } else if (args[i] == "--help") {
        out_ << RemoteHelp();
        return EXIT_DONE;
      } else {
        return Usage("unknown option " + args[i]);
      }
    }
    if (i == args.size()) return Usage("no command given");
    name_ = args[i];
    rest_.assign(args.begin() + long(i) + 1, args.end());
    return Dispatch();
  }

 private:
  int Dispatch() {
    using Handler = int (Command::*)();
    // Handlers take no parameters and find their arguments in rest_. RefusalText() compares name_
    // with some of these same words, so renaming a command means changing both places.
    static const std::map<std::string, Handler> handlers = {
        {"attach", &Command::Attach},
        {"detach", &Command::Detach},
        {"query", &Command::Query},
        {"get-options", &Command::GetOptions},
        {"set-options", &Command::SetOptions},
        {"get-inbox", &Command::GetInbox},
        {"set-inbox", &Command::SetInbox},
        {"send", &Command::SendFiles},
        {"cancel-send", &Command::CancelSend},
        {"cancel-receive", &Command::CancelReceive},
        {"status", &Command::Status},
        {"wait-receive", &Command::WaitReceive},
        {"close", &Command::Close},
        {"peers", &Command::Peers},
    };
    auto it = handlers.find(name_);
    if (it == handlers.end()) return Usage("unknown command " + name_);
    return (this->*it->second)();
  }

  int Usage(const std::string& what) {
    err_ << "lumisend-remote: " << what << "\n"
         << kRemoteUsage << "lumisend-remote --help tells more.\n";
    return EXIT_USAGE;
  }
  // Returns the status it is given, so that a handler can report and leave in one statement. The
  // message carries name_, which Run() has set before a handler starts.
  int Fail(int status, const std::string& what) {
    err_ << "lumisend-remote: " << name_ << ": " << what << "\n";
    return status;
  }
  bool NoArguments() { return rest_.empty(); }

  // ---- shared objects ----

  // Lumisend picks the objects' names at each start and leaves them beside
  // its window socket.
  const ObjectNames* Names() {
    // Only a successful read is kept; after a failure the next call would read again. The returned
    // pointer leads into names_ and stays good as long as this object does.
    if (!names_) {
      std::string why;
      names_ = ReadObjectNames(SocketDirOf(SocketPath()), &why);
      if (!names_) err_ << "lumisend-remote: no object names: " << why << "\n";
    }
    return names_ ? &*names_ : nullptr;
  }

  // Lumisend is looked for first: before it ever ran there are no object
  // names either, and the one thing to say is that it is not running.
  bool Blocks() {
    // control_ stands for all three mappings, which lets Simple() call this again after a handler
    // already has. Callers end the command when the result is false, so a partly filled set is not
    // used.
    if (control_) return true;
    if (!Connected()) return false;
    const ObjectNames* names = Names();
    if (!names) return false;
    struct Wanted {
      std::unique_ptr<SharedMapping>& slot;
      const char* base;
      size_t size;
    } wanted[] = {{control_, kControlObject, ControlBlock::kSize},
                  {client_, kClientStatusObject, StatusBlock::kSize},
                  {server_, kServerStatusObject, StatusBlock::kSize}};
    // Each slot is a reference to the member itself, so the assignment below fills control_,
    // client_ and server_ in that order. With --no-create the objects are only opened.
    for (Wanted& w : wanted) {
      std::string why, name = names->Of(w.base);
      w.slot = create_ ? SharedMapping::Create(name, w.size, &why)
                       : SharedMapping::Open(name, w.size, &why);
      if (!w.slot) {
        err_ << "lumisend-remote: " << why << "\n";
        return false;
      }
    }
    return true;
  }

  // Null means the reason has already been written to err_, so callers just return
  // EXIT_UNREACHABLE.
  std::unique_ptr<NamedEvent> Event(Side side) {
    const ObjectNames* names = Names();
    if (!names) return nullptr;
    std::string why;
    std::string name = names->Of(side == Side::Client ? kClientEventObject : kServerEventObject);
    NamedEvent::OpenResult result;
    auto event = create_ ? NamedEvent::Create(name, &why) : NamedEvent::Open(name, &result, &why);
    if (!event) err_ << "lumisend-remote: " << why << "\n";
    return event;
  }

  // Needs a successful Blocks() first, since control_ is dereferenced unchecked. The same holds
  // for ReadStatus().
  ControlBlock Control() { return ControlBlock(control_->data()); }

  // Hands back a private copy, so that the state a caller tests and the record it prints come from
  // the same bytes even if Lumisend writes to the view in between.
  StatusBlock ReadStatus(Side side) {
    StatusBlock block;
    std::memcpy(block.data(), (side == Side::Client ? client_ : server_)->data(),
                StatusBlock::kSize);
    return block;
  }

  // ---- the socket ----

  std::string SocketPath() const { return socket_.empty() ? WindowSocketPath() : socket_; }

  bool Connected() {
    if (client_conn_) return true;
    std::string why;
    client_conn_ = std::make_unique<WindowClient>();
    if (client_conn_->Connect(SocketPath(), &why)) return true;
    // A client that failed to connect is dropped again, because a non-null client_conn_ is taken
    // to mean connected, here and in WaitFor().
    client_conn_.reset();
    err_ << "lumisend-remote: " << why << "\n";
    return false;
  }

  // Sends one request; on success result holds Lumisend's answer.
  bool Request(uint32_t message, int64_t wParam, int64_t lParam, int64_t* result) {
    if (!Connected()) return false;
    std::string why;
    std::optional<int64_t> answer =
        client_conn_->Send(message, wParam, lParam, &why, answerTimeoutMs_);
    if (!answer) {
      err_ << "lumisend-remote: " << why << "\n";
      return false;
    }
    *result = *answer;
    return true;
  }

  // The usual ending: the result becomes the exit status; standard output
  // stays empty.
  int Simple(uint32_t message, int64_t wParam = 0, int64_t lParam = 0, bool needsBlocks = true) {
    // Commands that exchange nothing through shared memory, such as detach or close, pass
    // needsBlocks as false; they need only the socket and create no objects on the way.
    if (needsBlocks && !Blocks()) return EXIT_UNREACHABLE;
    int64_t result;
    if (!Request(message, wParam, lParam, &result)) return EXIT_UNREACHABLE;
    return Judge(result);
  }

  // An answer outside the three known ones counts as unreachable: 7 would print "unexpected answer
  // 7" and exit with EXIT_UNREACHABLE. Query() stays away from this mapping because its answer 1
  // means attached.
  int Judge(int64_t result) {
    switch (result) {
      case REMOTE_OK:
        return EXIT_DONE;
      case REMOTE_FAILED:
        return Fail(EXIT_REFUSED, RefusalText());
      case REMOTE_BUSY:
        return Fail(EXIT_BUSY, "refused: a transfer is in progress (4)");
      default:
        return Fail(EXIT_UNREACHABLE, "unexpected answer " + std::to_string(result));
    }
  }

  // Lumisend gives the same answer for every kind of refusal, so the command word is the only clue
  // to what may have caused it.
  std::string RefusalText() {
    if (name_ == "attach") return "the shared blocks cannot be opened (1)";
    if (name_ == "set-inbox")
      return "not attached, not an absolute path, or the directory cannot be made (1)";
    if (name_ == "send") return "not attached, or no memory (1)";
    return "not attached (1)";
  }

  // ---- commands ----

  // Both events by default: a later send --wait or wait-receive needs its
  // side's event, and it cannot tell whether Lumisend was asked to set it.
  // --client-event and --server-event, once needed, are still taken.
  int Attach() {
    bool clientEvent = true, serverEvent = true;
    for (const std::string& a : rest_) {
      if (a == "--no-client-event")
        clientEvent = false;
      else if (a == "--no-server-event")
        serverEvent = false;
      else if (a != "--client-event" && a != "--server-event")
        return Usage("attach: unknown argument " + a);
    }
    if (!Blocks()) return EXIT_UNREACHABLE;
    // The events are made before the request that asks Lumisend to set them. Under --no-create
    // none is made or looked for here, yet the two flags still go out with the request.
    if (create_ && ((clientEvent && !Event(Side::Client)) || (serverEvent && !Event(Side::Server))))
      return EXIT_UNREACHABLE;
    // The flags travel as the two request parameters, client first: "attach --no-client-event"
    // sends 0 and 1.
    return Simple(WM_REMOTE_ATTACH, clientEvent, serverEvent);
  }

  int Detach() {
    return NoArguments() ? Simple(WM_REMOTE_DETACH, 0, 0, false)
                         : Usage("detach takes no arguments");
  }
  int CancelSend() {
    return NoArguments() ? Simple(WM_REMOTE_CANCEL_SEND, 0, 0, false)
                         : Usage("cancel-send takes no arguments");
  }
  int CancelReceive() {
    return NoArguments() ? Simple(WM_REMOTE_CANCEL_RECEIVE, 0, 0, false)
                         : Usage("cancel-receive takes no arguments");
  }
  int Close() {
    return NoArguments() ? Simple(WM_REMOTE_CLOSE, 0, 0, false) : Usage("close takes no arguments");
  }

  int Query() {
    if (!NoArguments()) return Usage("query takes no arguments");
    int64_t result;
    if (!Request(WM_REMOTE_QUERY, 0, 0, &result)) return EXIT_UNREACHABLE;
    out_ << (result == 1 ? "attached" : "detached") << "\n";
    return EXIT_DONE;
  }

  int GetOptions() {
    if (!NoArguments()) return Usage("get-options takes no arguments");
    if (!Blocks()) return EXIT_UNREACHABLE;
    int64_t result;
    if (!Request(WM_REMOTE_GET_OPTIONS, 0, 0, &result)) return EXIT_UNREACHABLE;
    // The control block holds the requested options only after REMOTE_OK; on another answer it is
    // left unread and standard output stays empty.
    if (result != REMOTE_OK) return Judge(result);
    // The longest text is "0xffffffff", 10 characters and the terminating zero, so 16 bytes are
    // enough.
    char text[16];
    std::snprintf(text, sizeof(text), "0x%x", Control().options());
    out_ << text << "\n";
    return EXIT_DONE;
  }

  int SetOptions() {
    if (rest_.size() != 1) return Usage("set-options takes one number");
    char* end = nullptr;
    // strtoull reports overflow through errno and does not clear it on success, so an older value
    // would look like a failure.
    errno = 0;
    // Base 0 lets the prefix decide: "0x6" and "6" are both 6, while "010" is octal and gives 8.
    unsigned long long value = std::strtoull(rest_[0].c_str(), &end, 0);
    // Empty text needs its own test because *end is then the terminating zero, as after a good
    // number. The sign is refused by itself because strtoull negates within 64 bits:
    // "-18446744073709551615" would come out as 1 and pass the range test.
    if (rest_[0].empty() || *end || errno || value > 0xFFFFFFFFull || rest_[0][0] == '-')
      return Usage("set-options: not a 32-bit number: " + rest_[0]);
    if (!Blocks()) return EXIT_UNREACHABLE;
    Control().setOptions(uint32_t(value));
    return Simple(WM_REMOTE_SET_OPTIONS);
  }

  int GetInbox() {
    if (!NoArguments()) return Usage("get-inbox takes no arguments");
    if (!Blocks()) return EXIT_UNREACHABLE;
    int64_t result;
    if (!Request(WM_REMOTE_GET_INBOX, 0, 0, &result)) return EXIT_UNREACHABLE;
    if (result != REMOTE_OK) return Judge(result);
    out_ << Control().path() << "\n";
    return EXIT_DONE;
  }

  // The control block holds 259 bytes; a longer path would arrive cut and
  // name something else.
  bool FitsControlBlock(const std::string& path) {
    // The size must stay below kPathSize to leave room for the terminating zero: 259 bytes pass,
    // 260 do not. A zero byte inside the path would end the text early, so it is turned down too.
    if (path.size() < ControlBlock::kPathSize && path.find('\0') == std::string::npos) return true;
    Fail(EXIT_USAGE,
         "path longer than " + std::to_string(ControlBlock::kPathSize - 1) + " bytes: " + path);
    return false;
  }

  int SetInbox() {
    if (rest_.size() != 1) return Usage("set-inbox takes one path");
    // Checked before Blocks(), so an overlong path neither creates objects nor reaches Lumisend.
    // Unlike in SendFiles(), a relative path is passed on as it stands.
    if (!FitsControlBlock(rest_[0])) return EXIT_USAGE;
    if (!Blocks()) return EXIT_UNREACHABLE;
    Control().setPath(rest_[0]);
    return Simple(WM_REMOTE_SET_INBOX);
  }

  static bool ParseSeconds(const std::string& text, int* ms) {
    char* end = nullptr;
    double seconds = std::strtod(text.c_str(), &end);
    // Written as !(seconds >= 0) so that "nan" fails as well as negative numbers. The upper bound
    // is 2147483, whose 2147483000 ms still fit an int; "inf" fails there. "1.5" gives 1500, and
    // on failure *ms is not touched.
    if (text.empty() || *end || !(seconds >= 0) || seconds > INT_MAX / 1000) return false;
    *ms = int(seconds * 1000);
    return true;
  }

  // Reads "--timeout S" out of args; without it a wait ends after 600 s, so
  // that a controller whose event is never set is told so.
  static constexpr int kDefaultWaitMs = 600000;
  // The option and its value are erased so that the caller sees only its own arguments, wherever
  // the pair stood: {"a", "--timeout", "5", "--wait"} gives 5000 ms and leaves {"a", "--wait"}.
  // False means the value is absent or unusable.
  bool TakeTimeout(std::vector<std::string>& args, int* timeoutMs) {
    *timeoutMs = kDefaultWaitMs;
    for (size_t i = 0; i < args.size(); ++i) {
      if (args[i] != "--timeout") continue;
      if (i + 1 == args.size() || !ParseSeconds(args[i + 1], timeoutMs)) return false;
      args.erase(args.begin() + long(i), args.begin() + long(i) + 2);
      return true;
    }
    return true;
  }

  int SendFiles() {
    std::vector<std::string> args = rest_;
    int timeoutMs;
    if (!TakeTimeout(args, &timeoutMs)) return Usage("send: --timeout needs seconds");
    bool wait = false;
    std::vector<std::string> files;
    for (const std::string& a : args) {
      if (a == "--wait")
        wait = true;
      else
        files.push_back(a);
    }
    if (files.empty()) return Usage("send needs at least one file");
    // Lumisend runs elsewhere; a relative name would be taken from its
    // working directory.
    char cwd[PATH_MAX];
    // Every name is made absolute and checked before the first request, so a bad last name does
    // not leave the earlier files queued.
    for (std::string& f : files) {
      if (f.empty()) return Usage("send: empty file name");
      if (f[0] != '/') {
        if (!getcwd(cwd, sizeof(cwd))) return Fail(EXIT_USAGE, "cannot find the current directory");
        f = std::string(cwd) + "/" + f;
      }
      // Measured after the directory is added: a 250-byte name in "/tmp/work" becomes 9 + 1 + 250
      // = 260 bytes and is refused, though the name alone would fit.
      if (!FitsControlBlock(f)) return EXIT_USAGE;
    }
    if (!Blocks()) return EXIT_UNREACHABLE;
    std::unique_ptr<NamedEvent> event;
    // Opened and reset before anything is queued. A reset after the requests could wipe out the
    // event of a transfer that finished quickly, and the wait would run to its time-out.
    if (wait) {
      event = Event(Side::Client);
      if (!event) return EXIT_UNREACHABLE;
      event->Reset();  // a publication from before is not ours
    }
    // There is a single path field for all files, so each request must be answered before the next
    // name overwrites it. The first refusal ends the command, without waiting and without taking
    // back files already accepted.
    for (const std::string& f : files) {
      Control().setPath(f);
      int64_t result;
      if (!Request(WM_REMOTE_SEND_FILE, 0, 0, &result)) return EXIT_UNREACHABLE;
      if (result != REMOTE_OK) return Judge(result);
    }
    // One wait covers all the files, since RS_DONE on the sending side stands for the whole queue.
    return wait ? WaitFor(*event, Side::Client, timeoutMs) : EXIT_DONE;
  }

  // Waits for the side's event until its view shows RS_DONE or RS_ERROR,
  // then prints the record. A record that ends with an error code is a
  // failure, though the session went on to its end (a file that could not be
  // opened, one the peer refused). The wait ends at once when the Lumisend it
  // waits for ends: nothing else would set the event.
  int WaitFor(NamedEvent& event, Side side, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Borrows the descriptor of client_conn_, which Blocks() has connected in both callers and
    // which stays open for the whole wait.
    const LumisendWatch watch(*client_conn_);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // Looked up before the wait, not after it: if Lumisend sets the event and exits between the
      // two, the event is still found and the record printed instead of an early end being
      // reported.
      const bool ended = watch.Ended();
      // After the end, only an event set before it is still taken.
      const int slice = ended ? 0 : int(std::clamp<int64_t>(left, 0, kWatchSliceMs));
      if (event.Wait(slice)) {
        StatusBlock block = ReadStatus(side);
        // A wake-up with any other state goes back to waiting against the same deadline, so
        // repeated events cannot lengthen the wait.
        if (block.state() != RS_DONE && block.state() != RS_ERROR) continue;
        out_ << StatusJson(block) << "\n";
        return block.state() == RS_DONE && block.errorCode() == 0 ? EXIT_DONE : EXIT_FAILED;
      }
      // Tested ahead of the time-out, so that when both apply the message names the end of
      // Lumisend.
      if (ended)
        return Fail(EXIT_UNREACHABLE,
                    "Lumisend" + ProcessText(watch.Pid()) + " ended before the transfer did");
      // left dates from before the wait, so the event gets a last look once time is up. With 250
      // ms the slices are about 100, 100 and 50, then a pass with 0 that fails here; "--timeout 0"
      // looks once.
      if (left <= 0)
        return Fail(EXIT_TIMEOUT,
                    "timed out after " + SecondsText(timeoutMs) + " (Lumisend sets the " +
                        (side == Side::Client ? "client" : "server") +
                        " event only while attached with it, as lumisend-remote attach does)");
    }
  }
  // How often a wait looks whether Lumisend is still there.
  static constexpr int kWatchSliceMs = 100;

  // Empty when the process number is not known, so the sentence around it still reads well.
  static std::string ProcessText(pid_t pid) {
    return pid > 0 ? " (process " + std::to_string(pid) + ")" : std::string();
  }

  int Peers() {
    std::string settings;
    int timeoutMs = 1000;
    // A value that is absent or does not parse falls through to the usage error, as an unknown
    // word does.
    for (size_t i = 0; i < rest_.size(); ++i) {
      if (rest_[i] == "--settings" && i + 1 < rest_.size()) {
        settings = rest_[++i];
      } else if (rest_[i] == "--timeout" && i + 1 < rest_.size() &&
                 ParseSeconds(rest_[i + 1], &timeoutMs)) {
        ++i;
      } else {
        return Usage("peers takes --settings FILE and --timeout S");
      }
    }
    // The Lumisend this tool controls, when it runs, is where the peers are
    // seen from.
    WindowClient own;
    std::string why;
    // Lumisend need not be running for this command, so a failed connection is not reported; 0
    // then tells PrintPeers() that there is no receiver to leave out.
    const long ownPid = own.Connect(SocketPath(), &why) ? long(own.PeerPid()) : 0;
    return PrintPeers(settings, timeoutMs, ownPid, out_, err_);
  }

  int WaitReceive() {
    std::vector<std::string> args = rest_;
    int timeoutMs;
    // TakeTimeout() has to run first, because it removes its pair from args before the emptiness
    // test sees them.
    if (!TakeTimeout(args, &timeoutMs) || !args.empty())
      return Usage("wait-receive takes only --timeout S");
    // Blocks() connects to Lumisend, whose end the wait watches.
    if (!Blocks()) return EXIT_UNREACHABLE;
    // The event is not reset here, unlike in SendFiles(): this command starts nothing itself, so
    // an item that arrived just before it may still be the one waited for.
    std::unique_ptr<NamedEvent> event = Event(Side::Server);
    if (!event) return EXIT_UNREACHABLE;
    return WaitFor(*event, Side::Server, timeoutMs);
  }

  int Status() {
    if (rest_.size() != 1 || (rest_[0] != "client" && rest_[0] != "server"))
      return Usage("status takes client or server");
    Side side = rest_[0] == "client" ? Side::Client : Side::Server;
    if (!Blocks()) return EXIT_UNREACHABLE;
    int64_t result;
    uint32_t message =
        side == Side::Client ? WM_REMOTE_GET_CLIENT_STATUS : WM_REMOTE_GET_SERVER_STATUS;
    if (!Request(message, 0, 0, &result)) return EXIT_UNREACHABLE;
    if (result != REMOTE_OK) return Judge(result);
    // Read only after Lumisend has answered the request for this side, and printed whatever its
    // state: a record showing RS_ERROR still exits with EXIT_DONE, unlike in WaitFor().
    out_ << StatusJson(ReadStatus(side)) << "\n";
    return EXIT_DONE;
  }

  std::ostream& out_;
  std::ostream& err_;
  bool create_ = true;
  // Limits the wait for the answer to one request; the time a transfer may take is the separate
  // --timeout of the waiting commands.
  int answerTimeoutMs_ = WindowClient::kDefaultAnswerTimeoutMs;
  std::string socket_;
  std::optional<ObjectNames> names_;
  std::string name_;
  std::vector<std::string> rest_;
  std::unique_ptr<SharedMapping> control_, client_, server_;
  std::unique_ptr<WindowClient> client_conn_;
};

}  // namespace

// args starts with the first real argument, without the program name. Each call builds a fresh
// Command, so no connection or option carries over to the next.
int RunRemoteCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  return Command(out, err).Run(args);
}

}  // namespace lumi
