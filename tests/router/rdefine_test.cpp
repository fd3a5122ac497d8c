// Router definitions: DR through router_create with byte buffers, bad records, binding
// failures, PRR and the default router. The store and binding calls are recorded.
#include <algorithm>
#include <string>
#include <vector>

#include "comm/comm_class.h"
#include "platform/bformat.h"
#include "router/rdefine.h"
#include "router/rinfo.h"
#include "router_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::routertest;

namespace routertest {
namespace {

// The lambdas below append to this log in call order, so a test can compare a whole sequence. The
// two flags are inputs: a test sets them to choose what device_setup and loading answer.
struct DefineLog {
  std::vector<std::string> calls;  // "store 0 <len>", "delete 0 <name>", "setup <port> <model>", "remove <port> <model>"
  std::vector<std::string> events;  // "gpi 1|0 <port> <model>", "zez <event> <idx> <p1> <p2>", "migrate <r> <a>"
  bool setup_answer = true;
  bool loading = false;
};
// Has to be a global: the hooks are plain function pointers, so their lambdas can't capture a
// fixture. SetUp replaces it with a fresh one, and tests do the same between steps to drop the
// entries of earlier calls.
DefineLog define_log;

// Store, delete and remove always succeed here. Only the device_setup answer can be turned to
// failure, through setup_answer, which is how a failed binding is played.
const ROUTER_DEFINE_CALLS recording_calls = {
    .store =
        [](WORD mtype, const char*, WORD length, WORD, const char*, int) -> BOOL {
      define_log.calls.push_back("store " + std::to_string(mtype) + " " + std::to_string(length));
      return TRUE;
    },
    .delete_by_index =
        [](WORD mtype, const char* name, WORD length) -> BOOL {
      // The name is taken by its length and not up to a NUL, so the expected "delete 0 GONE" also
      // proves that the length passed is 4, without the terminator.
      define_log.calls.push_back("delete " + std::to_string(mtype) + " " + std::string(name, length));
      return TRUE;
    },
    .device_setup =
        [](WORD, WORD port, DWORD, DWORD, WORD model, WORD, const char*, DEVIDX, BOOL) -> BOOL {
      define_log.calls.push_back("setup " + std::to_string(port) + " " + std::to_string(model));
      return define_log.setup_answer ? TRUE : FALSE;
    },
    .device_remove =
        [](SDVIDX statdev, DEVIDX, WORD port, WORD model, const char*, int) -> BOOL {
      // A router is removed by its device index alone: the status-device side is none.
      define_log.calls.push_back("remove " + std::to_string(port) + " " + std::to_string(model) +
                                 (statdev == DEVIDX_NONE ? "" : " with a status device"));
      return TRUE;
    },
    .loading = []() -> BOOL { return define_log.loading ? TRUE : FALSE; },
};

// A DR record: interface character, port digit, addresses, model, counts, name, format.
std::string dr(char interface_char, char port, const char* address1, const char* address2, WORD model, WORD inputs,
               WORD outputs, const std::string& name, const std::string& format) {
  // The fixed part is 1 + 1 + 8 + 8 + 2 + 3 + 3 = 26 characters, so the name starts at offset 26.
  // That holds only for addresses of eight digits and values within their hex widths: model 90
  // becomes "5A" and a count of 0x10 becomes "010". Other tests cut and patch records by these
  // offsets.
  char head[32];
  MySnprintf(head, sizeof head, "%c%c%s%s%02X%03X%03X", interface_char, port, address1, address2, model, inputs,
             outputs);
  std::string record(head);
  record += name;
  // Both terminators belong to the record and are pushed as single characters, since appending the
  // literal "\0" would add nothing. A record is therefore 28 bytes plus the name and the format.
  record.push_back('\0');
  record += format;
  record.push_back('\0');
  return record;
}

class DefineTest : public RouterTest {
 protected:
  void SetUp() override {
    RouterTest::SetUp();
    // The log outlives each test, so entries and flags left by the one before must go before the
    // recording calls are installed.
    define_log = DefineLog{};
    router_define_calls = recording_calls;
    saved_flag_ = debug_flag[1];
    // With this flag off, router_create answers TRUE but makes nothing, so the tests need it on.
    // The end of NamesModelsAndTheMessageFlag turns it off to check just that.
    debug_flag[1] = TRUE;
    router_hooks.gpiport_event = [](WORD, BOOL define, WORD port, WORD model, WORD, WORD) {
      define_log.events.push_back("gpi " + std::to_string(define ? 1 : 0) + " " + std::to_string(port) + " " +
                                  std::to_string(model));
    };
    router_hooks.zez_data_event = [](WORD, WORD event, int, const char*, const char*, WORD, const DWORD* v) -> BOOL {
      // Of the value array only three are logged: v[1] is the router index, v[4] and v[5] the two
      // numbers from the format text, as ":2000:2001" shows up as 2000 and 2001.
      define_log.events.push_back("zez " + std::to_string(event) + " " + std::to_string(v[1]) + " " +
                                  std::to_string(v[4]) + " " + std::to_string(v[5]));
      return TRUE;
    };
    router_hooks.trace_and_migrate_event = [](MEMIDX r, WORD action) {
      define_log.events.push_back("migrate " + std::to_string(r) + " " + std::to_string(action));
    };
    captured([&] {
      // Looks for model numbers by their properties instead of fixing them: the first networked
      // router model and the first serial one that isn't networked. The search starts at 1, so 0
      // still means not found and the asserts below stop the test.
      for (WORD m = 1; m < 91; ++m) {
        if (!network_ && comm_device_type_router(m) && comm_network_router2(m)) network_ = m;
        if (!serial_ && comm_device_type_router(m) && comm_hardware_serial(m) && !comm_network_router2(m)) serial_ = m;
      }
    });
    ASSERT_NE(network_, 0);
    ASSERT_NE(serial_, 0);
  }
  void TearDown() override {
    router_define_calls = router_define_calls_default;
    debug_flag[1] = saved_flag_;
    // router_default_setup leaves its router's index in this global. It is put back so that it
    // doesn't name a router of a finished test.
    default_router_index = NONE;
    RouterTest::TearDown();
  }
  // Runs router_create on a private copy of the record and keeps the printed text in last_output_.
  // A content of 0xFFFF means to work the length out from the two texts: for "NET" and
  // ":2000:2001" it is 3 + 26 + 2 + 10 = 41.
  BOOL create(std::string record, WORD* length_out, WORD content = 0xFFFF) {
    WORD length = 0;
    BOOL result = FALSE;
    record.resize(std::max<size_t>(record.size(), 64), '\0');  // room past the content, as a message buffer has
    const std::string out = captured([&] {
      // A null length_out reaches the handler as null too, and then no record is stored. Tests use
      // this to get a router without a store entry, as in PortChangeRebindsAndOffersEveryOutput,
      // where only remove and setup are expected.
      result = router_create(record.data(), length_out ? &length : nullptr,
                             content == 0xFFFF ? static_cast<WORD>(strlen(record.c_str() + 26) + 26 + 2 +
                                                                   strlen(record.c_str() + 27 + strlen(record.c_str() + 26)))
                                               : content,
                             3, 255);
    });
    last_output_ = out;
    if (length_out) *length_out = length;
    return result;
  }
  // Gives NONE for an unknown name, so a test can check for absence with a plain compare.
  MEMIDX index_of(const char* name) {
    MEMIDX index = NONE;
    return find_router_index(name, &index) ? index : NONE;
  }
  WORD network_ = 0, serial_ = 0;
  std::string last_output_;

 private:
  BOOL saved_flag_ = TRUE;
};

// The store comes before the device setup, and the zez event before the GPI one. The record asks
// for port 5, yet a networked router ends up on port 0, in the setup call as well.
TEST_F(DefineTest, NewNetworkedRouterIsStoredBoundAndAnnounced) {
  WORD length = 0;
  ASSERT_TRUE(create(dr('3', '5', "0A000001", "0A000002", network_, 0x10, 0x10, "NET", ":2000:2001"), &length));
  EXPECT_EQ(length, 28 + 3 + 10);
  const MEMIDX r = index_of("NET");
  ASSERT_NE(r, NONE);
  EXPECT_TRUE(router_is_explicit(r));
  EXPECT_EQ(router_physical_port(r), 0);
  EXPECT_EQ(define_log.calls, (std::vector<std::string>{"store 0 41", "setup 0 " + std::to_string(network_)}));
  EXPECT_EQ(define_log.events, (std::vector<std::string>{"zez 5 " + std::to_string(r) + " 2000 2001",
                                                         "gpi 1 0 " + std::to_string(network_)}));
  DWORD a1 = 0, a2 = 0;
  EXPECT_TRUE(router_get_device_address(r, &a1, &a2));
  EXPECT_EQ(a1, 0x0A000001u);
  EXPECT_EQ(a2, 0x0A000002u);
}

// The first call passes no length and so stores nothing. The second call is expected to store
// once, and the third, with the same record again, not at all.
TEST_F(DefineTest, RepeatedDefinitionStoresOnceForTheCountChangeThenNothing) {
  const std::string record = dr('3', '2', "00000000", "00000000", serial_, 0x10, 0x10, "SER", "9600N81");
  ASSERT_TRUE(create(record, nullptr));
  define_log.calls.clear();
  WORD length = 0;
  ASSERT_TRUE(create(record, &length));
  EXPECT_EQ(std::count(define_log.calls.begin(), define_log.calls.end(), "store 0 " + std::to_string(length)), 1);
  define_log.calls.clear();
  ASSERT_TRUE(create(record, &length));
  // rfind with position 0 can match only at the start of the text, so this is a "starts with"
  // test. The same form is used for the zez and delete entries further down.
  for (const std::string& c : define_log.calls) EXPECT_NE(c.rfind("store", 0), 0u) << c;
}

TEST_F(DefineTest, PortChangeRebindsAndOffersEveryOutput) {
  ASSERT_TRUE(create(dr('3', '2', "00000000", "00000000", serial_, 0x10, 0x10, "MOVE", "9600N81"), nullptr));
  const MEMIDX r = index_of("MOVE");
  const MEMIDX o1 = find_router_output(r, "A", TRUE, FALSE);
  const MEMIDX o2 = find_router_output(r, "B", TRUE, FALSE);
  // Keeps the port as it is but puts the recording function on it, so that outputs offered during
  // the rebind land in io_events. Both logs are cleared afterwards, leaving only what the second
  // definition causes.
  router_port_set(r, router_physical_port(r), recording_init_fnc);
  define_log.calls.clear();
  io_events.clear();
  ASSERT_TRUE(create(dr('3', '4', "00000000", "00000000", serial_, 0x10, 0x10, "MOVE", "9600N81"), nullptr));
  const std::string model = std::to_string(serial_);
  // The old port is released before the new one is set up. The exact compare also rules out a
  // second remove or setup.
  EXPECT_EQ(define_log.calls, (std::vector<std::string>{"remove 2 " + model, "setup 4 " + model}));
  std::vector<MEMIDX> offered;
  for (const IoEvent& e : io_events)
    if (e.event == 1) offered.push_back(e.io);
  // Each output must be offered exactly once, in the order of creation; a missing or repeated
  // offer changes the vector.
  EXPECT_EQ(offered, (std::vector<MEMIDX>{o1, o2}));
}

// The new format has to reach both the stored record and the router itself, while the absence of
// remove and setup shows that the device stays bound.
TEST_F(DefineTest, FormatOnlyChangeKeepsTheBinding) {
  ASSERT_TRUE(create(dr('3', '2', "00000000", "00000000", serial_, 0x10, 0x10, "FMT", "9600N81"), nullptr));
  define_log.calls.clear();
  WORD length = 0;
  ASSERT_TRUE(create(dr('3', '2', "00000000", "00000000", serial_, 0x10, 0x10, "FMT", "19200E71"), &length));
  EXPECT_EQ(define_log.calls, (std::vector<std::string>{"store 0 " + std::to_string(length)}));
  char format[ROUTER_FORMAT_SIZE];
  get_router_comm_format(index_of("FMT"), format, sizeof format);
  EXPECT_STREQ(format, "19200E71");
}

TEST_F(DefineTest, CountZeroDeletesTheRouterAndItsRecord) {
  ASSERT_TRUE(create(dr('3', '2', "00000000", "00000000", serial_, 0x10, 0x10, "GONE", "9600N81"), nullptr));
  // The index is taken before the delete, because the name no longer leads to it afterwards, and
  // the zez event is expected to carry it.
  const MEMIDX r = index_of("GONE");
  define_log = DefineLog{};
  // One zero count is enough: inputs are 0 while outputs stay at 0x10. The stored record is
  // deleted even though no length is passed.
  ASSERT_TRUE(create(dr('3', '2', "00000000", "00000000", serial_, 0, 0x10, "GONE", "9600N81"), nullptr));
  EXPECT_EQ(index_of("GONE"), NONE);
  const std::string model = std::to_string(serial_);
  EXPECT_EQ(define_log.calls, (std::vector<std::string>{"delete 0 GONE", "remove 2 " + model}));
  ASSERT_EQ(define_log.events.size(), 2u);
  // On a delete the GPI event comes first and the zez event second, the reverse of a definition.
  EXPECT_EQ(define_log.events[0], "gpi 0 2 " + model);
  EXPECT_EQ(define_log.events[1].rfind("zez 6 " + std::to_string(r) + " ", 0), 0u) << define_log.events[1];
  // An unknown router: TRUE, nothing deleted, the event with index 0xFFFF.
  define_log = DefineLog{};
  ASSERT_TRUE(create(dr('3', '2', "00000000", "00000000", serial_, 0, 0, "NEVER", "9600N81"), nullptr));
  EXPECT_TRUE(define_log.calls.empty());
  ASSERT_EQ(define_log.events.size(), 1u);
  EXPECT_EQ(define_log.events[0].rfind("zez 6 65535 ", 0), 0u) << define_log.events[0];
}

// Checks both limits from each side: a name of 21 characters is accepted and 22 refused, model 90
// is accepted and 91 refused.
TEST_F(DefineTest, NamesModelsAndTheMessageFlag) {
  struct Case {
    const char* name;
    std::string record;
    BOOL result;
    bool made;
  } cases[] = {
      {"name_21", dr('3', '0', "00000000", "00000000", 0, 1, 1, std::string(21, 'N'), ""), TRUE, true},
      {"name_22", dr('3', '0', "00000000", "00000000", 0, 1, 1, std::string(22, 'M'), ""), FALSE, false},
      {"model_90", dr('3', '0', "00000000", "00000000", 90, 1, 1, "M90", ""), TRUE, true},
      {"model_91", dr('3', '0', "00000000", "00000000", 0x91 - 0x91 + 91, 1, 1, "M91", ""), FALSE, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(create(c.record, nullptr), c.result) << c.name << last_output_;
    // Reading from offset 26 as a C string stops at the name's own terminator, so the format after
    // it is left out.
    const std::string name = c.record.c_str() + 26;
    MEMIDX index = NONE;
    EXPECT_EQ(find_router_index(name.substr(0, 20).c_str(), &index) != FALSE || index_of(name.c_str()) != NONE,
              c.made)
        << c.name;
  }
  char key[32];
  get_router_address(key, sizeof key, index_of(std::string(21, 'N').c_str()));
  // This model 0 router's key is the interface character, the port digit and the name cut to 16
  // characters: 21 times N gives "30" and 16 times N.
  EXPECT_EQ(std::string(key), "30" + std::string(16, 'N'));
  debug_flag[1] = FALSE;
  define_log = DefineLog{};
  EXPECT_TRUE(create(dr('3', '0', "00000000", "00000000", 0, 1, 1, "OFF", ""), nullptr));
  EXPECT_EQ(index_of("OFF"), NONE);
  EXPECT_TRUE(define_log.calls.empty());
}

TEST_F(DefineTest, BadRecordsAreRefusedWithNothingStored) {
  const std::string good = dr('3', '0', "00000000", "00000000", 0, 1, 1, "BAD", "");
  std::string no_nul = good.substr(0, 26) + "BADNAME";
  std::string hex_counts = good;
  // Offset 20 is the input count and 23 the output count. Both patched texts, "0x1" and " 1 ", are
  // ones a lenient number parser such as strtoul would read as 1; the handler must accept hex
  // digits only.
  hex_counts.replace(20, 3, "0x1");
  std::string blank_counts = good;
  blank_counts.replace(23, 3, " 1 ");
  struct Case {
    const char* name;
    std::string record;
    WORD content;
  } cases[] = {{"ten_bytes", good, 10},
               {"twenty_seven_bytes", good, 27},
               {"name_without_nul", no_nul, static_cast<WORD>(no_nul.size())},
               {"counts_0x1", hex_counts, static_cast<WORD>(hex_counts.size())},
               {"counts_blank", blank_counts, static_cast<WORD>(blank_counts.size())},
               {"empty", good, 0}};
  // The good record is 31 bytes long. A content of 10 ends right after the first address, and 27
  // ends after the B of the name, so the terminator lies outside the content.
  for (const Case& c : cases) {
    define_log = DefineLog{};
    // The bytes past the content are not the record's: fill them with text.
    std::string buffer = c.record.substr(0, c.content) + std::string(64, 'Z');
    WORD length = 0;
    BOOL result = TRUE;
    // Called directly and not through create(), which pads with NULs: that padding would supply
    // the very terminator some of these records lack. The result starts as TRUE, so the refusal
    // has to come from the handler.
    const std::string out = captured([&] { result = router_create(buffer.data(), &length, c.content, 3, 255); });
    EXPECT_FALSE(result) << c.name;
    EXPECT_TRUE(define_log.calls.empty()) << c.name;
    EXPECT_EQ(count_of(out, "WARNING"), 1u) << c.name << out;
  }
  EXPECT_EQ(index_of("BAD"), NONE);
}

// A definition that its record file could not keep (60 bytes of text) is refused before
// it makes anything; its delete still works, and one that just fits is made and stored.
TEST_F(DefineTest, RecordsLongerThanAStoredRecordAreRefused) {
  const std::string name(21, 'L');
  const std::string long_one = dr('3', '0', "0A000001", "00000000", network_, 1, 1, name, ":40123:40124");
  const std::string fits = dr('3', '0', "0A000001", "00000000", network_, 1, 1, name, ":4012:40124");
  // With a name of 21 characters the formats of 12 and 11 characters give 28 + 21 + 12 = 61 and 28
  // + 21 + 11 = 60 bytes, one past the limit and exactly on it.
  ASSERT_EQ(long_one.size(), 61u);
  ASSERT_EQ(fits.size(), 60u);
  WORD length = 0;
  EXPECT_FALSE(create(long_one, &length));
  EXPECT_NE(last_output_.find("router record longer than a stored record (discarded)"), std::string::npos)
      << last_output_;
  EXPECT_TRUE(define_log.calls.empty());
  EXPECT_EQ(index_of(name.c_str()), NONE);
  EXPECT_TRUE(create(fits, &length));
  EXPECT_NE(index_of(name.c_str()), NONE);
  ASSERT_FALSE(define_log.calls.empty());
  EXPECT_EQ(define_log.calls.front(), "store 0 60");
  // This delete record is 61 bytes long too. It must get past the length limit, since a delete is
  // not stored.
  EXPECT_TRUE(create(dr('3', '0', "0A000001", "00000000", network_, 0, 0, name, ":40123:40124"), &length));
  EXPECT_EQ(index_of(name.c_str()), NONE);
}

TEST_F(DefineTest, BindingFailureDeletesTheRecordExceptWhileLoading) {
  define_log.setup_answer = false;
  WORD console_length = 0;
  EXPECT_FALSE(create(dr('3', '2', "00000000", "00000000", serial_, 1, 1, "FAIL", "9600N81"), &console_length));
  EXPECT_EQ(index_of("FAIL"), NONE);
  // The store happens before the binding is tried, so a failed binding has to take the record back
  // as its last step.
  EXPECT_EQ(define_log.calls.back(), "delete 0 FAIL");
  define_log = DefineLog{};
  // The fresh log answers TRUE to device_setup again, so the failure has to be asked for a second
  // time. While loading, the router is dropped as before but its stored record must stay.
  define_log.setup_answer = false;
  define_log.loading = true;
  WORD length = 0;
  EXPECT_FALSE(create(dr('3', '2', "00000000", "00000000", serial_, 1, 1, "FAIL", "9600N81"), &length));
  EXPECT_EQ(index_of("FAIL"), NONE);
  for (const std::string& c : define_log.calls) EXPECT_NE(c.rfind("delete", 0), 0u) << c;
}

// The cases build on each other, as the router keeps its styles between them. "91" leaves 2 and 3
// in place, so neither it nor the repeated "23" is stored; the event is raised in all four cases.
TEST_F(DefineTest, NameMigrationStyles) {
  const MEMIDX r = make_router("MIG");
  struct Case {
    const char* styles;
    WORD short_style, long_style;
    WORD action;
    bool stored;
  } cases[] = {{"20", 2, 0, 2, true}, {"23", 2, 3, 1, true}, {"91", 2, 3, 2, false}, {"23", 2, 3, 1, false}};
  for (const Case& c : cases) {
    define_log = DefineLog{};
    std::string record = std::string("10MIG") + '\0' + c.styles;
    WORD length = 0;
    EXPECT_TRUE(router_name_migrate(record.data(), &length, static_cast<WORD>(record.size()), 3, 255));
    // Two leading characters, "MIG", its terminator and two style digits make 2 + 3 + 1 + 2 = 8.
    EXPECT_EQ(length, 8);
    // 9 is none of the expected styles, so a lookup that writes nothing fails the compares below.
    WORD s = 9, l = 9;
    get_router_migration_style(r, &s, &l);
    EXPECT_EQ(s, c.short_style) << c.styles;
    EXPECT_EQ(l, c.long_style) << c.styles;
    EXPECT_EQ(define_log.events, (std::vector<std::string>{"migrate " + std::to_string(r) + " " +
                                                           std::to_string(c.action)}))
        << c.styles;
    EXPECT_EQ(define_log.calls.size(), c.stored ? 1u : 0u) << c.styles;
  }
  // An unknown router only gets a report and the record still counts as handled, while a record
  // with one style digit instead of two is refused with a warning.
  std::string unknown = std::string("10NOPE") + '\0' + "22";
  std::string out = captured([&] {
    EXPECT_TRUE(router_name_migrate(unknown.data(), nullptr, static_cast<WORD>(unknown.size()), 3, 255));
  });
  EXPECT_EQ(count_of(out, "SOFTWARE"), 1u);
  std::string cut = std::string("10MIG") + '\0' + "2";
  out = captured([&] { EXPECT_FALSE(router_name_migrate(cut.data(), nullptr, static_cast<WORD>(cut.size()), 3, 255)); });
  EXPECT_EQ(count_of(out, "WARNING"), 1u);
}

TEST_F(DefineTest, DefaultRouterIsMadeOnce) {
  router_define_calls = router_define_calls_default;  // no record is stored without an out length
  captured([] {
    router_default_setup();
    router_default_setup();
  });
  const MEMIDX r = index_of("_PREDEF");
  ASSERT_NE(r, NONE);
  EXPECT_EQ(default_router_index, r);
  // The pool count shows that the second setup call added no router under any name, which the
  // lookup alone would not.
  EXPECT_EQ(array_used(atp_router), 1);
  EXPECT_EQ(router_model(r), 90);
  EXPECT_TRUE(router_is_virtual(r));
  ROUTER* p = static_cast<ROUTER*>(array_lock_element(atp_router, r, __FILE__, __LINE__));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->num_input, 256);
  EXPECT_EQ(p->num_output, 256);
  array_unlock_element(atp_router, __FILE__, __LINE__);
}

// Two routers whose devices have the same addresses share one address key. Removing
// them in either order is clean: the key stays with the router left, and goes with it.
TEST_F(DefineTest, RoutersSharingAnAddressKeyAreRemovedInEitherOrder) {
  // The second pass defines the same two names again, so it also depends on the first pass having
  // left no router or key behind.
  for (const bool first_goes_first : {true, false}) {
    SCOPED_TRACE(first_goes_first ? "first defined removed first" : "last defined removed first");
    const char* names[2] = {"SHAREA", "SHAREB"};
    for (const char* name : names)
      ASSERT_TRUE(create(dr('3', '0', "00000000", "00000000", network_, 0x10, 0x10, name, ""), nullptr)) << name;
    const MEMIDX a = index_of(names[0]);
    const MEMIDX b = index_of(names[1]);
    ASSERT_NE(a, NONE);
    ASSERT_NE(b, NONE);
    char key_a[32] = "", key_b[32] = "";
    get_router_address(key_a, sizeof key_a, a);
    get_router_address(key_b, sizeof key_b, b);
    // The rest of the test means something only if the key really is shared and isn't empty, hence
    // the asserts.
    ASSERT_STREQ(key_a, key_b);
    ASSERT_STRNE(key_a, "");

    // An index into names: gone is the router removed first, and 1 - gone the one removed last.
    const int gone = first_goes_first ? 0 : 1;
    const MEMIDX kept = first_goes_first ? b : a;
    ASSERT_TRUE(create(dr('3', '0', "00000000", "00000000", network_, 0, 0, names[gone], ""), nullptr));
    EXPECT_EQ(last_output_.find("FATAL"), std::string::npos) << last_output_;
    EXPECT_EQ(index_of(names[gone]), NONE);
    // The router left still has its key, and the key names it.
    char key_kept[32] = "";
    get_router_address(key_kept, sizeof key_kept, kept);
    EXPECT_STREQ(key_kept, key_a);
    WORD holder = NONE;
    // Looks from the key back to the router. An entry still holding the removed router's index
    // would pass the text compare above but fail here.
    EXPECT_TRUE(hash_raddr_get_index(ht_raddr, key_a, &holder));
    EXPECT_EQ(holder, kept);

    ASSERT_TRUE(create(dr('3', '0', "00000000", "00000000", network_, 0, 0, names[1 - gone], ""), nullptr));
    EXPECT_EQ(last_output_.find("FATAL"), std::string::npos) << last_output_;
    EXPECT_EQ(last_output_.find("SOFTWARE"), std::string::npos) << last_output_;
    EXPECT_EQ(index_of(names[1 - gone]), NONE);
    // With the last router that used it gone, the key must have left the table as well.
    EXPECT_FALSE(hash_raddr_get_index(ht_raddr, key_a, &holder));
  }
  // The table still takes and gives back keys.
  ASSERT_TRUE(create(dr('3', '0', "0A000009", "00000000", network_, 0x10, 0x10, "AFTER", ""), nullptr));
  char key[32] = "";
  get_router_address(key, sizeof key, index_of("AFTER"));
  WORD holder = NONE;
  EXPECT_TRUE(hash_raddr_get_index(ht_raddr, key, &holder));
  EXPECT_EQ(holder, index_of("AFTER"));
}

}  // namespace
}  // namespace routertest

}  // namespace QMX_UNITY_ID
