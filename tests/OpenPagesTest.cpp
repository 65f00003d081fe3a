// Which settings pages are open, and what each last got.

#include "bridge/OpenPages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zq {
namespace {

// Drives OpenPages through opening, closing and message filtering. Contexts flattens List() into
// context strings, oldest page first, so comparing whole vectors checks order as well as
// membership.
std::vector<std::string> Contexts(const OpenPages& pages) {
  std::vector<std::string> contexts;
  for (const OpenPages::Page& page : pages.List()) contexts.push_back(page.context);
  return contexts;
}

TEST(OpenPages, PagesComeAndGoAndEachGetsAMessageOnlyWhenItChanges) {
  OpenPages pages;
  pages.Appear("mute", "a");
  pages.Appear("play", "b");
  EXPECT_EQ(Contexts(pages), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(pages.Changed("a", "status", "up"));
  EXPECT_FALSE(pages.Changed("a", "status", "up"));
  EXPECT_TRUE(pages.Changed("a", "list", "up")) << "each kind on its own";
  EXPECT_TRUE(pages.Changed("a", "status", "down"));
  // The same text that "a" just got still counts as a change for "b": what was last sent is
  // remembered per page.
  EXPECT_TRUE(pages.Changed("b", "status", "down"));

  pages.Disappear("a");
  pages.Disappear("never-seen");
  EXPECT_EQ(Contexts(pages), (std::vector<std::string>{"b"}));
  EXPECT_FALSE(pages.Changed("a", "status", "up")) << "a closed page gets nothing";

  // Opened again: it starts from nothing, and is the newest.
  pages.Appear("play", "b");
  pages.Appear("mute", "a");
  // "b" was already given this text above; true here shows that a second Appear, even without a
  // Disappear, forgets it.
  EXPECT_TRUE(pages.Changed("b", "status", "down"));
  EXPECT_EQ(Contexts(pages), (std::vector<std::string>{"b", "a"}));
}

TEST(OpenPages, AThousandPagesThatNeverCloseKeepTheNewest64) {
  OpenPages pages;
  for (int i = 0; i < 1000; ++i) pages.Appear("mute", "page-" + std::to_string(i));
  EXPECT_EQ(pages.Size(), OpenPages::kMaxPages);
  const std::vector<std::string> contexts = Contexts(pages);
  // Pages 0 to 999 with room for 64 leave 1000 - 64 = 936 as the oldest survivor.
  EXPECT_EQ(contexts.front(), "page-936");
  EXPECT_EQ(contexts.back(), "page-999");
}

}  // namespace
}  // namespace zq
