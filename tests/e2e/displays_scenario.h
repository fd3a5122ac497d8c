// The common course of a display scenario, for any number of displays configured on one
// running unit: each display's first text reaches it (after the driver's start-up
// wait), an expression replaced over the console changes its text and tally, the
// console gets the display's status report for both texts, and every byte the peer got
// is well formed. Between protocol fillers (probes, reset and null messages) a display
// shows only its first text and then only its second.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "e2e/displays_frames.h"
#include "e2e/displays_messages.h"
#include "e2e/e2e_unit.h"

namespace e2e {

struct DisplayCase {
  std::string what;                                   // the display, for messages
  std::function<Frames()> read;                       // the peer's traffic so far, one line per message
  std::function<bool(const std::string&)> filler;     // protocol messages that show no text of the display
  std::string blank;                                  // the display's empty message, which a driver may send
                                                      // once before its first evaluation (empty: none)
  std::string first;                                  // the message of the first expression
  std::string change;                                 // the console message replacing the expression
                                                      // (empty: another case's message does it)
  std::string second;                                 // the message of the new expression
  std::string first_report;                           // the status reports of the two texts
  std::string second_report;
};

// The lines of `f` that are not fillers, without the blank messages before the first text.
inline std::vector<std::string> shown(const DisplayCase& c, const Frames& f) {
  std::vector<std::string> s;
  for (const std::string& line : f.lines) {
    if (c.filler && c.filler(line)) continue;
    if (s.empty() && !c.blank.empty() && line == c.blank) continue;
    s.push_back(line);
  }
  return s;
}

inline void run_display_cases(Unit& unit, Console& console, std::vector<DisplayCase>& cases) {
  const auto start = Clock::now();
  const auto has = [](const DisplayCase& c, const std::string& line, size_t from) {
    const Frames f = c.read();
    return !f.error.empty() || find_line(f, from, line) >= 0;
  };

  // The first texts, once each driver has waited out its start-up time.
  std::vector<long> first_at(cases.size(), -1);
  wait_for([&] {
    bool all = true;
    for (size_t i = 0; i < cases.size(); ++i) {
      if (first_at[i] < 0 && has(cases[i], cases[i].first, 0)) first_at[i] = ms_since(start);
      all = all && first_at[i] >= 0;
    }
    return all || !unit.running();
  }, 90000);
  std::vector<size_t> mark(cases.size(), 0);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Frames f = cases[i].read();
    EXPECT_TRUE(f.error.empty()) << cases[i].what << ": " << f.error << lines_from(f, 0);
    EXPECT_GE(find_line(f, 0, cases[i].first), 0)
        << cases[i].what << ": the first text never came; got:" << lines_from(f, 0) << "\n" << unit.log_tail(3000);
    const std::vector<std::string> s = shown(cases[i], f);
    if (!s.empty()) {
      EXPECT_EQ(s.front(), cases[i].first) << cases[i].what << ": the first text shown";
    }
    mark[i] = f.lines.size();
    printf("%s: first text after %.1f s\n", cases[i].what.c_str(), static_cast<double>(first_at[i]) / 1000.0);
  }
  ASSERT_TRUE(unit.running()) << unit.log_tail();
  // The console is told of the first texts (a newer report replaces one still queued,
  // so this is looked for before the expressions change).
  for (const DisplayCase& c : cases)
    EXPECT_TRUE(console.receives(c.first_report, 10000)) << c.what << ": no report of the first text";

  // The replaced expressions.
  for (const DisplayCase& c : cases)
    if (!c.change.empty()) {
      ASSERT_TRUE(console.send_message(c.change)) << c.what;
    }
  std::vector<long> second_at(cases.size(), -1);
  const auto changed = Clock::now();
  wait_for([&] {
    bool all = true;
    for (size_t i = 0; i < cases.size(); ++i) {
      if (second_at[i] < 0 && has(cases[i], cases[i].second, mark[i])) second_at[i] = ms_since(changed);
      all = all && second_at[i] >= 0;
    }
    return all || !unit.running();
  }, 30000);
  for (size_t i = 0; i < cases.size(); ++i) {
    const DisplayCase& c = cases[i];
    const Frames f = c.read();
    EXPECT_TRUE(f.error.empty()) << c.what << ": " << f.error << lines_from(f, mark[i]);
    EXPECT_GE(find_line(f, mark[i], c.second), 0)
        << c.what << ": the new text never came; got:" << lines_from(f, mark[i]);
    // Only the first text, then only the second.
    const std::vector<std::string> s = shown(c, f);
    size_t at = 0;
    while (at < s.size() && s[at] == c.first) ++at;
    while (at < s.size() && s[at] == c.second) ++at;
    EXPECT_EQ(at, s.size()) << c.what << ": a display shows something else:\n  " << (at < s.size() ? s[at] : "");
    printf("%s: new text after %.1f s\n", c.what.c_str(), static_cast<double>(second_at[i]) / 1000.0);
  }

  // The console is told of the new texts.
  for (const DisplayCase& c : cases)
    EXPECT_TRUE(console.receives(c.second_report, 10000)) << c.what << ": no report of the new text";
  if (::testing::Test::HasFailure()) printf("console got: %s\n", printable(console.received()).c_str());
  EXPECT_TRUE(unit.running()) << unit.log_tail();
}

}  // namespace e2e
