#include "shell/asset_url.h"

#include <gtest/gtest.h>

#include "shell/shell.h"

namespace tovrel::shell {
namespace {

TEST(AssetUrl, EncodesLikeEncodeUriComponentAndDecodesBack) {
  struct Case {
    std::string path;
    std::string url;
  };
  // The expected addresses are what the page's encodeURIComponent gives for the same text.
  const Case cases[] = {
      {"/photos/IMG_0001.JPG", "asset://localhost/%2Fphotos%2FIMG_0001.JPG"},
      {"/a b/c d.jpg", "asset://localhost/%2Fa%20b%2Fc%20d.jpg"},
      {"/照片/汉.png", "asset://localhost/%2F%E7%85%A7%E7%89%87%2F%E6%B1%89.png"},
      {"/100%/x.jpg", "asset://localhost/%2F100%25%2Fx.jpg"},
      {"/a#1/b?c=d&e.jpg", "asset://localhost/%2Fa%231%2Fb%3Fc%3Dd%26e.jpg"},
      {"/-_.!~*'()/+,;:@$[]", "asset://localhost/%2F-_.!~*'()%2F%2B%2C%3B%3A%40%24%5B%5D"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(asset_url(c.path), c.url) << c.path;
    EXPECT_EQ(asset_path_from_url(c.url), c.path) << c.url;
  }
}

TEST(AssetUrl, EveryByteSurvivesTheRoundTrip) {
  // Names that are not valid UTF-8 are still served: the bytes go through untouched.
  std::string path = "/";
  for (int byte = 1; byte < 256; ++byte) path.push_back(static_cast<char>(byte));
  EXPECT_EQ(asset_path_from_url(asset_url(path)), path);
}

TEST(AssetUrl, EndsThePathAtAQueryOrFragment) {
  EXPECT_EQ(asset_path_from_url("asset://localhost/%2Fa.jpg?v=2"), "/a.jpg");
  EXPECT_EQ(asset_path_from_url("asset://localhost/%2Fa.jpg#top"), "/a.jpg");
}

TEST(AssetUrl, MalformedOrForeignAddressesGiveNothing) {
  const char* const cases[] = {
      "asset://localhost/%2Fa%2",       // escape cut short
      "asset://localhost/%2Fa%",        // escape cut short
      "asset://localhost/%G0x.jpg",     // not hex
      "asset://localhost/%2Fa%00.jpg",  // NUL cannot be in a path
      "asset://localhost/",             // no path
      "asset://localhost/?x=1",         // no path before the query
      "asset://example.com/%2Fa.jpg",   // another host
      "asset://localhost.evil/%2Fa.jpg",
      "asset:/localhost/%2Fa.jpg",
      "tovrel://localhost/%2Fa.jpg",
      "https://localhost/%2Fa.jpg",
      "",
  };
  for (const char* url : cases) EXPECT_EQ(asset_path_from_url(url), std::nullopt) << url;
}

TEST(AssetUrl, ContentTypeFollowsTheExtensionInAnyCase) {
  EXPECT_EQ(content_type_for_path("/a/b.JPG"), "image/jpeg");
  EXPECT_EQ(content_type_for_path("/a/b.jpeg"), "image/jpeg");
  EXPECT_EQ(content_type_for_path("/a/b.Png"), "image/png");
  EXPECT_EQ(content_type_for_path("/a/b.webp"), "image/webp");
  EXPECT_EQ(content_type_for_path("/a/b.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for_path("/a/b.jxl"), "image/jxl");
  EXPECT_EQ(content_type_for_path("/a.jpg/raw"), "application/octet-stream");
  EXPECT_EQ(content_type_for_path("/a/b."), "application/octet-stream");
  EXPECT_EQ(content_type_for_path("/a/b.cr3"), "application/octet-stream");
}

}  // namespace
}  // namespace tovrel::shell
