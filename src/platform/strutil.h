// String, hexadecimal, faux-hex, IPv4 and bit-list helpers used on every message,
// name and report: bounded copies (plain, change-detecting, checksumming, blank
// stripping, fixed-width), keyword tables, device::io resource names, bracketed
// level names and wildcard comparison.
//
// Conventions:
//  - Texts end at NUL unless a helper names another end mark (a delimiter).
//  - "N + 1 bytes": the copy writes up to N characters and then the terminator, so
//    callers pass the buffer size less one. "Within N bytes": the terminator is
//    inside the N bytes (at most N - 1 characters).
//  - Counts typed WORD wrap at 16 bits; SHORT counts of 0 or below copy nothing.
//  - A null source of a copy is taken as an empty text.
//  - Blanks are spaces only; character classes are those of the default locale.
//  - Every helper is reentrant except string_list (one shared static buffer).
#pragma once

#include <cstddef>

#include "qmx_types.h"

// Always FALSE; tested by code paths that are kept but never run.
extern BOOL _FALSE_;

// ---- Keyword tables (ENUM_STR, ended by a null str) ----

// Value (as 16 bits) of the first entry whose first `length` characters equal those
// of str ignoring case; 0xFFFF when none.
WORD n_find_str(const char* str, WORD length, const ENUM_STR* array);
// n_find_str comparing case-sensitively.
WORD n_find_str_cs(const char* str, WORD length, const ENUM_STR* array);
// Value of the entry whose keyword equals str exactly, ignoring case; -1 when none.
int find_str(const char* str, const ENUM_STR* array);
// Keyword of the first entry whose value, as 16 bits, equals value; null when none.
const char* find_cmd(WORD value, const ENUM_STR* array);

// ---- Number conversion (stop at NUL; a text without digits gives 0) ----

// Up to `length` hex digits, value*16 + digit in 32 bits; stops at any other character.
LONG ascii_hex_to_long(const char* str, int length);
// As ascii_hex_to_long into *longint (zeroed first). FALSE when a non-hex character
// comes before `length` characters or NUL (*longint holds the digits before it).
BOOL ascii_hex_to_long2(const char* str, int length, DWORD* longint);
// ascii_hex_to_long in 16 bits.
WORD ascii_hex_to_int(const char* str, WORD length);
// Up to `length` faux-hex digits, value*56 + digit in 16 bits: 0-9, A-Z 10-35,
// a-f read as A-F (10-15), g-z 36-55; stops at any other character.
WORD ascii_faux_hex_to_int(const char* str, WORD length);
// Faux-hex digit of 0..55; NUL for a larger value.
BYTE get_faux_hex_char(WORD value);
// Upper-case hex digit of the low 4 bits of n.
BYTE int_to_hexchar(WORD n);
// Up to `length` leading decimal digits (no sign), value*10 + digit in 16 bits.
WORD n_atoi(const char* str, int length);
// n_atoi in 32 bits.
DWORD n_atol(const char* str, int length);
// "AABBCCDD" (8 hex digits) to "170.187.204.221" style text with the first number
// unpadded and the others three digits wide ("192.168.001.010"); within dstlen bytes.
char* ascii_hexipa_to_dot(char* dst, UINT dstlen, const char* hexipa);

// ---- Value lists ----

// TRUE when one of the n int arguments, taken as 16 bits, equals value; FALSE for n 0.
// The count is a promoted type: va_start on a WORD parameter is undefined.
BOOL isoneof(WORD value, unsigned n, ...);
// Largest of the n int arguments, never below 0.
int get_max(int n, ...);
// Joins the n texts, each with its NUL, into one shared static 256-byte buffer
// (a text that does not fit is cut and ends the list). Not reentrant.
char* string_list(int n, ...);

// ---- Bounded copies ----

// len taken as signed 16 bits. len <= 0: WARNING report, dst untouched, 0. Null dst:
// printed notice, 0. Else up to len characters then NUL (N + 1 bytes). Returns copied.
WORD strncopy(char* dst, const char* src, WORD len);
// length < 0: printed notice, 0. Null dst: printed notice, 0. length 0: dst empty.
// Else as strncopy (N + 1 bytes). Returns copied (as 16 bits).
WORD strncopy2(char* dst, const char* src, int length);
// Count in/out: in, the buffer size; up to *length - 1 characters then NUL (within N
// bytes); out, the number copied, which is also returned.
WORD strncopy3(char* dst, const char* src, WORD* length);
// As strncopy2, but the copy ends at `delimiter` (NUL is an ordinary byte) and the
// delimiter is written after the copy in place of NUL (N + 1 bytes). Returns copied.
WORD strncopy_d(char* dst, const char* src, int length, BYTE delimiter);
// *change = 0; up to length characters then NUL (N + 1 bytes). *change = 0xFFFF when a
// copied character differs from the old one, or the whole source was copied and the
// old text went on beyond it. length <= 0 writes nothing. Returns copied.
WORD strncmpcpy(char* dst, const char* src, SHORT length, WORD* change);
// Up to length characters then NUL (N + 1 bytes). TRUE when a copied character
// differs from the old one, or the old character just after the copy differs from the
// source character just after it (the source NUL when all of it was copied).
BOOL strn_cmp_copy(char* dst, const char* src, WORD length);
// strn_cmp_copy with the count in *length; *length returns the characters copied.
BOOL strn_cmp_copy2(char* dst, const char* src, WORD* length);
// Copies exactly length bytes; TRUE when any destination byte changed.
BOOL mem_cmp_copy(void* dst, const void* src, WORD length);
// Up to dst_length characters then NUL (N + 1 bytes), adding each copied character as
// a signed byte to *checksum (16 bits, wrapping). dst_length 0 writes nothing.
WORD strn_checksum_copy(char* dst, const char* src, WORD dst_length, WORD* checksum);
// Exactly length bytes then NUL (N + 1 bytes); returns length.
WORD memcopy_z(char* dst, const void* src, WORD length);
// Field of length bytes: up to length - 1 characters, spaces to byte length - 2, NUL
// in the last byte (within N bytes). length 0 writes nothing. Returns copied.
WORD strcpy_fill(char* dst, const char* src, WORD length);
// Bounded copy of a name: up to length - 1 characters then NUL (within N bytes).
WORD get_name_prefix(char* dst, const char* src, WORD length);
// XORs length bytes of src into dst, byte by byte.
void memxor(void* dst, const void* src, WORD length);

// ---- Blanks (spaces only) ----

// Looks at up to length characters of src, copies them without their trailing spaces,
// then NUL (N + 1 bytes). Returns the characters written; length <= 0 writes nothing.
WORD strncopy_strip(char* dst, const char* src, SHORT length);
// Up to length characters, then the copy's trailing spaces are cut; a copy that filled
// all length characters without trailing spaces loses its last one to the NUL (within
// N bytes). Returns the characters copied before cutting; length <= 0 writes nothing.
WORD strncopy_strip2(char* dst, const char* src, SHORT length);
// Length of src without its trailing spaces (length is not used).
WORD strncount_strip(const char* src, SHORT length);
// Pointer past leading spaces and tabs.
const char* skip_space(const char* str);
// Removes leading and trailing spaces in place; returns the new length.
WORD strip_space(char* str);

// ---- Resource names "device::io" (the device part ends at the first "::") ----

// Device part into dst (within dst_buffer_length bytes). Returns its length + 1 when a
// "::" ends it (the I/O part starts at src + result + 1); 0 when there is none, when
// the device part has dst_buffer_length characters or more, or for a length <= 0
// (dst then holds what was copied; nothing is written for a length <= 0).
WORD _extract_resource_device(char* dst, const char* src, SHORT dst_buffer_length);
// TRUE when _extract_resource_device found a device part.
BOOL extract_resource_device(char* dst, const char* src, SHORT dst_buffer_length);
// Text after the first "::" into dst (up to dst_buffer_length - 1 characters, NUL).
// Returns the characters taken, or dst_buffer_length when the text was cut; an empty
// dst and 0 when there is no "::"; 0 and nothing written for a length <= 0.
WORD extract_resource_IO(char* dst, const char* src, SHORT dst_buffer_length);
// Device into dev (as _extract_resource_device), I/O part into ion (up to iolen - 1
// characters). Returns the offset in src of the end of the copied I/O part plus 1.
// 0 when a length is <= 0 (nothing written) or no device part ending in "::" was
// found (ion then empty).
WORD extract_resource_names(char* dev, SHORT devlen, char* ion, SHORT iolen, const char* src);
// As extract_resource_names for lists "a::b, c::d": the I/O part ends at ",". Returns
// the offset in src of the next entry, past the rest of a cut I/O part and the commas
// and spaces after it; 0 as extract_resource_names.
WORD extract_resource_names_1(char* dev, SHORT devlen, char* ion, SHORT iolen, const char* src);

// ---- Character tests ----

// TRUE for a non-empty text of decimal digits only.
BOOL str_numeric(const char* str);
// TRUE for a non-empty text of hex digits only.
BOOL str_hex(const char* str);
// TRUE for a non-empty text whose first length characters (or all) are hex digits.
BOOL strn_hex(const char* str, WORD length);
// TRUE for an empty text or when the first len characters (or all) are printable.
BOOL strn_printable(const char* str, WORD len);
// Character-set test: TRUE when each of the first key_length characters of key occurs
// in list. A NUL within that range counts as present and ends the test.
BOOL strnstr(const char* list, const char* key, UINT key_length);

// ---- Level names "io [level]" ----

// When the text (of string_length, or up to its NUL) ends, past trailing spaces, with
// "]" and a "[" lies before it with a non-space between them, cuts the text at that
// "[" and returns the cut length. Otherwise returns string_length (0 for a length <= 0).
WORD strip_levelname(char* str, SHORT string_length);
// I/O name: the text before the first "[" trimmed of spaces (up to iolen - 1
// characters); level name: the text from there to the next "]", trimmed (up to
// levlen - 1). TRUE when the "]" was found; otherwise the whole trimmed text is the
// I/O name, the level name is empty and the result FALSE. A null ioname skips the I/O
// name; a null levelname gives FALSE after the I/O name is written as for a found
// level. A length of 0 leaves its buffer untouched.
BOOL extract_levelname(char* ioname, WORD iolen, char* levelname, WORD levlen, const char* str);

// ---- Other text helpers ----

// When length >= 2 and buffer[0] and buffer[length - 1] are '"', removes both in place
// and returns length - 2; otherwise returns length.
WORD strip_quotes(char* buffer, WORD string_length);
// Number of leading characters the two texts share, ignoring case.
WORD str_match(const char* s1, const char* s2);
// Length of str, at most len.
WORD _strnlen(const char* str, WORD len);
// Pointer past the leading '0's, passing over at most maxlen - 1 of them.
const char* strip_lzero(const char* str, UINT maxlen);
// src centred in a field of dstlen characters (the odd space to the right), cut to
// dstlen; NUL after the field (N + 1 bytes). Returns the characters written; a
// negative dstlen writes nothing.
int str_center_justify(char* dst, const char* src, int dstlen);
// Compares unsigned bytes until either text reaches `delimiter` or two bytes differ;
// returns that difference or 0 (a leading part compares equal). NUL is ordinary:
// both texts must hold the delimiter.
int strcmp_d(const BYTE* str1, const BYTE* str2, BYTE delimiter);
// Bytes before `delimiter` (NUL does not stop it).
int strlen_d(const BYTE* str1, BYTE delimiter);
// Field n (from 0) of src, fields separated by delimeter, into dst: up to dstlen - 1
// characters then NUL; empty when src has fewer fields. dstlen 0 leaves dst untouched.
char* splitstr(const char* src, char* dst, WORD dstlen, char delimeter, WORD n);
// Splits src at its first punctuation character (which is dropped): the text before
// into first, the text after into second (each within its length). FALSE, src whole
// in first and second empty, when there is no punctuation.
BOOL str_split_on_punctuation(const char* src, char* first, WORD firstlen, char* second, WORD secondlen);
// Does nothing: an empty callback and the body of endless wait loops.
void do_nothing();

// ---- IPv4 addresses (first dotted number in the top 8 bits) and ports ----

// "a.b.c.d" to a DWORD. A part above 255 or a character other than a digit or "."
// gives 0xFFFFFFFF; an empty part is 0; fewer parts fill from the top byte ("10.1" is
// 10.1.0.0); an empty text 0; after the fourth "." the rest is ignored.
DWORD get_dword_ip_address(const char* str_ip_address);
// "%d.%d.%d.%d" of ipaddress into buffer (bounded by buffersize); returns buffer.
char* show_ip_address(char* buffer, UINT buffersize, DWORD ipaddress);
// show_ip_address returning the characters stored.
int show_ip_address2(char* buffer, UINT buffersize, DWORD ipaddress);
// ":p1[:p2]". 0 unless the text starts with ":". A port followed by digits is zeroed
// and takes them; any character other than a digit or ":" gives 0. Result bits: 1
// digits of the first port read, 2 of the second; each further ":" starts the second
// port again with bit 4. At most 22 characters after the first ":" are read. A null
// port pointer skips its digits (its bit is still set).
WORD extract_ip_port(const char* spt, DWORD* port1, DWORD* port2);

// ---- File names and bit lists ----

// Text after the last "/" or ":"; the whole text when there is none or the only one is
// the first character. Shortens source-file names in reports.
const char* extract_filename(const char* filename);
// Past leading '.'s, copies up to the next '.' or NUL, starting over after each "/";
// up to dstlen - 1 characters then NUL. dstlen 0 leaves dst untouched. Returns dst.
char* extract_filename2(char* dst, UINT dstlen, const char* filename);
// Set bits of num, lowest first, as "n,n,..." of (bit + offset), while the text is
// shorter than length (always NUL-terminated within length). Returns the text length.
WORD bitmap_to_list(char* str, DWORD length, DDWORD num, DWORD offset);
// Each run of digits is a number; a number 0..63 sets bit (number - offset). Numbers
// above 63, and numbers below offset, set nothing.
DDWORD list_to_bitmap(const char* str, DWORD offset);
// Compares up to length characters while both texts last: '?' in the pattern matches
// anything, '#' a decimal digit (else -1), '*' ends with 0; others ignore case, a
// mismatch returning str1 char - pattern char as they stand. 0 when the loop ends.
int strni_wild_compare(const char* str1, const char* str2, UINT length);
