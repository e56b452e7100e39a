#include "shell/window.h"

#include <gtest/gtest.h>

namespace tovrel::shell {
namespace {

TEST(ResizeEdges, TheBandAlongTheBorderResizesAndCornersTakeTwoEdges) {
  struct Case {
    double x, y;
    std::optional<GdkWindowEdge> edge;
  };
  const int width = 1440, height = 900;
  const Case cases[] = {
      {720, 450, std::nullopt},  // the page itself
      {720, 6, std::nullopt},    // just inside the band's inner limit
      {720, 0, GDK_WINDOW_EDGE_NORTH},
      {720, 5.9, GDK_WINDOW_EDGE_NORTH},
      {720, 899, GDK_WINDOW_EDGE_SOUTH},
      {0, 450, GDK_WINDOW_EDGE_WEST},
      {1439, 450, GDK_WINDOW_EDGE_EAST},
      {0, 0, GDK_WINDOW_EDGE_NORTH_WEST},
      {15, 2, GDK_WINDOW_EDGE_NORTH_WEST},  // along the top, near the left corner
      {2, 15, GDK_WINDOW_EDGE_NORTH_WEST},  // along the left, near the top corner
      {16, 2, GDK_WINDOW_EDGE_NORTH},
      {1439, 0, GDK_WINDOW_EDGE_NORTH_EAST},
      {0, 899, GDK_WINDOW_EDGE_SOUTH_WEST},
      {1439, 899, GDK_WINDOW_EDGE_SOUTH_EAST},
      {1430, 897, GDK_WINDOW_EDGE_SOUTH_EAST},
      {-1, 450, std::nullopt},  // outside the window
      {1440, 450, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resize_edge_at(c.x, c.y, width, height), c.edge) << c.x << "," << c.y;
  EXPECT_EQ(resize_edge_at(0, 0, 0, 0), std::nullopt);
}

TEST(ResizeEdges, BackgroundColourIsReadAsRedGreenBlueAlpha) {
  const GdkRGBA color = gdk_color_of(0x1A1D23FF);
  EXPECT_DOUBLE_EQ(color.red, 26 / 255.0);
  EXPECT_DOUBLE_EQ(color.green, 29 / 255.0);
  EXPECT_DOUBLE_EQ(color.blue, 35 / 255.0);
  EXPECT_DOUBLE_EQ(color.alpha, 1.0);
}

}  // namespace
}  // namespace tovrel::shell
