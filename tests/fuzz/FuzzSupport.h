#pragma once
// What the engine fuzz targets share: a failure that stops the run with a
// reason, a reader over the fuzz input, a per-process scratch home, an open
// descriptor count, and a display that answers at once from prepared answers.
// Nothing here depends on a test framework, so a failed check always ends
// the process and libFuzzer keeps the input.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "uicore/UserDisplay.h"

namespace lumi::fuzz {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Prints the reason and aborts.
[[noreturn]] void Fail(const std::string& why);
inline void Check(bool ok, const char* why) {
  if (!ok) Fail(why);
}

// Takes bytes from the front of the input; reads past the end give zeros.
class InputReader {
 public:
  explicit InputReader(std::span<const uint8_t> in) : in_(in) {}
  bool Empty() const { return pos_ >= in_.size(); }
  size_t Left() const { return Empty() ? 0 : in_.size() - pos_; }
  uint8_t Byte() { return Empty() ? 0 : in_[pos_++]; }
  uint16_t Be16() {
    uint16_t hi = Byte();
    return uint16_t(hi << 8 | Byte());
  }
  // Up to n bytes (fewer at the end of the input).
  Bytes Take(size_t n);

 private:
  std::span<const uint8_t> in_;
  size_t pos_ = 0;
};

// A scratch tree made once per process under $TMPDIR and removed at exit:
// root/home is HOME, root/home/Ir_Inbox the inbox, root/home/share the
// install path (the session list lives there), root/outside a directory that
// nothing may touch. The settings point at it.
class ScratchHome {
 public:
  static ScratchHome& Get();
  const fs::path& Root() const { return root_; }
  fs::path Home() const { return root_ / "home"; }
  fs::path Inbox() const { return Home() / "Ir_Inbox"; }
  fs::path Share() const { return Home() / "share"; }
  fs::path Outside() const { return root_ / "outside"; }
  // Files to send, made on first use and left alone by the walk below.
  fs::path SendDir();
  // Empties the inbox and the install path (the tree itself stays).
  void Clean() const;
  // Fails when anything exists outside the inbox but the tree's own
  // directories and the session list, or when the outside directory holds
  // anything.
  void CheckNothingOutsideInbox() const;

 private:
  ScratchHome();
  fs::path root_;
  bool sendDirMade_ = false;
};

void WriteFile(const fs::path& p, std::span<const uint8_t> bytes);
Bytes ReadFile(const fs::path& p);

// A record's packet ends where its own length field says when that is
// inside it: one record is one packet, whatever trails it. A length beyond
// the record is left to lie.
inline void CutToOwnLength(Bytes& packet) {
  if (packet.size() < 3) return;
  const size_t n = size_t(packet[1]) << 8 | packet[2];
  if (n >= 3 && n < packet.size()) packet.resize(n);
}

// With LUMISEND_FUZZ_VERBOSE set, the targets print what they exchanged, to
// look at what one input does.
bool Verbose();
void PrintPacket(const char* what, std::span<const uint8_t> p);
void PrintTree(const fs::path& dir);

// Descriptors open in this process, to catch one an engine leaves behind.
int OpenFdCount();

// A display that records nothing but counters and answers every question at
// once: boxes, replace and receive questions from their queues, then from the
// defaults (Ok box IDOK, other boxes IDCANCEL, ConfirmReplace IDYES,
// ConfirmReceive IDOK, AskNewName nullopt).
class QuickDisplay : public IUserDisplay {
 public:
  std::deque<int> boxAnswers, replaceAnswers, receiveAnswers;
  std::deque<std::optional<std::string>> newNames;
  int boxes = 0, progressOpen[2] = {0, 0};

  void Clear();
  int ShowBox(const BoxRequest& box) override;
  void Beep() override {}
  void CreateProgress(ProgressSide side) override;
  void DestroyProgress(ProgressSide side) override;
  void SetProgressText(ProgressSide, int, const std::string&, bool) override {}
  void ShowProgressIcon(ProgressSide, int, bool) override {}
  void RepaintProgressBar(ProgressSide, int percent) override;
  int ConfirmReplace(const ReplaceQuestion& q) override;
  int ConfirmReceive(const std::string& peerLine) override;
  std::optional<std::string> AskNewName(const std::string& initialName) override;
  std::string FormatLocalDateTime(const LocalTime&) override { return "date"; }
};

}  // namespace lumi::fuzz
