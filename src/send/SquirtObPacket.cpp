// Request packet data of an item: the header packet (Name, Length, Time, or
// the SETPATH bytes of a directory) and then the file in pieces, each read
// ahead while the peer works on the previous one, or, when no answer is
// awaited between packets, read straight into the packet being built. Small
// pieces come out of a file buffer that one read fills for many of them. A
// small file may instead go whole in one packet: its headers followed by
// all of it as End-of-Body.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "obex/Obex.h"
#include "send/SquirtOb.h"

namespace lumi {

int CSquirtOb::BuildPacket(std::span<uint8_t> out, size_t room, int& bodyBytes, int& isFinal,
                           bool sendUtc, bool whole) {
  isFinal = 0;
  if (m_headersPending) {
    size_t n = 0;
    if (m_flags & SQF_DIRECTORY) {
      if (out.size() < 2) return -1;
      out[0] = (m_flags & SQF_LEAVE_MARKER) ? obex::SETPATH_BACK_UP : obex::SETPATH_ENTER;
      out[1] = 0x00;  // constants
      n = 2;
      isFinal = 1;
    }
    if (!(m_flags & SQF_LEAVE_MARKER)) {
      const int name = obex::WriteNameHeader(out.subspan(n), m_path);
      if (name < 0) return -1;
      n += size_t(name);
      if (!(m_flags & SQF_DIRECTORY)) {
        // The header holds 32 bits; a larger file goes without it and the
        // peer learns its end from End-of-Body.
        if (m_size >= 0 && m_size <= int64_t(UINT32_MAX)) {
          const int len = obex::WriteLengthHeader(out.subspan(n), uint32_t(m_size));
          if (len < 0) return -1;
          n += size_t(len);
        }
        const int time =
            obex::WriteTimeHeader(out.subspan(n), obex::FormatTimeText(m_modTime, sendUtc));
        if (time < 0) return -1;
        n += size_t(time);
        const uint64_t wholeLength = n + kBodyHead + uint64_t(std::max<int64_t>(m_size, 0));
        if (whole && IsOpen() && wholeLength <= std::min(room, out.size())) {
          return BuildWhole(out, n, bodyBytes, isFinal);
        }
      }
    }
    m_headersPending = 0;
    bodyBytes = 0;
    return int(n);
  }

  if (m_pieceReady) {
    if (m_pieceLength < 0 || size_t(m_pieceLength) > out.size()) return -1;
    std::memcpy(out.data(), m_piece.data(), size_t(m_pieceLength));
  } else {
    // Nothing read ahead: the file's bytes go straight into the packet.
    if (out.size() < std::min(room, kPieceCapacity)) return -1;
    ReadPieceInto(out.data(), room);
    if (m_pieceLength < 0) return -1;
  }
  m_pieceReady = 0;
  isFinal = m_pieceLast;
  bodyBytes = m_pieceBytes;
  return m_pieceLength;
}

bool CSquirtOb::NextPieceWaits(size_t room) const {
  if (m_pieceReady) return true;
  const size_t fits = std::min(room, kPieceCapacity);
  const int64_t left = m_size - m_position;
  return IsOpen() && fits > kBodyHead && left > 0 &&
         int64_t(Buffered()) >= std::min(left, int64_t(fits - kBodyHead));
}

int CSquirtOb::BuildWhole(std::span<uint8_t> out, size_t headers, int& bodyBytes, int& isFinal) {
  m_headersPending = 0;
  const size_t size = size_t(m_size);
  if (m_pieceReady) {
    // Read ahead as one last piece while the peer worked on the item before.
    m_pieceReady = 0;
    if (m_pieceLength < 0 || !m_pieceLast || size_t(m_pieceLength) != size + kBodyHead) return -1;
    std::memcpy(out.data() + headers, m_piece.data(), size_t(m_pieceLength));
  } else {
    // Straight to its place, after what the file buffer holds already.
    if (!ReadFileBytes(out.data() + headers + kBodyHead, size, false)) return -1;
    out[headers] = obex::HI_END_OF_BODY;
    obex::PutBE16(&out[headers + 1], uint16_t(size + kBodyHead));
  }
  m_position = m_size;
  bodyBytes = int(size);
  isFinal = 1;
  return int(headers + kBodyHead + size);
}

void CSquirtOb::ReadPiece(size_t room) {
  // A piece in the file buffer already costs no read: the packet takes it
  // straight from there.
  if (NextPieceWaits(room)) return;
  // Only as large as a piece of this file needs: a small file costs no
  // buffer of the largest packet. Sized before the piece counts as ready,
  // so that running out of memory leaves no stale piece behind.
  const int64_t left = std::max<int64_t>(m_size - m_position, 0);
  const size_t need =
      size_t(std::min<int64_t>(int64_t(std::min(room, kPieceCapacity)), left + int64_t(kBodyHead)));
  if (m_piece.size() < need) m_piece.resize(need);
  m_pieceReady = 1;
  ReadPieceInto(m_piece.data(), room);
}

void CSquirtOb::ReadPieceInto(uint8_t* piece, size_t room) {
  m_pieceLast = 0;
  room = std::min(room, kPieceCapacity);
  // A piece must carry data, or a non-empty file would go out as empty
  // Body headers for ever.
  if (!IsOpen() || room <= kBodyHead) {
    m_pieceLength = -1;
    return;
  }
  // Never past the size measured at opening: the Length header promised
  // that many bytes, and a file that grows while it is sent must still end.
  size_t want = room - kBodyHead;
  const int64_t left = m_size - m_position;
  if (left < int64_t(want)) want = left > 0 ? size_t(left) : 0;

  if (!ReadFileBytes(piece + kBodyHead, want, room <= kBufferedRoom)) {
    m_pieceLength = -1;
    return;
  }
  m_position += int64_t(want);
  m_pieceBytes = int(want);
  piece[0] = obex::HI_BODY;
  obex::PutBE16(&piece[1], uint16_t(want + kBodyHead));
  if (m_position >= m_size) {
    piece[0] = obex::HI_END_OF_BODY;
    m_pieceLast = 1;
  }
  m_pieceLength = int(want + kBodyHead);
}

bool CSquirtOb::ReadFileBytes(uint8_t* data, size_t n, bool buffered) {
  size_t got = 0;
  while (got < n) {
    if (Buffered() > 0) {
      const size_t take = std::min(n - got, Buffered());
      std::memcpy(data + got, m_buf.data() + m_bufPos, take);
      m_bufPos += take;
      got += take;
      continue;
    }
    // The buffer is refilled, never past the size measured at opening; a
    // large piece is read straight to its place.
    size_t ask = n - got;
    uint8_t* to = data + got;
    if (buffered) {
      const int64_t unread = m_size - m_position - int64_t(got);
      ask = size_t(std::max<int64_t>(std::min<int64_t>(unread, int64_t(kFileBufferSize)), 1));
      // No larger than what is left of the file: a small file costs no more.
      if (m_buf.size() < ask) m_buf.resize(ask);
      to = m_buf.data();
    }
    const ssize_t r = ::read(m_file, to, ask);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) {
      // The file shrank since it was opened: the Length header promised
      // more, so ending here would deliver a cut file as a whole one.
      return false;
    }
    if (buffered) {
      m_bufPos = 0;
      m_bufEnd = size_t(r);
    } else {
      got += size_t(r);
    }
  }
  return true;
}

void CSquirtOb::DropBuffer() {
  m_bufPos = m_bufEnd = 0;
  std::vector<uint8_t>().swap(m_buf);
}

}  // namespace lumi
