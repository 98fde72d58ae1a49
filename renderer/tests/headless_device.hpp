/*
 * Creates a fresh headless instance, adapter, device and queue before each test, and copies
 * textures back as bytes.
 */
#pragma once
// A headless device per test.

#include <gtest/gtest.h>

#include <cstring>

#include "tarvel/gpu/device.hpp"

namespace tarvel::renderer::testing {

class HeadlessTest : public ::testing::Test {
protected:
  // A failed ASSERT leaves this function alone, so a derived SetUp should check HasFatalFailure()
  // before it uses the device.
  void SetUp() override {
    auto created = gpu::Instance::create_headless();
    ASSERT_TRUE(created.has_value()) << created.error().to_string();
    instance = *created;
    adapter = instance.request_adapter();
    auto devices = adapter.request_device("renderer_test_device");
    ASSERT_TRUE(devices.has_value()) << devices.error().to_string();
    device = devices->device;
    queue = devices->queue;
  }

  std::vector<std::uint8_t> read(const gpu::Texture& texture) {
    auto bytes = queue.read_texture(texture);
    EXPECT_TRUE(bytes.has_value()) << bytes.error().to_string();
    // A failed read yields an empty vector, so check the size before indexing.
    return bytes.value_or(std::vector<std::uint8_t>{});
  }

  gpu::Instance instance;
  gpu::Adapter adapter;
  gpu::Device device;
  gpu::Queue queue;
};

} // namespace tarvel::renderer::testing
