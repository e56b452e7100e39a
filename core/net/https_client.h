// The small HTTPS client of the updater: GET only, over libcurl, with peer and host verification
// always on. No cookies, no authentication, no request body, no custom header.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace tovrel::net {

struct HttpsAddress {
  std::string server;  // the host, with a port after a colon when one was written
  std::string path;    // starts with "/"; query and fragment stay as written
};

// "仅支持 https 地址" unless the address begins with "https://" (lower case); "地址为空" for "https://" alone.
Result<HttpsAddress> split_https_url(std::string_view address);

enum class Redirects { FollowHttpsOnly, Refuse };

struct HttpsSettings {
  long connect_timeout_ms = 10'000;  // name resolution and connection together
  long stall_timeout_s = 5;          // a transfer that moves no byte for this long fails
  Redirects redirects = Redirects::FollowHttpsOnly;
  long read_size = 4096;             // the largest piece one write hands the receiver
  std::string extra_ca{};            // a certificate file trusted besides the system's; empty: none
};

// What a transfer hands its receiver. `begin` runs once, before the first body byte (or at the end of
// a response without a body); an error from it or from `write` ends the transfer with that error.
// `write` may answer Stop to end a transfer early without an error.
enum class Flow { Continue, Stop };
struct HttpsReceiver {
  std::function<Status(std::uint16_t status, std::optional<std::uint64_t> content_length)> begin;
  std::function<Result<Flow>(std::string_view bytes)> write;
  std::function<bool()> cancelled = [] { return false; };  // polled while the transfer waits, too
  std::string cancel_text{};  // the error of a cancelled transfer
};

// Runs one GET. Step failures carry the texts "发送请求失败: {}", "接收响应失败: {}" and
// "读取响应失败: {}" with libcurl's description; the receiver's own errors pass through unchanged.
Status https_get_stream(const HttpsAddress& address, const HttpsSettings& settings, const HttpsReceiver& receiver);

struct HttpResponse {
  std::uint16_t status = 0;
  std::string body;  // lossy UTF-8
};

// Reads stop once the body holds more than this; what was read is kept.
inline constexpr std::size_t BODY_CAP = 65536;

// A small body (a version text, a manifest): any status is a success.
Result<HttpResponse> http_get(std::string_view address, const HttpsSettings& settings);

}  // namespace tovrel::net
