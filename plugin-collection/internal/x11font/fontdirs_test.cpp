/*
 * Checks the directory list, the walk and the file reader against real temporary trees. The list
 * is tested through FontDirsFrom with explicit values, so the process environment plays no part.
 * Cases that depend on permission bits run through AsUnprivileged, since root would pass those
 * checks.
 */
#include "plugin-collection/internal/x11font/fontdirs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "plugin-collection/internal/x11font/testtree.h"

namespace x11font {
namespace {

using testing::AsUnprivileged;
using testing::TempTree;
using strings = std::vector<std::string>;

TEST(FontDirsTest, OrderAndConditions) {
  struct tc {
    const char* what;
    const char* dataHome;
    const char* home;
    const char* dataDirs;
    strings want;
  };
  // In "::rel:/x::./y:/z" the items are two empty ones, "rel", "/x", another empty one, "./y" and
  // "/z", so just "/x" and "/z" survive. A trailing slash, as in "/b/", must not double.
  const tc cases[] = {
      {"defaults",
       nullptr,
       "/home/u",
       nullptr,
       {"/home/u/.local/share/fonts", "/home/u/.fonts", "/usr/local/share/fonts",
        "/usr/share/fonts"}},
      {"empty XDG values are unset",
       "",
       "/home/u",
       "",
       {"/home/u/.local/share/fonts", "/home/u/.fonts", "/usr/local/share/fonts",
        "/usr/share/fonts"}},
      {"absolute data home",
       "/data",
       "/home/u",
       "/a:/b/",
       {"/data/fonts", "/home/u/.fonts", "/a/fonts", "/b/fonts"}},
      {"relative data home falls back to home",
       "rel/share",
       "/home/u",
       "/a",
       {"/home/u/.local/share/fonts", "/home/u/.fonts", "/a/fonts"}},
      {"empty and relative data dirs skipped",
       nullptr,
       "/h",
       "::rel:/x::./y:/z",
       {"/h/.local/share/fonts", "/h/.fonts", "/x/fonts", "/z/fonts"}},
      {"no home", nullptr, nullptr, "/s", {"/s/fonts"}},
      {"no home, data home set", "/d", "", "/s", {"/d/fonts", "/s/fonts"}},
      {"relative home is no home", nullptr, "home", "/s", {"/s/fonts"}},
      {"no de-duplication",
       "/usr/share",
       nullptr,
       "/usr/share:/usr/share",
       {"/usr/share/fonts", "/usr/share/fonts", "/usr/share/fonts"}},
  };
  for (const tc& c : cases) {
    EXPECT_EQ(FontDirsFrom(c.dataHome, c.home, c.dataDirs), c.want) << c.what;
  }
}

// Collects the bare entry names in visiting order; the directory they came from is not recorded.
strings walk(const std::string& dir, const WalkLimits& limits = {}) {
  strings seen;
  WalkFiles(
      dir, [&](int, std::string_view name) { seen.emplace_back(name); }, limits);
  return seen;
}

TEST(WalkFilesTest, LexicalOrderAndLinks) {
  TempTree t;
  t.Write("fonts/b.ttf", "b");
  t.Write("fonts/a/z.ttf", "z");
  t.Write("fonts/a/y.ttf", "y");
  t.Write("fonts/B.ttf", "B");
  t.Write("fonts/c/d/e.ttf", "e");
  t.Write("elsewhere/hidden.ttf", "h");
  t.Link(t.Path("elsewhere"), "fonts/linkdir");  // a linked folder: visited, not descended
  t.Link(t.Path("elsewhere/hidden.ttf"), "fonts/linkfile.ttf");
  t.Link(t.Path("fonts"), "fontlink");  // the walked folder itself may be a link
  // Order is by byte value, so "B.ttf" precedes the folder "a", whose files come next, then
  // "b.ttf" and the file below "c/d". "hidden.ttf" is absent because "linkdir" is reported as an
  // entry and not entered.
  const strings want = {"B.ttf", "y.ttf", "z.ttf", "b.ttf", "e.ttf", "linkdir", "linkfile.ttf"};
  EXPECT_EQ(walk(t.Path("fonts")), want);
  EXPECT_EQ(walk(t.Path("fontlink")), want);
  EXPECT_TRUE(walk(t.Path("missing")).empty());
  EXPECT_TRUE(walk(t.Path("fonts/b.ttf")).empty());  // not a directory
}

TEST(WalkFilesTest, UnreadableFolderIsSkipped) {
  TempTree t;
  t.Write("fonts/a/x.ttf", "x");
  t.Write("fonts/b/y.ttf", "y");
  // With mode 0 the folder is still listed by its parent but cannot be opened, so the walk moves
  // on to "b". TempTree restores the mode before it removes the tree.
  chmod(t.Path("fonts/a").c_str(), 0);
  AsUnprivileged([&] { EXPECT_EQ(walk(t.Path("fonts")), strings{"y.ttf"}); });
}

TEST(WalkFilesTest, DepthAndEntryBounds) {
  TempTree t;
  std::string deep = "fonts";
  for (int i = 0; i < 5; ++i) {
    // Builds a chain in which each folder "d" holds one file and the next "d": f0.ttf lies at
    // depth 1, f1.ttf at depth 2, and so on to f4.ttf at depth 5.
    deep += "/d";
    t.Write(deep + "/f" + std::to_string(i) + ".ttf", "x");
  }
  // "d" sorts before "f0.ttf": the deeper file comes first.
  EXPECT_EQ(walk(t.Path("fonts"), {.MaxDepth = 2}), (strings{"f1.ttf", "f0.ttf"}));
  EXPECT_EQ(walk(t.Path("fonts")).size(), 5u);
  // Entries count at every level: d, then d and f0.ttf below it.
  EXPECT_EQ(walk(t.Path("fonts"), {.MaxEntries = 3}), strings{"f0.ttf"});
}

TEST(ReadRegularFileTest, RefusesWhatIsNotASmallRegularFile) {
  TempTree t;
  t.Write("fonts/small.ttf", "font bytes");
  t.Write("fonts/cap.ttf", std::string(1000, 'x'));
  // One mebibyte over the default cap of sixteen. The file is sparse, so it takes next to no disk
  // space, and its reported size alone gets it refused.
  t.Sparse("fonts/huge.ttf", 17 << 20);
  t.Fifo("fonts/arial.ttf");
  t.Link(t.Path("fonts/small.ttf"), "fonts/link.ttf");
  t.Link(t.Path("fonts/nowhere.ttf"), "fonts/dangling.ttf");
  t.Link(t.Path("fonts"), "fonts/dir.ttf");
  t.Write("fonts/locked.ttf", "secret");
  // stat still succeeds on this file because it needs no read permission on it; the refusal comes
  // from open.
  chmod(t.Path("fonts/locked.ttf").c_str(), 0);
  int dir = open(t.Path("fonts").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);

  auto read = [&](const char* name, size_t cap = MaxFontFileBytes) {
    return ReadRegularFile(dir, name, cap);
  };
  ASSERT_TRUE(read("small.ttf"));
  auto small = read("small.ttf");
  EXPECT_EQ(std::string(small->begin(), small->end()), "font bytes");
  ASSERT_TRUE(read("link.ttf"));
  EXPECT_EQ(read("link.ttf")->size(), 10u);
  // The cap is inclusive: 1000 bytes pass a cap of 1000 and fail one of 999.
  EXPECT_TRUE(read("cap.ttf", 1000));
  EXPECT_FALSE(read("cap.ttf", 999));
  EXPECT_FALSE(read("huge.ttf"));
  EXPECT_FALSE(read("dangling.ttf"));
  EXPECT_FALSE(read("dir.ttf"));
  EXPECT_FALSE(read("missing.ttf"));
  // Opening the FIFO for reading would block for ever: read it in a child
  // that an alarm ends, and look at how the child ended.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // SIGALRM ends the child by default, so a blocked read shows up as death by signal, not as a
    // normal exit.
    alarm(5);
    auto fifo = read("arial.ttf");
    // The result travels in the exit status because a test failure recorded in the child would not
    // reach the parent. _exit skips destructors, which keeps the child from deleting the tree the
    // parent still uses.
    _exit(!fifo && fifo.error().Text().find("not a regular file") != std::string::npos ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Checked before the status value, which has a meaning only after a normal exit.
  EXPECT_TRUE(WIFEXITED(status)) << "the read of a FIFO did not return";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the FIFO was not refused as not a regular file";
  AsUnprivileged([&] { EXPECT_FALSE(read("locked.ttf")); });
  close(dir);
}

}  // namespace
}  // namespace x11font
