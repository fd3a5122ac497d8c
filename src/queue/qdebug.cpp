// Queue diagnostics over every pool.
#include "queue/qdebug.h"

#include "exec/thread.h"
#include "memory/memmap.h"
#include "platform/dbgout.h"
#include "queue/queue.h"
#include "queue/queue_core.h"
#include "queue/queuebm.h"
#include "queue/queuebmx.h"
#include "queue/queuebuf.h"
#include "queue/queuecfg.h"
#include "queue/queuedw.h"
#include "queue/queueevt.h"
#include "queue/queuemsg.h"
#include "queue/queueprm.h"

namespace {

struct PoolDump {
  const char* title;
  BOOL (*dump)(const char* str, BOOL verbose);
};

constexpr PoolDump kPoolDumps[] = {
    {.title = "Standard queue dump", .dump = queue_dump},   {.title = "queue dump", .dump = queueDW_dump},
    {.title = "CFG queue dump", .dump = queueCFGBUF_dump},  {.title = "Msg queue dump", .dump = queueMSG_dump},
    {.title = "BM queue dump", .dump = queueBM_dump},       {.title = "BMX queue dump", .dump = queueBMX_dump},
    {.title = "Buf queue dump", .dump = queueBuf_dump},     {.title = "PRM queue dump", .dump = queuePRMBUF_dump},
    {.title = "Event queue dump", .dump = queueEvent_dump},
};
static_assert(sizeof kPoolDumps / sizeof kPoolDumps[0] == 9);

}  // namespace

void queue_object_dump(const char* str, WORD start, WORD end) {
  dbg_printf("\n%s thid=%d str=%d end=%d ", str ? str : "", static_cast<int>(FindCurrentThreadId()), start, end);
  DWORD steps = 0;
  WORD q = start;
  while (q != qcore::NONE) {
    WORD object = 0;
    WORD next = qcore::NONE;
    DWORD capacity = 0;
    bool present = false;
    {
      qcore::NodeLock<QUEUE> lock(atp_queue);
      const qcore::Nodes<QUEUE>& n = lock.nodes();
      capacity = n.count;
      if (const QUEUE* node = n.at(q)) {
        object = node->object;
        next = node->next;
        present = true;
      }
    }
    if (!present) break;
    _queue_node_dump("\n\t", q);
    dbg_printf("idx=%05d ", object);
    // A node linked to itself, or a walk past the pool's size (a longer loop).
    if (next == q || (++steps >= capacity && next != qcore::NONE)) {
      qcore::internal_fault(QCORE_HERE);
      break;
    }
    q = next;
  }
}

void queue_dump_all(BOOL verbose) {
  for (const PoolDump& d : kPoolDumps) d.dump(d.title, verbose);
}
