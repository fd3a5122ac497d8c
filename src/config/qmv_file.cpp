// The console program's project file (see qmv_file.h).
#include "config/qmv_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "config/cfg_options.h"
#include "config/cfg_file.h"
#include "config/cfg_hooks.h"
#include "config/cfg_msgtab.h"
#include "config/cfgbuf.h"
#include "exec/handle.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/fileuser.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "system/option_globals.h"

// Exports the live configuration as a text file of numbered sections, a small block per call.
// qmv_write_section is the step function: it asks qmv_get_next_section for the text of the next
// section kind, then appends that text to the temporary file until its two offsets meet. The
// section functions pull records through cfg_hooks visitors and format them with header and line
// into the shared writer buffer. Progress and counts live in qmv_file_ctrl and the pools in
// writer, so both must survive between calls. Order matters: the layouts step fills the device
// list and pools that the unit and GPI output steps read, and the total step prints the counts
// gathered before it.
QMV_FILE_TAG qmv_file_ctrl;

namespace {

constexpr DWORD kMemorySize = 81920;
constexpr WORD kBlockSize = 2048;
constexpr WORD kMtypeDG = 36;
// Marks a missing part of a unit. Zero cannot serve, because it is the valid index of the first
// listed device.
constexpr WORD kNoDevice = 0xFFFF;
constexpr size_t kSignalNameCut = 20;
constexpr WORD kGpiOutputModels[] = {94, 95, 117, 128, 140};

// A status device as listed, with its strings kept.
struct Device {
  std::string name, address, text1, room;
  // The pointers inside d are dead once the visitor returns. Later code may use only the numeric
  // fields of d and must take text from the string members above.
  QMV_STATDEV d;
  // Set when the device has gone into a [UnitN] section as one of its parts, so that the loop over
  // the devices passes it by.
  bool written = false;
};

// Working state of one export run, kept from call to call and reset by clear_qmv_ctrl. The indexes
// in units point into devices, so the list must not be refilled or reordered without rebuilding
// units.
struct Writer {
  std::string section;        // text of the current section
  bool first_section = true;  // no empty line before it
  // Unit-name pool: the device of each section; layout-name pool: room -> number.
  std::map<std::string, std::array<WORD, 3>> units;
  // Numbers count from 0 in the order rooms are first met, while section titles count from 1: the
  // first room has number 0 and the title [Layout1].
  std::map<std::string, WORD> layouts;
  std::vector<Device> devices;
};
Writer writer;

const char* text(const char* s) { return s ? s : ""; }
bool empty(const char* s) { return !s || !*s; }

// One line of the section: the formatted text and CR LF.
void append_line(const char* format, va_list ap) __attribute__((format(printf, 1, 0)));
void append_line(const char* format, va_list ap) {
  char buf[512];
  const int n = MyVsnprintf(buf, sizeof buf, format, ap);
  writer.section.append(buf, static_cast<size_t>(n));
  writer.section += "\r\n";
}

void line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void line(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  append_line(format, ap);
  va_end(ap);
}

// The header line of a section; every section but the file's first has an empty
// line before it.
void header(const char* format, ...) __attribute__((format(printf, 1, 2)));
void header(const char* format, ...) {
  if (!writer.first_section) writer.section += "\r\n";
  writer.first_section = false;
  va_list ap;
  va_start(ap, format);
  append_line(format, ap);
  va_end(ap);
}

std::string path_of(const char* name) { return std::string(fileuser_cfg_path) + "/" + name; }

// Takes the snapshot of status devices that the layout, unit and GPI output steps share. It runs
// once per export, in the layouts step, so those three sections agree with each other even if the
// live devices change in between.
void list_devices() {
  writer.devices.clear();
  // The visitors are passed as plain function pointers, so these lambdas can capture nothing. They
  // reach their results through file-level state or the ctx argument.
  cfg_hooks.qmv_status_devices(
      [](const QMV_STATDEV* s, void*) {
        Device dev;
        dev.name = text(s->name);
        dev.address = text(s->address);
        dev.text1 = text(s->text1);
        dev.room = text(s->room_name);
        dev.d = *s;
        writer.devices.push_back(std::move(dev));
      },
      nullptr);
}

// ---- Sections ----

void section_interface() {
  header("[Interface]");
  line("Port=0");
  line("Format=38400/7/even");
}

void section_window() {
  header("[Window1]");
  line("View=0");
  line("PosH=200");
  line("PosV=200");
  line("Units=1 0 0");
}

// Besides writing the layouts, this builds both pools in one pass over the fresh device list. It
// must run before section_units, which would otherwise find no units and write the default one.
void section_layouts() {
  list_devices();
  for (WORD i = 0; i < writer.devices.size(); i++) {
    const Device& dev = writer.devices[i];
    if (dev.d.section >= 1 && dev.d.section <= 3) {
      // Devices that share a name are parts of one display unit. try_emplace keeps the entry a
      // former part made, so each part only fills its own slot of the three.
      auto it = writer.units.try_emplace(dev.name, std::array<WORD, 3>{kNoDevice, kNoDevice, kNoDevice}).first;
      it->second[dev.d.section - 1] = i;
    }
    if (!dev.room.empty() && !writer.layouts.contains(dev.room)) {
      const WORD number = static_cast<WORD>(writer.layouts.size());
      writer.layouts.emplace(dev.room, number);
      header("[Layout%d]", number + 1);
      line("Name=%s", dev.room.c_str());
    }
  }
  // With no room known, a placeholder keeps the reference valid: units without a location are
  // written with layout 0, which stands for [Layout1].
  if (writer.layouts.empty()) {
    header("[Layout1]");
    line("Name=Untitled 1");
  }
}

// Turns the one-character type code into a number in base 36 fashion: '7' gives 7, 'A' gives 10
// and 'Z' gives 35. Any other character, lower case included, gives 65535.
WORD unit_type(WORD sdtype) {
  const char c = cfg_hooks.statdev_type_code(sdtype);
  if (c >= '0' && c <= '9') return static_cast<WORD>(c - '0');
  if (c >= 'A' && c <= 'Z') return static_cast<WORD>(c - 'A' + 10);
  return 65535;
}

void default_unit() {
  header("[Unit1]");
  for (const char* l : {"Name=Display Unit 1", "Serial=000001", "Port=2 2", "Type=0", "Base=0", "Size=160",
                        "Intensity=0", "Start=0 160 160", "Width=160 0 0", "Format1=0", "Lock1=0", "TVar1=0",
                        "Format2=0", "Lock2=0", "TVar2=0", "Format3=0", "Lock3=0", "TVar3=0", "Layout=0 0 0 5 0"})
    line("%s", l);
}

// Walks the devices in list order and writes a unit when it meets an unwritten device whose name
// is in the pool. The unit's name, serial, port, type and intensity come from that device, the
// rest from its parts.
void section_units() {
  for (Device& dev : writer.devices) {
    if (dev.written) continue;
    auto it = writer.units.find(dev.name);
    if (it == writer.units.end()) continue;
    const std::array<WORD, 3>& parts = it->second;
    qmv_file_ctrl.total_unit++;
    header("[Unit%d]", qmv_file_ctrl.total_unit);
    line("Name=%s", dev.name.c_str());
    // Drops the interface and port characters in front and the last character: "21ABCDEFX" has 9
    // characters, so 6 are taken from position 2, giving "ABCDEF". An address of 3 characters or
    // fewer has no serial.
    const std::string serial = dev.address.size() > 3 ? dev.address.substr(2, dev.address.size() - 3) : "";
    line("Serial=%s", serial.c_str());
    // The second number has two meanings: the IP address in hexadecimal when the device has one,
    // otherwise the physical port in decimal.
    if (dev.d.ip_address)
      line("Port=%d %lx", dev.d.interface_no + 1, static_cast<unsigned long>(dev.d.ip_address));
    else
      line("Port=%d %d", dev.d.interface_no + 1, dev.d.physical_port);
    line("Type=%d", unit_type(dev.d.sdtype));
    line("Base=0");
    int start[3], width[3];
    for (int n = 0; n < 3; n++) {
      const Device* p = parts[n] != kNoDevice ? &writer.devices[parts[n]] : nullptr;
      start[n] = p ? p->d.base : 0;
      width[n] = p ? p->d.size : 0;
    }
    // A start of 0 in the second or third part counts as not given, and the part is placed right
    // behind the one before it. A single part of base 0 and size 160 gives starts 0 160 160,
    // widths 160 0 0 and size 160. The second start must be settled first, as the third builds on
    // it.
    if (start[1] == 0) start[1] = start[0] + width[0];
    if (start[2] == 0) start[2] = start[1] + width[1];
    line("Size=%d", start[2] + width[2]);
    line("Intensity=%d", dev.d.intensity);
    line("Start=%d %d %d", start[0], start[1], start[2]);
    line("Width=%d %d %d", width[0], width[1], width[2]);
    // The last part that names a room decides the location of the whole unit. If no part does,
    // layout 0 is used with the rack data of the device that began the unit.
    const Device* located = nullptr;
    for (int n = 0; n < 3; n++) {
      Device* p = parts[n] != kNoDevice ? &writer.devices[parts[n]] : nullptr;
      if (p && !p->text1.empty()) line("Control%d=%s", n + 1, p->text1.c_str());
      line("Format%d=0", n + 1);
      line("Lock%d=0", n + 1);
      line("TVar%d=0", n + 1);
      if (p) {
        p->written = true;
        if (!p->room.empty()) located = p;
      }
    }
    WORD layout = 0;
    if (located) {
      auto l = writer.layouts.find(located->room);
      if (l != writer.layouts.end()) layout = l->second;
    }
    const QMV_STATDEV& at = located ? located->d : dev.d;
    line("Layout=%d %d %d %d %d", layout, at.rack, at.rack_unit, at.monitor_type, at.under ? 1 : 0);
  }
  // Reached with a zero count only when no unit was written. The count is set to 1 afterwards so
  // that the [Total] section agrees with the default unit.
  if (qmv_file_ctrl.total_unit == 0) {
    default_unit();
    qmv_file_ctrl.total_unit = 1;
  }
}

// Cuts up to 8 characters out of an address from position at. An address that ends earlier gives a
// shorter or empty string, which strtoul then reads as 0.
std::string field(const char* address, size_t at) {
  const size_t n = strlen(address);
  return at < n ? std::string(address + at, std::min<size_t>(8, n - at)) : std::string();
}

void section_resources() {
  cfg_hooks.qmv_routers(
      [](const QMV_ROUTER* r, void*) {
        // The counter is raised only after this filter, so section numbers have no gaps. The other
        // visitors that skip records keep to the same order.
        if (empty(r->name) || strcmp(r->name, "_PREDEF") == 0) return;
        qmv_file_ctrl.total_resource++;
        header("[Resource%d]", qmv_file_ctrl.total_resource);
        line("Name=%s", r->name);
        if (r->model == 9)
          line("Port=%d 11", r->interface_no);
        else
          line("Port=%d %d", r->interface_no, r->physical_port);
        line("Type=%s", text(cfg_hooks.comm_long_device_name(r->model)));
        // Positions 0 and 1 hold the interface and port characters, so the two 8-character fields
        // begin at 2 and 10.
        const std::string first = field(text(r->address), 2), second = field(text(r->address), 10);
        unsigned long address = 0;
        std::string ip = "00000000 00000000";
        // The model decides where the address lies and in which base it is read. For 9, 16 and 38
        // the first field is hexadecimal, so "0000001F" is written as 31. For 22 it is decimal and
        // raised by one, so "00000004" is written as 5. For 40 the second field is the address and
        // the first goes to the IP line. Other models but 0 put both fields there unless the
        // router is remote.
        switch (r->model) {
          case 9: case 16: case 38:
            address = strtoul(first.c_str(), nullptr, 16);
            break;
          case 22:
            address = strtoul(first.c_str(), nullptr, 10) + 1;
            break;
          case 40:
            address = strtoul(second.c_str(), nullptr, 16);
            if (!r->remote) ip = first + " 00000000";
            break;
          default:
            if (r->model != 0 && !r->remote) ip = first + " " + second;
        }
        line("Address=%lu", address);
        line("IPAddress=%s", ip.c_str());
        // The port format up to its third "/".
        std::string format = text(r->format);
        if (format.empty()) {
          format = "9600/7/none";
        } else {
          // Each search starts behind the slash found before. In "9600/7/none/1" they are found at
          // 4, 6 and 11, and the cut at 11 leaves "9600/7/none". With fewer than three slashes the
          // text stays whole.
          size_t at = 0;
          for (int i = 0; i < 3 && at != std::string::npos; i++) at = format.find('/', i ? at + 1 : 0);
          if (at != std::string::npos) format.resize(at);
        }
        line("Format=%s", format.c_str());
      },
      nullptr);
}

void section_items() {
  // Two passes over the same records put the inputs before the outputs. The wanted direction
  // travels through ctx, and the numbering runs on from the first pass into the second.
  for (BOOL outputs : {FALSE, TRUE}) {
    cfg_hooks.qmv_router_items(
        [](const QMV_ITEM* i, void* ctx) {
          if (i->output != *static_cast<BOOL*>(ctx) || empty(i->router_name)) return;
          if (empty(i->short_name) && empty(i->long_name)) return;
          qmv_file_ctrl.total_resource_item++;
          header("[ResourceItem%d]", qmv_file_ctrl.total_resource_item);
          line("Name=%s", text(i->device_name));
          line("Short=%s", text(i->short_name));
          line("Long=%s", text(i->long_name));
          line("Resource=%s", i->router_name);
          line("Type=%d", i->output ? 2 : 1);
          line("Priority=%d", i->priority);
          constexpr WORD kStyleA = 4, kStyleB = 5;
          // Style 5 in the first place is written as 4; the second style goes out unchanged.
          line("Style=%d %d", i->style_a == kStyleB ? kStyleA : i->style_a, i->style_b);
        },
        &outputs);
  }
}

void section_outputs() {
  cfg_hooks.qmv_output_controls(
      [](const QMV_OUTPUT_CONTROL* c, void*) {
        qmv_file_ctrl.total_resource_output++;
        header("[ResourceOutput%d]", qmv_file_ctrl.total_resource_output);
        line("Resource=%s", text(c->router_name));
        line("Name=%s", text(c->device_name));
        line("Control=%s", text(c->expression));
        line("TVar=0");
      },
      nullptr);
}

// Limits each half of a Connect line to 20 characters; a null name becomes an empty string.
std::string cut(const char* s) { return std::string(text(s)).substr(0, kSignalNameCut); }

// Writes one section per connection, not per signal, and total_signal counts the sections. A
// signal with an origin and two complete ends yields three sections of the same name: the origin
// carries the signal's type, the ends carry type 0. Connections that lack a router or port name
// are left out.
void section_signals() {
  cfg_hooks.qmv_signals(
      [](const QMV_SIGNAL* s, void*) {
        if (empty(s->name) || (s->flags & 1)) return;
        if (!empty(s->router_name) && !empty(s->output_name)) {
          qmv_file_ctrl.total_signal++;
          header("[Signal%d]", qmv_file_ctrl.total_signal);
          line("Name=%s", s->name);
          line("Type=%d", s->type);
          line("Connect=%s::%s", cut(s->router_name).c_str(), cut(s->output_name).c_str());
        }
        for (WORD e = 0; s->ends && e < s->end_count; e++) {
          if (empty(s->ends[e].router_name) || empty(s->ends[e].input_name)) continue;
          qmv_file_ctrl.total_signal++;
          header("[Signal%d]", qmv_file_ctrl.total_signal);
          line("Name=%s", s->name);
          line("Type=0");
          line("Connect=%s::%s", cut(s->ends[e].router_name).c_str(), cut(s->ends[e].input_name).c_str());
        }
      },
      nullptr);
}

// Picks its devices by driver model from the list taken in the layouts step, whether or not they
// were also written as part of a unit.
void section_gpi_outputs() {
  for (const Device& dev : writer.devices) {
    if (std::find(std::begin(kGpiOutputModels), std::end(kGpiOutputModels), dev.d.model) ==
        std::end(kGpiOutputModels))
      continue;
    qmv_file_ctrl.total_gpi_output++;
    header("[GPIOutput%d]", qmv_file_ctrl.total_gpi_output);
    line("Name=%s", dev.name.c_str());
    line("Port=%d %d", dev.d.interface_no + 1, dev.d.physical_port);
    line("Base=%d", dev.d.base);
    line("Size=%d", dev.d.size);
    if (!dev.text1.empty()) line("Control=%s", dev.text1.c_str());
    line("TVar=0");
  }
}

void section_gpi_inputs() {
  // get_gpi_input is told no size and may fill QMV_GPI_INPUT_MAX entries, so the array must have
  // at least that many.
  std::vector<QMV_GPI_INPUT_TAG> ports(QMV_GPI_INPUT_MAX);
  const WORD n = get_gpi_input(ports.data());
  qmv_file_ctrl.total_gpi_input = n;
  if (n == 0) return;
  header("[GPIInput]");
  for (WORD i = 0; i < n; i++) line("Base%d=%d %d %d", i + 1, ports[i].inter_no, ports[i].port, ports[i].base);
}

// Must come last, since its numbers are the counters raised by the earlier steps. An export begins
// with all of them at zero.
void section_total() {
  const QMV_FILE_TAG& c = qmv_file_ctrl;
  header("[Total]");
  line("Units=%d", c.total_unit);
  line("Resources=%d", c.total_resource);
  line("ResourceItems=%d", c.total_resource_item);
  line("ResourceOutputs=%d", c.total_resource_output);
  line("Signals=%d", c.total_signal);
  line("GPIOutputs=%d", c.total_gpi_output);
  line("GPIInputs=%d", c.total_gpi_input);
  line("TimerCounters=0");
  cfg_hooks.qmv_variables(
      [](const QMV_VARIABLE* v, void*) {
        // Nameless variables and those whose name starts with "_READVAR_" are left out and take no
        // number.
        if (empty(v->name) || strncmp(v->name, "_READVAR_", 9) == 0) return;
        qmv_file_ctrl.total_glb_var++;
        line("NVar%d=%s", qmv_file_ctrl.total_glb_var, v->name);
        line("VVar%d=%s", qmv_file_ctrl.total_glb_var, text(v->value));
      },
      nullptr);
  // c refers to the live control block, so this shows the count after the visitor has raised it.
  // Moved above the loop, it would print 0.
  line("TVar=%d", c.total_glb_var);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads exactly n hexadecimal digits, so "01F4" with n = 4 gives 500. Any other character, a NUL
// included, ends the reading with -1, which callers must test before they narrow the value to a
// WORD.
int hex_value(const char* s, int n) {
  int v = 0;
  for (int i = 0; i < n; i++) {
    const int d = hex_digit(s[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

}  // namespace

// ---- The writer ----

void clear_qmv_ctrl() {
  QMV_FILE_TAG& c = qmv_file_ctrl;
  c.state = ST_IDLE;
  c.section_write_offset = 0;
  c.section_store_offset = 0;
  c.file_end = 0;
  c.total_unit = c.total_resource = c.total_resource_item = c.total_resource_output = 0;
  c.total_signal = c.total_gpi_output = c.total_gpi_input = c.total_glb_var = 0;
  c.qmv_file_write = FALSE;
  writer.units.clear();
  writer.layouts.clear();
  writer.devices.clear();
  writer.section.clear();
  writer.first_section = true;
}

void qmv_file_init() {
  // Leaving here keeps block_size at 0, which qmv_write_section takes as the sign that this setup
  // has not run.
  if (!qmvfile_enable) return;
  QMV_FILE_TAG& c = qmv_file_ctrl;
  MySnprintf(c.name, sizeof c.name, "%s", "VIZ1000.qmv");
  MySnprintf(c.name_temp, sizeof c.name_temp, "%s", "VIZ1000_temp.qmv");
  c.fp = nullptr;
  c.block_size = kBlockSize;
  c.memory_size = kMemorySize;
  writer.section.reserve(kMemorySize);
  if (!cs_qmv) InitializeCriticalSection(&cs_qmv, 0);
  clear_qmv_ctrl();
  c.qmv_file_exists = qmv_file_exists(c.name);
}

BOOL qmv_file_exists(const char* filename) {
  struct stat st {};
  return stat(path_of(filename).c_str(), &st) == 0;
}

// The state names the section kind produced last, so each case writes the one that follows. The
// order is given by these cases and not by the enum values: ST_LAYOUT comes before ST_UNIT here
// although its number is higher.
void qmv_get_next_section(QMV_FILE_TAG* c) {
  writer.section.clear();
  switch (c->state) {
    case ST_IDLE: section_interface(); c->state = ST_INTERFACE; break;
    case ST_INTERFACE: section_window(); c->state = ST_WINDOW; break;
    case ST_WINDOW: section_layouts(); c->state = ST_LAYOUT; break;
    case ST_LAYOUT: section_units(); c->state = ST_UNIT; break;
    case ST_UNIT: section_resources(); c->state = ST_RESOURCE; break;
    case ST_RESOURCE: section_items(); c->state = ST_RESOURCE_ITEM; break;
    case ST_RESOURCE_ITEM: section_outputs(); c->state = ST_RESOURCE_OUTPUT; break;
    case ST_RESOURCE_OUTPUT: section_signals(); c->state = ST_SIGNAL; break;
    case ST_SIGNAL: section_gpi_outputs(); c->state = ST_GPI_OUTPUT; break;
    case ST_GPI_OUTPUT: section_gpi_inputs(); c->state = ST_GPI_INPUT; break;
    default: section_total(); c->state = ST_TOTAL; break;
  }
  // A kind without records may leave the buffer empty and this offset at 0. The caller then writes
  // nothing in that step and moves on to the next kind in the following call.
  c->section_store_offset = static_cast<DWORD>(writer.section.size());
  if (c->section_store_offset > c->memory_size) c->memory_size = c->section_store_offset;
}

// Each call does one of three things: begins a new export, continues the running one by a block,
// or does the closing rename. The temporary file is opened and closed within the call, so no
// handle stays open between steps.
WORD qmv_write_section() {
  if (!qmvfile_enable) return 0;
  QMV_FILE_TAG& c = qmv_file_ctrl;
  if (c.block_size == 0) return 0;  // not initialised
  bool changed;
  {
    EnterCriticalSection(&cs_qmv);
    changed = qmv_file_changed != FALSE;
    LeaveCriticalSection(&cs_qmv);
  }
  const std::string temp = path_of(c.name_temp);
  // A pending change wins over a running export: the state is cleared and "wb" empties the
  // temporary file, so no old sections remain in it.
  if (changed || !c.qmv_file_exists) {
    clear_qmv_ctrl();
    dbg_printf("\nWriting VIZ1000.qmv file...");
    c.fp = fopen(temp.c_str(), "wb");
    if (!c.fp) {
      LOG_ERROR(RPT_WARNING, "QMV:  file create fail");
      return 0;
    }
    EnterCriticalSection(&cs_qmv);
    // Cleared only once the file is open, so a failed create leaves the request standing for the
    // next call. It is also cleared before any configuration is read, so a change that arrives
    // during the export sets it again and causes a restart.
    qmv_file_changed = FALSE;
    LeaveCriticalSection(&cs_qmv);
    c.qmv_file_write = TRUE;
    // Set before the real file is there, since otherwise the test above would restart the export
    // at every step.
    c.qmv_file_exists = TRUE;
    qmv_get_next_section(&c);
  } else {
    if (!c.qmv_file_write) return 0;
    // The current section is used up. Either the whole text is out and the file can be renamed, or
    // the next section is produced and its first block written in this same call.
    if (c.section_write_offset >= c.section_store_offset) {
      if (c.state == ST_TOTAL) {
        if (!c.file_end) {
          // Renamed over the old file in one step: it stays whole until then.
          if (rename(temp.c_str(), path_of(c.name).c_str()) != 0) LOG_ERROR(RPT_WARNING, strerror(errno));
          c.file_end = 1;
          c.qmv_file_write = FALSE;
          dbg_printf("\nVIZ1000.qmv file write done");
        }
        return 0;
      }
      c.section_write_offset = 0;
      c.section_store_offset = 0;
      qmv_get_next_section(&c);
    }
    // Append mode continues behind the blocks of earlier calls. If the open fails the offsets stay
    // as they are, and the next call tries the same block again.
    c.fp = fopen(temp.c_str(), "ab");
    if (!c.fp) {
      LOG_ERROR(RPT_WARNING, "QMV: file open fail");
      return 0;
    }
  }
  const DWORD left = c.section_store_offset - c.section_write_offset;
  // The last block of a section may be short: 5,000 bytes go out as 2,048, 2,048 and 904 in three
  // calls. A block does not reach over into the next section.
  const DWORD n = left < c.block_size ? left : c.block_size;
  if (n && fwrite(writer.section.data() + c.section_write_offset, 1, n, c.fp) != n)
    LOG_ERROR(RPT_WARNING, strerror(errno));
  c.section_write_offset += n;
  fclose(c.fp);
  c.fp = nullptr;
  return 1;
}

// Scans the DG record file slot by slot and collects one entry per port named in the used records.
// cfg_rws is held from before the open until return, and every exit after a successful open closes
// the file. A file or read error gives 0, even if entries were already stored in gpi_port.
WORD get_gpi_input(QMV_GPI_INPUT_TAG* gpi_port) {
  const MESSAGE_TYPE& mt = message_type[kMtypeDG];
  WORD count = 0;
  CfgLock lock(&cfg_rws);
  cfg_file_close_held(kMtypeDG);
  CFG_FHDL fd = cfg_file_open(0, mt.filename, "rb+", __LINE__);
  if (!fd) {
    LOG_ERROR(RPT_WARNING, "QMV: can't open DG.cfg");
    return 0;
  }
  CFG_FILE h{};
  if (!cfg_file_check(kMtypeDG, fd, nullptr)) {
    LOG_ERROR(RPT_WARNING, "QMV: bad file header DG.cfg");
    cfg_file_close(0, fd, __LINE__);
    return 0;
  }
  if (_fseek(fd, 0, SEEK_SET) != 0 || _fread(&h, 1, sizeof h, fd) != sizeof h) {
    LOG_ERROR(RPT_WARNING, "QMV: read header record error DG.cfg");
    cfg_file_close(0, fd, __LINE__);
    return 0;
  }
  // The record header is longer in version 3, and the text begins right behind it. A wrong length
  // here would shift every following slot.
  const WORD header_size = h.version == 3 ? 20 : 12;
  // The extra byte is never read into, so the record text is followed by a zero even when it fills
  // its field.
  std::vector<char> record(header_size + mt.message_length + 1, 0);
  // Free slots lie among the used ones and take up the same room, so both counts are needed to
  // reach the last record.
  const long slots = static_cast<long>(h.used) + h.unused;
  for (long i = 0; i < slots; i++) {
    if (_fread(record.data(), 1, header_size + mt.message_length, fd) != static_cast<size_t>(header_size + mt.message_length)) {
      LOG_ERROR(RPT_WARNING, strerror(errno));
      cfg_error_code = CFGERR_FILE;
      cfg_file_close(0, fd, __LINE__);
      return 0;
    }
    CFG_RECORD r{};
    // CFG_RECORD forms the tail of the record header, so it is copied from just before the text,
    // whatever the header's length.
    memcpy(&r, record.data() + header_size - sizeof r, sizeof r);
    if (!r.used) continue;
    const char* t = record.data() + header_size;
    const WORD length = r.length < mt.message_length ? r.length : mt.message_length;
    const int interface_no = length > 0 ? hex_digit(t[0]) : -1;
    // The text is one interface digit followed by entries of five digits, one for the port and
    // four for the base. "2101F4" means interface 2, port 1, base 500. An empty list passes the
    // check and adds nothing.
    const size_t list = length > 1 ? strnlen(t + 1, length - 1) : 0;
    if (interface_no < 0 || list % 5 != 0) {
      LOG_ERROR(RPT_WARNING, "QMV:Bad port list");
      continue;
    }
    for (size_t e = 0; e < list / 5 && count < QMV_GPI_INPUT_MAX; e++) {
      const int port = hex_digit(t[1 + 5 * e]);
      const int base = hex_value(t + 2 + 5 * e, 4);
      // A bad entry is dropped alone, whereas a list of wrong length or a bad interface digit
      // drops the whole record.
      if (port < 0 || base < 0) continue;
      gpi_port[count++] = {static_cast<WORD>(interface_no), static_cast<WORD>(port), static_cast<WORD>(base)};
    }
  }
  cfg_file_close(0, fd, __LINE__);
  return count;
}
