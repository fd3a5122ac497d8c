// The bounded wait for a multiviewer command to leave the line (see mv_line_drain.h).
#include "drivers/multiviewer/mv_line_drain.h"

#include "comm/serial/comasync.h"

namespace {

struct MvLineSpan {
  const std::atomic<WORD>* get;
  const std::atomic<WORD>* put;
};

BOOL mv_line_sent(WORD, const void* context) {
  const MvLineSpan& span = *static_cast<const MvLineSpan*>(context);
  return span.get->load() >= span.put->load() ? TRUE : FALSE;
}

}  // namespace

BOOL mv_line_drain(LPORT lport, const std::atomic<WORD>& get, const std::atomic<WORD>& put) {
  const WORD from = get.load();
  const WORD to = put.load();
  const MvLineSpan span{&get, &put};
  return comasync_tx_drain(lport, to > from ? static_cast<DWORD>(to - from) : 0u, 0, mv_line_sent, &span);
}
