#pragma once
// CSquirtOb: one transfer item. A file or directory to send, the marker that
// closes a directory, an explore request, a ReadySend entry, or an item being
// received. This file holds what the sending side does with an item; the
// receiving side works on the same public fields with operations of its own.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace lumi {

class CTransferUi;
class SendQueue;
class SendDirectory;
struct EntryPlace;

// The size of the regular file at path (relative to the directory at, or
// AT_FDCWD); 0 for anything else or nothing. Nothing is opened, so a FIFO
// cannot block.
int64_t RegularFileSize(int at, const std::string& path);

// Item flags (m_flags).
constexpr uint8_t SQF_DIRECTORY = 0x01;     // sent as SETPATH
constexpr uint8_t SQF_LEAVE_MARKER = 0x02;  // marker that leaves a directory
constexpr uint8_t SQF_TOP_LEVEL = 0x04;     // a directory the user chose (absolute m_path)
constexpr uint8_t SQF_TEMP_NAME = 0x08;     // receiving: data written under a temporary name
constexpr uint8_t SQF_LISTING = 0x10;       // the entries of an entered directory, by name
// A directory the peer had entered before the link was lost, entered again
// on the new link by its name alone: nothing is listed, and the current
// directory stays as it is.
constexpr uint8_t SQF_REENTRY = 0x20;

// Item kinds (m_kind), and the sending engine's kind of an ordinary item.
constexpr uint8_t KIND_ORDINARY = 0;
constexpr uint8_t KIND_FILE = 2;
constexpr uint8_t KIND_EXPLORE = 3;

class CSquirtOb {
 public:
  // Results of OpenForSend.
  enum OpenResult : int {
    OPEN_FAILED = -1,
    OPEN_FILE = 0,         // a file is open and sized: send it with PUT
    OPEN_ENTERED_DIR = 1,  // a directory was entered: SETPATH into it
    OPEN_LEFT_DIR = 2,     // a directory was left: SETPATH to the parent
  };

  // The room for a piece: a whole Body header of the largest packet.
  static constexpr size_t kPieceCapacity = 57260;
  // A Body or End-of-Body header's own bytes: its id and 16-bit length.
  static constexpr size_t kBodyHead = 3;
  // Pieces of at most this room are copied out of a file buffer filled by
  // one read of up to kFileBufferSize bytes: with small packets a read per
  // packet would cost more than the copy. Larger pieces are read straight
  // into their packet.
  static constexpr size_t kBufferedRoom = 16384;
  static constexpr size_t kFileBufferSize = 65536;

  CSquirtOb() = default;
  // Unless noOpen, m_size is the size of the regular file at path (0 when
  // there is none); nothing else is ever opened here, so a FIFO cannot block.
  explicit CSquirtOb(std::string path, bool noOpen = false);
  CSquirtOb(std::string path, std::string displayName, std::string extraText, bool noOpen = false);
  virtual ~CSquirtOb();
  CSquirtOb(const CSquirtOb&) = delete;
  CSquirtOb& operator=(const CSquirtOb&) = delete;

  // Copies the four texts, kind and flags; the item's file, created mark and
  // read-ahead start empty; size and pending headers stay as they were.
  void CopyFrom(const CSquirtOb& other);

  const std::string& GetPath() const { return m_path; }
  const std::string& GetDisplayName() const { return m_displayName; }
  void SetTimeText(std::string text) { m_timeText = std::move(text); }
  const std::string& GetExtraText() const { return m_extraText; }
  int64_t GetSize() const { return m_size; }
  uint8_t GetKind() const { return m_kind; }
  void SetKind(uint8_t kind) { m_kind = kind; }
  bool IsOpen() const { return m_file >= 0; }

  // --- sending ---
  // curDir is the sending engine's current directory ("" or ending in '/'),
  // changed when a directory is entered or left. A directory's expansion
  // puts its entries and its marker right behind it in the queue, which must
  // have this item at its head. ui shows the out-of-memory message. dirs,
  // when given, holds curDir open, and a file is reached through it.
  int OpenForSend(std::string& curDir, SendQueue& queue, CTransferUi& ui,
                  SendDirectory* dirs = nullptr);
  // Opens a regular file ahead of its turn, while the peer still works on
  // the item before, and reads it when it fits in one piece of room; its
  // OpenForSend then only takes it up. Anything else (a directory, a file
  // that cannot be opened) is left untouched for OpenForSend to handle and
  // report in its turn.
  void PrepareFile(const std::string& curDir, size_t room, SendDirectory* dirs = nullptr);
  // Writes the data of the item's next request packet (all after the 3-byte
  // packet head) into out and returns its length, or -1 on a read error. The
  // header packet may use all of out; a piece is held to room (the packet
  // size less 3). sendUtc picks the Time header's form. With whole, a file
  // whose headers and data fit in room goes out in this one packet, its
  // data as End-of-Body, and isFinal is set.
  int BuildPacket(std::span<uint8_t> out, size_t room, int& bodyBytes, int& isFinal, bool sendUtc,
                  bool whole = false);
  // Reads the next piece ahead unless one is already waiting. Without one,
  // BuildPacket reads the piece straight into its packet.
  void ReadPiece(size_t room);
  // The next piece is read already (ahead, or in the file buffer): building
  // its packet costs no read.
  bool NextPieceWaits(size_t room) const;
  // Takes an open file back to where OpenForSend left it, its header packet
  // next and nothing read, so that the next OpenForSend takes it up as it is;
  // false when it cannot be (the item is then as before).
  bool Rewind();
  // Closes the file; 0 on success. With SQF_TEMP_NAME the data written under
  // the temporary name (m_path with its last character replaced by '@')
  // takes the place of m_path.
  int Close();

  // Directory handling, used by OpenForSend.
  int ExpandDirectory(std::string& curDir, SendQueue& queue, CTransferUi& ui);
  void LeaveDirectory(std::string& curDir) const;

  // --- fields, public so that the receiving side can work on them ---
  std::string m_path;         // full path, entry name after expansion, last component once open
  std::string m_displayName;  // ReadySend entries: shown instead of the path
  std::string m_timeText;     // receiving: the Time header text as received
  std::string m_extraText;    // written into the session list by the receiving side
  int64_t m_size = 0;         // sending: file size; receiving: bytes written so far
  uint8_t m_kind = KIND_ORDINARY;
  uint8_t m_flags = 0;
  int m_file = -1;           // open descriptor, -1 when none (0 is a valid descriptor here)
  int m_headersPending = 0;  // 1 from opening until the header packet is built
  bool m_prepared = false;   // opened by PrepareFile, not yet taken up
  int m_created = 0;         // receiving: 1 once the inbox file exists
  int64_t m_modTime = 0;     // sending: last-write time of the open file, Unix seconds

  // SQF_LISTING: the names still to be sent (the last is next) of the
  // directory m_path; each becomes an item of its own only when it is next,
  // so a large directory costs a name per entry, not an item.
  std::unique_ptr<std::vector<std::string>> m_names;
  // Read-ahead. The buffer is taken only while a file is sent, so a long
  // queue of items costs no piece buffers.
  std::vector<uint8_t> m_piece;
  int m_pieceReady = 0;
  int m_pieceBytes = 0;
  int m_pieceLast = 0;
  int m_pieceLength = 0;   // header length (data + 3), -1 after a read error
  int64_t m_position = 0;  // file bytes taken into pieces so far
  // File bytes read but not yet in a piece: [m_bufPos, m_bufEnd) of m_buf,
  // which is taken only while a file with small pieces is sent.
  std::vector<uint8_t> m_buf;
  size_t m_bufPos = 0;
  size_t m_bufEnd = 0;

 private:
  // Opens the entry at place, known to be a regular file, and takes its
  // size and time.
  bool OpenRegular(const EntryPlace& place);
  // The rest of a whole-file packet after its headers (headers bytes of out).
  int BuildWhole(std::span<uint8_t> out, size_t headers, int& bodyBytes, int& isFinal);
  // Reads the next piece (header id, length, data) to piece, which has room
  // for min(room, kPieceCapacity) bytes; m_pieceLength -1 on a read error.
  void ReadPieceInto(uint8_t* piece, size_t room);
  // Copies the next n file bytes to data, taking what the file buffer holds
  // first, and refilling the buffer (buffered) or reading straight to data;
  // false on a read error or a file that ended before them.
  bool ReadFileBytes(uint8_t* data, size_t n, bool buffered);
  // Bytes of the next piece the file buffer already holds.
  size_t Buffered() const { return m_bufEnd - m_bufPos; }
  void DropBuffer();
};

}  // namespace lumi
