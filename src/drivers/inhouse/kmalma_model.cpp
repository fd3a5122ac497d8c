// The alarm model's upkeep: status tables, clearing new records, deleting a device's
// object tree, and creating types and objects without running the store out.
#include <cstring>

#include "drivers/inhouse/kmalma.h"
#include "drivers/inhouse/kmalma_object.h"
#include "platform/dbgout.h"
#include "platform/report.h"

// Indexed by a status code from 0 to 8, it gives the status row plus one, so that 0 can mean "no
// row". Code 3 gives 4, which is row 3; code 8 gives row 5; codes 5 to 7 give row -1 once the
// reader has subtracted 1.
const BYTE kmalma_status_idx[9] = {1, 2, 3, 4, 5, 0, 0, 0, 6};
const char* const kmalma_status_name[AC_MAX] = {"NORM", "PAST", "ACTV", "NEW ", "DSB ", "NCFG"};
// The index is read as four bits: bit 0 not acknowledged, bit 1 in alarm, bit 2 disabled, bit 3
// not configured. Index 3 is therefore an unacknowledged alarm.
const char* const kmalma_status_names[16] = {
    "[cfg,enb,nal,ackd]", "[cfg,enb,nal,NAKD]", "[cfg,enb,ALM,ackd]", "[cfg,enb,ALM,NAKD]",
    "[cfg,DSB         ]", "[5               ]", "[6               ]", "[7               ]",
    "[Not cfg'd       ]", "[9               ]", "[A               ]", "[B               ]",
    "[C               ]", "[D               ]", "[E               ]", "[F               ]"};

namespace kmalma {

OBTHDL model_type(KMALMA_DEVCTRL& dev, WORD block, WORD size, WORD max_objects, WORD name_size) {
  OBTHDL t = 0xFFFF;
  // Room is asked for first, so creation is never tried on a full store; the handle then stays
  // 0xFFFF, the same value that a failed creation leaves.
  if (object_type_room() > 0) t = object_type_create_ext2(block, size, max_objects, name_size, ONT_BIN);
  if (t == 0xFFFF && !dev.store_full_reported) {
    // The store is shared by the whole program: this level stays unconfigured.
    dev.store_full_reported = true;
    REPORT_ERROR(RPT_WARNING, "KMALM object store full");
  }
  return t;
}

// `size` bytes are copied unchecked, so it must not exceed KMALMA_COND_NAME.
OBJIDX model_object(OBTHDL type, const BYTE* name, WORD size) {
  char key[KMALMA_COND_NAME] = {};
  std::memcpy(key, name, size);
  BOOL fresh = FALSE;
  OBJIDX index = object_create_ext(type, key, &fresh);
  if (index == 0xFFFF || fresh) return index;
  // The name is taken: make the object under a name nobody uses, then give it its own.
  for (int k = 0; k < 256; ++k) {
    std::memset(key, 0xFF, sizeof key);
    // Only the first byte differs between the 256 trial names. When the one with byte 0 exists
    // already, byte 1 is tried, until a creation reports a fresh object.
    key[0] = static_cast<char>(k);
    index = object_create_ext(type, key, &fresh);
    if (index == 0xFFFF) return index;
    if (fresh) {
      std::memcpy(key, name, size);
      object_rename(type, index, key);
      return index;
    }
  }
  return 0xFFFF;
}

}  // namespace kmalma

void kmalma_condition_clear(KMALMA_COND* c) {
  c->location = 255;
  c->status = AC_NORM;
  c->old_status = 0;
  c->id = 255;
  c->long_name[0] = '\0';
  c->short_name[0] = '\0';
}

void kmalma_signal_clear(KMALMA_SIGN* s) {
  std::memset(s, 0, sizeof *s);
  // Missing handles are recognised by 0xFFFF, not by zero, so these values have to follow the
  // memset.
  s->object_type = 0xFFFF;
  for (OBJIDX& o : s->object_list) o = 0xFFFF;
  s->id = 255;
}

void kmalma_channel_clear(KMALMA_CHNL* c) {
  std::memset(c, 0, sizeof *c);
  c->object_type = 0xFFFF;
  for (OBJIDX& o : c->object_list) o = 0xFFFF;
  c->id = 255;
}

void kmalma_update_summary(BYTE status, WORD* channel, WORD* signal, WORD* condition) {
  // The status indexes the three arrays directly, so a code of AC_MAX or more must stop here.
  if (status & AC_NCFG || status >= AC_MAX) return;
  ++channel[status];
  ++signal[status];
  ++condition[status];
}

// Deletes from the leaves up: conditions, their type, the signal, then the signal type, the
// channel and at last the channel type. Each parent record holds the handles needed to reach its
// children, so it has to go after them.
void kmalma_device_reset(KMALMA_COMCTRL& port, KMALMA_DEVCTRL& dev) {
  if (dev.object_type == 0xFFFF) return;
  rws_lockw(&port.rws);
  for (OBJIDX& ch : dev.object_list) {
    if (ch == 0xFFFF) continue;
    // Copied out of the channel record because the signal type is deleted after the hold on that
    // record has ended.
    OBTHDL signal_type = 0xFFFF;
    {
      kmalma::Held<KMALMA_CHNL> chnl(dev.object_type, ch);
      if (chnl) {
        signal_type = chnl->object_type;
        for (OBJIDX& sg : chnl->object_list) {
          if (sg == 0xFFFF || signal_type == 0xFFFF) continue;
          {
            kmalma::Held<KMALMA_SIGN> sign(signal_type, sg);
            if (sign && sign->object_type != 0xFFFF) {
              for (OBJIDX& cd : sign->object_list) {
                if (cd != 0xFFFF && object_valid(sign->object_type, cd)) object_delete_by_index(sign->object_type, cd);
                cd = 0xFFFF;
              }
              sign->objects_reported = 0;
              object_type_delete(sign->object_type);
              sign->object_type = 0xFFFF;
            }
          }
          if (object_valid(signal_type, sg)) object_delete_by_index(signal_type, sg);
          sg = 0xFFFF;
        }
        chnl->objects_reported = 0;
        chnl->names_received = 0;
        chnl->object_type = 0xFFFF;
      }
    }
    if (signal_type != 0xFFFF) object_type_delete(signal_type);
    if (object_valid(dev.object_type, ch)) object_delete_by_index(dev.object_type, ch);
    ch = 0xFFFF;
  }
  dev.objects_reported = 0;
  dev.objects_received = 0;
  dev.objects_bitmap = 0;
  object_type_delete(dev.object_type);
  // With 0xFFFF here the next device status report builds the model again, and a second reset
  // returns at once.
  dev.object_type = 0xFFFF;
  dev.channel_status_request = FALSE;
  rws_unlockw(&port.rws);
}

void kmalma_reset(KMALMA_COMCTRL& port) {
  WORD last = 0xFFFF;
  for (WORD index : port.device_list) {
    // Only neighbouring repeats are caught: a list of 4, 4, 7 reports one error and resets 4 and 7
    // once each.
    if (index == last) {
      REPORT_ERROR(RPT_FATAL, "");
      continue;
    }
    last = index;
    if (index < KMALMA_DEVICES) kmalma_device_reset(port, kmalma_devctrl[index]);
  }
}
