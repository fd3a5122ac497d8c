// Address keys: the canonical key of a status device in the address table, formed
// from a definition record's interface character, port character and address in the
// form of the device's type. A key has at most 28 characters; for most types its last
// character is the section digit. Every former writes at most buffer_size - 1
// characters and a NUL, works only in the caller's buffer, and returns the key length
// (0 when the address does not have the type's form or the key does not fit).
#pragma once

#include "qmx_types.h"

// Room for any key and its terminator.
constexpr WORD STATDEV_KEY_BUFFER = 30;

// 2-26 characters, the last "1"-"3": interface, port, address.
WORD statdev_address_string(char* buffer, WORD buffer_size, char interface_no, char port_no, const char* address);
// 1-26 characters: interface, port, address (GPI groups).
WORD statdev_5311_address_string(char* buffer, WORD buffer_size, char interface_no, char port_no, const char* address);
// As the 5311 former; `id` does not enter the key.
WORD statdev_5312_address_string(char* buffer, WORD buffer_size, char interface_no, char port_no, const char* address,
                                 char id);
// 3-26 characters, the next-to-last a quadrant letter "A"-"D" (either case): interface,
// port, the address without its last two characters, the quadrant digit "1"-"4".
WORD statdev_ulm4_address_string(char* buffer, WORD buffer_size, char interface_no, char port_no, const char* address);
// Without the second console: 3-25 characters, last "1"-"3", before it "A" or "B" (either
// case): interface, port, the address without its last character, then the last digit
// ("A") or the last digit + 3 ("B"). With it: 3-26 characters, last "1"-"8", as is.
WORD statdev_2170_address_string(char* buffer, WORD buffer_size, char interface_no, char port_no, const char* address);

// ---- Child devices of multiviewers and networks ----

// KMMV frame: the first two characters of the key of the chassis named before "::" in
// statdev_name, then the address (at most buffer_size - 3 characters).
WORD statdev_kmmvfrm_address_string1(char* daddress, WORD length, const char* saddress, const char* statdev_name);
// Search forms: this unit's interface character, "0", the address.
WORD statdev_kmmvfrm_address_string2(char* daddress, WORD length, const char* saddress);
WORD statdev_kldk2frm_address_string2(char* daddress, WORD length, const char* saddress);
WORD statdev_barcosrc_address_string2(char* daddress, WORD length, const char* saddress);
// K2 (and Alto) frame: the interface of the service node named before "::", "0", the
// address.
WORD statdev_kldk2frm_address_string1(char* daddress, WORD length, const char* saddress, const char* statdev_name);
WORD statdev_kldAltoFrm_address_string1(char* daddress, WORD length, const char* saddress, const char* statdev_name);
// Barco source: the interface of the wall device (this unit's without a wall part), "0",
// the address.
WORD statdev_barcosrc_address_string1(char* daddress, WORD length, const char* saddress, const char* statdev_name);
// RDU2110 frame: the interface of the network port named before "::", "0", the address.
WORD statdev_rdu2110frm_address_string1(char* daddress, WORD length, const char* saddress,
                                        const char* statdev_name);
// QMX-TM creation key: an address of 2-27 characters beginning with a hex digit other
// than 0; interface, "0", address.
WORD statdev_qmxtm_address_string(char* buffer, WORD buffer_size, char interface_no, const char* address);
// QMX-TM search form: interface, "0", the address; returns the characters after the
// address's first (0 for an address of one character).
WORD statdev_qmxtm_address_string2(char* daddress, WORD length, char interface_no, const char* saddress);
WORD statdev_qmxtm_address_string3(char* daddress, WORD length, const char* saddress);
// The chassis of a KMMV frame being made: its interface, physical port and IP address.
BOOL statdev_kmmvfrm_port(WORD* interface_no, WORD* physical_port, DWORD* ipaddress, const char* statdev_name);

// ---- TSL 5.0 addresses ----

// Reads the TSL 5.0 address forms "ip:port,id", "id,port:ip", "port:ip", "ip,id",
// "id,ip" and "ip" (ip dotted, every part decimal) from the address without its last
// character (the section digit); a missing part is 0. FALSE when no form matches or
// an IP byte is above 255. The IP address has its first byte most significant.
BOOL statdev_tsl5_address_string(const char* address, WORD* w_p, WORD* w_id, DWORD* dw_ip);

// ---- Serial numbers ----

// The SD_RDU_AVTK serial number of an address (at most 9 characters, the last the
// section digit) into *ipaddress; FALSE when invalid, *value then the number read.
BOOL statdev_avtk_serial(const char* address, DWORD* ipaddress, long* value);
