// File search and name lookup in a folder of many entries: the same answers as
// the plain method of listing every entry, stat'ing it and sorting the lot.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/sim_machine.h"

using namespace platform;

namespace {

// The cast to unsigned char matters because toupper is undefined for negative values, which a
// plain char may hold.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A star tries every possible rest of the name, and a question mark takes exactly one character.
// Case counts here, so callers fold both sides first. "*.BUF" fits "A.BUF" once the star has taken
// the "A".
bool Match(const std::string& pattern, const std::string& name) {
  if (pattern.empty()) return name.empty();
  if (pattern[0] == '*') {
    // The limit is inclusive so that a star can also take the whole name.
    for (std::size_t i = 0; i <= name.size(); ++i)
      if (Match(pattern.substr(1), name.substr(i))) return true;
    return false;
  }
  return !name.empty() && (pattern[0] == '?' || pattern[0] == name[0]) && Match(pattern.substr(1), name.substr(1));
}

// The reference: every entry listed, stat'ed and sorted, then filtered.
struct Entry {
  std::string name;
  bool directory;
};
std::vector<Entry> Listing(const std::string& folder) {
  std::vector<Entry> out;
  DIR* d = opendir(folder.c_str());
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    struct stat st;
    // stat follows links: LINK.BUF counts as a file and DIRLINK.BUF as a folder, while BROKEN.BUF
    // fails and is left out. The pipe passes here but is neither file nor folder below.
    if (name == "." || name == ".." || stat((folder + "/" + name).c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) out.push_back({name, S_ISDIR(st.st_mode)});
  }
  closedir(d);
  // Names equal but for case fall back to byte order, which gives A.BUF, A.buf, a.buf and makes
  // the order definite.
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
    return Upper(a.name) != Upper(b.name) ? Upper(a.name) < Upper(b.name) : a.name < b.name;
  });
  return out;
}

// The mask only adds: plain visible files are listed whatever it holds, folders and names with a
// leading dot only when their bit is set.
std::vector<std::string> ReferenceSearch(const std::string& folder, const std::string& pattern, std::uint8_t mask) {
  std::vector<std::string> out;
  for (const Entry& e : Listing(folder)) {
    if (e.directory && !(mask & kAttrDirectory)) continue;
    if (e.name[0] == '.' && !(mask & kAttrHidden)) continue;
    if (Match(Upper(pattern), Upper(e.name))) out.push_back(e.name);
  }
  return out;
}

// An exact name wins over an earlier one that differs in case, so the loop goes on after its first
// loose match: "a.buf" passes A.BUF and finds a.buf. Without an exact match, "a.BUF" gives A.BUF.
// Hidden files are found too.
std::string ReferenceLookup(const std::string& folder, const std::string& name) {
  std::string found;
  for (const Entry& e : Listing(folder)) {
    if (e.directory) continue;
    if (e.name == name) return e.name;
    if (found.empty() && Upper(e.name) == Upper(name)) found = e.name;
  }
  return found;
}

// The record carries the search from one call to the next, and any code but kDosOk ends it.
std::vector<std::string> Search(const std::string& pattern, std::uint8_t mask) {
  SearchRec rec;
  std::vector<std::string> out;
  for (int e = FindFirst(pattern, mask, rec); e == kDosOk; e = FindNext(rec)) out.push_back(rec.name);
  return out;
}

// A crowded station folder: thousands of files whose names differ only in
// case, long names, hidden files, folders and links that look like files, a
// broken link and a pipe.
class DosSearchTest : public ::testing::Test {
 protected:
  // The machine must be declared before dir, which is initialised from its folder.
  SimMachine sim;
  std::string dir = sim.Directory();
  void SetUp() override {
    const char* exts[] = {".BUF", ".buf", ".Mac", ".TXT", ""};
    for (int i = 0; i < 3000; ++i) {
      // The number picks both stem and extension: 7 gives QSO7.Mac and 9 gives log9 with no
      // extension.
      std::string base = (i % 3 == 0 ? "log" : i % 3 == 1 ? "QSO" : "Contest") + std::to_string(i % 1500);
      sim.WriteFile(base + exts[i % 5], "");
    }
    for (const char* n : {"a.buf", "A.BUF", "A.buf", "b.BUF", ".hidden.buf", "VERYLONGNAME.BUF", "zeltrix.cfg"})
      sim.WriteFile(n, "");
    for (const char* n : {"FOLDER.BUF", "c.buf", "Sub"}) mkdir((dir + "/" + n).c_str(), 0755);
    sim.WriteFile("C.BUF", "");  // a file beside a folder of the same name but case
    symlink("a.buf", (dir + "/LINK.BUF").c_str());
    symlink("Sub", (dir + "/DIRLINK.BUF").c_str());
    symlink("nowhere", (dir + "/BROKEN.BUF").c_str());
    mkfifo((dir + "/PIPE.BUF").c_str(), 0644);
  }
};

TEST_F(DosSearchTest, SearchGivesWhatTheFullListingGave) {
  struct Row {
    const char* pattern;
    std::uint8_t mask;
  } rows[] = {
      {"*.BUF", kAttrArchive},
      {"*.mac", kAttrArchive},
      {"*", kAttrArchive},
      {"*", kAttrArchive | kAttrHidden | kAttrDirectory},
      {"*.BUF", kAttrArchive | kAttrDirectory},
      {"?.BUF", kAttrArchive},
      {"LOG1??.*", kAttrArchive},
      {"*.CFG", kAttrArchive},
      {"NOTHING.*", kAttrArchive},
  };
  for (const Row& r : rows) {
    std::vector<std::string> want = ReferenceSearch(dir, r.pattern, r.mask);
    EXPECT_EQ(Search(r.pattern, r.mask), want) << r.pattern << " mask " << int{r.mask};
  }
  // Two empty lists would also agree, so this makes sure that the search found a crowd; the loop's
  // names alone give 600 matches.
  EXPECT_GT(Search("*.BUF", kAttrArchive).size(), 500u);
}

TEST_F(DosSearchTest, LookupGivesWhatTheFullListingGave) {
  std::vector<std::string> names = {"a.buf", "A.BUF", "a.BUF", "b.buf", "c.buf", "C.BUF", "folder.buf", "Sub",
                                    "link.buf", "dirlink.buf", "broken.buf", "pipe.buf", ".HIDDEN.BUF",
                                    "ZELTRIX.CFG", "MACHINE.INI", "verylongname.buf", "qso7.mac", "LOG9"};
  // Of these names only contest1358.txt has a file, Contest1358.TXT; the rest try numbers whose
  // stem or extension differs.
  for (int i = 0; i < 1500; i += 97) names.push_back("contest" + std::to_string(i) + ".txt");
  for (const std::string& n : names) EXPECT_EQ(FindInCurrentDirectory(n), ReferenceLookup(dir, n)) << n;
  EXPECT_EQ(FindInCurrentDirectory("b.buf"), "b.BUF");  // the fixture is what it seems
  // The folder c.buf matches exactly but is passed over for the file.
  EXPECT_EQ(FindInCurrentDirectory("c.buf"), "C.BUF");
}

}  // namespace
