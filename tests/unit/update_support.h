// The updater tests' local HTTPS server with a certificate made for this run, and the packages
// made by tests/fixtures/make_update_packages.py.
#pragma once

#include <fcntl.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/base/unique_fd.h"
#include "core/platform/child_process.h"
#include "test_support.h"

namespace tovrel::testing {

namespace fs = std::filesystem;

inline const fs::path FIXTURE_SCRIPTS = fs::path(TOVREL_SOURCE_DIR) / "tests" / "fixtures";

inline int run_script(const std::string& command) { return std::system(command.c_str()); }

// One server per test binary: it serves `root()`, whose files the tests write as they need them.
class UpdateServer {
 public:
  static UpdateServer& shared() {
    static UpdateServer server;
    return server;
  }
  const fs::path& root() const { return root_; }
  const fs::path& certificate() const { return certificate_; }
  std::string address(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + path;
  }
  // The packages made once per binary from a small executable.
  const fs::path& packages() {
    if (!packages_made_) {
      EXPECT_EQ(run_script(fmt::format("python3 {} /bin/true {}", (FIXTURE_SCRIPTS / "make_update_packages.py").native(),
                                       packages_.native())), 0);
      packages_made_ = true;
    }
    return packages_;
  }

 private:
  UpdateServer() : root_(dir_ / "www"), certificate_(dir_ / "tls" / "cert.pem"), packages_(dir_ / "packages") {
    fs::create_directories(root_);
    EXPECT_EQ(run_script((FIXTURE_SCRIPTS / "make-update-cert.sh").native() + " " + (dir_ / "tls").native()), 0);
    const fs::path port_file = dir_ / "port";
    UniqueFd out(::open(port_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    auto started = platform::spawn(
        {"/usr/bin/python3",
         {(FIXTURE_SCRIPTS / "update_server.py").native(), "--root", root_.native(), "--cert", certificate_.native(),
          "--key", (dir_ / "tls" / "key.pem").native()}},
        {.stdout_stream = platform::StandardStream::to(out.get()),
         .stderr_stream = platform::StandardStream::inherited()});
    if (!started) ADD_FAILURE() << started.error();
    else server_.emplace(std::move(*started));
    // Python and its TLS set-up start slowly on a loaded machine.
    for (int i = 0; i < 600 && port_ == 0; ++i) {
      const std::string text = read_text(port_file);
      if (text.find('\n') != std::string::npos) port_ = std::stoi(text);
      else std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(port_, 0) << "the update server did not start";
  }

  TempDir dir_;
  fs::path root_;
  fs::path certificate_;
  fs::path packages_;
  bool packages_made_ = false;
  std::optional<platform::ChildProcess> server_;
  int port_ = 0;
};

}  // namespace tovrel::testing
