// Released render attachments handed out again: when reuse happens (the
// oldest of a descriptor, never the only one: the frame just submitted may
// still draw into it), the pool's bound, and reused storage reading as fresh
// storage does.

#include <algorithm>

#include "gpu_fixture.hpp"
#include "state.hpp"

namespace tarvel::gpu::testing {
namespace {

// Reuse is observed in two ways: the GL name of a texture tells whether storage came back, and the
// pool size tells what is waiting. Dropping the last handle to a poolable attachment puts it in
// the pool, and creating one from an equal descriptor takes out the oldest match, provided another
// match stays behind. Tests therefore release textures in pairs and compare the next name with the
// first one released. Content tests fill the storage with a clear pass first, so leftover bytes
// would show.
class TexturePoolTest : public GpuTest {
protected:
  // The label takes part in matching, so a caller that passes its own label gets textures no other
  // label can draw from.
  static TextureDescriptor attachment_descriptor(TextureFormat format = TextureFormat::Rgba8Unorm,
                                                 const char* label = "pooled") {
    return TextureDescriptor{label, {8, 8, 1}, 1, 1, format, TextureUsage::RenderAttachment, {}};
  }
  Texture make(const TextureDescriptor& descriptor) {
    auto texture = device.create_texture(descriptor);
    EXPECT_TRUE(texture.has_value()) << texture.error().to_string();
    return texture.value_or(Texture{});
  }
  Texture attachment(TextureFormat format = TextureFormat::Rgba8Unorm) { return make(attachment_descriptor(format)); }
  static GLuint name_of(const Texture& texture) { return texture.state()->name; }
  std::size_t pooled() const { return device.state()->texture_pool.size(); }
  // Releases two attachments of `descriptor`, the first one first: answers
  // its name, the one the pool hands out next for that descriptor.
  GLuint release_two(const TextureDescriptor& descriptor, Texture first) {
    // Made while the first is still held, so the two have different storage; it is released last,
    // on return, and becomes the entry kept back. The answer holds only if the pool had no older
    // texture of this descriptor. A caller must move its handle in, since a remaining copy would
    // keep the first from being released.
    auto second = make(descriptor);
    const GLuint name = name_of(first);
    first = Texture{};
    return name;
  }
  GLuint release_two(const TextureDescriptor& descriptor) { return release_two(descriptor, make(descriptor)); }

  // One pass on `texture`, loading or clearing every aspect.
  void pass_on(const Texture& texture, LoadOp load) {
    auto encoder = device.create_command_encoder("pool_encoder");
    RenderPassDescriptor descriptor{.label = "pool_pass"};
    // Colour, depth and stencil get nonzero clear values, so storage cleared here differs from the
    // zeros that reused storage must show. The load operation alone writes the attachment, without
    // a draw.
    if (texture.format() == TextureFormat::Depth24PlusStencil8) {
      descriptor.depth_stencil_attachment = RenderPassDepthStencilAttachment{
          .view = texture.create_view(), .depth_load = load, .depth_clear_value = 0.5f, .stencil_load = load,
          .stencil_clear_value = 7};
    } else {
      descriptor.color_attachments.push_back(
          RenderPassColorAttachment{.view = texture.create_view(), .load = load, .clear_value = {1, 0, 0, 1}});
    }
    { auto pass = encoder.begin_render_pass(descriptor); }
    submit(encoder);
  }
};

TEST_F(TexturePoolTest, TheOldestReleasedAttachmentIsHandedOutAndTheNewestKeptBack) {
  const GLuint oldest = release_two(attachment_descriptor());
  EXPECT_EQ(pooled(), 2u);
  auto again = attachment();
  EXPECT_EQ(name_of(again), oldest);
  EXPECT_EQ(pooled(), 1u);
  auto fresh = attachment();  // the newest stays back while it is the only one
  EXPECT_EQ(pooled(), 1u);
}

TEST_F(TexturePoolTest, FramesOfOneAttachmentEachCycleTwoTexturesNeverTheOneJustReleased) {
  std::vector<GLuint> names;
  // Each temporary dies with its statement. Frame 0 makes A, frame 1 finds A alone in the pool and
  // makes B, frame 2 takes A as the oldest, frame 3 takes B, and so on.
  for (int frame = 0; frame < 8; ++frame) names.push_back(name_of(attachment()));
  for (std::size_t i = 1; i < names.size(); ++i) EXPECT_NE(names[i], names[i - 1]) << i;
  for (std::size_t i = 2; i < names.size(); ++i) EXPECT_EQ(names[i], names[i - 2]) << i;
  EXPECT_EQ(pooled(), 2u);
}

TEST_F(TexturePoolTest, DifferentDescriptorsNeverShare) {
  struct Case {
    const char* what;
    void (*change)(TextureDescriptor&);
  };
  const Case cases[] = {
      {"size", [](TextureDescriptor& d) { d.size = {16, 8, 1}; }},
      {"format", [](TextureDescriptor& d) { d.format = TextureFormat::Depth24PlusStencil8; }},
      {"label", [](TextureDescriptor& d) { d.label = "other"; }},
      {"usage", [](TextureDescriptor& d) { d.usage = d.usage | TextureUsage::TextureBinding; }},
      {"mip levels", [](TextureDescriptor& d) { d.mip_level_count = 2; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case its own base descriptor, so earlier cases' textures stay apart.
    const TextureDescriptor base = attachment_descriptor(TextureFormat::Rgba8Unorm, c.what);
    TextureDescriptor changed = base;
    c.change(changed);
    const GLuint released = release_two(base);
    // Two base textures are waiting, enough for a handout, so a different name here comes from the
    // mismatch and not from the newest being kept back.
    auto other = make(changed);
    EXPECT_NE(name_of(other), released);
    // Still in the pool for its own descriptor.
    auto same = make(base);
    EXPECT_EQ(name_of(same), released);
  }
}

TEST_F(TexturePoolTest, OnlyTexturesThatOnlyAPassCanSeeArePooled) {
  (void)target(8, 8); // sampled and written from the CPU
  EXPECT_EQ(pooled(), 0u);
  (void)make(TextureDescriptor{"levels", {8, 8, 1}, 2, 1, TextureFormat::Rgba8Unorm, TextureUsage::RenderAttachment, {}});
  EXPECT_EQ(pooled(), 0u);
  (void)depth_stencil(8, 8);
  EXPECT_EQ(pooled(), 1u);
}

TEST_F(TexturePoolTest, ThePoolKeepsAtMostItsCapacityAndHandsOutOnlyWhatItKept) {
  const std::size_t count = detail::TexturePool::kCapacity + 2;
  std::vector<GLuint> released;
  {
    std::vector<Texture> textures;
    // All are held at once, so none can be served from another's release.
    for (std::size_t i = 0; i < count; ++i) textures.push_back(attachment());
    for (const auto& texture : textures) released.push_back(name_of(texture));
  }
  EXPECT_EQ(pooled(), detail::TexturePool::kCapacity);
  std::vector<Texture> again;
  std::size_t reused = 0;
  // With a capacity of 8, for example, 10 are released, 8 kept, 7 handed out again and 3 made new.
  for (std::size_t i = 0; i < count; ++i) {
    again.push_back(attachment());
    if (std::ranges::find(released, name_of(again.back())) != released.end()) ++reused;
  }
  EXPECT_EQ(reused, detail::TexturePool::kCapacity - 1);  // the last one kept back
  EXPECT_EQ(pooled(), 1u);
}

TEST_F(TexturePoolTest, ATextureStillHeldIsNeverHandedOut) {
  auto held = attachment();
  const GLuint released = release_two(attachment_descriptor());
  auto first = attachment();
  auto second = attachment();
  EXPECT_EQ(name_of(first), released);
  EXPECT_NE(name_of(second), name_of(held));
  EXPECT_NE(name_of(second), name_of(first));
  // What is pooled now is the second of the released pair. Being the only match it stays back, so
  // the attachment recorded below gets new storage.
  const std::size_t before = pooled();

  // A recorded pass keeps its attachment until the submit has run.
  auto encoder = device.create_command_encoder("pending_encoder");
  GLuint recorded = 0;
  {
    auto texture = attachment();
    recorded = name_of(texture);
    auto pass = encoder.begin_render_pass(
        {.label = "pending_pass", .color_attachments = {RenderPassColorAttachment{.view = texture.create_view()}}});
  }
  // The local handle is gone, yet the count is unchanged because the recorded pass still holds the
  // texture.
  EXPECT_EQ(pooled(), before);
  auto meanwhile = attachment();
  EXPECT_NE(name_of(meanwhile), recorded);
  submit(encoder);
  EXPECT_EQ(pooled(), before + 1);
}

TEST_F(TexturePoolTest, ReusedStorageReadsAsZeroUntilAPassDefinesIt) {
  struct Case {
    const char* what;
    TextureFormat format;
    bool loaded_by_a_pass; // else read back directly
  };
  const Case cases[] = {
      {"colour read back", TextureFormat::Rgba8Unorm, false},
      {"colour loaded", TextureFormat::Rgba8Unorm, true},
      {"depth-stencil read back", TextureFormat::Depth24PlusStencil8, false},
      {"depth-stencil loaded", TextureFormat::Depth24PlusStencil8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TextureDescriptor descriptor = attachment_descriptor(c.format, c.what);
    auto used = make(descriptor);
    pass_on(used, LoadOp::Clear);
    const auto written = read(used);
    // Were the storage still zero here, the check after reuse would prove nothing.
    EXPECT_TRUE(std::ranges::any_of(written, [](std::uint8_t b) { return b != 0; }));
    const GLuint released = release_two(descriptor, std::move(used));
    auto reused = make(descriptor);
    ASSERT_EQ(name_of(reused), released);
    // Load hands the existing contents to the pass, so leftovers must be gone by then; the other
    // cases check the same for a direct read.
    if (c.loaded_by_a_pass) pass_on(reused, LoadOp::Load);
    const auto bytes = read(reused);
    EXPECT_TRUE(std::ranges::all_of(bytes, [](std::uint8_t b) { return b == 0; }));
  }
}

TEST_F(TexturePoolTest, AReusedTextureClearedByItsFirstPassShowsTheClear) {
  // The first use leaves red and the second clears to blue, so the final pixel tells the requested
  // clear apart from both leftover red and zeroed storage.
  auto used = attachment();
  pass_on(used, LoadOp::Clear);
  const GLuint released = release_two(attachment_descriptor(), std::move(used));
  auto reused = attachment();
  ASSERT_EQ(name_of(reused), released);
  auto encoder = device.create_command_encoder("clear_encoder");
  {
    auto pass = encoder.begin_render_pass(
        {.label = "clear_pass",
         .color_attachments = {RenderPassColorAttachment{.view = reused.create_view(), .clear_value = {0, 0, 1, 1}}}});
  }
  submit(encoder);
  EXPECT_EQ(pixel(read(reused), 8, 3, 3), (Rgba8{0, 0, 255, 255}));
}

} // namespace
} // namespace tarvel::gpu::testing
