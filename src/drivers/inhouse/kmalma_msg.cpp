// The alarm network's application messages: the reports of the controllers, each
// applied to the alarm model, and the frames that carry them.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "comm/comled.h"
#include "comm/comm_port_lock.h"
#include "drivers/inhouse/kmalma.h"
#include "drivers/inhouse/kmalma_object.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "tally/tally.h"

namespace {

// Traces of this file: the port is the debug channel, and `bit` of the verbosity mask
// is set (0: no bit needed).
bool kmalma_msg_trace(const KMALMA_COMCTRL& port, WORD bit) {
  return kmalma::debug_port(port.link.logical_port) && (bit == 0 || (debug_output_verbosity & bit) != 0);
}

void kmalma_msg_led(const KMALMA_DEVCTRL& dev) {
  if (dev.comled_handle < COMLED_NO_HANDLE) comled_update(dev.comled_handle, KMALMA_LED_REPORT_MS);
}

// `where` is a fixed number passed by each handler, so the trace tells which of them met a device
// without a model.
void kmalma_msg_not_set_up(const KMALMA_COMCTRL& port, const KMALMA_DEVCTRL& dev, int where) {
  if (kmalma_msg_trace(port, 0))
    dbg_printf("\nALM[%d] KMALM channel not set up (#chs=%d) line %d", port.link.logical_port, dev.objects_reported,
               where);
}

void kmalma_msg_warning(const KMALMA_COMCTRL& port, const char* text) {
  if (kmalma_msg_trace(port, 1)) REPORT_ERROR(RPT_WARNING, text);
}

// Counts a channel of the device once.
void kmalma_msg_count_channel(const KMALMA_COMCTRL& port, KMALMA_DEVCTRL& dev, BYTE ch) {
  // The received total never passes the reported one. Callers come here only for a new channel or
  // one whose bit is still clear, which keeps a repeated configuration report from counting twice.
  if (dev.objects_received < dev.objects_reported) {
    ++dev.objects_received;
  } else {
    if (kmalma_msg_trace(port, 2)) dbg_printf("\nERROR: objrec=%d objrep=%d", dev.objects_received, dev.objects_reported);
    kmalma_msg_warning(port, "Configured-channel total error");
  }
  // The bit is set even when the total was refused, so the same channel does not raise the warning
  // again on its next report.
  dev.objects_bitmap |= 1u << ch;
}

void kmalma_msg_count_signal(const KMALMA_COMCTRL& port, KMALMA_CHNL& chnl, BYTE sg) {
  // The count stops at 6: a value of 5 still goes up, a value of 6 gives the warning instead.
  if (chnl.names_received <= 5) {
    ++chnl.names_received;
  } else {
    if (kmalma_msg_trace(port, 0)) dbg_printf("\nERROR names_recd=%d ", chnl.names_received);
    kmalma_msg_warning(port, "Configured-signal total error");
  }
  chnl.names_bitmap = static_cast<WORD>(chnl.names_bitmap | (1u << sg));
}

// The frame holds 8 bytes and the copy does not check, so a caller may pass at most 8.
void kmalma_msg_request(KMALMA_COMCTRL& port, const KMALMA_DEVCTRL& dev, std::initializer_list<BYTE> bytes) {
  BYTE frame[8];
  WORD n = 0;
  for (BYTE b : bytes) frame[n++] = b;
  kmalma::tx_write(port.link, dev.link, 1, n, frame);
}

// Appends `id` to row d of a status list once (its bit in the row's bitmap).
template <size_t N>
void kmalma_msg_list_add(WORD (&list)[AC_MAX][N], WORD* length, BYTE* bitmap, WORD bitmap_bytes, int d, WORD id) {
  // Row d owns `bitmap_bytes` bytes of the bitmap. With 2 bytes per row, id 10 in row 3 is byte 3
  // * 2 + 1 = 7, bit 2.
  BYTE& bits = bitmap[d * bitmap_bytes + id / 8];
  if (bits & (1u << (id % 8))) return;
  bits = static_cast<BYTE>(bits | (1u << (id % 8)));
  // A full row drops the id but keeps its bit, so the length never exceeds N and readers can index
  // the list by it.
  if (length[d] < N) list[d][length[d]++] = id;
}

// The payload bytes a channel status for this channel must hold: one past the
// furthest status it carries for a configured condition.
WORD kmalma_msg_chnlsts_need(const KMALMA_DEVCTRL& dev, BYTE ch) {
  // One byte is the channel id, which the handler reads in any case. A channel that cannot be used
  // needs no more, because the handler then stops before the packed statuses.
  WORD need = 1;
  if (ch >= KMALMA_CHANNELS) return need;
  kmalma::Held<KMALMA_CHNL> chnl(dev.object_type, dev.object_list[ch]);
  if (!chnl || chnl->condition_max > KMALMA_CONDITIONS || chnl->object_type == 0xFFFF) return need;
  for (WORD s = 0; s < KMALMA_SIGNALS; ++s) {
    kmalma::Held<KMALMA_SIGN> sign(chnl->object_type, chnl->object_list[s]);
    if (!sign || sign->object_type == 0xFFFF) continue;
    // Statuses are packed two to a byte after the channel id. With condition_max 8, condition 3 of
    // signal 2 gives 2 + 8 + 1 = 11 bytes, matching the handler's read of p[10]. Slots without an
    // object are not read and so do not raise the need.
    for (WORD c = 0; c < KMALMA_CONDITIONS; ++c)
      if (sign->object_list[c] != 0xFFFF)
        need = std::max<WORD>(need, static_cast<WORD>(2 + s * chnl->condition_max / 2 + c / 2));
  }
  return need;
}

// The device level of the status rows and summaries, made again from its channels
// after each channel status: a controller answers with one report per channel, and
// the device level covers them all (in channel order).
void kmalma_msg_device_level(KMALMA_DEVCTRL& dev) {
  // The rows and sums below only ever grow, so without this clearing each channel status would add
  // to the figures of the one before.
  std::memset(dev.summary, 0, sizeof dev.summary);
  std::memset(dev.status_bitmap, 0, sizeof dev.status_bitmap);
  std::memset(dev.status_length, 0, sizeof dev.status_length);
  for (WORD ch = 0; ch < KMALMA_CHANNELS; ++ch) {
    kmalma::Held<KMALMA_CHNL> chnl(dev.object_type, dev.object_list[ch]);
    if (!chnl) continue;
    for (WORD d = 0; d < AC_MAX; ++d) {
      // Channels that were not part of the latest report add the figures they kept from their own
      // last one. Two channels with 2 and 3 conditions in a row give 5, while the list names each
      // channel once.
      dev.summary[d] = static_cast<WORD>(dev.summary[d] + chnl->summary[d]);
      if (chnl->status_length[d] > 0)
        kmalma_msg_list_add(dev.status_list, dev.status_length, &dev.status_bitmap[0][0], 1, d, ch);
    }
  }
}

// One row of the dispatch table. The frame reader compares the payload with min_length before it
// calls fnc, which is why the handlers index their payload without a check of their own.
struct KmalmaReport {
  BYTE type;
  const char* name;
  WORD min_length;  // payload bytes its handler reads
  void (*fnc)(KMALMA_COMCTRL&, KMALMA_DEVCTRL&, WORD, const BYTE*);
};

// Gives known but unused reports a handler, so they are traced by name rather than as an unknown
// type.
void kmalma_msg_ignore(KMALMA_COMCTRL&, KMALMA_DEVCTRL&, WORD, const BYTE*) {}

// The minimum is one past the highest payload index the handler reads: p[20] makes 21 for
// SIGSTSREP, p[33] makes 34 for CHNLCFGREP. Raise it when a handler reads further. CHNLSTSREP asks
// for just the channel id, since its real length depends on the configured conditions and its
// handler works that out.
const KmalmaReport kmalma_msg_reports[] = {
    {KMALMA_DEVSTSREP, "DEVSTSREP", 12, kmalma_devsts_process},
    {KMALMA_CHNLCFGREP, "CHNLCFGREP", 34, kmalma_chnlcfg_process},
    {KMALMA_SIGCFGREP, "SIGCFGREP", 9, kmalma_sigcfg_process},
    {KMALMA_CHNLSUMREP, "CHNLSUMREP", 0, kmalma_chnlsum_process},
    {KMALMA_SIGSTSREP, "SIGSTSREP", 21, kmalma_sigsts_process},
    {KMALMA_SIGTLREP, "SIGTLREP", 0, kmalma_msg_ignore},
    {KMALMA_CONDTLREP, "CONDTLREP", 0, kmalma_msg_ignore},
    {KMALMA_CHNLSTSREP, "CHNLSTSREP", 1, kmalma_chnlsts_process},
};

const KmalmaReport* kmalma_msg_report(BYTE type) {
  for (const KmalmaReport& r : kmalma_msg_reports)
    if (r.type == type) return &r;
  return nullptr;
}

void kmalma_msg_trace_frame(const KMALMA_COMCTRL& port, const kmalma::RXBUFFER& b) {
  dbg_printf("\nALM[%d] RX: ", port.link.logical_port);
  dbg_printf("t:%02x,%02x ", b.tline, b.taddr);
  dbg_printf("o:%02x,%02x ", b.oline, b.oaddr);
  for (WORD i = 0; i < b.bytecount && i < KMALMA_BUFFER_SIZE; ++i) dbg_printf("%02x ", b.buffer[i]);
  if (b.bytecount == 0) dbg_printf("(invalid message) ");
}

// One frame's messages. Each must lie inside the frame (before the two checksum bytes)
// and hold what its handler reads; others are skipped.
void kmalma_msg_frame(KMALMA_COMCTRL& port, const kmalma::RXBUFFER& b) {
  const LPORT lport = port.link.logical_port;
  // Kept signed, because a frame of one byte gives -1 and the loop must then not run at all. A
  // bytecount of 12 gives 10, so messages occupy bytes 1 to 9, after the class byte.
  const int end = std::min<int>(b.bytecount, KMALMA_BUFFER_SIZE) - 2;
  int at = 1;
  while (at < end) {
    const int length = b.buffer[at];
    // A zero length would never move `at` forward, so the loop could not end.
    if (length == 0) {
      if (kmalma_msg_trace(port, 0)) dbg_printf("\nALM[%d] zero-length message received ", lport);
      return;
    }
    // The length counts its own byte and the type byte, so 2 is the smallest message. Where it
    // runs past the end, as 5 bytes at position 7 with an end of 10, the start of the next message
    // is unknown and the rest of the frame is dropped.
    if (length < 2 || at + length > end) {
      if (kmalma_msg_trace(port, 0))
        dbg_printf("\nALM[%d] message of %d bytes at %d leaves its frame (skipped)", lport, length, at);
      return;
    }
    const BYTE type = b.buffer[at + 1];
    const WORD n = static_cast<WORD>(length - 2);
    const BYTE* payload = b.buffer + at + 2;
    // Taken before the device is looked up and kept through the handler, so that a device reset,
    // which takes the same lock, cannot delete the tree in between. It is released after each
    // message, not held for the whole frame.
    rws_lockw(&port.rws);
    KMALMA_DEVCTRL* dev = b.oaddr == 0xFF ? nullptr : kmalma_get_device(port, b.oline, b.oaddr);
    if (dev == nullptr) {
      if (kmalma_msg_trace(port, 0))
        dbg_printf("\nALM[%d] received message from unknown device %02x,%02x", lport, b.oline, b.oaddr);
    } else {
      // Any message from a known device counts as a sign of life, even one of unknown type or too
      // short to apply.
      dev->retry_count = 0;
      const KmalmaReport* r = kmalma_msg_report(type);
      if (r == nullptr) {
        if (kmalma_msg_trace(port, 1)) dbg_printf("\nALM[%d] msg type 0x%02x ", lport, type);
      } else {
        if (kmalma_msg_trace(port, 1)) dbg_printf("\nALM[%d] %s ", lport, r->name);
        if (n < r->min_length) {
          if (kmalma_msg_trace(port, 0)) dbg_printf("\nALM[%d] %s of %d bytes too short (skipped)", lport, r->name, n);
        } else {
          r->fnc(port, *dev, n, payload);
        }
      }
    }
    rws_unlockw(&port.rws);
    at += length;
  }
}

}  // namespace

WORD kmalma_report_min_length(BYTE type) {
  const KmalmaReport* r = kmalma_msg_report(type);
  // 0xFFFF is larger than any payload a one-byte length can describe, so an unknown type fails
  // every length comparison.
  return r != nullptr ? r->min_length : 0xFFFF;
}

void kmalma_rx_process(LPORT lport, KMALMA_COMCTRL& port) {
  LogicalPortLockInline lock(RM_KMALMA, lport);
  // Drains the receive slots until rx_next returns a negative number, all under the logical port's
  // lock.
  for (int slot = kmalma::rx_next(port.link); slot >= 0; slot = kmalma::rx_next(port.link)) {
    const kmalma::RXBUFFER& b = port.link._rx_buf[slot];
    if (kmalma_msg_trace(port, 0)) kmalma_msg_trace_frame(port, b);
    if (b.bytecount == 0) {
      // nothing to apply
    } else if (b.buffer[0] != KMALMA_APPL) {
      if (kmalma_msg_trace(port, 1)) dbg_printf("\nALM[%d] Unknown message class %02x ", lport, b.buffer[0]);
    } else {
      kmalma_msg_frame(port, b);
    }
    // `b` refers to the slot itself, so the slot is given back only after the frame has been
    // applied. Empty frames and unknown classes pass here too.
    kmalma::rx_consumed(port.link, slot);
  }
}

void kmalma_devsts_process(KMALMA_COMCTRL& port, KMALMA_DEVCTRL& dev, WORD, const BYTE* p) {
  // Only the first report builds the model; later ones change nothing until a reset has put 0xFFFF
  // back.
  if (dev.object_type != 0xFFFF) return;
  if (kmalma_msg_trace(port, 2)) dbg_printf("\ncreating devtype devp=%08lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&dev)));
  const BYTE n = p[11];
  if (n == 0) {
    if (kmalma_msg_trace(port, 2)) dbg_printf("\nKMALM device with 0 channels reported (ignored)");
  } else if (n >= KMALMA_CHANNELS) {
    if (kmalma_msg_trace(port, 2)) dbg_printf("\nKMALM device with too many channels reported (ignored)");
  } else {
    const OBTHDL t = kmalma::model_type(dev, 1, KMALMA_CHNL_SIZE, KMALMA_CHANNELS, KMALMA_CHNL_NAME);
    // Nothing is stored on failure, so the next status report tries again.
    if (t == 0xFFFF) return;
    dev.object_type = t;
    dev.objects_reported = n;
  }
}

void kmalma_chnlcfg_process(KMALMA_COMCTRL& port, KMALMA_DEVCTRL& dev, WORD, const BYTE* p) {
  if (dev.object_type == 0xFFFF) return kmalma_msg_not_set_up(port, dev, 2063);
  if (kmalma_msg_trace(port, 2)) dbg_printf("\nchnlcfg_proc ");
  const BYTE ch = p[0];
  if (ch >= KMALMA_CHANNELS) return;
  // Byte 33 is the controller's own figure, capped at what the model can hold for one channel.
  const WORD reported = std::min<WORD>(p[33], KMALMA_CHANNEL_CONDITIONS);
  if (dev.object_list[ch] == 0xFFFF) {
    if (kmalma_msg_trace(port, 2)) dbg_printf("(creat new) ");
    // The signal type first: without it the channel is not made at all.
    const OBTHDL signals = kmalma::model_type(dev, 3, KMALMA_SIGN_SIZE, KMALMA_SIGNALS, KMALMA_SIGN_NAME);
    if (signals == 0xFFFF) return;
    const OBJIDX index = kmalma::model_object(dev.object_type, p + 12, KMALMA_CHNL_NAME);
    if (index == 0xFFFF) {
      // No record refers to the signal type yet, so it must be deleted here or its slot in the
      // shared store would stay taken.
      object_type_delete(signals);
      return;
    }
    {
      kmalma::Held<KMALMA_CHNL> chnl(dev.object_type, index);
      // Clearing comes first, since it also sets object_type to 0xFFFF and would wipe the handle
      // stored next.
      kmalma_channel_clear(&*chnl);
      chnl->object_type = signals;
      chnl->objects_reported = reported;
      chnl->signal_max = p[31];
      chnl->condition_max = p[32];
      chnl->id = ch;
    }
    // The slot is filled only after every step that can fail, so a failed creation leaves it empty
    // and the next report takes the creating branch again.
    dev.object_list[ch] = index;
    kmalma_msg_count_channel(port, dev, ch);
  } else {
    // A known channel keeps its signals and conditions; here the name and the reported total
    // change.
    if (kmalma_msg_trace(port, 2)) dbg_printf("(rename) ");
    char name[KMALMA_CHNL_NAME + 1] = {};
    std::memcpy(name, p + 12, KMALMA_CHNL_NAME);
    object_rename(dev.object_type, dev.object_list[ch], name);
    {
      kmalma::Held<KMALMA_CHNL> chnl(dev.object_type, dev.object_list[ch]);
      if (chnl) chnl->objects_reported = reported;
    }
    if (!(dev.objects_bitmap & (1u << ch))) kmalma_msg_count_channel(port, dev, ch);
  }
  kmalma_msg_led(dev);
}

void kmalma_sigcfg_process(KMALMA_COMCTRL& port, KMALMA_DEVCTRL& dev, WORD, const BYTE* p) {
  if (dev.object_type == 0xFFFF) return kmalma_msg_not_set_up(port, dev, 2171);
  if (kmalma_msg_trace(port, 2)) dbg_printf("\nsigcfg_proc ");
  const BYTE ch = p[0], sg = p[1];
  if (ch >= KMALMA_CHANNELS || dev.object_list[ch] == 0xFFFF) return;
  kmalma::Held<KMALMA_CHNL> chnl(dev.object_type, dev.object_list[ch]);
  if (!chnl || chnl->object_type == 0xFFFF || sg >= KMALMA_SIGNALS) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return;
  }
  if (kmalma_msg_trace(port, 2)) dbg_printf("(create sigs id=%d) ", sg);
  // A count above 9 is replaced by KMALMA_CONDITIONS: 9 stays 9, while 12 becomes that limit.
  const WORD reported = p[8] > 9 ? KMALMA_CONDITIONS : p[8];
  if (chnl->object_list[sg] == 0xFFFF) {
    const OBTHDL conditions = kmalma::model_type(dev, 5, KMALMA_COND_SIZE, KMALMA_CONDITIONS, KMALMA_COND_NAME);
    if (conditions == 0xFFFF) return;
    const OBJIDX index = kmalma::model_object(chnl->object_type, p + 2, KMALMA_SIGN_NAME);
    if (index == 0xFFFF) {
      // As with channels, the type made in advance is removed when its owner cannot be created.
      object_type_delete(conditions);
      return;
    }
    chnl->object_list[sg] = index;
    kmalma_msg_count_signal(port, *chnl, sg);
    kmalma::Held<KMALMA_SIGN> sign(chnl->object_type, index);
    if (!sign) {  // the object just made cannot be locked: nothing to fill in
      REPORT_ERROR(RPT_SOFTWARE, "");
      return;
    }
    // Must come before the fields below, because it resets the id and the type handle.
    kmalma_signal_clear(&*sign);
    if (kmalma_msg_trace(port, 2)) dbg_printf("\nCreate signal: %.4s=obj%d,id%d", reinterpret_cast<const char*>(p + 2), index, sg);
    sign->objects_reported = reported;
    sign->id = sg;
    sign->object_type = conditions;
    // Sent with each signal but kept once per channel, so the latest report decides. The channel
    // status handler uses it as the distance between the packed statuses of two signals, so a
    // wrong value would shift every signal after the first.
    chnl->condition_max = p[7];
  } else {
    char name[KMALMA_SIGN_NAME + 1] = {};
    std::memcpy(name, p + 2, KMALMA_SIGN_NAME);
    object_rename(chnl->object_type, chnl->object_list[sg], name);
    kmalma::Held<KMALMA_SIGN> sign(chnl->object_type, chnl->object_list[sg]);
    if (sign) {
      sign->objects_reported = reported;
      sign->id = sg;
    }
    chnl->condition_max = p[7];
    // An existing signal is counted only if its bit is missing, so repeated configuration reports
    // leave the total alone.
    if (!(chnl->names_bitmap & (1u << sg))) kmalma_msg_count_signal(port, *chnl, sg);
  }
  kmalma_msg_led(dev);
}

// Makes the condition object on its first report, counts it at channel and signal level, then
// stores its status and location. The status rows and summaries are left as they are; the channel
// status handler rebuilds those.
void kmalma_sigsts_process(KMALMA_COMCTRL& port, KMALMA_DEVCTRL& dev, WORD, const BYTE* p) {
  if (dev.object_type == 0xFFFF) return kmalma_msg_not_set_up(port, dev, 2313);
  if (kmalma_msg_trace(port, 2)) dbg_printf("\nsigsts_proc ");
  const BYTE ch = p[0], sg = p[1], cd = p[2];
  if (ch >= KMALMA_CHANNELS || sg >= KMALMA_SIGNALS) {
    // A channel or signal id outside the model makes the driver refresh the device, whereas a bad
    // condition id is only reported.
    kmalma_device_refresh(port, dev);
    kmalma_msg_warning(port, ch >= KMALMA_CHANNELS ? "Bad channel id" : "Bad signal id");
    kmalma_msg_led(dev);
    return;
  }
  if (cd >= KMALMA_CONDITIONS) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    kmalma_msg_led(dev);
    return;
  }
  kmalma::Held<KMALMA_CHNL> chnl(dev.object_type, dev.object_list[ch]);
  if (chnl && chnl->object_type != 0xFFFF) {
    kmalma::Held<KMALMA_SIGN> sign(chnl->object_type, chnl->object_list[sg]);
    if (!sign) {
      REPORT_ERROR(RPT_SOFTWARE, "");
    } else if (sign->object_type != 0xFFFF) {
      // Stays true even when creation fails. The slot then still holds 0xFFFF, the holder taken
      // below is empty, and nothing is counted.
      const bool fresh = sign->object_list[cd] == 0xFFFF;
      if (fresh) {
        if (kmalma_msg_trace(port, 2)) dbg_printf("(new condobj)");
        const OBJIDX index = kmalma::model_object(sign->object_type, p + 3, KMALMA_COND_NAME);
        if (index != 0xFFFF) {
          kmalma::Held<KMALMA_COND> cond(sign->object_type, index);
          kmalma_condition_clear(&*cond);
          sign->object_list[cd] = index;
        }
      }
      kmalma::Held<KMALMA_COND> cond(sign->object_type, sign->object_list[cd]);
      if (cond) {
        // The channel keeps one bitmap per signal: condition 2 of signal 1 is bit 2 of
        // objects_bitmap[1]. A new object is counted even if an old bit is still set.
        if (fresh || !(chnl->objects_bitmap[sg] & (1u << cd))) {
          if (chnl->objects_received < chnl->objects_reported)
            ++chnl->objects_received;
          else
            kmalma_msg_warning(port, "Configured-alarm channel total error");
          chnl->objects_bitmap[sg] |= 1u << cd;
        }
        if (fresh || !(sign->objects_bitmap & (1u << cd))) {
          if (sign->objects_received < KMALMA_CONDITIONS) {
            ++sign->objects_received;
            // The signal's reported total follows the number received, replacing the figure from
            // the configuration report.
            sign->objects_reported = sign->objects_received;
          } else {
            kmalma_msg_warning(port, "Configured-alarm signal total error");
          }
          sign->objects_bitmap |= 1u << cd;
        }
        cond->id = cd;
        const BYTE status = p[19];
        // An invalid status leaves the stored status and location untouched, though the condition
        // has been counted by now.
        if (kmalma_status_valid(status)) {
          cond->status = status;
          cond->location = p[20];
          // With a location byte of 2 the channel's total is settled on what has arrived: 7
          // received of 9 reported makes the reported total 7. The trace depends on verbosity, the
          // correction does not.
          if (p[20] == 2 && chnl->objects_received != chnl->objects_reported) {
            if (kmalma_msg_trace(port, 1)) {
              dbg_printf("\nERROR: chnobj recd %d != repd %d", chnl->objects_received, chnl->objects_reported);
              REPORT_ERROR(RPT_WARNING, "");
            }
            chnl->objects_reported = chnl->objects_received;
          }
          if (kmalma_msg_trace(port, 2)) dbg_printf("cnobj=%d stat=%d loc=%d ", sign->object_list[cd], status, p[20]);
          _tally_calc_post(1, __FILE__, __LINE__);
        } else if (kmalma_msg_trace(port, 2)) {
          dbg_printf("2:BADSTATUS %d ignored ", status);
        }
      }
    }
  }
  // Noted for any ids within range, even when the channel, signal or condition object was missing
  // and nothing was applied.
  dev.recd_signal = sg;
  dev.recd_condition = cd;
  kmalma_msg_led(dev);
}

void kmalma_chnlsum_process(KMALMA_COMCTRL& port, KMALMA_DEVCTRL& dev, WORD, const BYTE*) {
  // The summary's own payload is not read; it only prompts a request for the full channel status.
  // The 0x03 counts itself, the request type and the last byte, as in received messages.
  kmalma_msg_request(port, dev, {KMALMA_APPL, 0x03, KMALMA_CHNLSTSREQ, 0x00});
  // The flag keeps a device from entering the change list twice; the channel status handler clears
  // it when it takes the device off.
  if (dev.queued) return;
  port.change_list.push_back(dev.device_index);
  dev.queued = true;
  dev.change_timer = -1;
  port._tx_addreq_timer = KMALMA_STEP_MS;
}

// Rebuilds the rows and summaries of one channel and its signals from the packed statuses, then
// those of the device. Conditions are never created here, only updated.
void kmalma_chnlsts_process(KMALMA_COMCTRL& port, KMALMA_DEVCTRL& dev, WORD length, const BYTE* p) {
  if (kmalma_msg_trace(port, 4)) REPORT_ERROR(RPT_DEBUG, "KMALMA CHNLSTS RX'D ");
  if (dev.object_type == 0xFFFF) return kmalma_msg_not_set_up(port, dev, 2602);
  const BYTE ch = p[0];
  const WORD need = kmalma_msg_chnlsts_need(dev, ch);
  // Checked before anything is cleared, so a short report leaves the earlier statuses and rows
  // standing.
  if (length < need) {
    if (kmalma_msg_trace(port, 0))
      dbg_printf("\nALM[%d] CHNLSTSREP of %d bytes for %d (skipped)", port.link.logical_port, length, need);
    return;
  }
  dev.channel_status_request = TRUE;
  bool changed = false;
  // An id out of range becomes 0xFFFF and yields an empty holder, so the channel part is skipped
  // while the device level and the change list are still brought up to date.
  kmalma::Held<KMALMA_CHNL> chnl(dev.object_type, ch < KMALMA_CHANNELS ? dev.object_list[ch] : 0xFFFF);
  if (chnl) {
    std::memset(chnl->summary, 0, sizeof chnl->summary);
    std::memset(chnl->status_bitmap, 0, sizeof chnl->status_bitmap);
    std::memset(chnl->status_length, 0, sizeof chnl->status_length);
    const WORD m = chnl->condition_max;
    // The length check vouches for no packed byte in these two cases, so none may be read.
    if (m > KMALMA_CONDITIONS || chnl->object_type == 0xFFFF) {
      REPORT_ERROR(RPT_SOFTWARE, "");
    } else {
      for (WORD s = 0; s < KMALMA_SIGNALS; ++s) {
        kmalma::Held<KMALMA_SIGN> sign(chnl->object_type, chnl->object_list[s]);
        if (!sign) continue;
        std::memset(sign->summary, 0, sizeof sign->summary);
        std::memset(sign->status_bitmap, 0, sizeof sign->status_bitmap);
        std::memset(sign->status_length, 0, sizeof sign->status_length);
        if (sign->object_type == 0xFFFF) {
          REPORT_ERROR(RPT_SOFTWARE, "");
          continue;
        }
        for (WORD c = 0; c < KMALMA_CONDITIONS; ++c) {
          kmalma::Held<KMALMA_COND> cond(sign->object_type, sign->object_list[c]);
          if (!cond) continue;
          // With condition_max 8, condition 3 of signal 2 lies in p[1 + 8 + 1] = p[10]. Even
          // conditions take the low half and odd ones the high half: 0x31 gives 1 to condition 2
          // and 3 to condition 3.
          const BYTE packed = p[1 + s * m / 2 + c / 2];
          const BYTE v = static_cast<BYTE>(c % 2 ? packed >> 4 : packed & 0x0F);
          // The condition keeps its old status but, as the rows were cleared above, appears in
          // none of them until a valid status arrives.
          if (!kmalma_status_valid(v)) continue;
          if (v != cond->status) changed = true;
          cond->status = v;
          cond->location = 0xFF;
          // A throwaway for the device's share of the count, because the device summary is added
          // up from its channels at the end.
          WORD device_summary[AC_MAX] = {};
          kmalma_update_summary(v, device_summary, chnl->summary, sign->summary);
          // Relies on kmalma_status_valid passing only codes that have a row; a table entry of 0
          // would make d -1 and index before the lists.
          const int d = kmalma_status_idx[v] - 1;
          // The bitmap matters here: several conditions of a signal may share a status, yet the
          // signal may stand in the channel's row only once. The signal's own rows use two bitmap
          // bytes, enough for condition ids 0 to 15.
          kmalma_msg_list_add(chnl->status_list, chnl->status_length, &chnl->status_bitmap[0][0], 1, d, s);
          kmalma_msg_list_add(sign->status_list, sign->status_length, &sign->status_bitmap[0][0], 2, d, c);
        }
      }
    }
  }
  // Must follow the loops above, since it adds up the channel figures they have just rebuilt.
  kmalma_msg_device_level(dev);
  if (dev.queued) {
    std::erase(port.change_list, dev.device_index);
    dev.queued = false;
  }
  // Posted once for the whole report, and only when some condition's status differs from the
  // stored one; a changed location alone does not count.
  if (changed) _tally_calc_post(1, __FILE__, __LINE__);
  kmalma_msg_led(dev);
}
