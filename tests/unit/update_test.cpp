/*
 * Runs the updater from parsing an address up to refusing bad helper options. Manifest and
 * download cases write files below the root of one HTTPS server, shared by the whole test binary,
 * and fetch them back by path. A route in front of the name, such as `slow/` or `status/404/`,
 * changes how the server answers. Download and launch cases put a manifest straight into an
 * `UpdateState` instead of fetching one, then read the outcome from the returned result and from
 * `update_status`. Expected errors are the exact user-visible texts or their beginnings, so
 * rewording a message means changing these tables too.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/update/apply_helper.h"
#include "app/update/update_download.h"
#include "app/update/update_folder.h"
#include "app/update/update_launch.h"
#include "app/update/update_manifest.h"
#include "app/update/update_package.h"
#include "app/update/update_state.h"
#include "update_support.h"

namespace tovrel {
namespace {

using testing::TempDir;
using testing::UpdateServer;
using testing::read_text;
using testing::write_text;

// The scheme is matched in lower case only. A port stays with the server, a query and fragment
// stay with the path, and an absent path becomes `/`.
TEST(HttpsAddress, SplitsServerAndPath) {
  struct Case {
    const char* address;
    const char* server;  // nullptr: the error
    // Compared whole: the path on success, the error text when `server` is null.
    const char* path_or_error;
  } cases[] = {
      {"https://", nullptr, "地址为空"},
      {"http://a/b", nullptr, "仅支持 https 地址"},
      {"HTTPS://a/b", nullptr, "仅支持 https 地址"},
      {"https:/", nullptr, "仅支持 https 地址"},
      {"https://host", "host", "/"},
      {"https://host:8443/p/x?q=1#f", "host:8443", "/p/x?q=1#f"},
  };
  for (const Case& c : cases) {
    const auto split = net::split_https_url(c.address);
    if (!c.server) {
      ASSERT_FALSE(split) << c.address;
      EXPECT_EQ(split.error(), c.path_or_error);
    } else {
      // ASSERT, because the next lines dereference the result.
      ASSERT_TRUE(split) << c.address;
      EXPECT_EQ(split->server, c.server);
      EXPECT_EQ(split->path, c.path_or_error);
    }
  }
}

// A version is decimal numbers joined by single dots, with one optional lower-case `v` in front
// and surrounding white space ignored. The last refused entry is 2^64, one more than a 64-bit
// component can hold.
TEST(UpdateVersion, ComparesNumericallyAndRefusesWhatIsNoVersion) {
  for (const char* no_version : {"", "v", "vv1.2", "1.2.0-beta", "1..2", "1.2.", "1.x", "V1.2", "18446744073709551616"}) {
    EXPECT_FALSE(parse_version(no_version)) << no_version;
  }
  EXPECT_EQ(parse_version(" v1.10.0\n"), (std::vector<std::uint64_t>{1, 10, 0}));
  struct Case {
    const char* offered;
    bool newer;
  } cases[] = {{"1.2", false}, {"1.2.0", false}, {"1.2.0.1", true}, {"1.10.0", true}, {"v1.3.0", true},
               {"1.1.9", false}, {"junk", false}};
  for (const Case& c : cases) EXPECT_EQ(is_newer_than(c.offered, "1.2.0"), c.newer) << c.offered;
}

TEST(UpdateState, TagsProgressAndStatus) {
  EXPECT_EQ(safe_version_tag(""), "unknown");
  EXPECT_EQ(safe_version_tag("1.3 beta"), "1.3_beta");
  EXPECT_EQ(safe_version_tag("2.0/rc"), "2.0_rc");
  // One underscore replaces each character, not each byte: the two Chinese characters take six
  // bytes in UTF-8 but give two underscores.
  EXPECT_EQ(safe_version_tag("版本1"), "__1");
  // Receiving more than the announced total is held at 100 percent.
  EXPECT_EQ(update_progress("downloading", 150, 100, "1.3.0")["percent"], 100);
  // A total of 0 gives 0 percent instead of a division by zero.
  EXPECT_EQ(update_progress("downloading", 5, 0, "1.3.0")["percent"], 0);
  // Comparing the dumped text also pins the order of the keys; 1 of 3 comes out as the whole
  // number 33.
  EXPECT_EQ(update_progress("downloading", 1, 3, "1.3.0").dump(),
            R"({"phase":"downloading","received":1,"total":3,"percent":33,"version":"1.3.0"})");

  UpdateState state;
  EXPECT_EQ(update_status(state)->dump(),
            R"({"phase":"idle","version":null,"downloading":false,"ready":false,"received":0,"total":0,"error":null})");
  TempDir dir;
  (void)state.with_inner([&](UpdateInner& inner) {
    inner.manifest = UpdateManifest{.version = "1.3.0"};
    // The path is recorded before the file exists; the status below turns to ready only once it is
    // written.
    inner.ready_exe = dir / "Tovrel";
  });
  write_text(dir / "Tovrel", "x");
  EXPECT_EQ((*update_status(state))["phase"], "ready");
  // Readiness follows the file on disk at each call. Removing the executable takes the phase back
  // to idle, but the manifest and its version stay.
  std::filesystem::remove(dir / "Tovrel");
  EXPECT_EQ((*update_status(state))["phase"], "idle");
  EXPECT_EQ((*update_status(state))["version"], "1.3.0");
}

// Backdates a file or folder so that age limits can be tested without waiting. Call it after
// writing, since a write renews the time.
void set_age(const std::filesystem::path& path, std::chrono::hours age) {
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
}

TEST(UpdateFailure, TakesTheNewestRecordOnce) {
  TempDir dir;
  write_text(dir / "failed-a.json", R"({"reason":"x","ts":1,"version":""})");
  write_text(dir / "failed-b.json", R"({"ts":1,"version":"1.3.0"})");
  // Both records carry the same `ts`, so the file times must decide: b was just written and a is
  // now two hours old.
  set_age(dir / "failed-a.json", std::chrono::hours(2));
  // Each call consumes the record it reports, so b comes first, then a, then nothing. A missing
  // reason is reported as unknown, and an empty version is left out of the message.
  EXPECT_EQ(take_update_failure(dir.path()), "更新到 v1.3.0 失败：未知原因");
  EXPECT_EQ(take_update_failure(dir.path()), "自动更新失败：x");
  EXPECT_EQ(take_update_failure(dir.path()), std::nullopt);
  // A record that cannot be parsed yields no message but is still deleted, so it cannot come back
  // at every start.
  write_text(dir / "failed-c.json", "not json");
  EXPECT_EQ(take_update_failure(dir.path()), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir / "failed-c.json"));
  EXPECT_EQ(take_update_failure(dir / "missing"), std::nullopt);
}

// The entries bracket the limits: a version folder goes at 31 days but stays at 29, and a helper
// leftover goes at 8 days but stays at 6. Near misses such as `apply-1-` and `apply-1-2.bak` stay
// at any age tried here, because the name must match as well.
TEST(UpdateFolder, HousekeepingDeletesOnlyWhatIsOldAndOurs) {
  TempDir dir;
  const auto update = dir / "update";
  struct Entry {
    const char* name;
    int age_hours;
    bool stays;
  } entries[] = {{"1.1.0/update.zip", 31 * 24, false}, {"1.1.5/update.zip", 29 * 24, true},
                 {"apply-1-2", 8 * 24, false},          {"apply-1-3", 6 * 24, true},
                 {"apply-1-4.copying", 8 * 24, false},  {"apply-notes.txt", 8 * 24, true},
                 {"apply-1-2.bak", 8 * 24, true},       {"apply-1-", 8 * 24, true},
                 {"apply.log", 400 * 24, true},         {"readme.txt", 400 * 24, true},
                 {"failed-1.3.0.json", 8 * 24, false},  {"x.part", 8 * 24, false},
                 {"helper-7.ready", 8 * 24, false},     {"ok-1.0.json", 8 * 24, false}};
  for (const Entry& entry : entries) {
    write_text(update / entry.name, "x");
    set_age(update / entry.name, std::chrono::hours(entry.age_hours));
    const auto parent = (update / entry.name).parent_path();
    // Creating the file renewed its folder's time, so the version folder is backdated afterwards,
    // to the same age as its content.
    if (parent != update) set_age(parent, std::chrono::hours(entry.age_hours));
  }
  update_startup_housekeeping(update, "1.2.0", std::chrono::system_clock::now());
  for (const Entry& entry : entries) EXPECT_EQ(std::filesystem::exists(update / entry.name), entry.stays) << entry.name;
  // The time stamp differs from run to run, so only the text around it is compared.
  EXPECT_TRUE(read_text(update / "ok-1.2.0.json").starts_with(R"({"ts":)"));
  EXPECT_TRUE(read_text(update / "ok-1.2.0.json").ends_with(R"(,"version":"1.2.0"})"));

  // Neither the update folder nor its parent exists yet; housekeeping has to create both before it
  // can write the marker.
  update_startup_housekeeping(dir / "fresh" / "update", "1.2.0", std::chrono::system_clock::now());
  EXPECT_TRUE(std::filesystem::exists(dir / "fresh" / "update" / "ok-1.2.0.json"));
}

// --- the manifest, served

ManifestSource served(const std::string& path) {
  // Judges the served manifest against a running version of 1.2.0, so the 1.3.0 used in most cases
  // counts as an update.
  UpdateServer& server = UpdateServer::shared();
  return {server.address(path), "1.2.0", {.extra_ca = server.certificate().native()}};
}

// `members` goes directly before the closing brace, so it must be empty or start with a comma.
std::string manifest_text(const std::string& members) {
  return R"({"version":"1.3.0","url":"https://h/p.zip","sha256":")" + std::string(64, 'a') + R"(")" + members + "}";
}

TEST(UpdateManifest, ChecksServedManifests) {
  UpdateServer& server = UpdateServer::shared();
  // Several rows fix the order of the checks. An HTML body with status 404 is a format error,
  // while a valid manifest with that status is `HTTP 404`, so the body is parsed first. `ok:
  // false` is answered before required fields are looked for, and a bad version or address is
  // reported before the bad digest beside it. The size limit is inclusive: 209715200 bytes, or 200
  // MiB, passes and one more is refused. An upper-case digest with a trailing newline is accepted.
  struct Case {
    const char* name;
    std::string body;
    const char* path_prefix;
    const char* error;  // nullptr: a manifest is offered
  } cases[] = {
      {"plain", manifest_text(""), "", nullptr},
      {"linux", manifest_text(R"(,"platform":"linux","size":209715200,"ok":true)"), "", nullptr},
      {"upper-digest", R"({"version":"v1.3.0","url":"https://h/p","sha256":")" + std::string(64, 'A') + "\\n\"}", "",
       nullptr},
      {"refused", R"({"ok":false})", "", "网站没有可自动更新的绿色包"},
      {"refused-reason", R"({"ok":false,"error":"x"})", "", "x"},
      {"not-json", "<html>", "", "更新清单格式错误: "},
      {"no-url", R"({"version":"1.3.0","sha256":"a"})", "", "更新清单字段缺失: "},
      {"twice", R"({"version":"1.3.0","version":"1.4.0"})", "", "更新清单字段缺失: duplicate field `version`"},
      {"null-size", manifest_text(R"(,"size":null)"), "", "更新清单字段缺失: "},
      {"status", manifest_text(""), "status/404/", "HTTP 404"},
      {"status-html", "<html>", "status/404/", "更新清单格式错误: "},
      {"beta", R"({"version":"1.3.0-beta","url":"https://h/p","sha256":"a"})", "", "更新清单版本号无效: 1.3.0-beta"},
      {"http", R"({"version":"1.3.0","url":"HTTPS://h/p","sha256":"a"})", "", "更新清单下载地址不是 https"},
      {"digest", R"({"version":"1.3.0","url":"https://h/p","sha256":"abc"})", "", "更新清单 SHA-256 格式无效"},
      {"windows", manifest_text(R"(,"platform":"windows")"), "", "更新清单平台不匹配: windows"},
      {"win", manifest_text(R"(,"platform":"win")"), "", "更新清单平台不匹配: win"},
      {"size", manifest_text(R"(,"size":209715201)"), "", "更新包大小异常"},
  };
  for (const Case& c : cases) {
    // The file is stored under its bare name; the prefix appears only in the requested address.
    write_text(server.root() / c.name, c.body);
    const auto fetched = fetch_update_manifest(served(c.path_prefix + std::string(c.name)));
    if (c.error) {
      ASSERT_FALSE(fetched) << c.name;
      // Only the beginning is compared, since some messages end in details from the parser.
      EXPECT_TRUE(fetched.error().starts_with(c.error)) << c.name << ": " << fetched.error();
    } else {
      ASSERT_TRUE(fetched) << c.name << ": " << fetched.error();
      // Success has two levels: the fetch can work and still offer no manifest, as in the case
      // after this loop.
      ASSERT_TRUE(*fetched) << c.name;
    }
  }
  // 1.2 equals the running 1.2.0, so the manifest is valid but there is nothing to offer.
  write_text(server.root() / "same", R"({"version":"1.2","url":"https://h/p","sha256":")" + std::string(64, 'a') + "\"}");
  const auto same = fetch_update_manifest(served("same"));
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);
}

TEST(UpdateManifest, PageUrlIsKeptOnlyWhenHttps) {
  UpdateServer& server = UpdateServer::shared();
  // The raw string needs its own delimiter, because the `)"` after `alert(1` would end a plain
  // one.
  write_text(server.root() / "page-http", manifest_text(R"x(,"page_url":"javascript:alert(1)")x"));
  write_text(server.root() / "page-https", manifest_text(R"(,"page_url":"https://h/p/tovrel/")"));
  const auto http = fetch_update_manifest(served("page-http"));
  const auto https = fetch_update_manifest(served("page-https"));
  ASSERT_TRUE(http && *http && https && *https);
  // A page address with another scheme is emptied without refusing the manifest itself.
  EXPECT_EQ((*http)->page_url, "");
  EXPECT_EQ((*https)->page_url, "https://h/p/tovrel/");
}

TEST(HttpsClient, RefusesAnUntrustedCertificateAndCapsTheBody) {
  UpdateServer& server = UpdateServer::shared();
  // The body must stay more than 4096 bytes above `BODY_CAP`, or the upper bound checked below
  // would hold even without a cap.
  write_text(server.root() / "big", std::string(100'000, 'x') + "\xff");
  // Without `extra_ca` the certificate made for this run is unknown to the client, so the request
  // fails before any response.
  const auto untrusted = net::http_get(server.address("big"), {});
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().starts_with("发送请求失败: ")) << untrusted.error();
  const auto capped = net::http_get(server.address("big"), {.extra_ca = server.certificate().native()});
  ASSERT_TRUE(capped) << capped.error();
  // Passing the cap is not an error: the request succeeds with a body that overshoots the cap by
  // at most 4096 bytes.
  EXPECT_GT(capped->body.size(), net::BODY_CAP);
  EXPECT_LE(capped->body.size(), net::BODY_CAP + 4096);
  // Redirects are followed by default; the download tests below switch that off.
  const auto followed = net::http_get(server.address("redirect/big"), {.extra_ca = server.certificate().native()});
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(followed->status, 200);
  // A silent server ends the request after one second, reported as a failure to read and not to
  // send.
  const auto stalled = net::http_get(server.address("stall/x"), {.stall_timeout_s = 1, .extra_ca = server.certificate().native()});
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(stalled.error().starts_with("读取响应失败: ")) << stalled.error();
}

// --- the download

struct Download {
  // Each instance has its own folder, so no case can reuse a package that another one left behind.
  TempDir dir;
  UpdateState state;
  std::vector<ordered_json> events;
  // Guards `events`, which the thread running the download appends to while the test thread polls
  // `phases()`.
  std::mutex events_lock;

  // `path` is what the server is asked for, and `package` is the local file that supplies the
  // expected digest and size. `size` and `digest` override those to provoke a mismatch.
  explicit Download(const std::string& path, const std::string& package, std::optional<std::uint64_t> size = {},
                    std::optional<std::string> digest = {}) {
    UpdateServer& server = UpdateServer::shared();
    const auto source = server.packages() / package;
    // The argument of `value_or` is evaluated even when an override is given, so `package` must
    // always name a readable file.
    UpdateManifest manifest{.version = "1.3.0", .url = server.address(path),
                            .sha256 = digest.value_or(*sha256_file_hex(source)),
                            .size = size.value_or(std::filesystem::file_size(source))};
    (void)state.with_inner([&](UpdateInner& inner) { inner.manifest = manifest; });
  }
  // The returned callbacks capture `this`, so the `Download` must outlive every use of the setup.
  DownloadSetup setup() {
    // Refusing redirects makes the `redirect/` route end in `HTTP 302` instead of a download.
    net::HttpsSettings https{.redirects = net::Redirects::Refuse,
                             .read_size = 65536,
                             .extra_ca = UpdateServer::shared().certificate().native()};
    return {[this] { return Result<std::filesystem::path>(dir / "update"); }, https,
            [this](const std::string&, const json& payload) {
              std::scoped_lock lock(events_lock);
              events.push_back(ordered_json::parse(payload.dump()));
            }};
  }
  std::filesystem::path version_folder() const { return dir / "update" / "1.3.0"; }
  // Collapses repeated neighbours, because the number of progress events depends on timing:
  // downloading, downloading, verifying, ready gives three phases.
  std::vector<std::string> phases() {
    std::scoped_lock lock(events_lock);
    std::vector<std::string> seen;
    for (const auto& event : events) {
      if (seen.empty() || seen.back() != event["phase"]) seen.push_back(event["phase"]);
    }
    return seen;
  }
};

// Overwrites, since several tests serve the same package from the shared root.
void serve_package(const std::string& name) {
  UpdateServer& server = UpdateServer::shared();
  std::filesystem::copy_file(server.packages() / name, server.root() / name,
                             std::filesystem::copy_options::overwrite_existing);
}

TEST(UpdateDownload, FetchesVerifiesExtractsAndThenReuses) {
  serve_package("good.zip");
  Download download("good.zip", "good.zip");
  ASSERT_TRUE(download_update(download.state, download.setup()));
  EXPECT_EQ(download.phases(), (std::vector<std::string>{"downloading", "verifying", "ready"}));
  const auto exe = download.version_folder() / "Tovrel";
  // The mask includes the set-user-ID, set-group-ID and sticky bits, so these must be clear too.
  EXPECT_EQ(std::filesystem::status(exe).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0755));
  EXPECT_EQ(download.events.back()["percent"], 100);
  const auto status = *update_status(download.state);
  EXPECT_EQ(status["phase"], "ready");
  EXPECT_EQ(status["received"], std::filesystem::file_size(UpdateServer::shared().packages() / "good.zip"));

  // A second run reuses package and executable; a changed executable is extracted again.
  download.events.clear();
  // Replaces the executable with 1.5 MiB of text. The package on disk still matches, so the next
  // run skips the transfer and only verifies and extracts.
  write_text(exe, std::string(1536 * 1024, 'x'));
  ASSERT_TRUE(download_update(download.state, download.setup()));
  EXPECT_EQ(download.phases(), (std::vector<std::string>{"verifying", "ready"}));
  // The literal is split because `E` is a hexadecimal digit and would otherwise be read as part of
  // the `\x7f` escape.
  EXPECT_EQ(read_text(exe).substr(0, 4), "\x7f" "ELF");
}

TEST(UpdateDownload, FailuresLeaveNoPartFile) {
  for (const char* name : {"good.zip", "not-elf.zip"}) serve_package(name);
  struct Case {
    const char* path;
    // Replaces the real size in the manifest. With 0 the transfer is held to the general limit of
    // 209715200 bytes; with 100 the real package fails the size comparison.
    std::optional<std::uint64_t> size;
    std::optional<std::string> digest;
    const char* error;
  } cases[] = {
      {"good.zip", {}, std::string(64, '0'), "更新包校验失败（SHA-256 不一致），已丢弃"},
      {"redirect/good.zip", {}, {}, "HTTP 302"},
      {"oversize/good.zip", 0, {}, "下载内容超过上限（209715200 字节）"},
      {"short/good.zip", {}, {}, "读取响应失败: "},
      {"good.zip", 100, {}, "更新包大小不符（期望 100，实际 "},
      {"missing.zip", {}, {}, "HTTP 404"},
  };
  for (const Case& c : cases) {
    Download download(c.path, "good.zip", c.size, c.digest);
    const Status done = download_update(download.state, download.setup());
    ASSERT_FALSE(done) << c.path;
    EXPECT_TRUE(done.error().starts_with(c.error)) << c.path << ": " << done.error();
    EXPECT_FALSE(std::filesystem::exists(download.version_folder() / "update.zip.part")) << c.path;
    // The state keeps the same text that the caller receives.
    EXPECT_EQ((*update_status(download.state))["error"], done.error());
  }
  // Digest and size match here, so the transfer succeeds and the refusal comes from looking at the
  // extracted file.
  Download not_elf("not-elf.zip", "not-elf.zip");
  const Status refused = download_update(not_elf.state, not_elf.setup());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "新版本不是 ELF 可执行文件");
  EXPECT_FALSE(std::filesystem::exists(not_elf.version_folder() / "Tovrel"));
}

TEST(UpdateDownload, CancelEndsASlowTransferAndOneRunsAtATime) {
  serve_package("good.zip");
  Download download("slow/good.zip", "good.zip");
  // Written by the other thread and read only after `join()`.
  std::optional<Status> done;
  // The slow route keeps the transfer busy. Waiting for its first event ensures that the second
  // call below meets a running download.
  std::thread running([&] { done = download_update(download.state, download.setup()); });
  while (download.phases().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The state is checked before the update folder is asked for.
  int asked = 0;
  DownloadSetup nowhere = download.setup();
  // Counts its calls and fails, which shows whether a refusal came before or after the folder was
  // needed.
  nowhere.update_folder = [&asked]() -> Result<std::filesystem::path> {
    ++asked;
    return fail("无法定位应用数据目录");
  };
  EXPECT_EQ(download_update(download.state, nowhere).error(), "更新正在下载，请稍候");
  download.state.cancel.store(true);
  running.join();
  ASSERT_FALSE(*done);
  EXPECT_EQ(done->error(), "已取消");
  const auto status = *update_status(download.state);
  EXPECT_EQ(status["downloading"], false);
  EXPECT_EQ(status["error"], "已取消");
  EXPECT_FALSE(std::filesystem::exists(download.version_folder() / "update.zip.part"));

  UpdateState empty;
  EXPECT_EQ(download_update(empty, nowhere).error(), "请先检查更新");
  // Neither the running download nor the missing manifest got as far as asking for the folder.
  EXPECT_EQ(asked, 0);
  Download lost("good.zip", "good.zip");
  EXPECT_EQ(download_update(lost.state, nowhere).error(), "无法定位应用数据目录");
  EXPECT_EQ(asked, 1);
  // A failure after the download was claimed must release it again, or every later attempt would
  // be told that one is running.
  EXPECT_EQ((*update_status(lost.state))["downloading"], false);
}

// --- the package

TEST(UpdatePackage, ExtractsOnlyOneSafeExecutable) {
  const auto& packages = UpdateServer::shared().packages();
  // Sizes are checked in both directions: 1048575 bytes is one short of 1 MiB, and 134217728 bytes
  // is 128 MiB.
  struct Case {
    const char* package;
    const char* error;  // nullptr: extracted
  } cases[] = {
      {"good.zip", nullptr},
      {"stored.zip", nullptr},
      {"bzip2.zip", "读取更新包失败: "},
      {"encrypted.zip", "读取更新包失败: "},
      {"bomb.zip", "更新包内 exe 大小异常：134217728 字节"},
      {"larger.zip", "更新包内 exe 数据不完整"},
      {"not-elf.zip", "新版本不是 ELF 可执行文件"},
      {"small.zip", "更新包内 exe 大小异常：1048575 字节"},
      {"two.zip", "更新包内 exe 数量不是 1"},
      {"extra.zip", "更新包内包含额外 exe：setup.exe"},
      {"escape.zip", "更新包包含非法路径"},
      {"nul.zip", "更新包包含非法路径"},
      {"no-exe.zip", "更新包内没有 Tovrel"},
      {"missing.zip", "打开更新包失败: "},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const Status extracted = extract_update_exe(packages / c.package, dir / "Tovrel");
    if (!c.error) {
      EXPECT_TRUE(extracted) << c.package << ": " << extracted.error();
      EXPECT_TRUE(check_new_exe(dir / "Tovrel")) << c.package;
      continue;
    }
    ASSERT_FALSE(extracted) << c.package;
    EXPECT_TRUE(extracted.error().starts_with(c.error)) << c.package << ": " << extracted.error();
    EXPECT_FALSE(std::filesystem::exists(dir / "Tovrel")) << c.package;
    // The folder is new for each case, so this also catches leftovers under a name other than the
    // target's.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.package << ": a temporary file stayed";
  }
}

// --- starting the update and the helper

TEST(UpdateLaunch, RefusesWhatCannotBeApplied) {
  UpdateState state;
  TempDir dir;
  const ApplyPlaces places{dir / "app" / "Tovrel", dir / "update", dir / "tmp"};
  // The three refusals come in order as the state is filled in: no manifest, no finished download,
  // then a recorded file that is not on disk.
  EXPECT_EQ(apply_update(state, places).error(), "请先检查更新");
  (void)state.with_inner([&](UpdateInner& inner) { inner.manifest = UpdateManifest{.version = "1.3.0"}; });
  EXPECT_EQ(apply_update(state, places).error(), "更新包尚未下载完成");
  (void)state.with_inner([&](UpdateInner& inner) { inner.ready_exe = dir / "update" / "1.3.0" / "Tovrel"; });
  EXPECT_EQ(apply_update(state, places).error(), "更新文件不存在，请重新下载");

  const char* refused = "当前程序在临时目录或压缩包内运行，请先解压到文件夹再更新";
  // Whole path components are compared: a trailing slash on the temporary folder does not matter,
  // and `/home/a/tmpx` is not inside `/home/a/tmp`. A folder ending in `.zip`, in either case, is
  // refused as well.
  EXPECT_EQ(check_not_temp_or_zip("/tmp/x/Tovrel", "/tmp/").error(), refused);
  EXPECT_EQ(check_not_temp_or_zip("/home/a/B.ZIP/Tovrel", "/tmp").error(), refused);
  EXPECT_TRUE(check_not_temp_or_zip("/home/a/tmpx/Tovrel", "/home/a/tmp"));
  EXPECT_TRUE(check_program_dir_writable(dir / "Tovrel"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()) || !std::filesystem::exists(dir / "app"));
}

TEST(ApplyHelper, RefusesBadOptionsBeforeTouchingAnything) {
  TempDir dir;
  const auto update = dir / "update";
  // The running test binary serves as a target that exists and really is an executable.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").native();
  // Without `--update-dir` the helper has nowhere to log, so the exit status 2 is the only sign of
  // the refusal.
  EXPECT_EQ(apply_update_helper({"--apply-update", "--pid", "1", "--target", self, "--source", self, "--new-version",
                                 "1.3.0"}),
            2);
  EXPECT_FALSE(std::filesystem::exists(update));
  write_text(update / "1.3.0" / "setup", "x");
  // Each row passes the checks of the rows above it, which fixes their order. The last source
  // contains `..` but still resolves into the update folder, so it is refused for its file name
  // and not for its place.
  struct Case {
    std::string pid;
    std::string target;
    std::string source;
    const char* problem;
  } cases[] = {
      {"0", self, self, "pid 无效"},
      {"1", (dir / "none").native(), self, "目标程序不存在"},
      {"1", (update / "1.3.0" / "setup").native(), self, "目标不是 exe"},
      {"1", self, self, "新版本文件不在更新目录内"},
      {"1", self, (update / "1.3.0" / ".." / ".." / "update" / "1.3.0" / "setup").native(), "新版本文件名异常"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(apply_update_helper({"--pid", c.pid, "--target", c.target, "--source", c.source, "--new-version",
                                   "1.3.0", "--update-dir", update.native()}),
              2);
    const std::string log = read_text(update / "apply.log");
    EXPECT_NE(log.find(std::string("参数校验失败：") + c.problem), std::string::npos) << c.problem << "\n" << log;
    EXPECT_FALSE(std::filesystem::exists(update / "helper-1.ready"));
  }
  // `--update-dir` lacks its value and the pid carries a sign, so again only the exit status is
  // compared.
  EXPECT_EQ(apply_update_helper({"--pid", "+1", "--target", self, "--source", self, "--new-version", "1.3.0",
                                 "--update-dir"}),
            2);
}

}  // namespace
}  // namespace tovrel
