// The websocket wire: accept value, frames, control field.
#include "web/websocket_frame.h"

#include <cstring>

#include "platform/dbgout.h"
#include "platform/report.h"

// ---- SHA-1 ----

namespace {

uint32_t rotl(int bits, uint32_t word) { return (word << bits) | (word >> (32 - bits)); }

void SHA1ProcessMessageBlock(SHA1Context* c) {
  static const uint32_t K[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
  uint32_t W[80];
  for (int t = 0; t < 16; ++t)
    W[t] = (static_cast<uint32_t>(c->Message_Block[t * 4]) << 24) |
           (static_cast<uint32_t>(c->Message_Block[t * 4 + 1]) << 16) |
           (static_cast<uint32_t>(c->Message_Block[t * 4 + 2]) << 8) | c->Message_Block[t * 4 + 3];
  for (int t = 16; t < 80; ++t) W[t] = rotl(1, W[t - 3] ^ W[t - 8] ^ W[t - 14] ^ W[t - 16]);
  uint32_t A = c->Intermediate_Hash[0], B = c->Intermediate_Hash[1], C = c->Intermediate_Hash[2],
           D = c->Intermediate_Hash[3], E = c->Intermediate_Hash[4];
  for (int t = 0; t < 80; ++t) {
    uint32_t f;
    if (t < 20) f = (B & C) | ((~B) & D);
    else if (t < 40) f = B ^ C ^ D;
    else if (t < 60) f = (B & C) | (B & D) | (C & D);
    else f = B ^ C ^ D;
    const uint32_t temp = rotl(5, A) + f + E + W[t] + K[t / 20];
    E = D;
    D = C;
    C = rotl(30, B);
    B = A;
    A = temp;
  }
  c->Intermediate_Hash[0] += A;
  c->Intermediate_Hash[1] += B;
  c->Intermediate_Hash[2] += C;
  c->Intermediate_Hash[3] += D;
  c->Intermediate_Hash[4] += E;
  c->Message_Block_Index = 0;
}

void SHA1PadMessage(SHA1Context* c) {
  if (c->Message_Block_Index > 55) {
    c->Message_Block[c->Message_Block_Index++] = 0x80;
    while (c->Message_Block_Index < 64) c->Message_Block[c->Message_Block_Index++] = 0;
    SHA1ProcessMessageBlock(c);
    while (c->Message_Block_Index < 56) c->Message_Block[c->Message_Block_Index++] = 0;
  } else {
    c->Message_Block[c->Message_Block_Index++] = 0x80;
    while (c->Message_Block_Index < 56) c->Message_Block[c->Message_Block_Index++] = 0;
  }
  for (int i = 0; i < 4; ++i) {
    c->Message_Block[56 + i] = static_cast<uint8_t>(c->Length_High >> (24 - 8 * i));
    c->Message_Block[60 + i] = static_cast<uint8_t>(c->Length_Low >> (24 - 8 * i));
  }
  SHA1ProcessMessageBlock(c);
}

constexpr char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

bool websocket_frame_is_hex(BYTE c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
WORD websocket_frame_hex_value(BYTE c) {
  if (c >= '0' && c <= '9') return static_cast<WORD>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<WORD>(c - 'a' + 10);
  return static_cast<WORD>(c - 'A' + 10);
}

// One group at p (at most left bytes): its value; *used = its digits and separator.
WORD read_group(const BYTE* p, int left, int* used) {
  WORD value = 0;
  int i = 0;
  while (i < left && websocket_frame_is_hex(p[i])) value = static_cast<WORD>(value + websocket_frame_hex_value(p[i++]));
  if (i < left) ++i;  // the separator
  *used = i;
  return value;
}

}  // namespace

int SHA1Reset(SHA1Context* c) {
  if (!c) return shaNull;
  c->Length_Low = 0;
  c->Length_High = 0;
  c->Message_Block_Index = 0;
  c->Intermediate_Hash[0] = 0x67452301;
  c->Intermediate_Hash[1] = 0xEFCDAB89;
  c->Intermediate_Hash[2] = 0x98BADCFE;
  c->Intermediate_Hash[3] = 0x10325476;
  c->Intermediate_Hash[4] = 0xC3D2E1F0;
  c->Computed = 0;
  c->Corrupted = 0;
  return shaSuccess;
}

int SHA1Input(SHA1Context* c, const uint8_t* message_array, unsigned length) {
  if (!length) return shaSuccess;
  if (!c || !message_array) return shaNull;
  if (c->Computed) return c->Corrupted = shaStateError;
  if (c->Corrupted) return c->Corrupted;
  while (length-- && !c->Corrupted) {
    c->Message_Block[c->Message_Block_Index++] = *message_array;
    c->Length_Low += 8;
    if (c->Length_Low == 0) {
      c->Length_High++;
      if (c->Length_High == 0) c->Corrupted = 1;
    }
    if (c->Message_Block_Index == 64) SHA1ProcessMessageBlock(c);
    message_array++;
  }
  return shaSuccess;
}

int SHA1Result(SHA1Context* c, uint8_t digest[20]) {
  if (!c || !digest) return shaNull;
  if (c->Corrupted) return c->Corrupted;
  if (!c->Computed) {
    SHA1PadMessage(c);
    memset(c->Message_Block, 0, sizeof c->Message_Block);
    c->Length_Low = 0;
    c->Length_High = 0;
    c->Computed = 1;
  }
  for (int i = 0; i < 20; ++i)
    digest[i] = static_cast<uint8_t>(c->Intermediate_Hash[i >> 2] >> 8 * (3 - (i & 0x03)));
  return shaSuccess;
}

int base64_encode(const BYTE* data, int length, char* out, int out_size) {
  static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const int needed = (length + 2) / 3 * 4;
  if (length < 0 || needed + 1 > out_size) return 0;
  int o = 0;
  for (int i = 0; i < length; i += 3) {
    const int rest = length - i;
    const uint32_t v = (static_cast<uint32_t>(data[i]) << 16) | (rest > 1 ? static_cast<uint32_t>(data[i + 1]) << 8 : 0) |
                       (rest > 2 ? data[i + 2] : 0);
    out[o++] = table[(v >> 18) & 63];
    out[o++] = table[(v >> 12) & 63];
    out[o++] = rest > 1 ? table[(v >> 6) & 63] : '=';
    out[o++] = rest > 2 ? table[v & 63] : '=';
  }
  out[o] = '\0';
  return o;
}

BOOL webkey_calc(char* result, const char* wkey, UINT keylen) {
  result[0] = '\0';
  char key[65];
  const size_t n = strnlen(wkey, keylen < 64 ? keylen : 64);
  memcpy(key, wkey, n);
  key[n] = '\0';
  alltrim(key);
  const size_t klen = strlen(key);
  if (klen == 0) return FALSE;
  SHA1Context c;
  uint8_t digest[20];
  if (SHA1Reset(&c) != shaSuccess || SHA1Input(&c, reinterpret_cast<const uint8_t*>(key), static_cast<unsigned>(klen)) ||
      SHA1Input(&c, reinterpret_cast<const uint8_t*>(kGuid), static_cast<unsigned>(sizeof kGuid - 1)) ||
      SHA1Result(&c, digest) != shaSuccess) {
    std_printf("ERROR-- could not compute message digest\n");
    return FALSE;
  }
  const int encoded = base64_encode(digest, 20, result, 29);
  return encoded > static_cast<int>(klen) ? TRUE : FALSE;
}

void alltrim(char* buffer) {
  size_t len = strlen(buffer);
  while (len > 0 && (buffer[len - 1] == ' ' || buffer[len - 1] == '\t')) buffer[--len] = '\0';
  size_t start = 0;
  while (start < len && (buffer[start] == ' ' || buffer[start] == '\t')) ++start;
  if (start) memmove(buffer, buffer + start, len - start + 1);
}

const char* readheader(const char* buffer, const char* header, char token, int* len) {
  const char* at = strstr(buffer, header);
  const size_t hlen = strlen(header);
  if (!at || hlen == 0) return nullptr;
  // The first token from the header's last character on: a header written with its
  // own token ("Host:") has its value right after it.
  const char* t = strchr(at + hlen - 1, token);
  if (!t) return nullptr;
  const char* p = t + 1;
  if (len) *len = static_cast<int>(strcspn(p, "\r\n"));
  return p;
}

WORD asciimemcpy(char* dst, const char* src, int length) {
  int i = 0;
  for (; i < length; ++i) dst[i] = (static_cast<BYTE>(src[i]) & 0x80) ? '.' : src[i];
  return static_cast<WORD>(i);
}

int deframe(char* msg, int msglen, OPCODE* op, const char* frame, int flen, WORD* parsed, BOOL* last) {
  *parsed = 0;
  if (flen < 2) return WS_FRAME_INCOMPLETE;
  const BYTE b0 = static_cast<BYTE>(frame[0]);
  const BYTE b1 = static_cast<BYTE>(frame[1]);
  *op = static_cast<OPCODE>(b0 & 0x0F);
  *last = (b0 & 0x80) ? TRUE : FALSE;
  if (!*last && debug_flag[89]) dbg_printf("\nWEBSOCKET RX: recieved fragmented message!");
  int code = b1 & 0x7F;
  int pos = 2;
  long length = code;
  if (code == 127) {
    if (debug_flag[89]) dbg_printf("\nWEBSOCKET RX: long message not supported!(len=%d)", code);
    return WS_FRAME_REFUSED;
  }
  if (code == 126) {
    if (flen < 4) return WS_FRAME_INCOMPLETE;
    length = (static_cast<BYTE>(frame[2]) << 8) | static_cast<BYTE>(frame[3]);
    pos = 4;
  }
  if (length > msglen) {
    if (debug_flag[89]) dbg_printf("\nWEBSOCKET RX: recieved too long message!(len=%ld)", length);
    return WS_FRAME_REFUSED;
  }
  const bool masked = (b1 & 0x80) != 0;
  BYTE key[4] = {0, 0, 0, 0};
  if (masked) {
    if (flen < pos + 4) return WS_FRAME_INCOMPLETE;
    memcpy(key, frame + pos, 4);
    pos += 4;
  }
  if (flen < pos + length) return WS_FRAME_INCOMPLETE;
  for (long i = 0; i < length; ++i) msg[i] = static_cast<char>(static_cast<BYTE>(frame[pos + i]) ^ key[i % 4]);
  msg[length] = '\0';
  *parsed = static_cast<WORD>(pos + length);
  if (*parsed < flen && debug_flag[89])
    dbg_printf("\nWEBSOCKET RX: more messages!(len1=%d len2=%d)", static_cast<int>(*parsed), flen);
  return static_cast<int>(length);
}

WORD deframe_check(const char* frame, int flen, int msglen) {
  if (flen < 2) return 0;
  const BYTE b0 = static_cast<BYTE>(frame[0]);
  const BYTE b1 = static_cast<BYTE>(frame[1]);
  const BYTE op = b0 & 0x0F;
  const int code = b1 & 0x7F;
  if ((b0 & 0x70) != 0 || (b1 & 0x80) == 0) return WS_CLOSE_PROTOCOL;
  if ((op > OP_BINARY && op < OP_CLOSE) || op > OP_PONG) return WS_CLOSE_PROTOCOL;
  if (op >= OP_CLOSE && ((b0 & 0x80) == 0 || code > 125 || (op == OP_CLOSE && code == 1))) return WS_CLOSE_PROTOCOL;
  if (code == 127) return WS_CLOSE_TOO_BIG;
  if (code == 126) {
    if (flen < 4) return 0;
    const int length = (static_cast<BYTE>(frame[2]) << 8) | static_cast<BYTE>(frame[3]);
    if (length > msglen) return WS_CLOSE_TOO_BIG;
  } else if (code > msglen) {
    return WS_CLOSE_TOO_BIG;
  }
  return 0;
}

WORD enframe_control(char* frame, int framelen, OPCODE op, const BYTE* payload, int plen) {
  if (op != OP_CLOSE && op != OP_PING && op != OP_PONG) return 0;
  if (plen < 0 || plen > 125 || framelen < plen + 2 || (plen > 0 && !payload)) return 0;
  frame[0] = static_cast<char>(0x80 | op);
  frame[1] = static_cast<char>(plen);
  if (plen > 0) memcpy(frame + 2, payload, static_cast<size_t>(plen));
  return static_cast<WORD>(plen + 2);
}

namespace {

// The frame head for a payload of mlen; its length, 0 when the frame does not fit.
// A payload's size can come from a client (a reply copies request fields): a frame that
// does not fit is the caller's to refuse with a WARNING, never a stop of the unit.
int frame_head(char* frame, int framelen, OPCODE op, int mlen) {
  if (op != OP_TEXT && op != OP_BINARY && op != OP_CLOSE) return 0;
  const int head = mlen <= 125 ? 2 : 4;
  if (mlen > 0xFFFF || framelen < mlen + head + 1) return 0;
  frame[0] = static_cast<char>(0x80 | op);
  if (head == 2) {
    frame[1] = static_cast<char>(mlen);
  } else {
    frame[1] = 126;
    frame[2] = static_cast<char>((mlen >> 8) & 0xFF);
    frame[3] = static_cast<char>(mlen & 0xFF);
  }
  return head;
}

}  // namespace

WORD enframe(char* frame, int framelen, OPCODE op, const char* msg, int mlen) {
  if (mlen < 0) return 0;
  const int head = frame_head(frame, framelen, op, mlen);
  if (head == 0) return 0;
  asciimemcpy(frame + head, msg, mlen);
  return static_cast<WORD>(head + mlen);
}

WORD rb_enframe(char* frame, int framelen, OPCODE op, const char* msg, int mlen, int* rb_pos, int ringbufsize) {
  if (mlen <= 0 || ringbufsize <= 0) return 0;
  const int head = frame_head(frame, framelen, op, mlen);
  if (head == 0) return 0;
  int pos = *rb_pos % ringbufsize;
  for (int i = 0; i < mlen; ++i) {
    const char c = msg[pos];
    frame[head + i] = (static_cast<BYTE>(c) & 0x80) ? '.' : c;
    pos = (pos + 1) % ringbufsize;
  }
  *rb_pos = pos;
  return static_cast<WORD>(head + mlen);
}

WORD WebsocketMCFParse(const BYTE* messageBuffer, int messageLength, WORD* mcf_action, WORD* mcf_param1,
                       WORD* mcf_param2) {
  int at = 0;
  *mcf_action = 0;
  *mcf_param1 = 0;
  *mcf_param2 = 0;
  while (at < messageLength) {
    int used = 0;
    const WORD action = read_group(messageBuffer + at, messageLength - at, &used);
    at += used;
    *mcf_action = action;
    if (action == 0) break;
    if (action == 4) {
      *mcf_param1 = read_group(messageBuffer + at, messageLength - at, &used);
      at += used;
      *mcf_param2 = read_group(messageBuffer + at, messageLength - at, &used);
      at += used;
    }
  }
  return static_cast<WORD>(at);
}
