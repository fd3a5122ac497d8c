// The web console's own record sets: tally-area names ("TN" writes "~TlyN" private
// records), user options (configuration message "WO"), and the kept copies of the
// tally-area records "TA" and of the GPI port and type lists "DG" and "DT"; and the
// answers to the record requests of the "PI", "TA", "WO", "DG" and "DT" sets, one
// numbered reply per object.
//
// Each new "TA", "DG" or "DT" record replaces the kept copy of its key, so the web
// console shows the definition in force. "~UDef" reports carry an empty password: a
// user's password never goes out to web clients.
#pragma once

#include "qmx_types.h"
#include "web/wapi_private.h"

// "TN": one PI record at its "PI" (`message_length` bytes up to its ETX); the record's
// length without ETX.
WORD wapi_tally_area_name_definition(BYTE web_socket_index, const char* UserName, char* message_buffer,
                                     WORD message_length);
// Configuration message "WO"; always TRUE.
BOOL wapi_user_option(char* message_buffer, WORD* message_length, WORD messsage_content_length, WORD message_source,
                      WORD message_priority);
// Keeps a "TA" record body (after the mnemonic, `length` bytes).
void wapi_tally_area_retrieve(const char* message, WORD length);
// Keeps a "DG" (istype FALSE) or "DT" list of one interface; the object index.
OBJIDX wapi_gpiport_retrieve(WORD interface_no, const char* port_list, BOOL istype);

// Report texts; their lengths (0 none) within buffersize bytes.
WORD build_private_info_report(const WAPI_PRIVATE_INFO_STRUCT* pi, char* buffer, WORD buffersize);
WORD build_tally_area_report(const char* ta, char* buffer, WORD buffersize);
WORD build_user_option_report(const char* full_address, const char* text_option, char* buffer, WORD buffersize);
WORD build_gpiport_report(char type, const char* full_address, const char* lists, char* buffer, WORD buffersize);

// The record sets, queued as numbered replies for one client.
void wapi_gpiport_transmit(BYTE web_socket_index, WORD mtype, BOOL istype);
void wapi_private_info_transmit(BYTE web_socket_index, WORD mtype);
void wapi_tally_area_transmit(BYTE web_socket_index, WORD mtype);
void wapi_user_option_transmit(BYTE web_socket_index, WORD mtype);
