/*
 * Checks how a picture file is turned into a content fingerprint, a BLAKE3 hash of its size plus
 * either the whole content or three samples. Fixed values pin the format, an external b3sum
 * recomputes it from a message built here, and single-byte changes show which bytes count. Further
 * tests cover error texts, size and time lookup, and the batch call that drops failed files and
 * logs them. Tests write real files into a temporary folder, and most go through one helper that
 * writes and then hashes.
 */
#include "app/flags/fingerprint.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "b3sum_peer.h"
#include "core/base/unique_fd.h"
#include "core/platform/logger.h"
#include "test_support.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::log_file;
using testing::write_text;

// The period 251 is prime and does not divide the sample size, so samples taken at different
// offsets differ: the byte at 262144 is 100 and the one at 524289 is 201. A wrong offset or a
// swapped sample therefore changes the hash.
std::string pattern(size_t length) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

// The log folder is set once per process, as in the program.
class FingerprintTest : public ::testing::Test {
 protected:
  // A failed hash is recorded by EXPECT and yields "", because ASSERT cannot be used in a function
  // that returns a value. The caller carries on and its own comparison normally fails too.
  std::string fingerprint_of(const std::string& name, const std::string& bytes) {
    const auto file = dir_ / name;
    write_text(file, bytes);
    auto fingerprint = file_fingerprint(file.string());
    EXPECT_TRUE(fingerprint.ok()) << fingerprint.error();
    return fingerprint.value_or("");
  }
  // GoogleTest builds a new fixture for each test, so names such as "base" or "picture" cannot
  // collide between tests.
  TempDir dir_;
};

// Expected values: BLAKE3 (b3sum, first 16 bytes) of the size as 8 little-endian bytes followed by
// the whole file or its three samples.
TEST_F(FingerprintTest, KnownValues) {
  const struct {
    size_t length;
    std::string content;
    const char* fingerprint;
  } cases[] = {
      {0, "", "b3:71e0a99173564931c0b8acc52d2685a8"},
      {3, "abc", "b3:2c43cb52459d810e4b6ce3aab77f69c2"},
      {786432, pattern(786432), "b3:4531ed5d8c78dda0826c025f5eb041d8"},  // the limit: hashed whole
      {786433, pattern(786433), "b3:8ac007d708ca2a0f20c6a140c0e4a094"},  // sampled at 0, 262144, 524289
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.content.size(), c.length);
    EXPECT_EQ(fingerprint_of("f" + std::to_string(c.length), c.content), c.fingerprint) << c.length;
  }
}

TEST_F(FingerprintTest, SamplesSitAtStartMiddleAndEnd) {
  using Offsets = std::array<std::uint64_t, 3>;
  // The last sample starts at 786433 - 262144 = 524289, and the middle one at half of that,
  // rounded down to 262144.
  EXPECT_EQ(fingerprint_sample_offsets(786433), (Offsets{0, 262144, 524289}));
  EXPECT_EQ(fingerprint_sample_offsets(10'000'000), (Offsets{0, 4'868'928, 9'737'856}));
}

TEST_F(FingerprintTest, OnlySampledBytesCount) {
  // At 786433 bytes exactly one byte, 524288, lies between the middle and the last sample.
  const std::string base = pattern(786433);
  const std::string fingerprint = fingerprint_of("base", base);
  const auto changed_at = [&](size_t at) {
    std::string copy = base;
    // XOR with a non-zero value changes the byte whatever it was, so an equal fingerprint can only
    // mean that the byte was not read.
    copy[at] = static_cast<char>(copy[at] ^ 0x5A);
    return fingerprint_of("changed-" + std::to_string(at), copy);
  };
  EXPECT_EQ(changed_at(524288), fingerprint) << "outside the samples";
  // These are the first and last byte of each sample, so a sample shifted by one byte or cut short
  // is noticed.
  for (const size_t inside : {size_t{0}, size_t{262143}, size_t{262144}, size_t{524287}, size_t{524289}, size_t{786432}}) {
    EXPECT_NE(changed_at(inside), fingerprint) << "inside a sample at " << inside;
  }
  EXPECT_NE(fingerprint_of("small-a", "abc"), fingerprint_of("small-b", "abd")) << "a small file counts whole";
  EXPECT_EQ(fingerprint_of("sub/other-name.jpg", base), fingerprint) << "name and folder do not count";
}

TEST_F(FingerprintTest, AgreesWithB3sumOverTheSameBytes) {
  if (!testing::b3sum_available()) GTEST_SKIP() << "b3sum is not installed";
  // The fixed seed makes a failing run repeatable.
  std::mt19937_64 random(7);
  for (const size_t size : {size_t{1000}, size_t{786432}, size_t{3'000'017}}) {
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(random());
    std::string message;
    // The size goes first, lowest byte first: 1000 is 0x3E8 and becomes E8 03 followed by six zero
    // bytes.
    for (int i = 0; i < 8; ++i) message += static_cast<char>(static_cast<std::uint64_t>(size) >> (8 * i));
    // The limit itself still counts as whole, which the size 786432 exercises; 3000017 takes the
    // sampled branch.
    if (size <= FINGERPRINT_WHOLE_LIMIT) {
      message += bytes;
    } else {
      for (const auto offset : fingerprint_sample_offsets(size)) message += bytes.substr(offset, FINGERPRINT_CHUNK);
    }
    write_text(dir_ / "message", message);
    // If b3sum fails, "?" makes the comparison fail with a readable message instead of reading an
    // empty result.
    EXPECT_EQ(fingerprint_of("picture", bytes), "b3:" + testing::b3sum_hex(dir_ / "message", 16).value_or("?"))
        << size;
  }
}

TEST_F(FingerprintTest, FailuresNameTheStepAndTheSystemError) {
  EXPECT_EQ(file_fingerprint((dir_ / "missing.jpg").string()).error(),
            "打开失败: No such file or directory (os error 2)");
  // On Linux a read-only open() of a folder succeeds and only read() reports EISDIR, yet the error
  // must name the opening step.
  EXPECT_EQ(file_fingerprint(dir_.path().string()).error(), "打开失败: Is a directory (os error 21)");
  // Hashing these would wait for a writer forever, or never reach an end: refused at the opening.
  ASSERT_EQ(::mkfifo((dir_ / "pipe.jpg").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "zero.jpg");
  for (const fs::path& special : {dir_ / "pipe.jpg", dir_ / "zero.jpg", fs::path("/dev/null")}) {
    // rfind with position 0 tests for a prefix, leaving the rest of the message free.
    EXPECT_EQ(file_fingerprint(special.string()).error().rfind("打开失败: not a regular file", 0), 0u) << special;
  }
  // The explicit length 16 keeps the NUL and the ".jpg" behind it. Cut at the NUL, the path would
  // name an existing file and no error would appear.
  EXPECT_EQ(file_fingerprint(std::string("/etc/passwd\0.jpg", 16)).error(), "打开失败: Invalid argument (os error 22)")
      << "a NUL must not cut the path short";

  write_text(dir_ / "short", "12345");
  const UniqueFd fd(::open((dir_ / "short").c_str(), O_RDONLY));
  std::array<std::uint8_t, 8> buffer{};
  EXPECT_EQ(read_chunk_at(fd.get(), 0, buffer).error().rfind("读取失败: ", 0), 0u) << "end before the buffer is full";
  std::array<std::uint8_t, 4> exact{};
  // Offset 1 plus 4 bytes ends exactly at the end of the 5-byte file, which is still a full read.
  EXPECT_TRUE(read_chunk_at(fd.get(), 1, exact).ok());
  EXPECT_EQ(std::string(exact.begin(), exact.end()), "2345");
}

TEST_F(FingerprintTest, SizeAndNanosecondTimeFollowLinks) {
  const auto file = dir_ / "a.jpg";
  write_text(file, "hello");
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_EQ(file_size_mtime(file.string()), (SizeMtime{5, 1'700'000'000'123'456'789}));

  fs::create_symlink(file, dir_ / "link.jpg");
  EXPECT_EQ(file_size_mtime((dir_ / "link.jpg").string()), (SizeMtime{5, 1'700'000'000'123'456'789}));

  // This time lies before the epoch and has no unsigned nanosecond value, so 0 is expected while
  // the lookup itself still succeeds.
  const struct timespec before_1970[2] = {{0, UTIME_OMIT}, {-86400, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), before_1970, 0), 0);
  EXPECT_EQ(file_size_mtime(file.string())->mtime_ns, 0u);

  EXPECT_FALSE(file_size_mtime((dir_ / "missing").string()).has_value());
  // A "|" in the path is not escaped. Size and time are plain digits, so the last two bars still
  // separate the fields.
  EXPECT_EQ(file_identity_key("/p/a|b.jpg", 5, 1'700'000'000'123'456'789), "/p/a|b.jpg|5|1700000000123456789");
}

TEST_F(FingerprintTest, PendingKeepsOrderAndLogsWhatFails) {
  const auto& log = log_file();
  write_text(dir_ / "one", "1");
  write_text(dir_ / "three", "3");
  const std::vector<FlagQuery> pending = {
      {(dir_ / "one").string()}, {(dir_ / "two").string()}, {(dir_ / "three").string()}};
  // Hashed out of order, as parallel helpers may finish: the answer keeps the list's order.
  const RunEach backwards = [](std::size_t count, const std::function<void(std::size_t)>& work) {
    // Counting down from count and passing i - 1 keeps the unsigned index from wrapping; three
    // files are visited as 2, 1, 0.
    for (std::size_t i = count; i > 0; --i) work(i - 1);
  };
  const auto done = fingerprint_pending(pending, backwards);
  // "two" was never written, so its entry is left out instead of kept as a gap. Positions shift,
  // done[1] belongs to pending[2], and callers must match results by query.
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].query, pending[0]);
  EXPECT_EQ(done[1].query, pending[2]);
  EXPECT_EQ(done[1].fingerprint, *file_fingerprint(pending[2].path));
  EXPECT_NE(read_text(log).find("[ERROR] [tovrel] 指纹计算失败 " + pending[1].path +
                                ": 打开失败: No such file or directory (os error 2)\n"),
            std::string::npos)
      << read_text(log);
}

}  // namespace
}  // namespace tovrel
