/*
 * Fetches an https address with a blocking libcurl GET and feeds the response to a receiver.
 * https_get_stream sets up a fresh handle and a Transfer on its stack, which the header, body and
 * progress callbacks share: on_header begins the receiver after the final headers, on_body hands
 * it bytes, and on_progress polls for cancellation. A callback can tell libcurl no more than to
 * abort, so it leaves the reason in the Transfer, which is read before libcurl's own code.
 * http_get builds on this to collect a small body.
 */
#include "core/net/https_client.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "core/base/product_names.h"
#include "core/base/text.h"

namespace tovrel::net {
namespace {

constexpr std::string_view SCHEME = "https://";
constexpr const char* USER_AGENT = SIBLING_NAME;

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

struct FileDeleter {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
struct X509Deleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};

// The state of one transfer, shared with libcurl's callbacks.
struct Transfer {
  CURL* curl;
  // Held by reference, so the receiver must outlive the transfer.
  const HttpsReceiver& receiver;
  bool follows_redirects;
  bool has_location = false;  // of the response whose headers are arriving
  bool begun = false;
  bool stopped = false;  // the receiver asked for no more; not an error
  std::optional<Error> failure{};

  // Runs the receiver's begin at most once, however many callbacks ask. The flag is set before the
  // call, so a begin that failed is not repeated; its error waits in failure.
  bool begin() {
    if (begun) return true;
    begun = true;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // libcurl reports −1 for an unknown length. That becomes nullopt, which keeps it apart from an
    // announced length of 0.
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    const std::optional<std::uint64_t> announced =
        length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt;
    Status started = receiver.begin(static_cast<std::uint16_t>(status & 0xFFFF), announced);
    if (!started) failure = std::move(started).take_error();
    return started.ok();
  }
};

// Touches A to Z and nothing else, whatever the locale, so bytes of a multi-byte character pass
// unchanged.
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Any return value other than the byte count makes libcurl end the transfer with
// CURLE_WRITE_ERROR, so the paths returning 0 first record why.
size_t on_body(char* data, size_t size, size_t count, void* raw) {
  auto& transfer = *static_cast<Transfer*>(raw);
  const size_t bytes = size * count;
  if (transfer.receiver.cancelled()) {
    transfer.failure = fail(transfer.receiver.cancel_text);
    return 0;
  }
  if (!transfer.begin()) return 0;
  Result<Flow> flow = transfer.receiver.write(std::string_view(data, bytes));
  if (!flow) {
    transfer.failure = std::move(flow).take_error();
    return 0;
  }
  if (*flow == Flow::Stop) {
    // Tells a wanted stop from a real write error, since libcurl reports both with the same code.
    transfer.stopped = true;
    return 0;
  }
  return bytes;
}

// The receiver begins at the end of the final response's headers, so it can refuse a status or an
// announced length before any body byte arrives.
size_t on_header(char* data, size_t size, size_t count, void* raw) {
  auto& transfer = *static_cast<Transfer*>(raw);
  const size_t bytes = size * count;
  const std::string_view line(data, bytes);
  // A status line starts a new response, so a Location seen on an earlier redirect must not count
  // for this one.
  if (line.starts_with("HTTP/")) transfer.has_location = false;
  // Header names are case-insensitive, and HTTP/2 sends them in lower case.
  if (line.size() > 9 && ascii_lower(line.substr(0, 9)) == "location:") transfer.has_location = true;
  if (line != "\r\n" && line != "\n") return bytes;
  long status = 0;
  curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
  const bool interim = status >= 100 && status < 200;
  // A redirect that libcurl will follow is not the final response. A 304 without Location, or a
  // 302 when redirects are refused, does go to the receiver.
  const bool followed = transfer.follows_redirects && status >= 300 && status < 400 && transfer.has_location;
  if (interim || followed) return bytes;
  return transfer.begin() ? bytes : 0;
}

// libcurl calls this even while no bytes arrive, so a cancellation is noticed during a wait. A
// nonzero return aborts the transfer.
int on_progress(void* raw, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(raw);
  if (!transfer.receiver.cancelled()) return 0;
  transfer.failure = fail(transfer.receiver.cancel_text);
  return 1;
}

// The test certificate joins the system's store instead of replacing it, so a test build still
// reaches every real host.
CURLcode add_extra_ca(CURL*, void* ssl_context, void* raw) {
  const auto& path = *static_cast<const std::string*>(raw);
  std::unique_ptr<std::FILE, FileDeleter> file(std::fopen(path.c_str(), "re"));
  if (!file) return CURLE_SSL_CACERT_BADFILE;
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
  bool added = false;
  // Reads certificates until PEM_read_X509 finds no further one. The store takes its own
  // reference, so each local one can be freed at once. One certificate added is enough for
  // success.
  while (std::unique_ptr<X509, X509Deleter> certificate{PEM_read_X509(file.get(), nullptr, nullptr, nullptr)}) {
    added = X509_STORE_add_cert(store, certificate.get()) == 1 || added;
  }
  return added ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

std::string curl_detail(CURLcode code, const char* buffer) {
  // The error buffer stays empty when libcurl has no detail for a failure, and the general text
  // for the code stands in.
  const std::string described = buffer[0] != '\0' ? buffer : curl_easy_strerror(code);
  return fmt::format("{} (curl error {})", lossy_utf8(described), static_cast<int>(code));
}

// Which step a libcurl failure belongs to: sending, waiting for the response, or reading its body.
std::string step_failure(CURLcode code, const char* buffer, const Transfer& transfer, bool had_response) {
  const std::string detail = curl_detail(code, buffer);
  // Tested first, so a stall in the middle of a body counts as reading, although it also ends in
  // CURLE_OPERATION_TIMEDOUT.
  if (transfer.begun) return fmt::format("读取响应失败: {}", detail);
  if (had_response || code == CURLE_OPERATION_TIMEDOUT) return fmt::format("接收响应失败: {}", detail);
  return fmt::format("发送请求失败: {}", detail);
}

void configure(CURL* curl, const std::string& url, const HttpsSettings& settings) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, USER_AGENT);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps libcurl from using signals for its timeouts; signals act on the whole process and do not
  // mix with threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, settings.connect_timeout_ms);
  // Together with the next option this fails a transfer that stays below one byte a second for the
  // stall time. No total time limit is set, so a slow download that keeps moving may go on.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, settings.stall_timeout_s);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, settings.read_size);
  // libcurl follows no redirects by default, so Refuse needs no branch of its own.
  if (settings.redirects == Redirects::FollowHttpsOnly) {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  }
}

}  // namespace

Result<HttpsAddress> split_https_url(std::string_view address) {
  if (address.size() < SCHEME.size() || !address.starts_with(SCHEME)) return fail("仅支持 https 地址");
  if (address.size() == SCHEME.size()) return fail("地址为空");
  const std::string_view rest = address.substr(SCHEME.size());
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return HttpsAddress{std::string(rest), "/"};
  // The slash stays with the path: "server/a?b=1" gives "server" and "/a?b=1".
  return HttpsAddress{std::string(rest.substr(0, slash)), std::string(rest.substr(slash))};
}

Status https_get_stream(const HttpsAddress& address, const HttpsSettings& settings, const HttpsReceiver& receiver) {
  static std::once_flag global_init;
  // libcurl's global setup must come before the first handle, and call_once keeps two threads from
  // running it together.
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CurlHandle curl(curl_easy_init());
  if (!curl) return fail("初始化网络会话失败");

  const std::string url = fmt::format("https://{}{}", address.server, address.path);
  configure(curl.get(), url, settings);
  // libcurl stores just the pointer to this string, so it has to live until the transfer is over.
  std::string extra_ca = settings.extra_ca;
  if (!extra_ca.empty()) {
    curl_easy_setopt(curl.get(), CURLOPT_SSL_CTX_FUNCTION, add_extra_ca);
    curl_easy_setopt(curl.get(), CURLOPT_SSL_CTX_DATA, &extra_ca);
  }
  Transfer transfer{curl.get(), receiver, settings.redirects == Redirects::FollowHttpsOnly};
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
  // Progress reporting is off by default, and on_progress would then not be called at all.
  curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &transfer);
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error_buffer);

  const CURLcode code = curl_easy_perform(curl.get());
  // Looked at before the code, because an abort from a callback surfaces as a general libcurl
  // error that would hide the receiver's own.
  if (transfer.failure) return std::move(*transfer.failure);
  if (code == CURLE_WRITE_ERROR && transfer.stopped) return {};
  if (code != CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    return fail(step_failure(code, error_buffer, transfer, status != 0));
  }
  // Covers a successful transfer in which no callback began the receiver; otherwise it does
  // nothing.
  if (!transfer.begin()) return std::move(*transfer.failure);
  return {};
}

Result<HttpResponse> http_get(std::string_view address, const HttpsSettings& settings) {
  TOVREL_TRY(const HttpsAddress split, split_https_url(address));
  HttpResponse response;
  std::string body;
  HttpsReceiver receiver{
      .begin = [&](std::uint16_t status, std::optional<std::uint64_t>) -> Status {
        response.status = status;
        return {};
      },
      .write = [&](std::string_view bytes) -> Result<Flow> {
        body.append(bytes);
        // The check follows the append, so the body can pass the cap by part of a piece. With full
        // pieces of 4096 bytes, the 16th reaches 65536 and continues, and the 17th reaches 69632
        // and stops.
        return body.size() > BODY_CAP ? Flow::Stop : Flow::Continue;
      },
  };
  TOVREL_CHECK(https_get_stream(split, settings, receiver));
  response.body = lossy_utf8(body);
  return response;
}

}  // namespace tovrel::net
