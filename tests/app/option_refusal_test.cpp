// Every start-up option refuses what it does not take, by one rule: each row of the
// program's option table (and each on/off switch) is given values derived from what the
// row declares it takes, and each must give the one refusal line naming the option, the
// value and what it takes, with the row's setting left as it was.
#include "system/qmxarg.h"

#include "option_table.h"
#include "wiring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dbgout.h"
#include "platform/paths.h"
#include "platform/screen.h"
#include "support/child_process.h"

namespace QMX_UNITY_ID {

namespace {

using qmxtest::run_in_child;
using qmxtest::TempDir;

// A word no option takes, that is no number, and short enough for every field.
const char* const kNoSuchWord = "bogus";

std::string repeated(const std::string& field, int count, char separator) {
  std::string out = field;
  for (int i = 1; i < count; ++i) out += separator + field;
  return out;
}

// Values outside what the row declares: always the empty value, then by its kind.
std::vector<std::string> values_outside(const QMXARG_OPTION& row) {
  std::vector<std::string> values = {""};
  const bool number = row.min <= row.max;
  if (row.form == OptionForm::OnOff || row.form == OptionForm::EnableOnOff) {
    values.push_back(kNoSuchWord);
    return values;
  }
  switch (row.kind) {
    case ValueKind::Choice:
      values.push_back(kNoSuchWord);
      if (number) {
        values.push_back(std::to_string(row.max + 1));
        values.push_back(std::to_string(row.min - 1));
      }
      break;
    case ValueKind::Fields:
      values.push_back(kNoSuchWord);
      if (number) {
        values.push_back(repeated(std::to_string(row.max + 1), row.fields, row.separator));
        values.push_back(repeated(std::to_string(row.min - 1), row.fields, row.separator));
      }
      break;
    case ValueKind::AnyWord:
    case ValueKind::NewFolder:
      break;
    case ValueKind::Folder:
      values.push_back("/no/such/folder");
      break;
    case ValueKind::KnownName:
      values.push_back("NO_SUCH_NAME");
      break;
    case ValueKind::Address:
      values.push_back("300.1.1.1");
      values.push_back("1.2.3");
      values.push_back(kNoSuchWord);
      break;
    case ValueKind::Interface:
      values.push_back("no_such_interface");
      break;
  }
  return values;
}

// A row says what it takes: its text, and for a plain choice the words or numbers.
std::string declaration_fault(const QMXARG_OPTION& row) {
  if (!row.takes || !row.takes[0]) return "no text of what it takes";
  const bool switch_form = row.form == OptionForm::OnOff || row.form == OptionForm::EnableOnOff;
  if (switch_form && !row.flag) return "a switch form without its setting";
  if (!switch_form && !row.apply) return "no handler";
  if (!switch_form && row.kind == ValueKind::Choice && !row.words && row.min > row.max)
    return "neither words nor numbers it takes";
  if (row.kind == ValueKind::Fields && row.fields < 2) return "fields without their count";
  return "";
}

// The program's own rows (the driver table and the status-device types check the names
// given to them), output as start-up brings it up.
void bring_up_options() {
  wiring_fill();
  if (!debug_init_done) debug_init();
  if (!screen_ready) scr_init(0);
  option_table_install();
}

struct Outcome {
  std::string output;  // what processing the line printed
  bool kept = false;
};

// Processes each "name=value" line in one child on a fresh temporary root, and tells for
// each what it printed and whether the declared setting (or the switch's flag) kept its
// bytes. An empty result: the child did not finish.
std::vector<Outcome> process_in_child(const std::vector<std::string>& lines, const void* setting, size_t size) {
  TempDir dir;
  auto r = run_in_child([&] {
    qmx_root_set(dir.path().c_str());
    bring_up_options();
    std::vector<unsigned char> before(size);
    for (size_t i = 0; i < lines.size(); ++i) {
      if (setting) memcpy(before.data(), setting, size);
      fflush(stdout);
      printf("\n<<LINE %zu>>\n", i);
      fflush(stdout);
      qmxarg_process(lines[i].c_str());
      const bool same = !setting || memcmp(before.data(), setting, size) == 0;
      fflush(stdout);
      printf("\n<<%s %zu>>\n", same ? "KEPT" : "CHANGED", i);
      fflush(stdout);
    }
  });
  std::vector<Outcome> outcomes;
  if (!r.exited || r.status != 0) return outcomes;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string begin = "<<LINE " + std::to_string(i) + ">>";
    const size_t from = r.output.find(begin);
    const size_t kept = r.output.find("<<KEPT " + std::to_string(i) + ">>");
    const size_t changed = r.output.find("<<CHANGED " + std::to_string(i) + ">>");
    const size_t to = std::min(kept, changed);
    Outcome o;
    if (from != std::string::npos && to != std::string::npos && to > from)
      o.output = r.output.substr(from + begin.size(), to - from - begin.size());
    o.kept = kept != std::string::npos;
    outcomes.push_back(o);
  }
  return outcomes;
}

std::string refusal(const char* name, const std::string& value, const char* takes) {
  return std::string("QMXARG: bad value ") + name + "=" + value + " (takes " + takes + ") - ignored ";
}

TEST(OptionRefusal, EveryRowDeclaresWhatItTakes) {
  ASSERT_GT(option_table_count, 0u);
  for (size_t i = 0; i < option_table_count; ++i) {
    const QMXARG_OPTION& row = option_table[i];
    EXPECT_EQ(declaration_fault(row), "") << row.name;
  }
}

TEST(OptionRefusal, EveryRowRefusesValuesOutsideItsDeclarationAndKeepsItsSetting) {
  size_t refused = 0;
  for (size_t i = 0; i < option_table_count; ++i) {
    const QMXARG_OPTION& row = option_table[i];
    if (!declaration_fault(row).empty()) continue;  // named by the case above
    const bool switch_form = row.form == OptionForm::OnOff || row.form == OptionForm::EnableOnOff;
    const void* setting = switch_form ? static_cast<const void*>(row.flag) : row.keeps.at;
    const size_t size = switch_form ? sizeof(BOOL) : row.keeps.size;
    const std::vector<std::string> values = values_outside(row);
    std::vector<std::string> lines;
    for (const std::string& value : values) lines.push_back(std::string(row.name) + "=" + value);
    const std::vector<Outcome> outcomes = process_in_child(lines, setting, size);
    ASSERT_EQ(outcomes.size(), lines.size()) << "child of " << row.name << " did not finish";
    for (size_t v = 0; v < lines.size(); ++v) {
      const Outcome& o = outcomes[v];
      EXPECT_NE(o.output.find(refusal(row.name, values[v], row.takes)), std::string::npos)
          << "no refusal for " << lines[v] << "\n" << o.output;
      EXPECT_EQ(o.output.find("unrecognized argument"), std::string::npos) << lines[v] << "\n" << o.output;
      EXPECT_TRUE(o.kept) << "setting changed by " << lines[v] << "\n" << o.output;
      ++refused;
    }
  }
  // Every row gives at least the empty value.
  EXPECT_GE(refused, option_table_count);
}

TEST(OptionRefusal, EverySwitchRefusesOtherWordsAndKeepsItsSetting) {
  for (const tag_qmxarg_std_boolean& sw : qmxarg_std_boolean) {
    const std::vector<std::string> values = {kNoSuchWord, "1", ""};
    std::vector<std::string> lines;
    for (const std::string& value : values) lines.push_back(std::string(sw.keyword) + "=" + value);
    const std::vector<Outcome> outcomes = process_in_child(lines, sw.flag, sizeof(BOOL));
    ASSERT_EQ(outcomes.size(), lines.size()) << "child of " << sw.keyword << " did not finish";
    for (size_t v = 0; v < lines.size(); ++v) {
      EXPECT_NE(outcomes[v].output.find(refusal(sw.keyword, values[v], "on, off, enable or disable")),
                std::string::npos)
          << lines[v] << "\n" << outcomes[v].output;
      EXPECT_TRUE(outcomes[v].kept) << lines[v] << "\n" << outcomes[v].output;
    }
  }
}

// A blank before a named option's name, or between the name and its "=", is reported
// as the blank it is; the option keeps its setting and is not called unrecognised.
TEST(OptionRefusal, StrayBlankAroundTheNameIsNamed) {
  struct Case {
    const char* line;
    const char* reported;
  };
  const Case cases[] = {
      {" tally_hold=700", "QMXARG: blank before option name tally_hold - ignored "},
      {"tally_hold =700", "QMXARG: blank between option name tally_hold and \"=\" - ignored "},
      {"\tcfgsave=secure", "QMXARG: blank before option name cfgsave - ignored "},
      {"debug_file_mode  =append", "QMXARG: blank between option name debug_file_mode and \"=\" - ignored "},
  };
  for (const Case& c : cases) {
    const QMXARG_OPTION* row = nullptr;
    std::string line = c.line;
    for (size_t i = 0; i < option_table_count; ++i)
      if (line.find(option_table[i].name) != std::string::npos &&
          (!row || strlen(option_table[i].name) > strlen(row->name)))
        row = &option_table[i];
    ASSERT_NE(row, nullptr) << c.line;
    const std::vector<Outcome> o = process_in_child({line}, row->keeps.at, row->keeps.size);
    ASSERT_EQ(o.size(), 1u) << c.line;
    EXPECT_NE(o[0].output.find(c.reported), std::string::npos) << c.line << "\n" << o[0].output;
    EXPECT_EQ(o[0].output.find("unrecognized argument"), std::string::npos) << c.line << "\n" << o[0].output;
    EXPECT_EQ(o[0].output.find("bad value"), std::string::npos) << c.line << "\n" << o[0].output;
    EXPECT_TRUE(o[0].kept) << c.line << "\n" << o[0].output;
  }
}

}  // namespace

}  // namespace QMX_UNITY_ID
