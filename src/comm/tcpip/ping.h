// ICMP echo ("ping") of a host, counting the good replies; used by the debug
// console's ping page. Needs the right to open raw sockets. One call at a time
// (further calls wait for it).
#pragma once

#include "qmx_types.h"

constexpr int PING_DATA_LENGTH = 56;                    // data bytes after the ICMP header
constexpr int PING_PACKET_LENGTH = 8 + PING_DATA_LENGTH;  // the echo request, 64 bytes

// Sends nPings echo requests (sequence number 1) to `host` (a dotted address or a
// name), each waiting up to ping_timeout_ms for its reply; the number of good replies
// (0 on set-up failures, reported with perror). `quiet` is not used.
int Ping(const char* host, int nPings, BOOL quiet, DWORD ping_timeout_ms);
// The Internet checksum (RFC 1071) of len bytes; an odd last byte is the low byte of
// a word with a zero high byte.
WORD cal_chksum(const WORD* addr, int len);
// Builds the echo request with sequence number pack_no; its length (64).
int pack(int pack_no);
// Sends a request to the destination: 1 sent, -1 failed.
int send_packet();
// Receives one packet and checks it: 1 a good reply, -1 otherwise.
int recv_packet();
// Checks a received packet (IP header first): 1 an echo reply with our identifier.
int unpack(char* buf, int len);

// The request as last built (for tests of pack).
const BYTE* ping_request();
// Sets the identifier that pack writes and unpack expects (Ping sets it from the
// process id).
void ping_set_identifier(WORD id);
