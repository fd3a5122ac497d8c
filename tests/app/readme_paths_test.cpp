// The README and the pages under docs/ name files and folders of the tree in backticks;
// each must exist, so a rename or a removal that forgets a page fails here. A name counts
// as a path of the tree when it contains "/" or ends in a source extension, holds no
// placeholder ("<area>"), command ("cmake -B ...") or setting ("a=b"), and is not a path
// of the unit itself ("/home/QMXLOG"), of a build folder ("build/run"), a URL, a serial
// line's settings ("9600/8/n/1") or a configuration message ("SD10...\0/..."). Their
// Markdown links ("[text](docs/x.md#heading)") must lead to a file of the tree and, with
// an anchor, to a heading of that page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fnmatch.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace QMX_UNITY_ID {

namespace fs = std::filesystem;

const fs::path kSource = QMX_SOURCE_DIR;

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The texts between each opening mark and the closing mark after it ("`" ... "`",
// "](" ... ")"); an unclosed one ends the list.
std::vector<std::string> marked_spans(const std::string& text, std::string_view open, char close) {
  std::vector<std::string> spans;
  size_t at = 0;
  while ((at = text.find(open, at)) != std::string::npos) {
    const size_t end = text.find(close, at + open.size());
    if (end == std::string::npos) break;
    spans.push_back(text.substr(at + open.size(), end - at - open.size()));
    at = end + 1;
  }
  return spans;
}

// The backticked names of a Markdown text that stand for paths of the tree.
std::vector<std::string> readme_tree_paths(const std::string& text) {
  static const char* const kExtensions[] = {".h", ".cpp", ".c", ".cmake", ".sh", ".py", ".md"};
  std::vector<std::string> paths;
  std::set<std::string> seen;
  for (const std::string& name : marked_spans(text, "`", '`')) {
    if (name.empty() || name.find_first_of(" \t\n<>=$:") != std::string::npos) continue;
    if (name.front() == '/' || name.front() == '-') continue;
    // A serial line's settings ("9600/8/n/1") or a configuration message ("SD10...\0/...").
    if (std::isdigit(static_cast<unsigned char>(name.front())) || name.find('\\') != std::string::npos) continue;
    if (name.rfind("build/", 0) == 0) continue;
    bool source_name = false;
    for (const char* ext : kExtensions) source_name = source_name || ends_with(name, ext);
    if (name.find('/') == std::string::npos && !source_name) continue;
    if (seen.insert(name).second) paths.push_back(name);
  }
  return paths;
}

// A name with "*" in its last part matches any entry of its folder.
bool exists_at(const fs::path& base, const std::string& name) {
  std::string clean = name;
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  const fs::path path = base / clean;
  const std::string leaf = path.filename().string();
  if (leaf.find('*') == std::string::npos) return fs::exists(path);
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(path.parent_path(), error))
    if (fnmatch(leaf.c_str(), entry.path().filename().c_str(), 0) == 0) return true;
  return false;
}

// The file names of the tree outside the build and version-control folders.
std::set<std::string> tree_file_names(const fs::path& root) {
  std::set<std::string> names;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string leaf = it->path().filename().string();
    if (it->is_directory() && (leaf == "build" || leaf == ".git")) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) names.insert(leaf);
  }
  return names;
}

// A path is found from the top of the tree, from src/ (headers are named as they are
// included), from the README's own folder, or from a folder named earlier on its line
// (a layout row names its folder first: `src/comm/` ... `tcpip/`); a bare file name
// anywhere in the tree.
bool tree_path_exists(const std::set<std::string>& files, const std::vector<fs::path>& bases,
                      const std::string& name) {
  if (name.find('/') == std::string::npos && name.find('*') == std::string::npos) return files.count(name) > 0;
  for (const fs::path& base : bases)
    if (exists_at(base, name)) return true;
  return false;
}

std::vector<std::string> missing_paths(const fs::path& root, const fs::path& readme) {
  std::ifstream in(readme);
  const std::set<std::string> files = tree_file_names(root);
  std::vector<std::string> missing;
  std::set<std::string> reported;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<fs::path> bases = {root, root / "src", readme.parent_path()};
    for (const std::string& name : readme_tree_paths(line)) {
      if (!tree_path_exists(files, bases, name)) {
        if (reported.insert(name).second) missing.push_back(name);
      } else if (name.find('*') == std::string::npos && fs::is_directory(root / name)) {
        bases.push_back(root / name);
      }
    }
  }
  return missing;
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The anchors of a Markdown page's headings as the hosting site makes them: lower case,
// punctuation dropped, spaces as "-", a repeated heading numbered "-1", "-2" ...
std::set<std::string> heading_anchors(const std::string& text) {
  std::set<std::string> anchors;
  std::istringstream lines(text);
  std::string line;
  bool fenced = false;
  while (std::getline(lines, line)) {
    if (line.rfind("```", 0) == 0) fenced = !fenced;
    if (fenced || line.empty() || line.front() != '#') continue;
    const size_t title = line.find_first_not_of('#');
    if (title == std::string::npos || line[title] != ' ') continue;
    std::string anchor;
    for (size_t i = title + 1; i < line.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(line[i]);
      if (std::isalnum(c) || c == '-' || c == '_') anchor += static_cast<char>(std::tolower(c));
      else if (c == ' ') anchor += '-';
    }
    std::string unique = anchor;
    for (int n = 1; anchors.count(unique) > 0; ++n) unique = anchor + "-" + std::to_string(n);
    anchors.insert(unique);
  }
  return anchors;
}

// The link targets of a Markdown page that lead into the tree (web addresses left out).
std::vector<std::string> page_links(const std::string& text) {
  std::vector<std::string> links;
  for (const std::string& target : marked_spans(text, "](", ')')) {
    if (target.empty() || target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0) continue;
    links.push_back(target);
  }
  return links;
}

// The links of a page that lead to no file, or to no heading of the page they name.
std::vector<std::string> broken_links(const fs::path& page) {
  std::vector<std::string> broken;
  for (const std::string& link : page_links(read_text(page))) {
    const size_t hash = link.find('#');
    const std::string file = link.substr(0, hash);
    const fs::path target = file.empty() ? page : page.parent_path() / file;
    bool found = fs::exists(target);
    if (found && hash != std::string::npos && target.extension() == ".md")
      found = heading_anchors(read_text(target)).count(link.substr(hash + 1)) > 0;
    if (!found) broken.push_back(link);
  }
  return broken;
}

// The pages under docs/.
std::vector<fs::path> docs_pages(const fs::path& root) {
  std::vector<fs::path> pages;
  for (const auto& entry : fs::directory_iterator(root / "docs"))
    if (entry.path().extension() == ".md") pages.push_back(entry.path());
  std::sort(pages.begin(), pages.end());
  return pages;
}

// An empty folder of the test's own for a small tree.
fs::path fresh_fixture(const char* name) {
  const fs::path folder = fs::path(::testing::TempDir()) / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

TEST(ReadmePaths, TheNamesThatCountAsPathsOfTheTree) {
  struct Case {
    const char* text;
    std::vector<std::string> paths;
  } cases[] = {
      {"the wiring (`app/wiring.cpp`) and `layers.txt`", {"app/wiring.cpp"}},
      {"a header `sms7.h`, a stem `iprframe.*`, a folder `src/web/`", {"sms7.h", "src/web/"}},
      {"the unit's `/home/QMXLOG` and `/<name>.txt`, `QMXARG.TXT`", {}},
      {"`build/test/ctest-run.log`, `tests/<area>/`, `au=<user>&ap=<password>`", {}},
      {"`cmake -B build/test -DX=1`, `-fsanitize=fuzzer-no-link`, `http://x/y`", {}},
      {"twice: `src/statdev/tcr.*` and `src/statdev/tcr.*`", {"src/statdev/tcr.*"}},
      {"an unclosed `src/x.h", {}},
      {"a line `9600/8/n/1`, a message `SD1100011\\0/0010CAM1\\029`", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(readme_tree_paths(c.text), c.paths) << c.text;
}

TEST(ReadmePaths, AMissingFileIsFoundMissing) {
  const fs::path folder = fresh_fixture("readme_paths_fixture");
  fs::create_directories(folder / "src/drivers/names");
  std::ofstream(folder / "src/drivers/names/swr_zizu.h") << "";
  std::ofstream(folder / "README.md")
      << "Kept: `src/drivers/names/swr_zizu.h`, `drivers/names/swr_zizu.*`, `swr_zizu.h`, `src/drivers/`.\n"
         "Gone: `src/drivers/names/swr_zizu_standin.h`, `swr_zizu_standin.h`, `src/drivers/router/`.\n";
  EXPECT_EQ(missing_paths(folder, folder / "README.md"),
            (std::vector<std::string>{"src/drivers/names/swr_zizu_standin.h", "swr_zizu_standin.h",
                                      "src/drivers/router/"}));
  fs::remove_all(folder);
}

TEST(ReadmePaths, TheLinksAndHeadingsOfAPage) {
  EXPECT_EQ(page_links("[a](docs/x.md) [b](#top) [c](https://x.org/y) (not a link) [d](../e.md#f-g)"),
            (std::vector<std::string>{"docs/x.md", "#top", "../e.md#f-g"}));
  EXPECT_EQ(heading_anchors("# What this system does not do\n## Thread stacks\n"
                            "## Front panel, changeover board and hardware monitor\n"
                            "    # an indented line\n```\n# in a fence\n```\n#nospace\n## Notes\n## Notes\n"),
            (std::set<std::string>{"what-this-system-does-not-do", "thread-stacks",
                                   "front-panel-changeover-board-and-hardware-monitor", "notes", "notes-1"}));
}

TEST(ReadmePaths, ALinkToNoFileOrNoHeadingIsFoundBroken) {
  const fs::path folder = fresh_fixture("readme_links_fixture");
  fs::create_directories(folder / "docs");
  std::ofstream(folder / "docs/running.md") << "# Running\n\n## Root folder\n";
  std::ofstream(folder / "README.md")
      << "# Top\n## Kept\nKept: [r](docs/running.md), [f](docs/running.md#root-folder), [k](#kept), "
         "[d](docs/), [w](https://example.org/none).\n"
         "Broken: [g](docs/testing.md), [h](docs/running.md#network-interfaces), [t](#gone).\n";
  EXPECT_EQ(broken_links(folder / "README.md"),
            (std::vector<std::string>{"docs/testing.md", "docs/running.md#network-interfaces", "#gone"}));
  fs::remove_all(folder);
}

TEST(ReadmePaths, EveryPathTheReadmeNamesExists) {
  const fs::path readme = kSource / "README.md";
  ASSERT_TRUE(fs::exists(readme)) << readme;
  // The first screen names the bundled examples and the set-up script at least.
  ASSERT_GT(readme_tree_paths(read_text(readme)).size(), 3u);
  EXPECT_EQ(missing_paths(kSource, readme), std::vector<std::string>{});
  EXPECT_EQ(broken_links(readme), std::vector<std::string>{});
}

TEST(ReadmePaths, EveryPathTheDocsPagesNameExists) {
  const std::vector<fs::path> pages = docs_pages(kSource);
  ASSERT_FALSE(pages.empty());
  size_t named = 0;
  for (const fs::path& page : pages) {
    named += readme_tree_paths(read_text(page)).size();
    EXPECT_EQ(missing_paths(kSource, page), std::vector<std::string>{}) << page;
    EXPECT_EQ(broken_links(page), std::vector<std::string>{}) << page;
  }
  // The layout table alone names well over a hundred; fewer means the reading broke.
  EXPECT_GT(named, 100u);
}

}  // namespace QMX_UNITY_ID
