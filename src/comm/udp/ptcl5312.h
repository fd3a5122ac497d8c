// The header of "KMUDP001" datagrams: the 5312 GPI devices' transport header (19
// bytes) followed by the application message's control header (5 bytes). Shared by
// the 5312 UDP transport and the discovery and setup consoles. Packed, little-endian.
#pragma once

#include "qmx_types.h"

struct __attribute__((packed)) tag_ptcl5312_header {
  char packetid[8];  // "KMUDP001", no terminator
  BYTE cmd;          // transport command bits
  WORD mseq;         // data sequence number
  WORD aseq;         // acknowledged sequence number (cmd bit 0x02)
  WORD didx;         // the sender's own index for the link
  WORD sidx;         // the receiver's index as the sender learned it
  WORD length;       // data bytes after the 19-byte transport header
  BYTE FunctionCode;
  BYTE MessageClass;
  BYTE Flags;
  WORD DataLength;
};
typedef tag_ptcl5312_header PTCL5312_HEADER;
static_assert(sizeof(PTCL5312_HEADER) == 24, "the datagram header is 24 bytes");
