/*
 * Maps points between screen and world, builds the matrices and values the shaders read, and
 * uploads them when the camera has changed. The functions share one convention: the camera
 * position is the centre of the viewport, zoom is pixels per world unit, and y grows downwards in
 * both spaces. Zoom is a divisor in most of them, so it must not be 0. upload_camera ties the rest
 * together: it hashes the camera, compares with the last upload and builds the uniform only on a
 * difference.
 */
#include "tarvel/render_api/camera_uniform.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <string>

#include "tarvel/utils/log.hpp"

namespace tarvel::renderer {

// Takes the offset from the viewport centre, scales it to world units and adds the camera
// position. With an 800 × 600 viewport, zoom 2 and the camera at (10, 20), screen point (600, 300)
// gives 200 / 2 + 10 = 110 and 20.
std::pair<float, float> screen_to_world(const core::Camera& c, float sx, float sy) {
  return {(sx - c.viewport_width / 2) / c.zoom + c.x, (sy - c.viewport_height / 2) / c.zoom + c.y};
}

// Undoes screen_to_world: with the same camera, (110, 20) gives 400 + 100 * 2 = 600 and 300. A
// change to one of the two needs the matching change in the other.
std::pair<float, float> world_to_screen(const core::Camera& c, float wx, float wy) {
  return {c.viewport_width / 2 + (wx - c.x) * c.zoom, c.viewport_height / 2 + (wy - c.y) * c.zoom};
}

namespace {

using Mat4 = std::array<float, 16>;  // column-major

// The full inverse by cofactors; an orthographic matrix always has one unless the zoom is 0.
Mat4 inverse(const Mat4& m) {
  // Filled first with the signed cofactors, already transposed; the division by the determinant
  // comes at the end.
  Mat4 inv{};
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
           m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
            m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
           m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
           m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
           m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
           m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
            m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
            m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
  // Expands along the first column of m, reusing cofactors computed above. It has to run before
  // the loop below, which overwrites them with the scaled values.
  const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
  for (float& v : inv) v /= det;
  return inv;
}

}  // namespace

// Field order and padding must match the C++ struct byte for byte: position lies at 128, zoom at
// 136, viewport_size at 144. BINDING has to be defined ahead of this text in the shader.
const char* const kCameraUniformGlsl = R"glsl(
layout(std140, binding = BINDING(0, 0)) uniform CameraUniform {
  mat4 view_proj;
  mat4 inv_view_proj;
  vec2 position;
  float zoom;
  float padding1;
  vec2 viewport_size;
  vec2 padding2;
} camera;
)glsl";

CameraUniform camera_uniform_from_camera(const core::Camera& c) {
  // Half the visible size in world units: 800 pixels at zoom 2 show 400 units, so hw is 200.
  const float hw = c.viewport_width / (2 * c.zoom);
  const float hh = c.viewport_height / (2 * c.zoom);
  const float left = c.x - hw, right = c.x + hw, top = c.y - hh, bottom = c.y + hh;
  CameraUniform u;
  // Maps left and right to -1 and 1, and top and bottom to 1 and -1. As top is the smaller y, top
  // - bottom is negative, which turns the downward world axis into the upward clip axis. With left
  // -190 and right 210, x 210 gives 420 / 400 - 20 / 400 = 1. Depth becomes 0.5 - z / 2, so z from
  // 1 to -1 covers 0 to 1.
  u.view_proj = {2 / (right - left), 0, 0, 0,  //
                 0, 2 / (top - bottom), 0, 0,  //
                 0, 0, -0.5f, 0,               //
                 -(right + left) / (right - left), -(top + bottom) / (top - bottom), 0.5f, 1};
  u.inv_view_proj = inverse(u.view_proj);
  u.position = {c.x, c.y};
  u.zoom = c.zoom;
  u.viewport_size = {c.viewport_width, c.viewport_height};
  return u;
}

std::uint64_t camera_hash(const core::Camera& c) {
  // Comparing bits rather than float values means that 0 and -0 count as different cameras, while
  // a NaN with unchanged bits counts as the same one.
  const std::array<std::uint32_t, 5> bits{std::bit_cast<std::uint32_t>(c.viewport_width),
                                          std::bit_cast<std::uint32_t>(c.viewport_height),
                                          std::bit_cast<std::uint32_t>(c.x), std::bit_cast<std::uint32_t>(c.y),
                                          std::bit_cast<std::uint32_t>(c.zoom)};
  // FNV-1a over the bytes: the hash only has to tell cameras apart.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::uint32_t word : bits) {
    for (int i = 0; i < 4; ++i) {
      // Takes the bytes by shifting, lowest first, so the hash does not depend on the machine's
      // byte order.
      h ^= (word >> (8 * i)) & 0xff;
      h *= 0x100000001b3ull;
    }
  }
  return h;
}

bool upload_camera(CameraUpload& upload, const gpu::Queue& queue, const gpu::Buffer& buffer,
                   const core::Camera& camera) {
  const std::uint64_t h = camera_hash(camera);
  // An empty last_hash equals no value, so the first call goes on to write even if the hash
  // happens to be 0.
  if (upload.last_hash == h) return false;
  const CameraUniform u = camera_uniform_from_camera(camera);
  std::array<std::byte, sizeof(CameraUniform)> bytes;
  std::memcpy(bytes.data(), &u, sizeof u);
  if (auto written = queue.write_buffer(buffer, 0, bytes); !written) {
    if (!upload.failing) {
      utils::log(utils::LogLevel::Error, "tarvel_renderer::host::camera",
                 "camera uniform upload failed: " + written.error().to_string());
    }
    // last_hash is left alone on this path; that is what makes the next call with this camera try
    // again.
    upload.failing = true;
    return false;
  }
  upload.failing = false;
  upload.last_hash = h;
  return true;
}

// Uses the same half sizes as the uniform, so the result is the world area the matrix maps to the
// viewport, as left, top, right, bottom. The camera at (10, 20) with zoom 2 and 800 × 600 gives
// (-190, -130, 210, 170).
core::Rect camera_visible_bounds(const core::Camera& c) {
  const float hw = c.viewport_width * 0.5f / c.zoom;
  const float hh = c.viewport_height * 0.5f / c.zoom;
  return {c.x - hw, c.y - hh, c.x + hw, c.y + hh};
}

}  // namespace tarvel::renderer
