/*
 * Saves a tightly packed RGBA image of the board's size as a PNG, failing the test without
 * stopping it if writing fails.
 */
#include "box_board.hpp"

#include <stb/stb_image_write.h>

namespace tarvel::renderer::testing {

void BoxBoard::write_png(const std::vector<std::uint8_t>& image, const std::string& name) {
  const std::string path = std::string(TARVEL_RENDERER_TEST_OUTPUT_DIR) + "/" + name + ".png";
  EXPECT_NE(stbi_write_png(path.c_str(), int(kWidth), int(kHeight), 4, image.data(), int(kWidth * 4)), 0) << path;
}

}  // namespace tarvel::renderer::testing
