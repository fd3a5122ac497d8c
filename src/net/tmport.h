// TM port: a TCP server on port 10013 for registered client applications that show
// tally and status-device text of their own. A client registers ("ZZREG1<id>") and is
// bound to one of 16 slots; status devices of the QMXTM model carry the client id in
// their address and are bound to that slot when set up. After every general tally
// evaluation each active slot's task re-evaluates its devices and sends an "SR" report
// for each one that changed. The connection also takes crosspoint set and query
// messages ("ZCXD", "ZQXD", answered "ZRXD"), status queries ("SQ"), router-output
// requests ("DO"), tally hold, ping, unregister and configuration messages, with no
// escape coding.
//
// Locks: cs_TmPort guards slot assignment, the hand-over of a new connection, the
// unregistration and each slot's device list (binding, unbinding and the evaluation
// walk).
#pragma once

#include "comm/comm_driver.h"
#include "comm/comm_model.h"
#include "comm/tcpip/comerr.h"
#include "qmx_types.h"

enum SDTYPE : DWORD;

constexpr WORD TMPORT_SLOTS = 16;
constexpr WORD TMPORT_NONE = 0xFFFF;
constexpr WORD TMPORT_PORT = 10013;
constexpr DWORD TMPORT_SILENCE_MS = 15000;
constexpr WORD TMPORT_MESSAGE_SIZE = 1000;
// Connections waiting for their registration message: at most TMPORT_PENDING_MAX in
// all and TMPORT_PENDING_PER_ADDRESS from one peer address (a further one is closed).
constexpr WORD TMPORT_PENDING_MAX = 32;
constexpr WORD TMPORT_PENDING_PER_ADDRESS = 4;
constexpr WORD TMPORT_BOUND = 85;   // information word 0 of a bound device
constexpr WORD TMPORT_MSG_GENERAL = 1;
constexpr WORD TMPORT_MSG_DEVICE = 2;

struct TMPORTCTRL {
  BOOL running;
  DWORD ClientID;      // 0: free
  WORD comled_handle;
  WORD socket;
  WORD new_socket;
  BOOL has_task;
};
extern TMPORTCTRL TmPortCtrl[TMPORT_SLOTS];

void TmPortInit();
void TmPortStart();
void TmPortClear();
void TmPortCallback(WORD socket, WORD event_code);
// Sends the bytes unchanged; a connection of none sends nothing and gives 0.
COMERR TmPortSendMessage(WORD socket, const char* message, WORD length, DWORD timeout);
typedef COMERR (*TMPORT_SEND_OP)(WORD socket, const BYTE* bytes, WORD* size, DWORD timeout);
extern TMPORT_SEND_OP tmport_send_op;

// The registration exchange's handling of one message on connection `socket`.
void tmport_registration_message(WORD socket, const char* message, WORD length);
// Handles one message (without its ETX; one writable byte after it) received on
// `slot`'s connection `socket`.
void TmPortMessage(WORD slot, WORD socket, char* message, WORD length);

// Driver operations of the QMXTM model.
BOOL QmxTmPortStatdevSetup(LPORT logical_port, DWORD address1, DWORD address2, const char* format, WORD model,
                           DEVIDX device_index, BOOL first_device);
BOOL TmPortStatdevRemove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
void TmPortStatdevChangeFnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
// Port name of a QMXTM device for the port table: "QMXTM~" and no socket name (the
// model is a display model without a default port name, and the port table stops the
// program for such a model without this operation).
BOOL tmport_portname(SDVIDX index, char* socket_name, WORD socket_length, char* port_name, WORD port_length,
                     const char* default_port_name);
// Unbinds a device from its slot at once, whatever the slot's state.
BOOL TmPortStatdevRemoveExecute(WORD slot, SDVIDX statdev_index);
// Devices bound to a slot, in binding order (tests).
WORD tmport_bound_count(WORD slot);
SDVIDX tmport_bound_device(WORD slot, WORD position);

void TmPortGeneralEvaluationExecute(WORD slot);
void TmPortStatdevEvaluationExecute(WORD slot, SDVIDX statdev_index);
// Posts a task message to the slot if it is active (a connection, not yet silent).
void TmPortTask_message_send(WORD slot, WORD type, DWORD info);
// The status-device core's evaluation request of the model (a crosspoint or variable
// the device reads has changed): the device's slot task evaluates it and sends its
// client an "SR" report when it changed. Nothing for an unbound device or a slot
// without a connection. Always TRUE.
BOOL qmxtm_evaluation_request(UNIT_TYPE display_type, SDTYPE sdvtype, WORD pport, SDVIDX device_index);
// The status-device core's change hook of the model: does nothing.
void qmxtm_change_post(SDVIDX statdev_index);
void dump_tmport();

extern const DRIVER_DESC qmxtm_driver;  // TM port: how the lower areas reach it (comm/comm_driver.h)
