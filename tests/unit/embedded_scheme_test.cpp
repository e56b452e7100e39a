/*
 * Checks that the web assets built into the program unpack to the files they were made from, and
 * that brotli_decompress gives nothing for a damaged or oversized stream. Expected bytes come from
 * the source tree under TOVREL_SOURCE_DIR, which must be present when the test runs.
 */
#include "shell/embedded_scheme.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "web/embedded_assets.h"

namespace tovrel::shell {
namespace {

std::string read_source_file(const std::string& relative) {
  std::ifstream in(std::string(TOVREL_SOURCE_DIR) + "/" + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr std::size_t LIMIT = 64u << 20;

TEST(EmbeddedAssets, TheFourAssetsDecompressToTheFilesOfWeb) {
  const auto assets = embedded_web_assets();
  ASSERT_EQ(assets.size(), 4u);
  for (const auto& asset : assets) {
    const auto body = brotli_decompress(asset.brotli, asset.brotli_size, LIMIT);
    ASSERT_TRUE(body) << asset.path;
    if (asset.path == "/main.js") {
      EXPECT_FALSE(body->empty());  // joined at build time from web/src
    } else {
      EXPECT_EQ(*body, read_source_file("web" + asset.path)) << asset.path;
    }
  }
}

TEST(EmbeddedAssets, DamagedStreamsGiveNothing) {
  const auto assets = embedded_web_assets();
  const auto& index = assets.front();
  // With more than 8 bytes, the halved stream below still has at least 4 bytes to decode.
  ASSERT_GT(index.brotli_size, 8u);
  EXPECT_FALSE(brotli_decompress(index.brotli, index.brotli_size / 2, LIMIT));  // cut short
  EXPECT_FALSE(brotli_decompress(index.brotli, index.brotli_size, 16));         // past the limit
  const std::uint8_t garbage[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01};
  EXPECT_FALSE(brotli_decompress(garbage, sizeof garbage, LIMIT));
  const std::uint8_t empty_stream[] = {0x06};  // RFC 7932: one final, empty meta-block
  // An empty string here is a successful result, unlike the empty optional of a failure.
  EXPECT_EQ(brotli_decompress(empty_stream, sizeof empty_stream, LIMIT), std::string());
}

}  // namespace
}  // namespace tovrel::shell
