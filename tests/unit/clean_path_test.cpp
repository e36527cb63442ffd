/*
 * Checks CleanSlashPath against fixed pairs of input and expected output, split into rooted paths
 * that start with a slash and unrooted ones. Runs of slashes collapse, "." elements vanish, ".."
 * removes the element before it, and a trailing slash is dropped. At the root ".." is discarded,
 * an empty unrooted result becomes ".", and leading unrooted ".." elements are kept.
 */
#include "util/clean_path.h"

#include <gtest/gtest.h>

#include <string>

namespace srv {
namespace {

struct CleanCase {
  std::string in;
  std::string want;
};

class CleanSlashPathTest : public testing::TestWithParam<CleanCase> {};

TEST_P(CleanSlashPathTest, Cleans) {
  // Streaming the input into the failure message shows which case broke, since the parameter
  // itself prints as raw bytes.
  EXPECT_EQ(CleanSlashPath(GetParam().in), GetParam().want) << "input: " << GetParam().in;
}

// A rooted path never climbs above the root: in "/a/../.." the first ".." pops "a" and the second
// finds nothing left, so the result stays "/".
INSTANTIATE_TEST_SUITE_P(
    Rooted, CleanSlashPathTest,
    testing::Values(CleanCase{"/", "/"},
                    CleanCase{"//", "/"},
                    CleanCase{"/a//b/./c/..", "/a/b"},
                    CleanCase{"/../x", "/x"},
                    CleanCase{"/a/", "/a"},
                    CleanCase{"/a/.../b", "/a/.../b"},
                    CleanCase{"/..", "/"},
                    CleanCase{"/../..", "/"},
                    CleanCase{"/a/../..", "/"},
                    CleanCase{"/a/b/../../c", "/c"},
                    CleanCase{"/./", "/"},
                    CleanCase{"/.", "/"},
                    CleanCase{"/a/b/..", "/a"},
                    CleanCase{"/abc/def/../ghi", "/abc/ghi"},
                    CleanCase{"///a///b///", "/a/b"},
                    // Names that only look like dot elements are ordinary.
                    CleanCase{"/.a/..b/a./b..", "/.a/..b/a./b.."},
                    CleanCase{"/a/index.html", "/a/index.html"},
                    // Backslashes and colons are plain bytes here.
                    CleanCase{"/a\\..\\b/c:", "/a\\..\\b/c:"}));

// Without a root, a ".." that cannot pop is kept. In "a/../../b" the first ".." cancels "a", the
// second has nothing to cancel and survives, giving "../b".
INSTANTIATE_TEST_SUITE_P(
    Unrooted, CleanSlashPathTest,
    testing::Values(CleanCase{"", "."},
                    CleanCase{".", "."},
                    CleanCase{"./", "."},
                    CleanCase{"a", "a"},
                    CleanCase{"a/", "a"},
                    CleanCase{"a/..", "."},
                    CleanCase{"a/b/../..", "."},
                    CleanCase{"..", ".."},
                    CleanCase{"../..", "../.."},
                    CleanCase{"../a/..", ".."},
                    CleanCase{"a/../..", ".."},
                    CleanCase{"a/../../b", "../b"},
                    CleanCase{"../../a/b/../c", "../../a/c"},
                    CleanCase{"./a//b/", "a/b"},
                    CleanCase{"a/./b/./c", "a/b/c"}));

}  // namespace
}  // namespace srv
