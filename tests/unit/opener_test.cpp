/*
 * Runs check_web_address over a list it must accept and a list it must refuse, printing the
 * address that fails.
 */
#include "shell/opener.h"

#include <gtest/gtest.h>

namespace tovrel::shell {
namespace {

TEST(Opener, OnlyWebAddressesWithAHostAreOpened) {
  const char* const opened[] = {
      "https://example.com/p/tovrel/",
      "http://example.com",
      "HTTPS://EXAMPLE.COM/a?b=c#d",
      "https://例子.测试/路径",
  };
  for (const char* url : opened) EXPECT_TRUE(check_web_address(url)) << url;
  const char* const refused[] = {
      "file:///etc/passwd",
      "javascript:alert(1)",
      "data:text/html,<b>x</b>",
      "ftp://example.com/",
      "https://",
      "https:///path",
      "example.com",
      "/usr/bin/xterm",
      "",
      "tovrel://localhost/index.html",
  };
  for (const char* url : refused) EXPECT_FALSE(check_web_address(url)) << url;
}

}  // namespace
}  // namespace tovrel::shell
