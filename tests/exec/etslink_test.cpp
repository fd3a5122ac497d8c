// The earlier embedded-kernel interface: debug names, memory statistics, network
// interface calls through a fake operations table, the signal callback, the FTP
// server calls and the stubs.
#include "exec/etslink.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <string>

#include "exec/handle.h"
#include "exec/thread.h"
#include "exec_test_util.h"
#include "platform/report.h"

namespace QMX_UNITY_ID {

namespace {

using qmxtest::run_in_child;

// ---- Debug names ----

TEST(DebugName, StoredAndReadBackWithinTheBuffer) {
  // The event serves only as a handle to hang a name on; it is never signalled or waited for.
  HANDLE e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  EtsSetDebugName(e, "tally");
  char buf[64];
  EXPECT_EQ(0u, EtsGetDebugName_ex(e, buf, sizeof buf));
  EXPECT_STREQ("tally", buf);
  char small[3];
  // A short buffer gets a cut but still terminated copy: three bytes hold "ta" and the terminator.
  EtsGetDebugName_ex(e, small, sizeof small);
  EXPECT_STREQ("ta", small);
  std::string long_name(300, 'n');
  EtsSetDebugName(e, long_name.c_str());
  char big[400];
  EtsGetDebugName_ex(e, big, sizeof big);
  // The 300-character name comes back as 199 characters although the buffer has room for 400, so
  // this limit belongs to the name itself and not to the reader's buffer.
  EXPECT_EQ(199u, strlen(big));
  CloseHandle(e);
}

// The setter takes the address of the variable while the getter takes the variable itself, and
// both must reach the same name.
TEST(DebugName, CriticalSectionNamedThroughItsVariable) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs, 0);
  EXPECT_EQ(TRUE, EtsSetCritSecDebugName(&cs, "cs_debug_file"));
  char buf[32];
  EtsGetDebugName_ex(cs, buf, sizeof buf);
  EXPECT_STREQ("cs_debug_file", buf);
  DeleteCriticalSection(&cs);
}

// A thread's id and its handle number are one number, so either route to it must give the same
// value.
TEST(DebugName, ThreadIdIsTheHandleNumber) {
  HANDLE self = GetCurrentThread();
  EXPECT_EQ(win32_handle_no(self), EtsGetThreadId(self));
  EXPECT_EQ(FindCurrentThreadId(), EtsGetThreadId(self));
}

// ---- Memory statistics ----

long g_pages, g_avail, g_page_size;
// The operations table holds plain function pointers with no context argument, so these fakes hand
// back globals that the test sets before each call.
long fake_pages() { return g_pages; }
long fake_avail() { return g_avail; }
long fake_page_size() { return g_page_size; }

// The inputs are counts of pages and the expected results are bytes in 32 bits. For example 262144
// pages of 4096 bytes make 0x40000000.
struct MemCase {
  const char* name;
  long pages;
  long avail;
  long page_size;
  DWORD total;
  DWORD available;
};
// The limit lies between 1048575 pages, which give 0xFFFFF000 and still fit, and 1048576 pages,
// which give 2^32 and must read as 0xFFFFFFFF instead of wrapping to 0. Total and available
// saturate separately, as the 4 GiB row shows. A count of -1 must read as 0, not as a huge
// unsigned number.
const MemCase kMemCases[] = {
    {"one_gib", 262144, 131072, 4096, 0x40000000u, 0x20000000u},
    // A host with exactly 4 GiB read as 0 bytes in 32-bit arithmetic.
    {"four_gib_saturates", 1048576, 524288, 4096, 0xFFFFFFFFu, 0x80000000u},
    {"eight_gib_saturates", 2097152, 1048576, 4096, 0xFFFFFFFFu, 0xFFFFFFFFu},
    {"just_below_four_gib", 1048575, 1, 4096, 0xFFFFF000u, 4096u},
    {"refused_by_system", -1, -1, 4096, 0u, 0u},
};

class MemoryStats : public ::testing::TestWithParam<MemCase> {
 protected:
  // The table is global to the process, so a fake left in it would also answer MemoryStatsSystem,
  // which wants the host's real figures.
  void TearDown() override { etslink_mem = etslink_mem_system; }
};

TEST_P(MemoryStats, SixtyFourBitWithSaturation) {
  const MemCase& c = GetParam();
  g_pages = c.pages;
  g_avail = c.avail;
  g_page_size = c.page_size;
  etslink_mem = {.phys_pages = fake_pages, .avphys_pages = fake_avail, .page_size = fake_page_size};
  ETSMEMORYSTATS ms;
  // The pattern makes a field the call did not write recognisable afterwards as 0xABABABAB.
  memset(&ms, 0xAB, sizeof ms);
  EtsGetMemoryStats_ex(&ms);
  EXPECT_EQ(c.total, ms.dwTotal);
  EXPECT_EQ(c.available, ms.dwAvailable);
  EXPECT_EQ(0xABABABABu, ms.dwHeapAvail);  // other fields untouched
  EXPECT_EQ(0xABABABABu, ms.dwInitAvailable);
}

INSTANTIATE_TEST_SUITE_P(Cases, MemoryStats, ::testing::ValuesIn(kMemCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MemoryStatsSystem, HostMemoryIsNotZero) {
  ETSMEMORYSTATS ms{};
  EtsGetMemoryStats_ex(&ms);
  EXPECT_GT(ms.dwTotal, 0u);
  // Equality is allowed because on a large host both figures may saturate to 0xFFFFFFFF.
  EXPECT_LE(ms.dwAvailable, ms.dwTotal);
}

// ---- Network, through a fake table ----

struct FakeNet {
  // The address of a record in this array is what the calls under test use as a device handle. The
  // array has no initializer here, so SetUp clears it.
  IFINFO ifinfo[ETS_IFINFO_COUNT];
  int mapping[5] = {-1, -1, -1, -1, -1};  // network number 1..4 -> record name index, -1 none
  char mapped_name[5][16] = {};
  bool has_route = false;
  DWORD route_gw = 0;
  int configure_calls = 0;
  // A copy taken at the moment of the call, so later changes to the record do not alter what the
  // test compares.
  IFINFO last_applied{};
  int configure_result = 0;
  const char* status_name = nullptr;
  int status_result = 0;
};
// Gives the context-free fakes below access to the running test's FakeNet. It is valid only
// between SetUp and TearDown.
FakeNet* g_net = nullptr;

// Names are made from the number alone. With SetUp's records, eth0 and eth1 find a record and
// higher numbers find none, since the third record is called enp3s0.
char* fake_ethname2(WORD ethno, char* buffer, WORD buflen) {
  snprintf(buffer, buflen, "eth%u", static_cast<unsigned>(ethno));
  return buffer;
}
// Returns the record index mapped to a network number, or -1 when the number is outside 1 to 4 or
// has no mapping. The name may be null when only the index is wanted.
int fake_get_ethname(int netno, char* name, unsigned namelen) {
  if (netno < 1 || netno > 4 || g_net->mapping[netno] < 0) return -1;
  if (name) strncpy(name, g_net->mapped_name[netno], namelen);
  return g_net->mapping[netno];
}
// Without a route the output is left alone, which lets a test see whether its caller overwrote a
// gateway it should have kept.
BOOL fake_gateway(DWORD* gw, char*, int) {
  if (!g_net->has_route) return FALSE;
  *gw = g_net->route_gw;
  return TRUE;
}
int fake_status(const char* name) {
  g_net->status_name = name;
  return g_net->status_result;
}
// Only notes the call and its argument and never changes the record, so any change seen in the
// record was made by the function under test.
int fake_configure(IFINFO* p) {
  ++g_net->configure_calls;
  g_net->last_applied = *p;
  return g_net->configure_result;
}

// Replaces the whole network table with fakes working on net_, so no host interface is read or
// configured. A test sets the answers in net_, makes the call, then checks both the result and
// what the fakes noted.
class Network : public ::testing::Test {
 protected:
  void SetUp() override {
    g_net = &net_;
    // Clearing comes before naming: the records after the third keep an empty name, and gateways
    // and default marks start at 0.
    memset(net_.ifinfo, 0, sizeof net_.ifinfo);
    strcpy(net_.ifinfo[0].name, "eth0");
    strcpy(net_.ifinfo[1].name, "eth1");
    strcpy(net_.ifinfo[2].name, "enp3s0");
    etslink_net = {.ifinfo = net_.ifinfo,
                   .ethname2 = fake_ethname2,
                   .get_ethname = fake_get_ethname,
                   .get_gateway_ip = fake_gateway,
                   .get_status = fake_status,
                   .configure_ip = fake_configure};
  }
  void TearDown() override {
    // Both globals refer to net_, which dies with the fixture, so they must be reset here.
    etslink_net = etslink_net_default;
    g_net = nullptr;
  }
  FakeNet net_;
};

struct DeviceCase {
  const char* name;
  const char* device;
  int map_net;          // network number given a mapping, 0 none
  const char* mapped;   // the mapping's interface name
  int expected;         // record index, -1 null
};
// The digit in the name counts from 0 and network numbers from 1, so ether0 follows a mapping for
// network 1 and ignores one for network 2. A mapping wins over the made name: ether0 then gives
// record 2, not record 0. The last two rows mark the length at which a name is refused although it
// ends in a usable digit.
const DeviceCase kDeviceCases[] = {
    {"ether0_unmapped", "ether0", 0, "", 0},
    {"ether1_unmapped", "ether1", 0, "", 1},
    {"ether0_mapped_for_network1", "ether0", 1, "enp3s0", 2},
    {"mapping_of_other_network_ignored", "ether0", 2, "enp3s0", 0},
    {"no_digit", "ether", 0, "", -1},
    {"number_above_three", "ether7", 0, "", -1},
    {"no_record_named", "ether3", 0, "", -1},
    {"digits_then_letters_read_as_digits", "eth0x", 0, "", -1},
    {"forty_nine_characters", "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee1", 0, "", 1},
    {"fifty_characters", "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee1", 0, "", -1},
};

// WithParamInterface is used and not TestWithParam because Network already derives from Test, and
// a second Test base would make the class ambiguous.
class DeviceHandle : public Network, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(DeviceHandle, ByName) {
  const DeviceCase& c = GetParam();
  if (c.map_net) {
    // Index 2 is the record SetUp names enp3s0, so the index and the mapped name agree.
    net_.mapping[c.map_net] = 2;
    strcpy(net_.mapped_name[c.map_net], c.mapped);
  }
  DEVHANDLE h = EtsTCPGetDeviceHandle_ex(c.device);
  if (c.expected < 0)
    EXPECT_EQ(nullptr, h);
  else
    EXPECT_EQ(&net_.ifinfo[c.expected], h);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceHandle, ::testing::ValuesIn(kDeviceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Network, OldDeviceHandleIgnoresTheMapping) {
  // The same mapping sends ether0 to record 2 in the newer call; here it must still give record 0.
  net_.mapping[1] = 2;
  strcpy(net_.mapped_name[1], "enp3s0");
  EXPECT_EQ(&net_.ifinfo[0], old_EtsTCPGetDeviceHandle_ex("ether0"));
  EXPECT_EQ(&net_.ifinfo[1], old_EtsTCPGetDeviceHandle_ex("ether1"));
  EXPECT_EQ(nullptr, old_EtsTCPGetDeviceHandle_ex("ether"));
  EXPECT_EQ(nullptr, old_EtsTCPGetDeviceHandle_ex("0"));
}

TEST_F(Network, ConfigureDeviceAppliesOnlyAChange) {
  IFINFO* rec = &net_.ifinfo[0];
  rec->ip_addr = inet_addr("10.0.0.5");
  rec->net_mask = inet_addr("255.255.255.0");
  EK_TCPIPCFG_ex cfg{};
  cfg.nwIPAddress = rec->ip_addr;
  cfg.nwSubnetMask = rec->net_mask;
  // Address and mask both equal the record's, so the call returns 0 without reaching the configure
  // operation.
  EXPECT_EQ(0, EtsTCPConfigureDevice_ex(rec, &cfg, nullptr));
  EXPECT_EQ(0, net_.configure_calls);
  cfg.nwIPAddress = inet_addr("10.0.0.6");
  // A result other than 0 shows that the operation's own return value is passed back.
  net_.configure_result = 1;
  EXPECT_EQ(1, EtsTCPConfigureDevice_ex(rec, &cfg, nullptr));
  EXPECT_EQ(1, net_.configure_calls);
  EXPECT_EQ(inet_addr("10.0.0.6"), net_.last_applied.ip_addr);
  // The record takes the new address as well, even though the operation returned 1.
  EXPECT_EQ(inet_addr("10.0.0.6"), rec->ip_addr);
}

TEST_F(Network, GetStackCfgFillsTheGatewayOnlyWithARoute) {
  EK_TCPGATEWAYCFG_ex gw{};
  // A marker value: it must survive the first call, which finds no route, and be replaced by the
  // second.
  gw.nwGatewayIPAddress = 0x11111111;
  gw.DeviceHandle = &net_.ifinfo[1];
  EtsTCPGetStackCfg_ex(nullptr, nullptr, &gw);
  EXPECT_EQ(0x11111111u, gw.nwGatewayIPAddress);
  net_.has_route = true;
  net_.route_gw = inet_addr("192.168.1.254");
  EtsTCPGetStackCfg_ex(nullptr, nullptr, &gw);
  EXPECT_EQ(inet_addr("192.168.1.254"), gw.nwGatewayIPAddress);
  EXPECT_EQ(inet_addr("192.168.1.254"), EK_tcpstackcfg.nwGatewayIPAddress);
  EXPECT_EQ(&net_.ifinfo[1], gw.DeviceHandle);
  EtsTCPGetStackCfg_ex(nullptr, nullptr, nullptr);  // no record: only the module copy
}

struct GatewaySetCase {
  const char* name;
  const char* gateway;  // dotted, "" for 0
  int default_index;    // -1: none marked
  DWORD current;        // host order, of the default record
  int applied_index;    // -1: nothing applied
};
const GatewaySetCase kGatewaySetCases[] = {
    {"zero_gateway_changes_nothing", "", 1, 0, -1},
    {"same_gateway_applies_nothing", "10.1.1.1", 1, 0x0A010101, -1},
    {"new_gateway_applied_to_default", "10.1.1.2", 1, 0x0A010101, 1},
    {"no_default_uses_record_zero", "10.1.1.2", -1, 0, 0},
};

class GatewaySet : public Network, public ::testing::WithParamInterface<GatewaySetCase> {};

TEST_P(GatewaySet, AppliesOnlyANewGateway) {
  const GatewaySetCase& c = GetParam();
  if (c.default_index >= 0) {
    net_.ifinfo[c.default_index].default_net = TRUE;
    net_.ifinfo[c.default_index].gateway = c.current;
  }
  net_.ifinfo[0].gateway = c.default_index < 0 ? 0x01020304 : net_.ifinfo[0].gateway;
  EK_TCPGATEWAYCFG_ex gw{};
  gw.nwGatewayIPAddress = *c.gateway ? inet_addr(c.gateway) : 0;
  EtsTCPSetStackCfg_ex(nullptr, nullptr, &gw);
  if (c.applied_index < 0) {
    EXPECT_EQ(0, net_.configure_calls);
  } else {
    EXPECT_EQ(1, net_.configure_calls);
    EXPECT_EQ(ntohl(gw.nwGatewayIPAddress), net_.ifinfo[c.applied_index].gateway);
    // The name in the copied argument tells which record was applied.
    EXPECT_STREQ(net_.ifinfo[c.applied_index].name, net_.last_applied.name);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, GatewaySet, ::testing::ValuesIn(kGatewaySetCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Network, DeviceStatusAndConfig) {
  EK_TCPETHSTATUS_ex st{};
  net_.status_result = 0;
  EXPECT_EQ(0, EtsTCPGetDeviceStatus_ex(&net_.ifinfo[1], &st));
  EXPECT_STREQ("eth1", net_.status_name);
  EXPECT_EQ(2u, st.DevStatus.Flags);
  // Reset so that the 2 from the successful call cannot be mistaken for the outcome of the next
  // one, where the status operation returns 1.
  st.DevStatus.Flags = 0;
  net_.status_result = 1;
  EXPECT_EQ(1, EtsTCPGetDeviceStatus_ex(&net_.ifinfo[1], &st));
  EXPECT_EQ(0u, st.DevStatus.Flags);

  EXPECT_EQ(nullptr, EtsTCPGetDeviceCfg_ex(nullptr));
  net_.ifinfo[2].ip_addr = 0x0100007F;
  net_.ifinfo[2].net_mask = 0x00FFFFFF;
  EK_TCPIPCFG_ex* cfg = EtsTCPGetDeviceCfg_ex(&net_.ifinfo[2]);
  // The result points to the module's one shared record: the caller does not own it, and a later
  // call that fills it changes what an earlier caller sees.
  ASSERT_EQ(&EK_tcpipcfg, cfg);
  EXPECT_EQ(0x0100007Fu, cfg->nwIPAddress);
  EXPECT_EQ(0x00FFFFFFu, cfg->nwSubnetMask);

  char name[8];
  // With no zero byte in the buffer beforehand, the string comparison holds only if the call
  // writes the terminator itself.
  memset(name, 'x', sizeof name);
  EXPECT_EQ(1, EtsTCPGetDeviceName_ex(&net_.ifinfo[2], name, sizeof name));
  EXPECT_STREQ("enp3s0", name);
}

struct PciCase {
  const char* name;
  WORD device;
  WORD vendor;
  WORD index;
  int expected;
};
// Each failing row departs from the first in what it asks for: another index, or a device number
// without a named record. SetUp names records 0 to 2 only.
const PciCase kPciCases[] = {
    {"named_interface", 1, 0x8086, 0, TRUE},   {"index_one", 1, 0x8086, 1, FALSE},
    {"device_four", 4, 0x8086, 0, FALSE},      {"both_ffff", 0xFFFF, 0xFFFF, 0, FALSE},
    {"unnamed_interface", 3, 0x8086, 0, FALSE},
};

class PciFind : public Network, public ::testing::WithParamInterface<PciCase> {};

TEST_P(PciFind, Rules) {
  const PciCase& c = GetParam();
  EXPECT_EQ(c.expected, EtsPCIFindDevice_ex(c.device, c.vendor, c.index, nullptr));
}

INSTANTIATE_TEST_SUITE_P(Cases, PciFind, ::testing::ValuesIn(kPciCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NetworkFixed, VsbVarsAndCustomCfg) {
  EXPECT_EQ(static_cast<void*>(&VsbVars_linux), EtsGetVsbVarsPointer_ex());
  EK_TCPIPCFG_ex cfg{};
  EXPECT_EQ(&cfg, EtsCustomGetTCPIPCfg_ex(&cfg));
}

// ---- Callback ----

volatile sig_atomic_t g_fast_clock_ticks = 0;
// A signal handler may portably touch little more than a volatile sig_atomic_t, so it does nothing
// else.
void fast_clock(int) { g_fast_clock_ticks = g_fast_clock_ticks + 1; }

TEST(Callback, RegistersTheSigusr1HandlerAndRefusesOtherModes) {
  // Signal handlers belong to the whole process, so the test runs in a child and leaves the test
  // program's own handlers alone.
  auto r = run_in_child([] {
    struct sigaction before {};
    sigaction(SIGUSR1, nullptr, &before);
    // Mode 2 is neither add (1) nor remove (0): it returns 0 and must leave the SIGUSR1 handler as
    // it was.
    BOOL refused = EtsRegisterCallback(32769, fast_clock, 0, 2);
    struct sigaction after {};
    sigaction(SIGUSR1, nullptr, &after);
    printf("\nrefused=%u unchanged=%d", refused, before.sa_handler == after.sa_handler);
    printf("\nadd=%u", EtsRegisterCallback(32769, fast_clock, 0, 1));
    // In a single-threaded process raise returns only after the handler has run, so the count is
    // exactly 2 without any waiting.
    raise(SIGUSR1);
    raise(SIGUSR1);
    printf("\nticks=%d", static_cast<int>(g_fast_clock_ticks));
    printf("\nremove=%u", EtsRegisterCallback(32769, fast_clock, 0, 0));
    struct sigaction usr2 {};
    sigaction(SIGUSR2, nullptr, &usr2);
    // Removing sets SIGUSR2 to ignored but keeps the SIGUSR1 handler, so this signal still counts
    // and brings the ticks to 3. Under the default action it would end the child.
    raise(SIGUSR1);
    printf("\nusr2_ignored=%d ticks=%d", usr2.sa_handler == SIG_IGN, static_cast<int>(g_fast_clock_ticks));
  });
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_EQ("\nrefused=0 unchanged=1\nadd=1\nticks=2\nremove=1\nusr2_ignored=1 ticks=3", r.output);
}

TEST(TimerPeriod, FixedValue) {
  EXPECT_EQ(4000u, EtsGetTimerPeriodEx());
  // Setting is accepted but has no effect: the period stays 4000.
  EtsSetTimerPeriodEx(10000);
  EXPECT_EQ(4000u, EtsGetTimerPeriodEx());
}

// ---- FTP server and stubs ----

TEST(FtpServer, StartReportsAndRefuses) {
  // The report and the result are both read from the child's output, and 0 means the server did
  // not start.
  auto r = run_in_child([] { printf("\nresult=%u", FtpStartServer(nullptr)); });
  EXPECT_NE(std::string::npos, r.output.find("SOFTWARE: FtpStartServer-")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find(str_undefined_function)) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("Integrated FTP server not supported under Linux ")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("\nresult=0")) << r.output;
  auto s = run_in_child([] { FtpStopServer(); });
  EXPECT_NE(std::string::npos, s.output.find("SOFTWARE: FtpStopServer-")) << s.output;
}

struct StubCase {
  const char* name;
  std::function<long()> call;  // the stub's result as a number (0 for no result)
  long expected;
  bool reports;  // reports while report_null_function is set
};
// Results are brought to one number so that a single test can compare them: a returned pointer
// becomes 1 or 0 for non-null or null, and a call without a result gives 0. EtsExitProcess must
// return to its caller, or its result line would never be printed.
const StubCase kStubCases[] = {
    {"EtsInp", [] { return static_cast<long>(EtsInp(0x3F8)); }, 0, true},
    {"EtsOutp", [] { EtsOutp(0x3F8, 0x55); return 0L; }, 0, true},
    {"EtsSetISRPriority", [] { return static_cast<long>(EtsSetISRPriority(4)); }, 0, true},
    {"EtsPicEOI", [] { EtsPicEOI(4); return 0L; }, 0, true},
    {"EtsRestoreInterruptHandler", [] { return static_cast<long>(EtsRestoreInterruptHandler(12, nullptr)); }, 0, true},
    {"EtsDumpThreads", [] { EtsDumpThreads(nullptr); return 0L; }, 0, true},
    {"EtsPCIInit_ex", [] { return static_cast<long>(EtsPCIInit_ex(nullptr)); }, 1, true},
    {"EtsGetThreadHandle", [] { return static_cast<long>(EtsGetThreadHandle(3) != nullptr); }, 0, true},
    {"html_stropen", [] { return static_cast<long>(html_stropen(nullptr, 0) != nullptr); }, 0, true},
    {"__p_snmp_snRegisterMibGroup", [] { return static_cast<long>(__p_snmp_snRegisterMibGroup()); }, 0, true},
    {"__p_snmp_SnGetCurrentCommand", [] { return static_cast<long>(__p_snmp_SnGetCurrentCommand()); }, 0, true},
    {"EtsGetTickCount", [] { return static_cast<long>(EtsGetTickCount()); }, 0, true},
    {"EtsSaveInterruptHandler", [] { return static_cast<long>(EtsSaveInterruptHandler(12, nullptr)); }, 0, false},
    {"EtsExitProcess", [] { EtsExitProcess(3); return 0L; }, 0, false},
};

class Stub : public ::testing::TestWithParam<StubCase> {};

TEST_P(Stub, FixedResultAndReportOnlyWhenAsked) {
  const StubCase& c = GetParam();
  auto quiet = run_in_child([&] { printf("\nresult=%ld", c.call()); });
  // The whole output is compared, so a stub that prints anything while reporting is off fails
  // here.
  EXPECT_EQ("\nresult=" + std::to_string(c.expected), quiet.output);
  auto loud = run_in_child([&] {
    // Both flags are set inside the child, so they do not leak into other cases. error_fatal is
    // cleared because the child must go on after a report marked FATAL and print its result.
    error_fatal = FALSE;
    report_null_function = TRUE;
    printf("\nresult=%ld", c.call());
  });
  // The closing dash makes the match cover the end of the stub's name, so a longer name with the
  // same beginning would not pass.
  std::string report = std::string("FATAL: ") + c.name + "-";
  if (c.reports) {
    EXPECT_NE(std::string::npos, loud.output.find(report)) << loud.output;
    EXPECT_NE(std::string::npos, loud.output.find(str_undefined_function)) << loud.output;
  } else {
    EXPECT_EQ(std::string::npos, loud.output.find("FATAL")) << loud.output;
  }
  // Reporting must not change the value returned, so the same result is expected as in the quiet
  // run.
  EXPECT_NE(std::string::npos, loud.output.find("\nresult=" + std::to_string(c.expected))) << loud.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, Stub, ::testing::ValuesIn(kStubCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace QMX_UNITY_ID
