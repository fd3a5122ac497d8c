// The web console's display trace ("TW"): why a status device shows what it shows. For
// one display, what its expression read at its last evaluation (the router inputs and
// outputs whose tally update queue holds the display's object), each input's on-air
// state with the paths by which the last on-air run gave it its bits, and each output's
// sources as the source trace finds them, each with its on-air state.
//
// Request: "WE" NUL "00" NUL "TW" <user> NUL <display key> NUL ETX. The key is the
// status device's key as "QR" "SR" carries it: interface character, port character,
// address text. A request cut before the key's NUL consumes nothing.
//
// Reply, to the asking client alone (wapi_send), a run of messages, each at most
// WAPI_REPLY_MAX bytes:
//   "WE" NUL "00" NUL "TW" <user> NUL <display key> NUL <kind letter> <fields> ETX
//   D  <setting> NUL <hex4 n> NUL                      once: "legacy", "advanced", "both"
//                                                      or "neither"; n I and O entries
//   I  <full name> NUL <P|-><S|-> <hex2 p> NUL         a router input read, then its p
//   P  <hex2 bit> <P|S> <hex2 h> NUL <signal> NUL      paths, one per bit in bit order:
//      (<output full name> NUL <input full name> NUL)  as many of the h hops as fit,
//                                                      from the signal's output down
//   O  <full name> NUL <hex2 s> NUL                    a router output read, and s of its
//      (<source full name> NUL <P|-><S|->)             sources (those that fit)
//   E  <hex4 m> NUL                                    once: m messages before it
// Inputs come first in index order, then outputs in index order. Hex digits are lower
// case. A full name is the router's name, "::" and the I/O's best name (at most 41
// characters, "" without a name). An unknown display gets the refusal reply NT with
// command "TW", mnemonic "" and reason "no status device <key>".
//
// "TX": the names an expression writes for what a "TW" reply names, so that a page can
// show both (a hub's label and the "001[1]" name an expression and a display use).
// Request: "WE" NUL "00" NUL "TX" <user> NUL <display key> NUL ETX, as for "TW".
// Reply, to the asking client alone, a run of messages of at most WAPI_REPLY_MAX bytes:
//   "WE" NUL "00" NUL "TX" <user> NUL <display key> NUL <kind letter> <fields> ETX
//   N  <hex2 c> NUL (<I|O> <full name> NUL <expression name> NUL) c times
//   E  <hex4 m> NUL                                    once: m messages before it
// The full name is the "TW" reply's (at most 41 characters), the expression name the
// router's name, "::" and the I/O's device name, else its configured name (at most 42).
// An unknown display: NT with command "TX", mnemonic "", reason "no status device <key>".
#pragma once

#include <string>
#include <vector>

#include "qmx_types.h"

// Not "TR": that is a configuration message type of the unit's table (with no handler),
// and a "CM" of a type the unit does not apply leaves its letters to the frame parser,
// which would meet them as this command.
constexpr char WAPI_TRACE_COMMAND[] = "TW";
constexpr WORD WAPI_TRACE_NAME_MAX = 41;      // characters of a full name
// "TX": the names an expression writes for the I/Os a "TW" reply names (below). Neither
// a configuration message type nor the start of another command's letters.
constexpr char WAPI_TRACE_NAMES_COMMAND[] = "TX";
// Characters of an expression name: a router name (20), "::" and a device or configured
// name (20), never cut.
constexpr WORD WAPI_TRACE_EXPRESSION_NAME_MAX = 42;
constexpr WORD WAPI_TRACE_SOURCES_MAX = 20;   // sources of an output looked at

// A router input or output named as the reply names it, with its on-air state, and the
// name an expression writes for it (the router's name, "::" and its device name, else its
// configured name: "VH::003[1]" where `name` is the hub's label "VH::Input 3").
struct WAPI_TRACE_IO {
  char name[WAPI_TRACE_NAME_MAX + 1];
  char expression_name[WAPI_TRACE_EXPRESSION_NAME_MAX + 1];
  BOOL program;
  BOOL preset;
};
// One path the on-air run kept for an input: its bit, the signal the run traced for it,
// and the hops' names from the signal's output down to the input.
struct WAPI_TRACE_PATH {
  WORD bit;
  std::string signal;
  std::vector<WAPI_TRACE_IO> hops;  // pairs: output, input (states not used)
};
struct WAPI_TRACE_INPUT {
  WAPI_TRACE_IO io;
  std::vector<WAPI_TRACE_PATH> paths;
};
struct WAPI_TRACE_OUTPUT {
  WAPI_TRACE_IO io;
  std::vector<WAPI_TRACE_IO> sources;
};
// What one reply tells, read from the unit.
struct WAPI_TRACE {
  const char* setting;  // "legacy", "advanced", "both" or "neither"
  std::vector<WAPI_TRACE_INPUT> inputs;
  std::vector<WAPI_TRACE_OUTPUT> outputs;
};

// The on-air trace setting as the head names it.
const char* wapi_trace_setting();
// Reads the state of the display at statdev_index: what its object stands on, the
// on-air states, the kept paths and the outputs' sources. Takes no lock across the
// reads: each call it makes takes its own (the router gate, the on-air lock), so the
// names are read with nothing held.
void wapi_trace_read(SDVIDX statdev_index, WAPI_TRACE* trace);
// The reply's messages for `trace`, in order, the end marker last; each fits
// WAPI_REPLY_MAX (hops and sources that do not fit are left out).
std::vector<std::string> wapi_trace_messages(const char* user, const char* key, const WAPI_TRACE& trace);

// The "TX" reply's messages for `trace`, in order, the end marker last; each fits
// WAPI_REPLY_MAX. Every distinct (kind, name, expression name) of the I/Os the "TW" reply
// of the same trace names, in the order that reply names them; an I/O without a name
// (either one) is left out.
std::vector<std::string> wapi_trace_names_messages(const char* user, const char* key, const WAPI_TRACE& trace);

// "TW": finds the display by its key, reads it and sends the reply to the client at
// once, or the refusal reply for an unknown key. Runs on the websocket task; the reply
// is built on the heap.
void wapi_trace_return(BYTE web_socket_index, const char* user, const char* key);
// "TX": the same for the names (the refusal names command "TX").
void wapi_trace_names_return(BYTE web_socket_index, const char* user, const char* key);
