// Test support: the crosspoints and input names of a fake router speaking the Quartz
// ASCII protocol, and its strict answers to the requests the Quartz drivers send, shared
// by the fake EQX (TCP) and the fake Quartz serial router. Not thread-safe: the fakes
// call it under their own lock.
//   ".I" <level letter> <output>               ".A<letter><output>,<input>" CR
//   ".RS" <input>                               ".RAS<input>,<name>" CR
//   ".S" <level letter> <output> "," <input>   the take applied, ".U<letter><output>,<input>" CR
// Numbers are plain decimal without leading zeros, the level a letter of "VABCDEFG";
// anything else gets "" (a protocol error).
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qmxtest {

class QuartzRouterTable {
 public:
  struct Take {
    char level;
    int output;
    int input;
  };

  void preset(char level, int output, int input) { table_[{level, output}] = input; }
  void name(int input, const std::string& text) { names_[input] = text; }
  int source(char level, int output) const {
    const auto it = table_.find({level, output});
    return it == table_.end() ? 0 : it->second;
  }
  const std::vector<Take>& takes() const { return takes_; }

  // The answer to one request line (without its CR).
  std::string answer(const std::string& line) {
    if (line.size() < 3 || line[0] != '.') return "";
    if (line[1] == 'I' && level_letter(line[2])) {
      int output = 0;
      if (!number(line, 3, line.size(), &output)) return "";
      const int input = source(line[2], output);
      return ".A" + line.substr(2) + "," + std::to_string(input == 0 ? 1 : input) + "\r";
    }
    if (line.compare(1, 2, "RS") == 0) {
      int input = 0;
      if (!number(line, 3, line.size(), &input) || input == 0) return "";
      const auto it = names_.find(input);
      return ".RAS" + std::to_string(input) + "," + (it == names_.end() ? "IN " + std::to_string(input) : it->second) +
             "\r";
    }
    if (line[1] == 'S' && level_letter(line[2])) {
      const size_t comma = line.find(',');
      int output = 0;
      int input = 0;
      if (comma == std::string::npos || !number(line, 3, comma, &output) || !number(line, comma + 1, line.size(), &input))
        return "";
      table_[{line[2], output}] = input;
      takes_.push_back({line[2], output, input});
      return ".U" + line.substr(2) + "\r";
    }
    return "";
  }

 private:
  static bool level_letter(char c) { return c != '\0' && std::string("VABCDEFG").find(c) != std::string::npos; }
  // A plain decimal number (no sign, no leading zero) filling text[from, to).
  static bool number(const std::string& text, size_t from, size_t to, int* value) {
    if (from >= to || to - from > 5 || (text[from] == '0' && to - from > 1)) return false;
    int v = 0;
    for (size_t i = from; i < to; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      v = v * 10 + (text[i] - '0');
    }
    *value = v;
    return true;
  }

  std::map<std::pair<char, int>, int> table_;
  std::map<int, std::string> names_;
  std::vector<Take> takes_;
};

}  // namespace qmxtest
