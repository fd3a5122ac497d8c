// Barco XML packets: the element formatters (each writes nothing when its room is too
// small, so a packet too long for its buffer keeps its earlier elements), the packets
// the client sends, a source's name and tally commands from its result text with the
// display codes "ac", "aj" and "af", character references, and the layout packet.
#include <cctype>
#include <cstring>

#include "drivers/multiviewer/barco_internal.h"
#include "platform/bformat.h"
#include "platform/report.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"

namespace {

// Builds the XML sent to a wall from small element writers that append one behind the other in the
// caller's buffer. A writer returns the characters it added and the shared append step moves the
// offset by that count, so the order of calls is the order in the packet. Source commands strip
// the display codes from a device's result text, pick out its tally number, cut the text to the
// device's size and encode it. Layout packets compare the wall's text with the layout remembered
// for each module, and a return of 0 means there is nothing to send.
constexpr WORD kBarcofmtEncodedSize = 1200;
constexpr WORD kBarcofmtLayoutIdSize = 128;
constexpr WORD kBarcofmtLayoutNameSize = 120;

WORD barcofmt_put(char* dst, WORD dst_length, const char* text) {
  return static_cast<WORD>(MySnprintf(dst, dst_length, "%s", text));
}

// Appends one element at *used (the formatters' room is what is left).
template <typename F>
void barcofmt_append(char* dst, WORD dst_length, WORD* used, F&& format) {
  *used = static_cast<WORD>(*used + format(dst + *used, static_cast<WORD>(dst_length - *used)));
}

void barcofmt_report(WORD level, const char* comment, int line) {
  _report_error(level, comment, "barcofmt.cpp", line, TRUE, FALSE);
}

// The renderer's two states: which code is being read, and where in "(n)" it stands.
enum BarcofmtKeyword { DMOKS_FINDKW, DMOKS_COLOUR, DMOKS_JUSTIFY, DMOKS_FONT };
// A colour or font code passes through the four states in order. A justify code takes a single
// digit and goes from DMOS_FINDPARAM1 straight to DMOS_FINDRP.
enum BarcofmtCodeState { DMOS_FINDLP, DMOS_FINDPARAM1, DMOS_GETPARAM1, DMOS_FINDRP };

BarcofmtKeyword barcofmt_keyword(const char* p) {
  // Returning here unless the first character is an "a" keeps the look at p[1] inside the text:
  // behind an "a" there is at least the terminator. The casts keep characters above 127 valid for
  // tolower.
  if (std::tolower(static_cast<unsigned char>(p[0])) != 'a') return DMOKS_FINDKW;
  switch (std::tolower(static_cast<unsigned char>(p[1]))) {
    case 'c': return DMOKS_COLOUR;
    case 'j': return DMOKS_JUSTIFY;
    case 'f': return DMOKS_FONT;
    default: return DMOKS_FINDKW;
  }
}

bool barcofmt_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// ---- Element formatters ----

WORD barco_packet_format(char* dst, WORD dst_length, BOOL isfooter) {
  // The head has 42 characters and needs 43 places with its terminator, so the limit of 44 leaves
  // one spare.
  if (!isfooter) return dst_length >= 44 ? barcofmt_put(dst, dst_length, "<XML><PACKET MODULE=\"HYDRA\" VERSION=\"1.0\">") : 0;
  return dst_length >= 18 ? barcofmt_put(dst, dst_length, "</PACKET></XML>\n") : 0;
}

WORD barco_transaction_format(char* dst, WORD dst_length, BOOL isfooter, WORD serialno) {
  if (!isfooter)
    return dst_length > 35 ? static_cast<WORD>(MySnprintf(dst, dst_length, "<TRANSACTION SERIAL=\"%d\" MODE=\"0\">", serialno)) : 0;
  return dst_length > 15 ? barcofmt_put(dst, dst_length, "</TRANSACTION>") : 0;
}

WORD barco_command_format(char* dst, WORD dst_length, BOOL isfooter, const char* cmd_id, WORD serialno) {
  if (!isfooter)
    return std::strlen(cmd_id) + 35 < dst_length
               ? static_cast<WORD>(MySnprintf(dst, dst_length, "<COMMAND ID=\"%s\" SERIAL=\"%d\">", cmd_id, serialno))
               : 0;
  // The end element carries no id or serial, which is why callers may pass an empty id and 0 for
  // it.
  return dst_length > 11 ? barcofmt_put(dst, dst_length, "</COMMAND>") : 0;
}

WORD barco_module_format(char* dst, WORD dst_length, BOOL isfooter, const char* id) {
  if (!isfooter)
    return std::strlen(id) + 17 < dst_length ? static_cast<WORD>(MySnprintf(dst, dst_length, "<MODULE ID=\"%s\">", id)) : 0;
  return dst_length > 10 ? barcofmt_put(dst, dst_length, "</MODULE>") : 0;
}

WORD barco_source_format(char* dst, WORD dst_length, BOOL isfooter, const char* source_id) {
  if (!isfooter)
    return std::strlen(source_id) + 17 < dst_length
               ? static_cast<WORD>(MySnprintf(dst, dst_length, "<SOURCE ID=\"%s\">", source_id))
               : 0;
  return dst_length > 10 ? barcofmt_put(dst, dst_length, "</SOURCE>") : 0;
}

WORD barco_source_text_format(char* dst, WORD dst_length, const char* source_id, const char* source_text) {
  // The fixed tags take 36 characters. Start and end are written in one piece, so a name too long
  // for the room leaves out the whole element and no open tag.
  if (std::strlen(source_id) + std::strlen(source_text) + 41 >= dst_length) return 0;
  return static_cast<WORD>(
      MySnprintf(dst, dst_length, "<SOURCE ID=\"%s\"><NAME>%s</NAME></SOURCE>", source_id, source_text));
}

WORD barco_source_tally_format(char* dst, WORD dst_length, const char* tally_id, WORD tally_state) {
  if (std::strlen(tally_id) + 42 >= dst_length) return 0;
  return static_cast<WORD>(
      MySnprintf(dst, dst_length, "<TALLY ID=\"%s\"><STATE>%d</STATE></TALLY>", tally_id, tally_state));
}

WORD barco_transaction_result_format(char* dst, WORD dst_length, BOOL isfooter, WORD serialno) {
  if (!isfooter)
    return dst_length > 41
               ? static_cast<WORD>(MySnprintf(dst, dst_length, "<TRANSACTIONRESULT SERIAL=\"%d\" MODE=\"0\">", serialno))
               : 0;
  return dst_length > 21 ? barcofmt_put(dst, dst_length, "</TRANSACTIONRESULT>") : 0;
}

// Mind the argument order: error comes before serialno here, while the element shows the serial
// first.
WORD barco_command_result_format(char* dst, WORD dst_length, BOOL isfooter, WORD error, WORD serialno) {
  if (!isfooter)
    return dst_length >= 50 ? static_cast<WORD>(MySnprintf(dst, dst_length, "<COMMANDRESULT SERIAL=\"%d\" ERROR=\"%d\">",
                                                           serialno, error))
                            : 0;
  return dst_length > 17 ? barcofmt_put(dst, dst_length, "</COMMANDRESULT>") : 0;
}

WORD barco_wall_format(char* dst, WORD dst_length, BOOL isfooter, const char* id) {
  if (!isfooter)
    return std::strlen(id) + 15 < dst_length ? static_cast<WORD>(MySnprintf(dst, dst_length, "<WALL ID=\"%s\">", id)) : 0;
  return dst_length > 8 ? barcofmt_put(dst, dst_length, "</WALL>") : 0;
}

WORD barco_module_address_format(char* dst, WORD dst_length, BOOL isfooter, const char* id, const char* address) {
  if (!isfooter)
    return std::strlen(id) + std::strlen(address) + 30 < dst_length
               ? static_cast<WORD>(MySnprintf(dst, dst_length, "<MODULE ID=\"%s\" ADDRESS=\"%s\">", id, address))
               : 0;
  return dst_length > 10 ? barcofmt_put(dst, dst_length, "</MODULE>") : 0;
}

WORD barco_version_format(char* dst, WORD dst_length) {
  return dst_length >= 67
             ? barcofmt_put(dst, dst_length, "<VERSION ID=\"HYDRA\">1.0</VERSION><VERSION ID=\"XML\">1.0</VERSION>")
             : 0;
}

WORD getlistalarms_message_format(char* dst, WORD dst_length, BOOL isfooter, WORD serialno) {
  return barco_command_format(dst, dst_length, isfooter, "getlistalarms", serialno);
}

// ---- Packets ----

WORD barco_query_message_format(const char* cmd_id, char* dst, WORD dst_length) {
  // Heads are closed in the reverse order they were opened. With the ten-letter "getversion" the
  // six pieces add up to 42 + 33 + 36 + 10 + 14 + 16 = 151 characters.
  WORD used = 0;
  barcofmt_append(dst, dst_length, &used, [](char* d, WORD n) { return barco_packet_format(d, n, FALSE); });
  barcofmt_append(dst, dst_length, &used, [](char* d, WORD n) { return barco_transaction_format(d, n, FALSE, 1); });
  barcofmt_append(dst, dst_length, &used, [&](char* d, WORD n) { return barco_command_format(d, n, FALSE, cmd_id, 1); });
  barcofmt_append(dst, dst_length, &used, [&](char* d, WORD n) { return barco_command_format(d, n, TRUE, cmd_id, 1); });
  barcofmt_append(dst, dst_length, &used, [](char* d, WORD n) { return barco_transaction_format(d, n, TRUE, 1); });
  barcofmt_append(dst, dst_length, &used, [](char* d, WORD n) { return barco_packet_format(d, n, TRUE); });
  return used;
}

WORD getwall_message_format(char* dst, WORD dst_length) { return barco_query_message_format("getwall", dst, dst_length); }

WORD wall_heartbeat_message_format(WORD, char* dst, WORD dst_length) {
  // The query is the same for all walls, so the wall number is not used.
  return barco_query_message_format("getversion", dst, dst_length);
}

WORD module_heartbeat_message_format(WORD wall_no, WORD module_no, WORD source_no, char* dst, WORD dst_length) {
  if (source_no >= BARCO_SOURCES || wall_no >= BARCO_WALLS || module_no >= BARCO_MODULES)
    return barco_query_message_format("getmodule", dst, dst_length);
  // Read without a lock here, so the caller has to hold the module's source queue lock, as
  // barco_task_module_heartbeat does.
  const SDVIDX index = barco_wall[wall_no].module[module_no].src_ctl.source[source_no].device_index;
  WORD used = 0;
  barcofmt_append(dst, dst_length, &used, [](char* d, WORD n) { return barco_packet_format(d, n, FALSE); });
  barcofmt_append(dst, dst_length, &used, [](char* d, WORD n) { return barco_transaction_format(d, n, FALSE, 1); });
  barcofmt_append(dst, dst_length, &used, [&](char* d, WORD n) {
    // If the source yields no commands, the packet still goes out around an empty transaction and
    // so still serves to ask for a reply.
    return source_message_format(wall_no, module_no, index, d, n, TRUE, 0);
  });
  barcofmt_append(dst, dst_length, &used, [](char* d, WORD n) { return barco_transaction_format(d, n, TRUE, 1); });
  barcofmt_append(dst, dst_length, &used, [](char* d, WORD n) { return barco_packet_format(d, n, TRUE); });
  return used;
}

WORD barco_goodbye_message_format(char* dst, WORD dst_length) {
  WORD used = 0;
  barcofmt_append(dst, dst_length, &used, [](char* d, WORD n) { return barco_packet_format(d, n, FALSE); });
  barcofmt_append(dst, dst_length, &used, [](char* d, WORD n) {
    // The element has 35 characters, so more than 35 places leave room for the terminator. It
    // stands directly in the packet, without a transaction.
    return n > 35 ? barcofmt_put(d, n, "<CLOSECONNECTION></CLOSECONNECTION>") : WORD{0};
  });
  barcofmt_append(dst, dst_length, &used, [](char* d, WORD n) { return barco_packet_format(d, n, TRUE); });
  return used;
}

// ---- Rendering ----

BARCO_RENDER_RESULT barco_render(const char* src, char* dst, WORD* dst_length, BYTE* tally_colour) {
  constexpr WORD kFull = BARCO_RENDER_SIZE - 1;  // 299 characters: the text is too long
  WORD out = 0;
  BarcofmtKeyword keyword = DMOKS_FINDKW;
  BarcofmtCodeState state = DMOS_FINDLP;
  const char* code_start = src;
  BYTE value = 0;
  bool failed = false;
  const char* p = src;
  // Copies the code read so far (up to p) back into the text; false when it does not fit.
  auto give_up = [&]() -> bool {
    // The character at p is not part of the copy; it is read again as ordinary text and may itself
    // begin a code. In "Race" the "ac" looks like a colour code until the "e" arrives, then "ac"
    // is put back and "e" follows.
    const size_t n = static_cast<size_t>(p - code_start);
    keyword = DMOKS_FINDKW;
    if (out + n >= BARCO_RENDER_SIZE) return false;
    std::memcpy(dst + out, code_start, n);
    out = static_cast<WORD>(out + n);
    return true;
  };
  while (*p != '\0' && out < kFull && !failed) {
    const char c = *p;
    if (keyword == DMOKS_FINDKW) {
      const BarcofmtKeyword k = barcofmt_keyword(p);
      if (k != DMOKS_FINDKW) {
        keyword = k;
        state = DMOS_FINDLP;
        code_start = p;
        p += 2;
      } else {
        dst[out++] = c;
        ++p;
      }
      continue;
    }
    const bool digit = barcofmt_digit(c);
    switch (state) {
      case DMOS_FINDLP:
        // Spaces between the code letters and the parenthesis are skipped, so "ac (5)" works like
        // "ac(5)".
        if (c == ' ') {
          ++p;
        } else if (c == '(' ) {
          state = DMOS_FINDPARAM1;
          ++p;
        } else {
          failed = !give_up();
        }
        break;
      case DMOS_FINDPARAM1:
        if (digit) {
          // The numbers of justify and font codes are read past and not kept; just the colour
          // leaves this function.
          if (keyword == DMOKS_COLOUR) value = static_cast<BYTE>(c - '0');
          state = keyword == DMOKS_JUSTIFY ? DMOS_FINDRP : DMOS_GETPARAM1;
          ++p;
        } else if (c == ' ') {
          dst[out++] = c;
          ++p;
        } else {
          failed = !give_up();
        }
        break;
      case DMOS_GETPARAM1:
      case DMOS_FINDRP:
        if (c == ')') {
          // Handed over at the closing parenthesis, so a code that breaks off earlier leaves the
          // colour as it was.
          if (keyword == DMOKS_COLOUR) *tally_colour = value;
          keyword = DMOKS_FINDKW;
          ++p;
        } else if (digit && state == DMOS_GETPARAM1) {
          // The value is a byte and wraps above 255: "ac(300)" goes 3, 30, 300 and ends as 44.
          if (keyword == DMOKS_COLOUR) value = static_cast<BYTE>(value * 10 + (c - '0'));
          ++p;
        } else if (c == ' ' && state == DMOS_GETPARAM1) {
          state = DMOS_FINDRP;
          ++p;
        } else if (digit) {
          // A digit where the parenthesis should close the code makes it plain text again:
          // "aj(12)" takes the 1, meets the 2 and stays in the text unchanged.
          failed = !give_up();
        } else if (c == ' ' || state == DMOS_GETPARAM1) {
          // The character goes to the text while the code stays open: "ac(5x)" leaves "x" and sets
          // colour 5.
          dst[out++] = c;
          ++p;
        } else {
          failed = !give_up();
        }
        break;
    }
  }
  if (!failed && *p == '\0' && keyword != DMOKS_FINDKW) {
    // The text ends inside a code: it stays when it fits.
    const size_t n = static_cast<size_t>(p - code_start);
    if (out + n < BARCO_RENDER_SIZE) {
      std::memcpy(dst + out, code_start, n);
      out = static_cast<WORD>(out + n);
    }
  }
  *dst_length = out;
  // Reaching 299 characters counts as too long even when the source ends exactly there, so the
  // longest accepted text has 298.
  if (failed || out >= kFull) {
    barcofmt_report(RPT_WARNING, "Parse error", __LINE__);
    return BARCO_RENDER_PARSE_ERROR;
  }
  dst[out] = '\0';
  return BARCO_RENDER_OK;
}

WORD xml_encode(char* dst, const char* src, WORD length) {
  if (length == 0) return 0;
  char* d = dst;
  char* const limit = dst + length;
  // Stops when fewer than five places are left, the length of a reference such as "&#38;". Plain
  // text therefore leaves some room unused: with length 10, six characters are copied. A long text
  // is shortened, not refused.
  for (; *src != '\0' && limit - d >= 5; ++src) {
    const unsigned char c = static_cast<unsigned char>(*src);
    if (c == '\n' || c == '"' || c == '&' || c == '<' || c == '>') {
      d += MySnprintf(d, static_cast<size_t>(limit - d), "&#%d;", c);
    } else {
      *d++ = static_cast<char>(c);
    }
  }
  // Keeps the terminator inside the buffer when the last write has filled it to the end.
  if (d > limit - 1) d = limit - 1;
  *d = '\0';
  return static_cast<WORD>(d - dst);
}

// ---- Source commands ----

WORD source_message_format(WORD wall_no, WORD module_no, SDVIDX index, char* tx_buffer, WORD tx_buffer_length,
                           BOOL, WORD cmdserial) {
  if (tx_buffer_length == 0) return 0;
  if (index == SDVIDX_NULL) {
    barcofmt_report(RPT_SOFTWARE, "Invalid statdev index", __LINE__);
    return 0;
  }
  if (wall_no >= BARCO_WALLS || module_no >= BARCO_MODULES) return 0;
  char source_id[BARCO_NAME_SIZE] = "";
  // Without a source name there is no id to address, so no commands are built.
  if (!barco_source_name(index, source_id, sizeof source_id)) return 0;
  const WORD size = statdev_get_size(index);

  char rendered[BARCO_RENDER_SIZE];
  WORD rendered_length = 0;
  BYTE colour = 0;
  {
    STATUS_DEVICE* sd = _sdvalloc_lock(index, TRUE, __FILE__, __LINE__);
    if (sd == nullptr) return 0;
    const BARCO_RENDER_RESULT r = barco_render(sd->text[1], rendered, &rendered_length, &colour);
    // Unlocked before the result is looked at, so a parse error cannot leave the device locked.
    _sdvalloc_unlock(index, __FILE__, __LINE__);
    if (r != BARCO_RENDER_OK) return 0;
  }
  // Cut before the encoding, so the device's size counts shown characters and a reference like
  // "&#38;" is not split by this cut. The rendered text has at most 298 characters, which keeps
  // the index inside the array.
  if (rendered_length > size) rendered[size] = '\0';
  char encoded[kBarcofmtEncodedSize];
  xml_encode(encoded, rendered, kBarcofmtEncodedSize - 1);

  const char* module = barco_wall[wall_no].module[module_no].name;
  // Two commands are built per source, so they take the serials 2n and 2n + 1: cmdserial 3 gives 6
  // for the name and 7 for the tallies.
  const WORD serial = static_cast<WORD>(2 * cmdserial);
  WORD used = 0;
  char* const tx = tx_buffer;
  const WORD room = tx_buffer_length;
  barcofmt_append(tx, room, &used, [&](char* d, WORD n) { return barco_command_format(d, n, FALSE, "setsourcename", serial); });
  barcofmt_append(tx, room, &used, [&](char* d, WORD n) { return barco_module_format(d, n, FALSE, module); });
  barcofmt_append(tx, room, &used, [&](char* d, WORD n) { return barco_source_text_format(d, n, source_id, encoded); });
  barcofmt_append(tx, room, &used, [&](char* d, WORD n) { return barco_module_format(d, n, TRUE, module); });
  barcofmt_append(tx, room, &used, [&](char* d, WORD n) { return barco_command_format(d, n, TRUE, "", 0); });

  const WORD tally_serial = static_cast<WORD>(serial + 1);
  barcofmt_append(tx, room, &used, [&](char* d, WORD n) {
    return barco_command_format(d, n, FALSE, "setsourcetally", tally_serial);
  });
  barcofmt_append(tx, room, &used, [&](char* d, WORD n) { return barco_module_format(d, n, FALSE, module); });
  barcofmt_append(tx, room, &used, [&](char* d, WORD n) { return barco_source_format(d, n, FALSE, source_id); });
  static const char* const kTallyIds[3] = {"0", "1", "2"};
  for (WORD t = 0; t < 3; ++t)
    barcofmt_append(tx, room, &used, [&](char* d, WORD n) {
      // Bit t of the colour is the state of tally t: colour 5 switches 0 and 2 on and 1 off. The
      // three states go out whatever the colour, so a text without a colour code switches them
      // off.
      return barco_source_tally_format(d, n, kTallyIds[t], static_cast<WORD>((colour >> t) & 1));
    });
  barcofmt_append(tx, room, &used, [&](char* d, WORD n) { return barco_source_format(d, n, TRUE, ""); });
  barcofmt_append(tx, room, &used, [&](char* d, WORD n) { return barco_module_format(d, n, TRUE, ""); });
  barcofmt_append(tx, room, &used, [&](char* d, WORD n) { return barco_command_format(d, n, TRUE, "", 0); });
  return used;
}

// ---- Layout packet ----

WORD layout_message_format(WORD wall_no, char* dst, WORD dst_length) {
  // A wall without a device, or one whose device cannot be locked, goes on with an empty text,
  // which contains no pair and ends in a return of 0.
  if (wall_no >= BARCO_WALLS) return 0;
  BARCOWALL& wall = barco_wall[wall_no];
  // The text is copied out first: the module table is read under cs_wall, which is
  // never taken while a device is locked.
  char text[STATDEV_TEXT_SIZE] = "";
  if (wall.device_index != SDVIDX_NULL) {
    STATUS_DEVICE* sd = _sdvalloc_lock(wall.device_index, TRUE, __FILE__, __LINE__);
    if (sd != nullptr) {
      std::memcpy(text, sd->text[1], sizeof text);
      // Ends the copy even if the stored text fills its whole field, since the parser runs to the
      // terminator.
      text[sizeof text - 1] = '\0';
      _sdvalloc_unlock(wall.device_index, __FILE__, __LINE__);
    }
  }
  return barco_layout_format(wall_no, text, dst, dst_length);
}

// Reads pairs of module name and layout, as in "M1=Quad;M2=Full". Names are compared exactly,
// spaces included, and a name that fits no module is ignored.
WORD barco_layout_format(WORD wall_no, const char* text, char* dst, WORD dst_length) {
  if (wall_no >= BARCO_WALLS) return 0;
  BARCOWALL& wall = barco_wall[wall_no];
  WORD used = 0;
  // The heads are written before it is known whether a layout differs, so this flag decides at the
  // end whether the packet counts.
  bool worth_sending = false;
  barcofmt_append(dst, dst_length, &used, [](char* d, WORD n) { return barco_packet_format(d, n, FALSE); });
  barcofmt_append(dst, dst_length, &used, [](char* d, WORD n) { return barco_transaction_format(d, n, FALSE, 1); });
  barcofmt_append(dst, dst_length, &used, [](char* d, WORD n) {
    return barco_command_format(d, n, FALSE, "loadlayoutandupdate", 0);
  });

  char id[kBarcofmtLayoutIdSize] = "";
  char layout[kBarcofmtLayoutNameSize] = "";
  size_t id_length = 0, layout_length = 0;
  bool in_layout = false;
  auto pair_done = [&] {
    // Held for one pair at a time, as the module names and remembered layouts are read and changed
    // here.
    std::lock_guard<std::recursive_mutex> cs_wall(wall.cs_wall);
    for (WORD m = 0; m < BARCO_MODULES; ++m) {
      BARCOMODULE& mod = wall.module[m];
      if (mod.name[0] == '\0' || std::strcmp(mod.name, id) != 0) continue;
      // A module with no remembered layout gets no element: the first pair that names it just
      // records its layout, and a later different one is sent.
      if (mod.layout_name[0] != '\0' && std::strcmp(mod.layout_name, layout) != 0) {
        barcofmt_append(dst, dst_length, &used, [&](char* d, WORD n) { return barco_module_format(d, n, FALSE, id); });
        if (id_length + layout_length + 27 < static_cast<size_t>(dst_length - used)) {
          used = static_cast<WORD>(used + MySnprintf(dst + used, dst_length - used, "<LAYOUT ID=\"%s\"></LAYOUT>", layout));
          worth_sending = true;
        }
        barcofmt_append(dst, dst_length, &used, [&](char* d, WORD n) { return barco_module_format(d, n, TRUE, id); });
      }
      // From here on this is the module's known layout, so formatting the same pair again with a
      // name of up to 79 characters finds no difference.
      MySnprintf(mod.layout_name, BARCO_MODULE_NAME_SIZE, "%.79s", layout);
      break;
    }
  };
  for (const char* p = text; *p != '\0'; ++p) {
    if (!in_layout) {
      if (*p == '=') {
        // Just the first equals sign of a pair separates; a later one belongs to the layout, so
        // "M1=A=B" names the layout "A=B".
        in_layout = true;
      } else if (id_length + 1 < sizeof id) {
        // Characters beyond 127 are dropped, which leaves one place for the terminator.
        id[id_length++] = *p;
        id[id_length] = '\0';
      }
    } else if (*p != ';' && layout_length + 1 < sizeof layout) {
      layout[layout_length++] = *p;
      layout[layout_length] = '\0';
    }
    // Looks one character ahead, so the pair is finished on the last character of the layout and
    // the end of the text needs no separate step. A piece without an equals sign does not finish a
    // pair.
    if (in_layout && (p[1] == ';' || p[1] == '\0')) {
      pair_done();
      // Steps over the semicolon, which would otherwise become the first character of the next
      // module name.
      if (p[1] == ';') ++p;
      in_layout = false;
      id[0] = layout[0] = '\0';
      id_length = layout_length = 0;
    }
  }

  barcofmt_append(dst, dst_length, &used, [](char* d, WORD n) { return barco_command_format(d, n, TRUE, "", 0); });
  barcofmt_append(dst, dst_length, &used, [](char* d, WORD n) { return barco_transaction_format(d, n, TRUE, 1); });
  barcofmt_append(dst, dst_length, &used, [](char* d, WORD n) { return barco_packet_format(d, n, TRUE); });
  // Without a layout element the finished heads and ends are discarded by returning 0, and the
  // caller sends nothing.
  return worth_sending ? used : 0;
}
