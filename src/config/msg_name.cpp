// Record keys of the configuration-message types (see msg_name.h).
#include "config/msg_name.h"

#include <cstring>

#include "platform/report.h"

namespace {

// Reads the fields of a record's content in order.
class Fields {
 public:
  explicit Fields(const char* message) : at_(message) {}
  // The string field here; moves past its NUL.
  const char* str() {
    const char* s = at_;
    at_ += strlen(s) + 1;
    return s;
  }
  // The fixed field of n bytes here; moves past it.
  const char* fixed(size_t n) {
    const char* f = at_;
    at_ += n;
    return f;
  }

 private:
  const char* at_;
};

// Writes a key into the caller's buffer, never past `left` bytes.
class Key {
 public:
  Key(char* name, WORD size) : out_(name), left_(size) {}
  // A string field: at most left - 1 characters, then a NUL.
  Key& str(const char* s) {
    if (left_ == 0) return *this;
    size_t n = strlen(s);
    if (n > static_cast<size_t>(left_ - 1)) n = left_ - 1;
    memcpy(out_ + written_, s, n);
    out_[written_ + n] = '\0';
    put(static_cast<WORD>(n + 1));
    return *this;
  }
  // A fixed field of n raw bytes, as many as fit.
  Key& fixed(const char* f, size_t n) {
    if (n > left_) n = left_;
    memcpy(out_ + written_, f, n);
    put(static_cast<WORD>(n));
    return *this;
  }
  // The terminator and the zero fill; reports a key that did not fit.
  WORD end() {
    if (left_ > 0) {
      out_[written_] = CFG_KEY_END;
      put(1);
    }
    if (left_ > 0) {
      memset(out_ + written_, 0, left_);
    } else {
      LOG_ERROR(RPT_WARNING, "QMV message too long");
    }
    return written_;
  }

 private:
  void put(WORD n) {
    written_ = static_cast<WORD>(written_ + n);
    left_ = static_cast<WORD>(left_ - n);
  }
  char* out_;
  WORD left_;
  WORD written_ = 0;
};

// Buffers of this size or less are refused by the extractors whose key may be a
// router name with a trailing version character.
constexpr WORD kShortestRouterKeyBuffer = 18;

BOOL buffer_too_short(WORD name_buffer_length) {
  if (name_buffer_length > kShortestRouterKeyBuffer) return FALSE;
  LOG_ERROR(RPT_SOFTWARE, "");
  return TRUE;
}

// Key of the string field that opens the record.
WORD first_string(char* name, WORD len, const char* message) {
  Fields f(message);
  return Key(name, len).str(f.str()).end();
}

// Key of the two string fields that open the record.
WORD two_strings(char* name, WORD len, const char* message) {
  Fields f(message);
  const char* a = f.str();
  const char* b = f.str();
  return Key(name, len).str(a).str(b).end();
}

// Key of the three string fields that open the record.
WORD three_strings(char* name, WORD len, const char* message) {
  Fields f(message);
  const char* a = f.str();
  const char* b = f.str();
  const char* c = f.str();
  return Key(name, len).str(a).str(b).str(c).end();
}

// Key of the first n bytes of the record.
WORD leading_bytes(char* name, WORD len, const char* message, size_t n) {
  return Key(name, len).fixed(message, n).end();
}

// interface_no 1, port_no 1, address str.
WORD port_address(char* name, WORD len, const char* message) {
  Fields f(message);
  const char* port = f.fixed(2);
  const char* address = f.str();
  return Key(name, len).fixed(port, 2).str(address).end();
}

// msgver 1, delete_this 1, resource_name str, IO_name str: the names, then msgver.
WORD migrated_io(char* name, WORD len, const char* message) {
  Fields f(message);
  const char* msgver = f.fixed(1);
  f.fixed(1);
  const char* resource = f.str();
  const char* io = f.str();
  return Key(name, len).str(resource).str(io).fixed(msgver, 1).end();
}

// router_name str, IO_name str, tally_area 2, then an empty string.
WORD local_name(char* name, WORD len, const char* message) {
  Fields f(message);
  const char* router = f.str();
  const char* io = f.str();
  const char* area = f.fixed(2);
  return Key(name, len).str(router).str(io).fixed(area, 2).str("").end();
}

}  // namespace

// Extractors whose key is made by one of the shapes above.
#define CFG_KEY_OF_SHAPE(M, SHAPE)                                                  \
  WORD msg_name_##M(char* name, WORD name_buffer_length, const char* message, WORD) { \
    return SHAPE(name, name_buffer_length, message);                              \
  }

CFG_KEY_OF_SHAPE(DN, two_strings)
CFG_KEY_OF_SHAPE(SN, two_strings)
CFG_KEY_OF_SHAPE(RI_pri, two_strings)
CFG_KEY_OF_SHAPE(RO_pri, two_strings)
CFG_KEY_OF_SHAPE(DS, first_string)
CFG_KEY_OF_SHAPE(SD, port_address)
CFG_KEY_OF_SHAPE(SC, port_address)
CFG_KEY_OF_SHAPE(SA, port_address)
CFG_KEY_OF_SHAPE(GN, port_address)
CFG_KEY_OF_SHAPE(VC, first_string)
CFG_KEY_OF_SHAPE(OC, two_strings)
CFG_KEY_OF_SHAPE(CS, first_string)
CFG_KEY_OF_SHAPE(NP, first_string)
CFG_KEY_OF_SHAPE(PI, three_strings)
CFG_KEY_OF_SHAPE(PD, three_strings)
CFG_KEY_OF_SHAPE(PRI, migrated_io)
CFG_KEY_OF_SHAPE(PRO, migrated_io)
CFG_KEY_OF_SHAPE(LDN, local_name)
CFG_KEY_OF_SHAPE(LSN, local_name)
#undef CFG_KEY_OF_SHAPE

WORD msg_name_DR(char* name, WORD name_buffer_length, const char* message, WORD) {
  if (buffer_too_short(name_buffer_length)) return 0;
  // interface_no 1, port_no 1, address1 8, address2 8, router_type 2, num_in 3, num_out 3.
  Fields f(message);
  f.fixed(1 + 1 + 8 + 8 + 2 + 3 + 3);
  return Key(name, name_buffer_length).str(f.str()).end();
}

WORD msg_name_DP(char* name, WORD name_buffer_length, const char* message, WORD) {
  return leading_bytes(name, name_buffer_length, message, 2);
}

WORD msg_name_RI_sec(char* name, WORD name_buffer_length, const char* message, WORD) {
  Fields f(message);
  const char* router = f.str();
  f.str();
  const char* secondary = f.str();
  return Key(name, name_buffer_length).str(router).str(secondary).end();
}

WORD msg_name_RCI(char* name, WORD name_buffer_length, const char* message, WORD) {
  Fields f(message);
  const char* router = f.str();
  const char* output = f.str();
  f.fixed(4);
  const char* input = f.str();
  return Key(name, name_buffer_length).str(router).str(output).str(input).end();
}

WORD msg_name_RCO(char* name, WORD name_buffer_length, const char* message, WORD) {
  Fields f(message);
  f.str();
  f.str();
  f.fixed(4);
  return Key(name, name_buffer_length).fixed(f.fixed(4), 4).end();
}

// The type holds a single record: its key is a constant.
WORD msg_name_AI(char* name, WORD name_buffer_length, const char*, WORD) {
  return Key(name, name_buffer_length).str("ID").end();
}

// interface_number 1, interface_IP 8: the address alone.
WORD msg_name_DI(char* name, WORD name_buffer_length, const char* message, WORD) {
  return Key(name, name_buffer_length).fixed(message + 1, 8).end();
}

WORD msg_name_IP(char* name, WORD name_buffer_length, const char* message, WORD) {
  return leading_bytes(name, name_buffer_length, message, 1 + 8);
}

WORD msg_name_DG(char* name, WORD name_buffer_length, const char* message, WORD) {
  return leading_bytes(name, name_buffer_length, message, 1);
}

WORD msg_name_DT(char* name, WORD name_buffer_length, const char* message, WORD) {
  return leading_bytes(name, name_buffer_length, message, 1);
}

// variable_name str, control_text str, interface_no 1, device_type 1, device_name
// str, device_address str. Key: the variable, device type and interface (in that
// order), then the device name or, without one, the device address; a record naming
// neither has the terminator alone as its key.
WORD msg_name_VS(char* name, WORD name_buffer_length, const char* message, WORD) {
  Fields f(message);
  const char* variable = f.str();
  f.str();
  const char* interface_no = f.fixed(1);
  const char* device_type = f.fixed(1);
  const char* device_name = f.str();
  const char* device_address = f.str();
  Key key(name, name_buffer_length);
  if (*device_name == '\0' && *device_address == '\0') return key.end();
  key.str(variable).fixed(device_type, 1).fixed(interface_no, 1);
  return key.str(*device_name != '\0' ? device_name : device_address).end();
}

// strInterfaceNo 1, strTallyAreaIndex 2, strTallyTypeIndex 2.
WORD msg_name_TA(char* name, WORD name_buffer_length, const char* message, WORD) {
  return leading_bytes(name, name_buffer_length, message, 5);
}

// msgver 1, delete_this 1, router_name str: the name, then msgver.
WORD msg_name_PRR(char* name, WORD name_buffer_length, const char* message, WORD) {
  if (buffer_too_short(name_buffer_length)) return 0;
  Fields f(message);
  const char* msgver = f.fixed(1);
  f.fixed(1);
  const char* router = f.str();
  return Key(name, name_buffer_length).str(router).fixed(msgver, 1).end();
}

// interface_no 1, user_name str, option_name str.
WORD msg_name_WO(char* name, WORD name_buffer_length, const char* message, WORD) {
  Fields f(message);
  const char* interface_no = f.fixed(1);
  const char* user = f.str();
  const char* option = f.str();
  return Key(name, name_buffer_length).fixed(interface_no, 1).str(user).str(option).end();
}

#define CFG_NO_KEY(M) \
  WORD msg_name_##M(char*, WORD, const char*, WORD) { return 0; }
CFG_NO_KEY(DO)
CFG_NO_KEY(LR)
CFG_NO_KEY(QC)
CFG_NO_KEY(QD)
CFG_NO_KEY(QDN)
CFG_NO_KEY(QO)
CFG_NO_KEY(QR)
CFG_NO_KEY(QSN)
CFG_NO_KEY(QT)
CFG_NO_KEY(QV)
CFG_NO_KEY(RT)
CFG_NO_KEY(SR)
CFG_NO_KEY(TR)
CFG_NO_KEY(TS)
CFG_NO_KEY(XD)
CFG_NO_KEY(YS)
CFG_NO_KEY(YR)
CFG_NO_KEY(QY)
#undef CFG_NO_KEY
