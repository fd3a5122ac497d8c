// Page output and request utilities: the page body of REQ_OUTPUTS, printf-style
// appends, file inclusion, a request's name/value list and its readers.
//
// Everything runs on the HTTP worker thread inside csHtml and works on the request at
// hand only (put_one_item_pool excepted: it adds to the object store under the store's
// own locks).
#pragma once

#include "qmx_types.h"
#include "web/web_server.h"

// One name/value pair of a request. Name and value point into the request's own
// query text (cut up in place); pVal is null for a pair without '='. The list owns
// its nodes only.
struct FORM_VARIABLE {
  char* pVar;
  char* pVal;
  FORM_VARIABLE* pNext;
};

// Size of a value slot of the multi-value readers (201 characters and a terminator),
// and the most values web_get_request_param returns.
constexpr int WEB_PARAM_VALUE_SIZE = 202;
constexpr int WEB_PARAM_VALUES_MAX = 31;
typedef BYTE WEB_PARAM_VALUE[WEB_PARAM_VALUE_SIZE];

// ---- Page body ----
//
// Every piece of a page is appended the same way: the body grows by the piece's length
// and the bytes are copied after the ones before, without a terminator. When the body
// cannot grow, the page has failed: the body is released (ContentLength 0, no body), no
// later piece is appended and hpg_DonePage returns FALSE; hpg_CreatePage or
// hpg_SetDefOutput start a new one.

// How the body grows (realloc); tests put a failing one in and copy the default back.
extern void* (*web_page_realloc)(void* block, size_t size);

// New empty body; StatusCode "200 OK", ContentType "text/html". The fields are left as
// they were when no body can be allocated.
void hpg_SetDefOutput(REQ_INPUTS* in, REQ_OUTPUTS* out);
// Restarts the body with "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n" (33 bytes); TRUE when
// the body exists.
BOOL hpg_CreatePage(REQ_OUTPUTS* out);
// Appends "</body>\r\n</html>\r\n" (18 bytes); TRUE when the body exists.
BOOL hpg_DonePage(REQ_OUTPUTS* out);
// Appends the bytes [startp, endp). FALSE when there are none, when the page has
// already failed, or when the body could not grow (the page then fails).
BOOL hpg_MemHtmlFile(REQ_OUTPUTS* out, const char* startp, const char* endp);
// Appends the printf-style result, cut at 510 characters.
void html_text_ex(REQ_OUTPUTS* out, const char* fmtp, ...) __attribute__((format(printf, 2, 3)));
// Accept their arguments and append nothing.
void html_tagwopt_ex(REQ_OUTPUTS* out, const char* tagp, ...);
void html_endtag_ex(REQ_OUTPUTS* out, const char* tagp, ...);
// The page-text lock cs_html_text (nothing calls them).
void hpg_lock_enter();
void hpg_lock_exit();

// ---- Request parameters ----

// Empties emsgp; a null request gives a null list and 0. Otherwise parses it: 0, or 1
// with the error text (at most elen - 1 characters) in emsgp when no list was built.
int web_create_request_param_list(char* request, FORM_VARIABLE** list, char* emsgp, int elen);
// Parses a query string or body in place (no decoding). The list, or null with the
// error code (-1 no pair had '=', -2 no memory) in *pErrVal.
FORM_VARIABLE* GetFormVariableList(char* pQuery, short* pErrVal);
// Free every node (null allowed).
void web_free_request_param_list(FORM_VARIABLE* list);
void DeleteFormVariableList(FORM_VARIABLE* list);
// The body becomes a page holding "Error parsing request string: <emsg>\n" between
// hpg_CreatePage's opening and hpg_DonePage's closing.
void web_parse_request_param_error(REQ_OUTPUTS* out, const char* emsg);
// The text of an error code, at most mlen - 1 characters; null pMsg does nothing.
void MyFormError(short ErrVal, char* pMsg, int mlen);
// The first value called `name` (case ignored), trimmed unless the name is "ap" or
// "ap1", at most vlen - 1 characters; empty when absent or without a value.
void web_get_request_param_one(FORM_VARIABLE* list, const BYTE* name, BYTE* value, int vlen);
// The same for a value as a browser sends a form (application/x-www-form-urlencoded):
// decoded first (web_form_decode), then trimmed unless the name is "ap" or "ap1", then
// cut to vlen - 1 characters.
void web_get_request_param_decoded(FORM_VARIABLE* list, const BYTE* name, BYTE* value, int vlen);
// Decodes a form value: "+" is a space, "%" with two hexadecimal digits (either case)
// the byte they give; a "%" without two hex digits after it, and "%00", stay as they
// are. At most size - 1 bytes into dst with a NUL; the decoded length.
size_t web_form_decode(char* dst, size_t size, const char* src);
// Every value called `name` in request order, trimmed, cut to 201 characters, at most
// 31 of them; the number of values.
int web_get_request_param(FORM_VARIABLE* list, const BYTE* name, WEB_PARAM_VALUE value[]);
// A group of check-box rows: `name` pairs tick a row, `last_name` pairs close it
// (unticked rows get name_value); at most 31 rows. The number of rows.
int web_get_request_param_check_box(FORM_VARIABLE* list, const BYTE* last_name, const BYTE* name,
                                    const char* name_value, WEB_PARAM_VALUE value[]);
// Removes blanks, CR and LF from both ends in place. `length` is the longest text the
// caller expects: a longer one is cut to length - 1 characters first.
void web_cut_head_tail_space(char* buffer, int length);

// ---- Files and strings ----

// Appends a text file (name translated by the file layer; a leading '/' of a longer
// name dropped). 0 done, 1 not opened or a read error.
int web_incfile(REQ_OUTPUTS* out, const char* fnamep);
// Copies the whole file into outbuff from `offset` on, never past outsize bytes of
// outbuff, and adds the bytes copied to *len. Name translated when `translate`, else
// used as it is; `lineread` is not consulted. 1 on a read error, else 0 (also when the
// file cannot be opened).
int web_incfile_ex(const char* fnamep, char* outbuff, int outsize, int* len, int offset, BOOL lineread,
                   BOOL translate);
// The line-reading variant (lines without their final LF or CR, joined), bounded the
// same way; nothing calls it.
int web_incfile_ex_old(const char* fnamep, char* outbuff, int outsize, int* len, int offset, BOOL lineread);
// Pads `name` with blanks to `length` characters (a longer name stays); nothing calls it.
void append_space(char* name, WORD length);
// Percent-encodes '%', '&', '+' and '=' in place (the buffer must hold the longer
// text); nothing calls it.
void web_convert_speical_char(char* buf, int length);
// Adds `name` to the configuration-item list of `table_type` (0-10) under the key
// "%03d%s" (types 1 and 7) or "%03d%s::%s" with display, name and resource, at most
// 48 characters, and counts it; nothing for an empty resource or name.
void put_one_item_pool(WORD table_type, const char* resource, const char* name, WORD display, WORD* count);
