// The README names files and folders of the tree in backticks; each must exist, so a
// rename or a removal that forgets the README fails here. A name counts as a path of
// the tree when it contains "/" or ends in a source extension, holds no placeholder
// ("<area>"), command ("cmake -B ...") or setting ("a=b"), and is not a path of the
// unit itself ("/home/QMXLOG"), of a build folder ("build/run") or a URL.
#include <gtest/gtest.h>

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

// The backticked names of a Markdown text that stand for paths of the tree.
std::vector<std::string> readme_tree_paths(const std::string& text) {
  static const char* const kExtensions[] = {".h", ".cpp", ".c", ".cmake", ".sh", ".py", ".md"};
  std::vector<std::string> paths;
  std::set<std::string> seen;
  size_t at = 0;
  while ((at = text.find('`', at)) != std::string::npos) {
    const size_t end = text.find('`', at + 1);
    if (end == std::string::npos) break;
    const std::string name = text.substr(at + 1, end - at - 1);
    at = end + 1;
    if (name.empty() || name.find_first_of(" \t\n<>=$:") != std::string::npos) continue;
    if (name.front() == '/' || name.front() == '-') continue;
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
  };
  for (const Case& c : cases) EXPECT_EQ(readme_tree_paths(c.text), c.paths) << c.text;
}

TEST(ReadmePaths, AMissingFileIsFoundMissing) {
  const fs::path folder = fs::path(::testing::TempDir()) / "readme_paths_fixture";
  fs::remove_all(folder);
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

TEST(ReadmePaths, EveryPathTheReadmeNamesExists) {
  const fs::path readme = kSource / "README.md";
  ASSERT_TRUE(fs::exists(readme)) << readme;
  std::ifstream in(readme);
  std::stringstream text;
  text << in.rdbuf();
  // The layout table alone names well over a hundred; none found means the reading broke.
  ASSERT_GT(readme_tree_paths(text.str()).size(), 100u);
  EXPECT_EQ(missing_paths(kSource, readme), std::vector<std::string>{});
}

}  // namespace QMX_UNITY_ID
