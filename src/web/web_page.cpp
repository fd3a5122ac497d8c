// Page output and request utilities.
#include "web/web_page.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <mutex>
#include <new>

#include "exec/handle.h"
#include "memory/object.h"
#include "platform/fileuser.h"
#include "platform/report.h"

namespace {

// Builds the reply page in a heap buffer and reads the parameters of a request. A page starts with
// hpg_CreatePage or hpg_SetDefOutput, grows through body_append and ends with hpg_DonePage, whose
// result tells whether the pieces before it got in. GetFormVariableList splits the request text in
// place into a list that the parameter readers search by name, so that text must outlive the list.
// The remaining helpers copy files into a page or buffer and prepare strings.
constexpr char kPageOpening[] = "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n";
constexpr char kPageClosing[] = "</body>\r\n</html>\r\n";
constexpr int kTextWork = 512;   // html_text_ex's work buffer
constexpr int kTextLimit = 510;  // the most it appends
constexpr size_t kBlock = 512;   // file read block

CRITICAL_SECTION cs_html_text = nullptr;

void* default_realloc(void* block, size_t size) { return realloc(block, size); }

// Grows the body by n bytes of data. A failed reallocation fails the page: the body is
// released and stays absent, so no later piece is appended (the browser never gets the
// tail of a page) and hpg_DonePage reports FALSE; only a new page starts a new body.
BOOL body_append(REQ_OUTPUTS* out, const void* data, size_t n) {
  // An absent body means that an earlier piece failed.
  if (!out->pEntityBody) return FALSE;
  const size_t old = out->ContentLength > 0 ? static_cast<size_t>(out->ContentLength) : 0;
  if (n > static_cast<size_t>(0x7FFFFFFF) - old) n = 0;  // a LONG length cannot grow past 2 GB
  // A count of zero, given or set by the limit above, takes the failure path and drops the page.
  // Callers therefore filter out empty pieces first.
  void* grown = n ? web_page_realloc(out->pEntityBody, old + n) : nullptr;
  if (!grown) {
    free(out->pEntityBody);
    out->pEntityBody = nullptr;
    out->ContentLength = 0;
    return FALSE;
  }
  out->pEntityBody = static_cast<BYTE*>(grown);
  memcpy(out->pEntityBody + old, data, n);
  out->ContentLength = static_cast<LONG>(old + n);
  return TRUE;
}

// A fresh, empty body (one byte reserved so that an empty body still exists).
BOOL body_restart(REQ_OUTPUTS* out) {
  // The new block is obtained before the old one is freed, so a failed allocation leaves the
  // previous body untouched.
  BYTE* fresh = static_cast<BYTE*>(malloc(1));
  if (!fresh) return FALSE;
  free(out->pEntityBody);
  out->pEntityBody = fresh;
  out->ContentLength = 0;
  return TRUE;
}

void bounded_copy(char* dst, const char* src, size_t size) {
  if (!dst || size == 0) return;
  // Leaves room for the terminator: with a size of 4, "hello" becomes "hel". A null source gives
  // an empty string.
  const size_t n = src ? strnlen(src, size - 1) : 0;
  if (n) memcpy(dst, src, n);
  dst[n] = '\0';
}

bool is_password_field(const char* name) { return !strcasecmp(name, "ap") || !strcasecmp(name, "ap1"); }

// A pair's value as the readers hand it on: trimmed (passwords keep their blanks).
const char* reader_value(FORM_VARIABLE* node) {
  if (!node->pVal) return "";
  // Trims inside the request text itself, so later readers of this pair see the trimmed value. It
  // also cuts the value to WEB_PARAM_VALUE_SIZE - 1 characters.
  if (!is_password_field(node->pVar)) web_cut_head_tail_space(node->pVal, WEB_PARAM_VALUE_SIZE);
  return node->pVal;
}

bool name_is(const FORM_VARIABLE* node, const BYTE* name) {
  // Callers rely on this null test: after a match they hand pVar on to strcasecmp.
  return node->pVar && name && !strcasecmp(node->pVar, reinterpret_cast<const char*>(name));
}

void slot_copy(WEB_PARAM_VALUE slot, const char* text) {
  bounded_copy(reinterpret_cast<char*>(slot), text, WEB_PARAM_VALUE_SIZE);
}

// Copies an open stream into outbuff[offset, outsize), adding the bytes to *len.
int copy_stream(FILE* fp, char* outbuff, int outsize, int* len, int offset) {
  // *len is added to, not set, so the caller must give it a starting value. The bytes get no
  // terminator.
  if (!outbuff || !len || offset < 0 || offset > outsize) return 0;
  size_t room = static_cast<size_t>(outsize - offset);
  char* at = outbuff + offset;
  while (room > 0) {
    const size_t got = fread(at, 1, room < kBlock ? room : kBlock, fp);
    at += got;
    room -= got;
    *len += static_cast<int>(got);
    // Zero bytes mean the end of the file or an error; ferror tells them apart below.
    if (got == 0) break;
  }
  return ferror(fp) ? 1 : 0;
}

FILE* open_named(const char* fnamep, const char* mode, BOOL translate) {
  return translate ? _file_open(0, fnamep, mode, __FILE__, __LINE__)
                   : _file_open_path(0, fnamep, mode, __FILE__, __LINE__);
}

}  // namespace

// ---- Page body ----

void* (*web_page_realloc)(void* block, size_t size) = default_realloc;

void hpg_SetDefOutput(REQ_INPUTS*, REQ_OUTPUTS* out) {
  // Without a new body the status and content type keep their old values.
  if (!body_restart(out)) return;
  bounded_copy(out->StatusCode, "200 OK", sizeof out->StatusCode);
  bounded_copy(out->ContentType, "text/html", sizeof out->ContentType);
}

BOOL hpg_CreatePage(REQ_OUTPUTS* out) {
  if (!body_restart(out)) return FALSE;
  return body_append(out, kPageOpening, sizeof kPageOpening - 1);
}

BOOL hpg_DonePage(REQ_OUTPUTS* out) {
  // Absent when a piece before this failed, so FALSE here covers the whole page.
  if (!out->pEntityBody) return FALSE;
  return body_append(out, kPageClosing, sizeof kPageClosing - 1);
}

BOOL hpg_MemHtmlFile(REQ_OUTPUTS* out, const char* startp, const char* endp) {
  // endp lies one past the last byte. An empty range is refused here because body_append would
  // drop the page for it.
  if (!startp || !endp || endp <= startp) return FALSE;
  return body_append(out, startp, static_cast<size_t>(endp - startp));
}

void html_text_ex(REQ_OUTPUTS* out, const char* fmtp, ...) {
  char work[kTextWork];
  va_list args;
  va_start(args, fmtp);
  int n = vsnprintf(work, sizeof work, fmtp, args);
  va_end(args);
  if (n <= 0) return;
  // vsnprintf returns the full length even when it had to cut: a text of 600 characters gives n =
  // 600, and only the first 510 are appended.
  if (n > kTextLimit) n = kTextLimit;
  body_append(out, work, static_cast<size_t>(n));
}

void html_tagwopt_ex(REQ_OUTPUTS*, const char*, ...) {}

void html_endtag_ex(REQ_OUTPUTS*, const char*, ...) {}

void hpg_lock_enter() {
  static std::once_flag made;
  // The section is made by the first caller, once, however many threads arrive together;
  // hpg_lock_exit is valid only after this call.
  std::call_once(made, [] { InitializeCriticalSection(&cs_html_text, 0); });
  EnterCriticalSection(&cs_html_text);
}

void hpg_lock_exit() { LeaveCriticalSection(&cs_html_text); }

// ---- Request parameters ----

FORM_VARIABLE* GetFormVariableList(char* pQuery, short* pErrVal) {
  *pErrVal = 0;
  FORM_VARIABLE* head = new (std::nothrow) FORM_VARIABLE{};
  if (!head) {
    *pErrVal = -2;
    return nullptr;
  }
  // Noted before the text is cut up, because an empty request is allowed while text without any
  // '=' is an error.
  const bool empty = pQuery[0] == '\0';
  bool any_variable = false;
  FORM_VARIABLE* node = head;
  char* pair = pQuery;
  for (;;) {
    char* next = strchr(pair, '&');
    if (next) {
      *next++ = '\0';
    } else if (char* cr = strchr(pair, '\r')) {
      *cr = '\0';
    }
    // Name and value are pointers into pQuery, not copies; the list owns only its nodes.
    node->pVar = pair;
    // Only the first '=' splits, so "a=b=c" has the value "b=c". A pair without one keeps a null
    // pVal, which the readers turn into an empty string.
    char* eq = strchr(pair, '=');
    if (eq) {
      *eq = '\0';
      node->pVal = eq + 1;
      any_variable = true;
    }
    if (!next) break;
    FORM_VARIABLE* more = new (std::nothrow) FORM_VARIABLE{};
    if (!more) {
      *pErrVal = -2;
      break;
    }
    node->pNext = more;
    node = more;
    pair = next;
  }
  // An empty request gives one node with an empty name; "abc" gives no list and the error -1.
  if (any_variable || empty) return head;
  DeleteFormVariableList(head);
  *pErrVal = -1;
  return nullptr;
}

void DeleteFormVariableList(FORM_VARIABLE* list) {
  while (list) {
    // Taken before the delete, as the node cannot be read afterwards.
    FORM_VARIABLE* next = list->pNext;
    delete list;
    list = next;
  }
}

void web_free_request_param_list(FORM_VARIABLE* list) { DeleteFormVariableList(list); }

int web_create_request_param_list(char* request, FORM_VARIABLE** list, char* emsgp, int elen) {
  if (emsgp && elen > 0) emsgp[0] = '\0';
  *list = nullptr;
  // No request is no error: the result is 0 with a null list, which the readers accept.
  if (!request) return 0;
  short error = 0;
  *list = GetFormVariableList(request, &error);
  if (*list) return 0;
  MyFormError(error, emsgp, elen);
  return 1;
}

void web_parse_request_param_error(REQ_OUTPUTS* out, const char* emsg) {
  hpg_CreatePage(out);
  html_text_ex(out, "Error parsing request string: %s\n", emsg ? emsg : "");
  hpg_DonePage(out);
}

void MyFormError(short ErrVal, char* pMsg, int mlen) {
  if (!pMsg || mlen <= 0) return;
  const char* text;
  switch (ErrVal) {
    case 0: text = "The form received was empty."; break;
    case -1: text = "Could not process form."; break;
    case -2: text = "Server error: Allocating memory."; break;
    case -3: text = "Forms with multiple files not supported."; break;
    default: text = "Unexpected error."; break;
  }
  bounded_copy(pMsg, text, static_cast<size_t>(mlen));
}

void web_get_request_param_one(FORM_VARIABLE* list, const BYTE* name, BYTE* value, int vlen) {
  if (!value || vlen <= 0) return;
  // Cleared first, so a name that is not found reads as an empty string.
  value[0] = 0;
  for (FORM_VARIABLE* node = list; node; node = node->pNext) {
    if (!name_is(node, name)) continue;
    bounded_copy(reinterpret_cast<char*>(value), reader_value(node), static_cast<size_t>(vlen));
    return;
  }
}

size_t web_form_decode(char* dst, size_t size, const char* src) {
  if (!dst || size == 0) return 0;
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  size_t n = 0;
  // Each step writes one character and reads one or three, so the result is never longer than src.
  for (const char* p = src ? src : ""; *p && n + 1 < size; ++p) {
    char c = *p;
    // "a%2Bb+c" becomes "a+b c". A '%' without two hexadecimal digits stays as it is, and so does
    // "%00", whose zero byte would end the string early.
    if (c == '+') {
      c = ' ';
    } else if (c == '%' && hex(p[1]) >= 0 && hex(p[2]) >= 0 && (hex(p[1]) | hex(p[2])) != 0) {
      c = static_cast<char>(hex(p[1]) * 16 + hex(p[2]));
      p += 2;
    }
    dst[n++] = c;
  }
  dst[n] = '\0';
  return n;
}

void web_get_request_param_decoded(FORM_VARIABLE* list, const BYTE* name, BYTE* value, int vlen) {
  if (!value || vlen <= 0) return;
  value[0] = 0;
  for (FORM_VARIABLE* node = list; node; node = node->pNext) {
    if (!name_is(node, name)) continue;
    // Decoded whole before any cut: an encoded value is up to three times its length.
    const char* raw = node->pVal ? node->pVal : "";
    // Works on a copy, so the request text stays encoded and can be read again. The extra byte is
    // for the decoder's terminator.
    std::string decoded(strlen(raw) + 1, '\0');
    decoded.resize(web_form_decode(decoded.data(), decoded.size(), raw));
    if (!is_password_field(node->pVar)) {
      // web_cut_head_tail_space counts the terminator in its length. For "abc" it must get 4; with
      // 3 it would cut the value to "ab".
      decoded.push_back('\0');
      web_cut_head_tail_space(decoded.data(), static_cast<int>(decoded.size()));
      decoded.resize(strlen(decoded.c_str()));
    }
    bounded_copy(reinterpret_cast<char*>(value), decoded.c_str(), static_cast<size_t>(vlen));
    return;
  }
}

int web_get_request_param(FORM_VARIABLE* list, const BYTE* name, WEB_PARAM_VALUE value[]) {
  int count = 0;
  for (FORM_VARIABLE* node = list; node && count < WEB_PARAM_VALUES_MAX; node = node->pNext) {
    if (!name_is(node, name)) continue;
    // Values beyond WEB_PARAM_VALUES_MAX are left out, so value needs that many slots at most.
    slot_copy(value[count++], reader_value(node));
  }
  return count;
}

int web_get_request_param_check_box(FORM_VARIABLE* list, const BYTE* last_name, const BYTE* name,
                                    const char* name_value, WEB_PARAM_VALUE value[]) {
  int row = 0;
  bool seen = false;
  for (FORM_VARIABLE* node = list; node && row < WEB_PARAM_VALUES_MAX; node = node->pNext) {
    if (name_is(node, name)) {
      slot_copy(value[row], node->pVal ? node->pVal : "");
      seen = true;
    } else if (name_is(node, last_name)) {
      // Browsers send nothing for an unticked box, so last_name, sent with each row, closes the
      // row. With name "c" and last_name "l", "c=1&l=x&l=y" gives "1" for row 0 and name_value for
      // row 1, and returns 2.
      if (!seen) slot_copy(value[row], name_value ? name_value : "");
      seen = false;
      ++row;
    }
  }
  return row;
}

void web_cut_head_tail_space(char* buffer, int length) {
  // length is the size of the buffer with its terminator, not the length of the text.
  if (!buffer || length <= 0) return;
  // A value longer than the caller expects is cut to what it expects.
  size_t n = strnlen(buffer, static_cast<size_t>(length));
  if (n >= static_cast<size_t>(length)) buffer[n = static_cast<size_t>(length) - 1] = '\0';
  auto blank = [](char c) { return c == ' ' || c == '\r' || c == '\n'; };
  while (n > 0 && blank(buffer[n - 1])) buffer[--n] = '\0';
  size_t head = 0;
  while (head < n && blank(buffer[head])) ++head;
  // The + 1 moves the terminator too. For "  ab " the tail cut leaves n = 4, head is 2, and three
  // bytes move to the front.
  if (head) memmove(buffer, buffer + head, n - head + 1);
}

// ---- Files and strings ----

int web_incfile(REQ_OUTPUTS* out, const char* fnamep) {
  if (!fnamep) return 1;
  // Drops one leading '/', but keeps a name that is only "/".
  if (fnamep[0] == '/' && fnamep[1] != '\0') ++fnamep;
  FILE* fp = _file_open(0, fnamep, "r", __FILE__, __LINE__);
  if (!fp) return 1;
  char block[kBlock];
  for (;;) {
    const size_t got = fread(block, 1, sizeof block, fp);
    const size_t text = strnlen(block, got);
    // An empty piece is held back because body_append would fail the page for it.
    if (text) body_append(out, block, text);
    if (got < sizeof block) break;
  }
  // Asked before the close, after which fp may no longer be used.
  const int result = ferror(fp) ? 1 : 0;
  _file_close(0, fp, __FILE__, __LINE__);
  return result;
}

int web_incfile_ex(const char* fnamep, char* outbuff, int outsize, int* len, int offset, BOOL, BOOL translate) {
  if (!fnamep) return 0;
  FILE* fp = open_named(fnamep, "rb", translate);
  // A file that does not open gives 0, the same as success; *len, left as it was, shows that
  // nothing came.
  if (!fp) return 0;
  const int result = copy_stream(fp, outbuff, outsize, len, offset);
  _file_close(0, fp, __FILE__, __LINE__);
  return result;
}

int web_incfile_ex_old(const char* fnamep, char* outbuff, int outsize, int* len, int offset, BOOL lineread) {
  if (!fnamep || !outbuff || !len || offset < 0 || offset > outsize) return 0;
  FILE* fp = _file_open(0, fnamep, "r", __FILE__, __LINE__);
  if (!fp) return 0;
  int result;
  if (!lineread) {
    result = copy_stream(fp, outbuff, outsize, len, offset);
  } else {
    char line[kBlock];
    int at = offset;
    // A line longer than the buffer arrives in several pieces, which are joined again in outbuff.
    while (at < outsize && fgets(line, sizeof line, fp)) {
      size_t n = strlen(line);
      if (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
      // The last line is cut to the room left, which makes at equal outsize and ends the loop.
      if (n > static_cast<size_t>(outsize - at)) n = static_cast<size_t>(outsize - at);
      memcpy(outbuff + at, line, n);
      at += static_cast<int>(n);
      *len += static_cast<int>(n);
    }
    result = ferror(fp) ? 1 : 0;
  }
  _file_close(0, fp, __FILE__, __LINE__);
  return result;
}

void append_space(char* name, WORD length) {
  if (!name) return;
  size_t n = strnlen(name, length);
  if (n >= length) return;
  memset(name + n, ' ', length - n);
  // name needs length + 1 bytes: "ab" with length 5 becomes "ab" and three blanks, with the
  // terminator at index 5.
  name[length] = '\0';
}

void web_convert_speical_char(char* buf, int) {
  if (!buf) return;
  // The text grows in place, so writing would overtake reading without a copy. "a=b&c" becomes
  // "a%3Db%26c", 5 characters to 9; buf needs two spare bytes for each character replaced.
  char* copy = strdup(buf);
  if (!copy) {
    REPORT_ERROR(RPT_FATAL, "Web: can't allocate memory");
    return;
  }
  char* at = buf;
  for (const char* c = copy; *c; ++c) {
    const char* code = nullptr;
    switch (*c) {
      case '%': code = "%25"; break;
      case '&': code = "%26"; break;
      case '+': code = "%2B"; break;
      case '=': code = "%3D"; break;
      default: break;
    }
    if (code) {
      memcpy(at, code, 3);
      at += 3;
    } else {
      *at++ = *c;
    }
  }
  *at = '\0';
  free(copy);
}

void put_one_item_pool(WORD table_type, const char* resource, const char* name, WORD display, WORD* count) {
  // The type is checked here because it indexes web_config_item_object_type below.
  if (!resource || !name || !resource[0] || !name[0] || table_type >= WEB_CONFIG_ITEM_TYPES) return;
  // Display 5, name "N" and resource "R" give "005N::R", or "005N" for types 1 and 7. The zeros
  // keep numbers up to 999 in order when keys are compared as text.
  char key[WEB_CONFIG_ITEM_KEY];
  if (table_type == 1 || table_type == 7)
    snprintf(key, sizeof key, "%03d%s", display, name);
  else
    snprintf(key, sizeof key, "%03d%s::%s", display, name, resource);
  // An item whose object is refused is left out of the count.
  if (object_create(web_config_item_object_type[table_type], key) == 0xFFFF) return;
  if (count) ++*count;
}
