// The Nexus serial protocol of one port (see nexus_link.h).
#include "drivers/router/nexus_link.h"

#include <cstdio>
#include <cstring>

#include "platform/crc16.h"
#include "platform/dbgout.h"

namespace {

// Runs the protocol as a state machine on one NEXUS_LINK, with no lock of its own, so callers must
// serialize access. nexus_receive decodes bytes into a ring of frames, checks the CRC and notes
// which answer is owed. nexus_link_pass ages the timers, sends or repeats at most one command,
// handles the published frames and last sends the owed ACK or NAK. A NODES message brings the link
// on line and selects the nodes to query; SWITCH messages then reach the status callback. Silence
// takes the link off line until the next NODES message.
int answer_ms(const NEXUS_LINK& l) { return l.answer_ms > 0 ? l.answer_ms : NEXUS_ANSWER_MS; }
// Zero or a negative time falls back to the constant, so a link whose times were not set does not
// time out at once.
int silence_ms(const NEXUS_LINK& l) { return l.silence_ms > 0 ? l.silence_ms : NEXUS_SILENCE_MS; }

int next_slot(int i) { return (i + 1) % NEXUS_RX_SLOTS; }
WORD get_network_word(const BYTE* p) { return static_cast<WORD>((p[0] << 8) | p[1]); }
DWORD get_network_dword(const BYTE* p) {
  return (static_cast<DWORD>(p[0]) << 24) | (static_cast<DWORD>(p[1]) << 16) | (static_cast<DWORD>(p[2]) << 8) | p[3];
}
void set_network_word(BYTE* p, WORD v) {
  p[0] = static_cast<BYTE>(v >> 8);
  p[1] = static_cast<BYTE>(v);
}

// The frame being received is dropped; the receiver idles and owes `answer`.
void rx_discard(NEXUS_LINK& l, WORD answer) {
  // Steps back to the slot before, so the next frame reuses this one. With answer 0 an answer
  // already owed stays as it is.
  l.rx_put1 = l.rx_old_put;
  if (answer) l.tx_ack = answer;
  l.rx_state = NEXUS_RXS_IDLE;
}

void rx_terminated(NEXUS_LINK& l) {
  // Any terminated frame restarts the silence timer, even one with a wrong checksum.
  l.rx_timeout = silence_ms(l);
  const BYTE* f = l.rx_buf[l.rx_put1];
  const int n = l.rx_upcount;
  BOOL good = FALSE;
  // n counts the closing 0xFF, so the CRC sits at n - 3 and covers the bytes before it. A frame of
  // 4 header, 12 body, 2 CRC and 1 end bytes has n = 19: the CRC covers 16 bytes, and 18 is stored
  // as the count.
  if (n >= 3) good = nexus_crc16(f, n - 3) == get_network_word(f + n - 3) ? TRUE : FALSE;
  if (good) {
    l.rx_count[l.rx_put1] = static_cast<short>(n - 1);
    l.tx_ack = NEXUS_RESPONSE_ACK;
    // Moving rx_put2 publishes the frame to nexus_message_check. One too short for header and CRC
    // is acknowledged, but its slot is reused.
    if (n - 1 > 5) {
      l.rx_put2 = l.rx_put1;
    } else {
      l.rx_put1 = l.rx_old_put;
    }
  } else {
    l.tx_ack = NEXUS_RESPONSE_NAK;
    l.rx_put1 = l.rx_old_put;
  }
  l.rx_state = NEXUS_RXS_IDLE;
}

DWORD nodes_query_mask(const NEXUS_LINK& l) { return l.available_base & l.bitmap_router; }

BOOL nodes_message(NEXUS_LINK& l, const BYTE* f, int body) {
  if (body <= 11) {
    dbg_printf("\nNexus[%d]:rx NODES message length error", l.lport);
    return FALSE;
  }
  // The addresses are swapped: the one the frame was sent to becomes the source of our own frames.
  l.source_addr = f[3];
  l.dest_addr = f[2];
  const DWORD old_available = l.available_base;
  l.config_base = get_network_dword(f + 4);
  l.available_base = get_network_dword(f + 8);
  l.online = TRUE;
  // On first contact, or with bit 0 of config_base set, the available nodes that the routers use
  // are all queried afresh.
  if (l.task_status == NEXUS_TASK_IDLE || (l.config_base & 1u)) {
    l.query_flag = nodes_query_mask(l);
  } else {
    // Only nodes that have just become available are queried again.
    const DWORD gained = l.available_base & ~old_available;
    // Pending queries survive only for nodes still available. With 0x06 available before, 0x0C now
    // and 0x02 pending, node 1 is dropped and 0x08 is added, if a router covers it.
    l.query_flag = (l.query_flag | gained) & l.available_base & l.bitmap_router;
  }
  if (l.task_status == NEXUS_TASK_IDLE) {
    l.rx_response = NEXUS_RESPONSE_NONE;
    l.current_cmd = NEXUS_NONE;
    l.task_status = NEXUS_TASK_QUERY;
  }
  return TRUE;
}

void switch_message(NEXUS_LINK& l, const BYTE* body, int count) {
  // A length that is no multiple of 4 rejects the whole message. Each group holds the input first:
  // 00 05 00 0C reports input 5 on output 12.
  if (count % 4 != 0) {
    dbg_printf("\nNexus[%d]:rx SWITCH message length error", l.lport);
    return;
  }
  for (int i = 0; i + 4 <= count; i += 4) {
    const WORD input = get_network_word(body + i);
    const WORD output = get_network_word(body + i + 2);
    if (l.status) l.status(l, output, input);
  }
}

void error_message(NEXUS_LINK& l, const BYTE* body, int count) {
  int i = 0;
  for (; i + 6 <= count; i += 6)
    dbg_printf("\nNexus[%d]:ERROR #=%d ERROR desc=%08x", l.lport, get_network_word(body + i),
               static_cast<unsigned>(get_network_dword(body + i + 2)));
  // Complete 6-byte records have been printed by now; leftover bytes are just reported.
  if (i != count) dbg_printf("\nNexus[%d]:rx ERROR message length error", l.lport);
}

void nexus_link_send_frame(NEXUS_LINK& l, WORD command, BYTE dest, const BYTE* body, int body_count) {
  BYTE out[NEXUS_TX_SIZE];
  const int n = nexus_frame(command, l.source_addr, dest, body, body_count, out);
  // Set before the write, so a frame the writer drops times out like an unanswered one. A repeat
  // restarts the answer time as well.
  l.rx_response = NEXUS_RESPONSE_AWAITED;
  l.rx_response_timeout = answer_ms(l);
  if (l.write) l.write(l, out, n, TRUE);
}

void send_query(NEXUS_LINK& l, BOOL retry) {
  if (l.available_base == 0 || (retry && l.current_query == NEXUS_NONE) || (!retry && l.query_flag == 0)) {
    l.current_cmd = l.current_query = NEXUS_NONE;
    return;
  }
  l.current_cmd = NEXUS_CMD_QUERY;
  if (!retry) {
    // The lowest flagged node goes first: 0x0C selects node 2 and leaves 0x08. The search ends
    // because query_flag was checked to be nonzero. As the bit is cleared on sending, a node given
    // up later is not asked again until something flags it anew.
    WORD node = 0;
    while (!(l.query_flag & (1u << node))) ++node;
    l.current_query = node;
    l.query_flag &= ~(1u << node);
  }
  nexus_link_send_frame(l, NEXUS_CMD_QUERY, static_cast<BYTE>(l.current_query), nullptr, 0);
}

void send_take(NEXUS_LINK& l, BOOL retry) {
  if (l.available_base == 0 || (retry && l.current_cmd == NEXUS_NONE) || (!retry && l.take_count == 0)) {
    l.current_cmd = NEXUS_NONE;
    return;
  }
  l.current_cmd = NEXUS_CMD_SWITCH;
  if (!retry) {
    // The entry leaves the queue when first sent; a retry resends take_out and take_in, so the
    // queue may change in between.
    const DWORD entry = l.take_queue[l.take_head];
    l.take_head = (l.take_head + 1) % NEXUS_TAKE_QUEUE;
    --l.take_count;
    l.take_out = static_cast<WORD>(entry >> 16);
    l.take_in = static_cast<WORD>(entry);
  }
  BYTE body[4];
  set_network_word(body, l.take_in);
  set_network_word(body + 2, l.take_out);
  nexus_link_send_frame(l, NEXUS_CMD_SWITCH, 0, body, 4);
}

}  // namespace

WORD nexus_crc16(const BYTE* bytes, int count) {
  WORD crc = 0xFFFF;
  for (int i = 0; i < count; ++i) crc = crc1021_update(bytes[i], crc);
  return crc;
}

// Escapes the two reserved bytes so that 0xFF occurs only as the end mark: 12 FF becomes 12 FE 01
// FF. The output can take twice the input plus one byte.
int nexus_encode_message(const BYTE* bytes, int count, BYTE* out) {
  int n = 0;
  for (int i = 0; i < count; ++i) {
    if (bytes[i] == 0xFF || bytes[i] == 0xFE) {
      out[n++] = 0xFE;
      out[n++] = bytes[i] == 0xFF ? 0x01 : 0x00;
    } else {
      out[n++] = bytes[i];
    }
  }
  out[n++] = 0xFF;
  return n;
}

int nexus_frame(WORD command, BYTE source, BYTE dest, const BYTE* body, int body_count, BYTE* out) {
  BYTE raw[NEXUS_TX_SIZE / 2];
  // A body that does not fit with the 4 header and 2 CRC bytes yields 0, and out is left
  // untouched.
  if (body_count < 0 || body_count > static_cast<int>(sizeof raw) - 6) return 0;
  set_network_word(raw, command);
  raw[2] = source;
  raw[3] = dest;
  if (body_count > 0) memcpy(raw + 4, body, static_cast<size_t>(body_count));
  // Computed before escaping, matching the receiver, which checks the decoded bytes. The CRC bytes
  // are escaped like the others.
  set_network_word(raw + 4 + body_count, nexus_crc16(raw, 4 + body_count));
  return nexus_encode_message(raw, 6 + body_count, out);
}

void get_io_name(WORD number, char* out, int size) {
  // Pads to at least three digits, the shortest name check_io_name accepts: 7 gives "007", 1000
  // gives "1000".
  snprintf(out, static_cast<size_t>(size), number < 1000 ? "%03d" : "%d", number);
}

BOOL check_io_name(const char* name) {
  const size_t n = strlen(name);
  if (n < 3 || n > 5) return FALSE;
  for (size_t i = 0; i < n; ++i)
    if (name[i] < '0' || name[i] > '9') return FALSE;
  return TRUE;
}

void nexus_link_reset(NEXUS_LINK& l) {
  const NEXUS_WRITE_FNC write = l.write;
  const NEXUS_STATUS_FNC status = l.status;
  void* user = l.user;
  const int lport = l.lport;
  const DWORD mask = l.bitmap_router;
  const int answer = l.answer_ms;
  const int silence = l.silence_ms;
  // Empties the ring and the take queue; the caller's settings saved above are put back
  // afterwards, the router mask included.
  memset(&l, 0, sizeof l);
  l.answer_ms = answer;
  l.silence_ms = silence;
  l.write = write;
  l.status = status;
  l.user = user;
  l.lport = lport;
  l.bitmap_router = mask;
  l.current_query = l.current_cmd = NEXUS_NONE;
  l.rx_timeout = silence_ms(l);
  l.tx_retry = 1;
  l.no_answer = 1;
}

// Keeps the router mask, the receive ring and an owed answer, unlike a reset. Queued takes are
// discarded, so they are not carried out late when the link returns.
void nexus_link_lost(NEXUS_LINK& l) {
  l.task_status = NEXUS_TASK_IDLE;
  l.query_flag = 0;
  l.online = FALSE;
  // Restarted so that continued silence triggers this again after a full period and not on each
  // pass.
  l.rx_timeout = silence_ms(l);
  l.take_count = 0;
  l.take_head = 0;
  l.no_answer = 1;
  l.current_cmd = l.current_query = NEXUS_NONE;
}

// Returns TRUE when the port task has something to act on: a finished or failed frame, or an
// answer to our command. A receive error outside a frame is ignored.
BOOL nexus_receive(NEXUS_LINK& l, BYTE c, BOOL error) {
  if (error) {
    if (l.rx_state != NEXUS_RXS_DATA) return FALSE;
    rx_discard(l, NEXUS_RESPONSE_NAK);
    return TRUE;
  }
  switch (l.rx_state) {
    case NEXUS_RXS_IDLE: {
      if (c == 0xFF) return FALSE;
      l.rx_old_put = l.rx_put1;
      l.rx_put1 = next_slot(l.rx_put1);
      // rx_get is the slot consumed last, so one slot stays unused to tell full from empty. On a
      // full ring the frame is skipped up to its 0xFF and then answered with NAK.
      if (l.rx_put1 == l.rx_get) {
        l.rx_put1 = l.rx_old_put;
        l.rx_state = NEXUS_RXS_ERROR;
        return FALSE;
      }
      l.rx_buf[l.rx_put1][0] = c;
      l.rx_upcount = 1;
      l.rx_pre_decode = FALSE;
      l.rx_state = NEXUS_RXS_DATA;
      return FALSE;
    }
    case NEXUS_RXS_ERROR:
      if (c != 0xFF) return FALSE;
      l.tx_ack = NEXUS_RESPONSE_NAK;
      l.rx_state = NEXUS_RXS_IDLE;
      return TRUE;
    default:
      break;
  }
  BYTE* f = l.rx_buf[l.rx_put1];
  if (l.rx_upcount >= NEXUS_RX_SIZE) {
    rx_discard(l, NEXUS_RESPONSE_NAK);
    return TRUE;
  }
  // rx_pre_decode marks the last byte as already decoded; otherwise a data byte 0xFE, sent as FE
  // 00, would be taken for a new escape.
  const BOOL escape = f[l.rx_upcount - 1] == 0xFE && !l.rx_pre_decode ? TRUE : FALSE;
  if (escape) {
    // FE FE and FE FD are the peer's ACK and NAK. They have no end mark, so the slot is given back
    // at once.
    if (c == 0xFE || c == 0xFD) {
      l.rx_response = c == 0xFE ? NEXUS_RESPONSE_ACK : NEXUS_RESPONSE_NAK;
      rx_discard(l, 0);
      return TRUE;
    }
    if (c == 0x01 || c == 0x00) {
      // Decoded in place: the value replaces the stored 0xFE and the count stays.
      f[l.rx_upcount - 1] = c == 0x01 ? 0xFF : 0xFE;
      l.rx_pre_decode = TRUE;
      return FALSE;
    }
    rx_discard(l, 0);
    if (c == 0xFF) {
      l.tx_ack = NEXUS_RESPONSE_NAK;
      return TRUE;
    }
    // Must follow rx_discard, which sets the idle state. The rest of the broken frame is then
    // skipped, and the NAK is owed once its 0xFF arrives.
    l.rx_state = NEXUS_RXS_ERROR;
    return FALSE;
  }
  f[l.rx_upcount++] = c;
  l.rx_pre_decode = FALSE;
  if (c != 0xFF) return FALSE;
  rx_terminated(l);
  return TRUE;
}

void nexus_message_check(NEXUS_LINK& l) {
  while (l.rx_get != l.rx_put2) {
    const int slot = next_slot(l.rx_get);
    BYTE f[NEXUS_RX_SIZE];
    const int count = l.rx_count[slot];
    memcpy(f, l.rx_buf[slot], sizeof f);
    // The slot is released after the copy, so handling the message does not hold up the ring.
    l.rx_get = slot;
    const int payload = count - 2;
    if (payload <= 4) continue;
    const WORD command = get_network_word(f);
    const int body = payload - 4;
    // Until a NODES message arrives, other commands are ignored. Once it does, later frames in
    // this same loop are handled normally.
    if (l.task_status == NEXUS_TASK_IDLE) {
      if (command == NEXUS_CMD_NODES) nodes_message(l, f, body);
      continue;
    }
    if (!l.online) continue;
    switch (command) {
      case NEXUS_CMD_NODES: nodes_message(l, f, body); break;
      case NEXUS_CMD_SWITCH: switch_message(l, f + 4, body); break;
      case NEXUS_CMD_ERROR: error_message(l, f + 4, body); break;
      default: break;
    }
  }
}

BOOL nexus_take_queue(NEXUS_LINK& l, WORD output, WORD input) {
  if (l.take_count >= NEXUS_TAKE_QUEUE) {
    ++l.takes_dropped;
    return FALSE;
  }
  // Output in the high word, input in the low: output 12 with input 1005 is stored as 0x000C03ED.
  // A full queue refuses the new take and keeps the older ones.
  l.take_queue[(l.take_head + l.take_count) % NEXUS_TAKE_QUEUE] = (static_cast<DWORD>(output) << 16) | input;
  ++l.take_count;
  return TRUE;
}

void nexus_send_command(NEXUS_LINK& l, BOOL retry) {
  if (retry) {
    if (l.current_cmd == NEXUS_CMD_QUERY) send_query(l, TRUE);
    else if (l.current_cmd == NEXUS_CMD_SWITCH) send_take(l, TRUE);
    return;
  }
  // Takes go before queries, so a switching request does not wait for the node scan.
  if (l.take_count > 0) send_take(l, FALSE);
  else if (l.query_flag != 0) send_query(l, FALSE);
  else l.current_cmd = l.current_query = NEXUS_NONE;
}

void nexus_link_pass(NEXUS_LINK& l, int elapsed) {
  l.rx_timeout -= elapsed;
  if (l.rx_timeout < 0) nexus_link_lost(l);
  if (l.online && l.task_status == NEXUS_TASK_QUERY) {
    switch (l.rx_response) {
      case NEXUS_RESPONSE_NONE:
      case NEXUS_RESPONSE_ACK:
        l.tx_retry = 1;
        l.rx_response = NEXUS_RESPONSE_NONE;
        l.no_answer = 1;
        nexus_send_command(l, FALSE);
        break;
      case NEXUS_RESPONSE_NAK:
        l.rx_response = NEXUS_RESPONSE_NONE;
        l.no_answer = 1;
        // The counter starts at 1, so a command refused with NAK is sent three times in all before
        // the next one gets its turn.
        if (l.tx_retry > 2) {
          l.tx_retry = 1;
          nexus_send_command(l, FALSE);
        } else {
          ++l.tx_retry;
          nexus_send_command(l, TRUE);
        }
        break;
      default:
        l.rx_response_timeout -= elapsed;
        if (l.rx_response_timeout < 0) {
          // Also three sends in all. Clearing the response lets the next pass choose a new
          // command.
          if (l.no_answer > 2) {
            l.rx_response = NEXUS_RESPONSE_NONE;
            l.rx_response_timeout = 0;
            l.no_answer = 1;
          } else {
            ++l.no_answer;
            nexus_send_command(l, TRUE);
          }
        }
        break;
    }
  }
  if (!l.online) l.rx_response = NEXUS_RESPONSE_NONE;
  // Runs after the command step, so queries flagged by a NODES message go out from the next pass
  // on.
  nexus_message_check(l);
  if (l.tx_ack && l.write) {
    const BYTE answer[2] = {0xFE, static_cast<BYTE>(l.tx_ack == NEXUS_RESPONSE_ACK ? 0xFE : 0xFD)};
    l.tx_ack = 0;
    l.write(l, answer, 2, FALSE);
  }
}
