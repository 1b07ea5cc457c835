// Directory expansion: a directory item is sent as SETPATH into it, then its
// entries, then a marker that leaves it again; subdirectories expand the same
// way when they reach the head, so a tree goes out depth first.
#include <sys/stat.h>

#include <memory>
#include <new>

#include "send/SendQueue.h"
#include "send/SquirtOb.h"
#include "send/SquirtObPaths.h"
#include "uicore/MessageTexts.h"
#include "uicore/TransferUi.h"

namespace lumi {

namespace {

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

int CSquirtOb::ExpandDirectory(std::string& curDir, SendQueue& queue, CTransferUi& ui) {
  if (m_flags & SQF_LEAVE_MARKER) {
    LeaveDirectory(curDir);
    return OPEN_LEFT_DIR;
  }
  // The entries go right behind this item, so it must be the one at the head.
  if (queue.GetHead() != this) return OPEN_FAILED;

  const std::string full = curDir + m_path;
  struct stat st {};
  if (::stat(full.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return OPEN_FAILED;
  // A link to a directory inside a tree is never walked (it could lead back
  // up); the listing leaves such links out, this catches one made since.
  struct stat lst {};
  if (!curDir.empty() && (::lstat(full.c_str(), &lst) != 0 || S_ISLNK(lst.st_mode)))
    return OPEN_FAILED;

  // Everything is worked out on copies and made real only once every item
  // exists, so that running out of memory leaves the queue, the item and the
  // current directory as they were.
  uint8_t flags = m_flags | SQF_DIRECTORY;
  std::string path = m_path;
  std::string dir;
  if (curDir.empty()) {
    dir = WithoutTrailingSlashes(m_path);
    path = LastPathComponent(dir);
    flags |= SQF_TOP_LEVEL;
  } else {
    dir = full;
  }
  if (dir.empty() || dir.back() != '/') dir += '/';

  auto entries = ListForSend(dir);
  if (!entries) return OPEN_FAILED;

  try {
    SendQueue::ItemList items;
    if (!entries->empty()) {
      auto names = std::make_unique<std::vector<std::string>>();
      names->reserve(entries->size());
      for (auto e = entries->rbegin(); e != entries->rend(); ++e)
        names->push_back(std::move(e->name));
      entries.reset();
      auto listing = std::make_unique<CSquirtOb>(dir, true);
      listing->m_flags = SQF_LISTING;
      listing->m_names = std::move(names);
      items.push_back(std::move(listing));
    }

    auto marker = std::make_unique<CSquirtOb>();
    marker->CopyFrom(*this);
    marker->m_path = path;
    marker->m_flags = flags | SQF_DIRECTORY | SQF_LEAVE_MARKER;
    items.push_back(std::move(marker));

    m_flags = flags;
    m_path = std::move(path);
    curDir = std::move(dir);
    queue.SpliceAfterHead(items);
  } catch (const std::bad_alloc&) {
    ui.ShowMessage(MSG_NO_MEMORY);
    return OPEN_FAILED;
  }
  return OPEN_ENTERED_DIR;
}

void CSquirtOb::LeaveDirectory(std::string& curDir) const {
  if (!(m_flags & SQF_TOP_LEVEL) && curDir.size() >= 2) {
    const size_t slash = curDir.rfind('/', curDir.size() - 2);
    if (slash != std::string::npos) {
      curDir.resize(slash + 1);
      return;
    }
  }
  curDir.clear();
}

}  // namespace lumi
