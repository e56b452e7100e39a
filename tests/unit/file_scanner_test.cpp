#include "core/image/file_scanner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>

#include "core/base/natural_order.h"
#include "core/base/unique_fd.h"
#include "test_support.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

std::vector<std::string> names_of(const std::vector<FolderEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.name);
  return names;
}

TEST(NaturalLess, OrdersTheCasesPeopleExpect) {
  const std::string huge = "340282366920938463463374607431768211456";  // 2^128: one past the range
  const struct {
    std::string a, b;
    bool less;
  } cases[] = {
      {"img_1.JPG", "IMG_2.jpg", true},
      {"IMG_2.jpg", "IMG_10.jpg", true},
      {"IMG_10.jpg", "IMG_2.jpg", false},
      {"a02", "a2", true},  // equal values: the longer run first
      {"a2", "a02", false},
      {"007", "7", true},
      {"abc", "abcd", true},
      {"abcd", "abc", false},
      {"", "a", true},
      {"", "", false},
      {"a", "", false},
      {"ABC", "abc", false},  // ASCII case is folded: equal either way
      {"abc", "ABC", false},
      {"a", "B", true},
      {"_", "a", true},  // '_' < 'a' once 'A' … 'Z' are folded to lower case
      {"É", "é", true},  // no folding beyond ASCII: U+00C9 < U+00E9
      {"é", "É", false},
      {"z", "é", true},
      {"a1", "ab", true},  // a digit against a letter compares as characters
      {"x9", "x10", true},
      {"x1y2", "x1y10", true},
      {"a" + huge, "a999", false},  // past 128 bits: the largest value
      {"a999", "a" + huge, true},
      {"a" + huge + "0", "a" + huge, true},  // both saturated: the longer run first
      {"a" + huge, "a" + huge + "0", false},
      {"a18446744073709551616", "a18446744073709551615", false},  // past 64 bits still exact
      {"a18446744073709551615", "a18446744073709551616", true},
      // At the edge of 128 bits: the largest value is exact, one more saturates to it.
      {"a340282366920938463463374607431768211454", "a340282366920938463463374607431768211455", true},
      {"a340282366920938463463374607431768211455", "a340282366920938463463374607431768211456", false},
      {"a340282366920938463463374607431768211456", "a340282366920938463463374607431768211455", false},
      // 38 significant digits and 39, leading zeros not counted, on both sides of the limit.
      {"a" + std::string(38, '9'), "a1" + std::string(38, '0'), true},
      {"a1" + std::string(38, '0'), "a" + std::string(38, '9'), false},
      {"a" + std::string(40, '0') + "3", "a2", false},
      {"a" + std::string(40, '0') + "2", "a2", true},
      {"a" + std::string(40, '0') + "2x", "a2y", true},
  };
  for (const auto& c : cases) EXPECT_EQ(natural_less(c.a, c.b), c.less) << '"' << c.a << "\" < \"" << c.b << '"';
}

TEST(NaturalSort, KeepsTheOrderOfEqualNamesInShortAndLongLists) {
  struct Item {
    std::string name;
    int order;
  };
  for (const std::size_t length : {5u, 20u, 21u, 300u}) {
    std::vector<Item> items;
    for (std::size_t i = 0; i < length; ++i) {
      // Pairs that compare equal ("x3.jpg" and "X3.JPG") in listing order, numbers falling.
      const std::string number = std::to_string((length - i) / 2);
      items.push_back({i % 2 ? "x" + number + ".jpg" : "X" + number + ".JPG", static_cast<int>(i)});
    }
    natural_sort(items, [](const Item& item) -> const std::string& { return item.name; });
    for (std::size_t i = 1; i < items.size(); ++i) {
      ASSERT_FALSE(natural_less(items[i].name, items[i - 1].name)) << length;
      if (!natural_less(items[i - 1].name, items[i].name)) {
        EXPECT_LT(items[i - 1].order, items[i].order) << "equal names keep their order, length " << length;
      }
    }
  }
}

TEST(ScanFolder, ListsSupportedFilesOnlyInNaturalOrder) {
  TempDir tmp;
  for (const char* name : {"IMG_10.jpg", "IMG_2.jpg", "img_1.JPG", "PHOTO.JPG", "notes.txt", "noextension", "ends.",
                           ".jpg", ".hidden.png", "scan.Tif", "shot.CR3", "old.jpe"}) {
    write_text(tmp / name, "x");
  }
  fs::create_directory(tmp / "photo.jpg");  // a folder is never a picture
  fs::create_directories(tmp / "sub");
  write_text(tmp / "sub/inner.jpg", "x");  // sub-folders are not entered

  const auto entries = scan_folder_blocking(tmp.path().string());
  ASSERT_TRUE(entries) << entries.error();
  // ".hidden.png" has the extension png: the scan knows no hidden files, only extensions.
  EXPECT_EQ(names_of(*entries), (std::vector<std::string>{".hidden.png", "img_1.JPG", "IMG_2.jpg", "IMG_10.jpg",
                                                           "PHOTO.JPG", "scan.Tif", "shot.CR3"}));
}

TEST(ScanFolder, TakesSizeAndTimeFromTheListingAndLinksCountAsThemselves) {
  TempDir tmp;
  write_text(tmp / "a.jpg", "12345");
  const timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 999999999}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (tmp / "a.jpg").c_str(), times, 0), 0);
  write_text(tmp / "old.png", "x");
  const timespec before_1970[2] = {{0, UTIME_OMIT}, {-10, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (tmp / "old.png").c_str(), before_1970, 0), 0);
  fs::create_symlink(tmp / "a.jpg", tmp / "b.jpg");
  fs::create_symlink(tmp / "gone.jpg", tmp / "broken.jpg");
  fs::create_directory(tmp / "folder");
  fs::create_directory_symlink(tmp / "folder", tmp / "c.jpg");

  const std::string dir = tmp.path().string() + "/";  // a trailing "/" is not doubled in the paths
  const auto entries = scan_folder_blocking(dir);
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(names_of(*entries), (std::vector<std::string>{"a.jpg", "b.jpg", "old.png"}));

  const FolderEntry& a = (*entries)[0];
  EXPECT_EQ(a.path, (tmp / "a.jpg").string());
  EXPECT_EQ(a.size, 5u);
  EXPECT_EQ(a.modified, 1700000000);  // rounded down

  const FolderEntry& link = (*entries)[1];
  struct stat own {};
  ASSERT_EQ(::lstat((tmp / "b.jpg").c_str(), &own), 0);
  EXPECT_EQ(link.size, static_cast<std::uint64_t>(own.st_size));  // the link's own size, not 5
  EXPECT_EQ(link.modified, own.st_mtim.tv_sec);

  EXPECT_EQ((*entries)[2].modified, std::nullopt);
}

TEST(ScanFolder, ANameThatIsNotUtf8IsReportedEmptyWithALossyPath) {
  TempDir tmp;
  write_text(tmp / "\xff\xfe.jpg", "x");
  const auto entries = scan_folder_blocking(tmp.path().string());
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, "");
  EXPECT_EQ((*entries)[0].path, tmp.path().string() + "/\xEF\xBF\xBD\xEF\xBF\xBD.jpg");
}

TEST(ScanFolder, AnswersTheTextsOfItsFailures) {
  TempDir tmp;
  write_text(tmp / "file.jpg", "x");
  for (const std::string& dir : {(tmp / "missing").string(), (tmp / "file.jpg").string(), std::string()}) {
    const auto entries = scan_folder_blocking(dir);
    ASSERT_FALSE(entries);
    EXPECT_EQ(entries.error(), "不是文件夹: " + dir);
  }

  fs::create_directory(tmp / "empty");
  const auto empty = scan_folder_blocking((tmp / "empty").string());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  if (testing::running_as_root()) GTEST_SKIP() << "root can list a folder without read permission";
  fs::create_directory(tmp / "locked");
  fs::permissions(tmp / "locked", fs::perms::owner_exec);
  const auto locked = scan_folder_blocking((tmp / "locked").string());
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), "文件夹读不了（权限？）: Permission denied (os error 13)");
}

TEST(ScanFolder, SortsTenThousandFilesInNaturalOrder) {
  TempDir tmp;
  std::vector<int> numbers(10000);
  for (int i = 0; i < 10000; ++i) numbers[i] = i + 1;
  std::shuffle(numbers.begin(), numbers.end(), std::mt19937(42));
  for (const int number : numbers) {
    // Mixed case and mixed widths: the order must come from the values alone.
    const std::string prefix = number % 3 == 0 ? "IMG_" : "img_";
    const std::string name = prefix + std::to_string(number) + (number % 2 ? ".jpg" : ".JPG");
    const UniqueFd fd(::open((tmp / name).c_str(), O_CREAT | O_WRONLY, 0644));
    ASSERT_TRUE(fd.valid());
  }
  const auto entries = scan_folder_blocking(tmp.path().string());
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 10000u);
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const std::string& name = (*entries)[i].name;
    ASSERT_EQ(std::stoi(name.substr(4)), static_cast<int>(i + 1)) << name;
  }
}

}  // namespace
}  // namespace tovrel
