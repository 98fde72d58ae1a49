/*
 * Plays animation elements on a board: it loads their documents, runs a clock for each element in
 * view and draws the current frame as a quad. prepare drives the work: it takes in loaded
 * documents, steps the clocks, groups the elements by path and has build_instances turn the groups
 * into quads. From there a frame reaches the screen either through a composition uploaded once and
 * evaluated by the shader, or through a picture rasterised on the processor and kept as a texture
 * for each element. Picture jobs on other threads share state with the plugin through PictureDesk,
 * and update_pictures collects their results one prepare or more later. draw relies on what the
 * last prepare left behind and refills the instance buffer when it is marked dirty.
 */
#include "tarvel/plugins/animation/render_plugin.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <tuple>

#include "tarvel/utils/json.hpp"

#include "load_task.hpp"
#include "picture/picture_workers.hpp"
#include "tarvel/core/camera_bounds.hpp"
#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/gpu/command.hpp"
#include "tarvel/plugins/animation/behavior.hpp"
#include "tarvel/plugins/animation/lottie/reader.hpp"
#include "tarvel/render_api/camera_uniform.hpp"
#include "tarvel/utils/json_access.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/tasks/local_set.hpp"

namespace tarvel::plugin_animation {
namespace {

constexpr std::string_view kLogTarget = "tarvel_plugin_animation::plugin";

// FNV-1a over the bytes fed in; only compared with itself.
struct Digest {
  std::uint64_t h = 1469598103934665603ull;
  void bytes(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  }
  // Hashes the raw bytes of v, so it suits plain values without padding. Two floats that compare
  // equal but differ in bits, such as 0.0 and -0.0, give different digests, which costs one extra
  // upload at most.
  template <class T>
  void value(const T& v) {
    bytes(&v, sizeof v);
  }
};

// std::to_string writes six decimals, so a value that rounds to 0.000000 reads as "0". Text
// without a point, such as "inf" or "nan", is returned as it is.
std::string number_text(float v) {
  std::string s = std::to_string(v);
  // "30.000000" reads as "30", "12.500000" as "12.5".
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    // Cutting the zeros of "30.000000" leaves "30.", so the bare point goes too.
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  return s;
}

// A composition's sides and frame rate at most: past them a document is taken for broken.
constexpr float kMaxCompositionSide = 100000.0f;
// A rate above this is cut down to it in take_loaded_documents, whereas a side above its limit
// makes the document unplayable.
constexpr float kMaxFrameRate = 1000.0f;

// The comparisons keep out zero and negative sides, the finite checks NaN and infinity.
// build_instances divides by the height and by the aspect, so it depends on this having passed.
bool usable_size(float w, float h) {
  return std::isfinite(w) && std::isfinite(h) && w > 0.0f && h > 0.0f && w <= kMaxCompositionSide &&
         h <= kMaxCompositionSide;
}

// A path that names a file outside the animation folder is never asked for.
bool inside_asset_folder(std::string_view path) {
  // An absolute path and any backslash are refused outright, since the walk below splits at
  // forward slashes and would not see "..\\" as a step up.
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos) return false;
  // Walks the path segment by segment. The bound includes path.size() so that an empty last
  // segment is still a valid substr; at then becomes size + 1 and the loop ends.
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    // Compares the whole segment: "a/../b" is refused at its second segment, while a name such as
    // "a..b" passes.
    if (path.substr(at, end - at) == "..") return false;
    at = end + 1;
  }
  return true;
}

// Wraps a looping frame into [in, out); a frame that is not finite restarts at the in point.
float wrap_frame(float frame, float in_point, float out_point) {
  const float span = out_point - in_point;
  if (!std::isfinite(frame)) return in_point;
  // Written as a negation so that a NaN span also lands here; fmod by zero or NaN would otherwise
  // give NaN.
  if (!(span > 0.0f) || !std::isfinite(span)) return in_point;
  if (frame >= out_point || frame < in_point) {
    float r = std::fmod(frame - in_point, span);
    // fmod keeps the sign of its first argument. With a range of 0 to 60, frame 65 gives 5, and
    // frame -5 gives -5, which becomes 55 here.
    if (r < 0.0f) r += span;
    frame = in_point + r;
    // For a tiny negative r the sum r + span can round to span itself, which would put the frame
    // on the out point, outside the range.
    if (frame >= out_point) frame = in_point;
  }
  return frame;
}

// The index among the document's frames of a frame of its playback.
std::uint32_t frame_index_of(float frame, const PreparedAnimation& d) {
  const float span = d.out_point - d.in_point;
  // The number of whole frames in the range, 0 when it is shorter than one frame or not finite.
  // The cap of 4.0e9 keeps the float inside std::uint32_t, as a conversion out of range is
  // undefined.
  const std::uint32_t n = span >= 1.0f && std::isfinite(span) ? static_cast<std::uint32_t>(std::min(span, 4.0e9f)) : 0;
  if (n == 0) return 0;
  // Subtracted in 64 bits, because two far apart 32-bit frames could overflow.
  const std::int64_t rel = std::int64_t{renderer_sdf::integer_frame(frame)} - renderer_sdf::integer_frame(d.in_point);
  // With integer frames 10 for the in point and 12 for the frame the index is 2. For a range of 60
  // frames, integer frame 70 gives 60 % 60, so index 0. A frame before the in point is held at 0.
  return static_cast<std::uint32_t>(std::max<std::int64_t>(rel, 0) % n);
}

}  // namespace

// Drawings of pictures off the frame: what is out, and what came back. The jobs hold it, so a
// plugin dropped while one runs leaves it to the job.
struct PictureDesk {
  using SizedPath = std::tuple<std::string, std::uint32_t, std::uint32_t>;  // path, width, height
  // One drawing on its way back to the frame. drawn stays false when the rasteriser failed, and
  // pixels are then not used.
  struct Finished {
    SizedPath key;
    std::uint32_t frame_index = 0;
    bool ahead = false;  // drawn before its frame was due
    bool drawn = false;
    picture::FramePixels pixels;
  };
  // What a drawing under way is for; draw copies both fields into the Finished it hands back.
  struct Out {
    std::uint32_t frame_index = 0;
    bool ahead = false;
  };

  // On the executor's thread: draws and hands the picture back.
  void draw(const SizedPath& key, Out what, std::span<const renderer_sdf::Vec2> curves,
            std::span<const renderer_sdf::PathGpu> paths, utils::tasks::Runtime* helpers) {
    // Takes a rasteriser from the idle list or makes one when none is free. The lock is let go
    // before drawing, so jobs draw side by side, each with a rasteriser of its own.
    std::unique_ptr<picture::FrameRasterizer> rasterizer;
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        rasterizer = std::move(idle.back());
        idle.pop_back();
      }
    }
    if (!rasterizer) rasterizer = std::make_unique<picture::FrameRasterizer>();
    Finished done{key, what.frame_index, what.ahead, false, {}};
    done.drawn = rasterizer->draw(curves, paths, std::get<1>(key), std::get<2>(key), done.pixels, helpers);
    std::lock_guard lock(mutex);
    // The rasteriser goes back for the next job, so the idle list grows to the largest number of
    // jobs that drew at one time.
    idle.push_back(std::move(rasterizer));
    finished.push_back(std::move(done));
  }
  // Empties the list in one move under the lock, so a job handing back a picture waits for no more
  // than that.
  std::vector<Finished> take_finished() {
    std::lock_guard lock(mutex);
    return std::exchange(finished, {});
  }

  // The frame's own.
  std::map<SizedPath, Out> out;  // one drawing at a time for a path at a size
  // Pictures drawn ahead and back, until an element of the path at the size reaches their frame.
  std::map<SizedPath, Finished> ready;
  // Used when there is no picture executor and the picture is drawn inside prepare itself.
  picture::FrameRasterizer in_frame;

  // Guards finished and idle, the two lists that jobs touch. out, ready and in_frame are used by
  // the plugin's own calls without it, so a job must stay away from them.
  std::mutex mutex;
  std::vector<Finished> finished;
  std::vector<std::unique_ptr<picture::FrameRasterizer>> idle;
};

AnimationRenderPlugin::AnimationRenderPlugin(AnimationClock now_ms)
    : desk_(std::make_shared<PictureDesk>()), now_ms_(std::move(now_ms)) {}

// Waits for no running job: each one holds its own reference to the desk.
AnimationRenderPlugin::~AnimationRenderPlugin() = default;

// The given runtime goes to the load tasks; the picture jobs are posted to the process-wide
// picture workers instead. Passing null clears the runtime for later loads and leaves executors
// that are already set as they are.
void AnimationRenderPlugin::attach_runtime(utils::tasks::Runtime* r) {
  runtime = r;
  if (r == nullptr) return;
  // The workers start with the first picture drawn off the frame: a board without animations
  // starts no thread for them.
  shared_workers_ = true;
  // Once this is set, update_pictures hands its drawings out instead of rasterising them inside
  // prepare.
  picture_executor = [](std::function<void()> job) {
    boost::asio::post(picture::picture_workers().executor(), std::move(job));
  };
  // Frames drawn before they are due go to their own workers, so they do not queue in front of a
  // picture an element is waiting for.
  ahead_executor = [](std::function<void()> job) {
    boost::asio::post(picture::ahead_picture_workers().executor(), std::move(job));
  };
}

// Drawings handed out whose result update_pictures has not collected yet, including those that
// have already finished.
std::size_t AnimationRenderPlugin::pictures_out() const { return desk_->out.size(); }

// Milliseconds with a fraction down to the microsecond: 1500 microseconds read as 1.5. The system
// clock can be set back or forward, which prepare absorbs by clamping the time between two calls.
double animation_system_now_ms() {
  using namespace std::chrono;
  return static_cast<double>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
}

// A member that is missing or not a boolean leaves the earlier value, so a message may carry just
// one of the two.
void AnimationRenderPlugin::set_host_setting(const nlohmann::json& value) {
  if (const auto* v = utils::json_member(value, "tabVisible"); v && v->is_boolean()) tab_visible = v->get<bool>();
  if (const auto* v = utils::json_member(value, "windowFocused"); v && v->is_boolean()) window_focused = v->get<bool>();
}

// Tells whether the board must be prepared again. Loads, a size that is settling and pictures
// under way count even when no element is playing, since their result is picked up in a later
// prepare.
bool AnimationRenderPlugin::is_animating() const {
  if (loads_pending() || settling || awaiting_pictures_) return true;
  if (advanced_count == 0) return false;
  // Pictures: only once some element's frame has changed. A frame a little before that would
  // step the clock short of the next frame and draw the board again for nothing; the one after
  // shows it as soon. The margin takes in the clock's rounding.
  if (!uses_pictures() || !next_change_ms_) return true;
  constexpr double kRoundingMs = 0.01;
  // With the last prepare at 1000 ms and a change due 33.3 ms later, this turns true at 1033.29
  // ms.
  return now_ms_() >= last_prepare_ms + *next_change_ms_ - kRoundingMs;
}

// In Auto the answer follows software_device, which init_gpu works out, so it can differ after a
// change of device.
bool AnimationRenderPlugin::uses_pictures() const {
  return drawing == FrameDrawing::Pictures || (drawing == FrameDrawing::Auto && software_device);
}

// The test depends on the way of drawing. The shader needs an uploaded composition; pictures need
// a model that has not failed before, a usable size and at least one whole frame. The size is
// tested again because models also keeps documents that were refused for it.
bool AnimationRenderPlugin::playable(const std::string& path) const {
  if (!uses_pictures()) return compositions.contains(path);
  const auto model = models.find(path);
  if (model == models.end() || unplayable.contains(path)) return false;
  const PreparedAnimation& d = model->second;
  return usable_size(d.width, d.height) && renderer_sdf::integer_frame(d.out_point) > renderer_sdf::integer_frame(d.in_point);
}

// Turns a size in board units into texels: 200 by 100 at 2 pixels per unit gives 400 by 200. Sizes
// that are zero, negative or not finite give nothing, and the element then gets no picture.
std::optional<std::array<std::uint32_t, 2>> picture_size(std::array<float, 2> size, float pixels_per_unit) {
  double w = double(size[0]) * pixels_per_unit, h = double(size[1]) * pixels_per_unit;
  if (!std::isfinite(w) || !std::isfinite(h) || !(w > 0.0) || !(h > 0.0)) return std::nullopt;
  const double longer = std::max(w, h);
  // Both sides shrink by the same factor, so the picture keeps its proportions and is stretched
  // back over the quad.
  if (longer > picture::kMaxPictureSide) {
    w *= picture::kMaxPictureSide / longer;
    h *= picture::kMaxPictureSide / longer;
  }
  auto side = [](double v) {
    // The small allowance keeps rounding noise from adding a texel: 400.0004 stays 400, while
    // 400.2 becomes 401. The clamp gives a sliver at least one texel.
    return static_cast<std::uint32_t>(std::clamp(std::ceil(v - 1e-3), 1.0, double(picture::kMaxPictureSide)));
  };
  return std::array{side(w), side(h)};
}

// The first value says whether to wake at all, the second after how many milliseconds.
// build_instances sets next_wake_ms from the clocks, and update_pictures may bring it forward.
std::pair<bool, double> AnimationRenderPlugin::redraw_interval() const {
  if (loads_pending()) return {true, 0.0};
  if (next_wake_ms) return {true, *next_wake_ms};
  return {false, 0.0};
}

bool AnimationRenderPlugin::draws_entity(const core::World& world, ecs::Entity e) const { return has_animation(world, e); }

// prepare reads playback settings from Animation and the quad from Transform and BoundingBox, so a
// change to one of them has to reach it.
std::vector<ecs::ComponentId> AnimationRenderPlugin::watched_component_types() const {
  static const std::vector<ecs::ComponentId> types{ecs::component_id<Animation>(), ecs::component_id<core::Transform>(),
                                                   ecs::component_id<core::BoundingBox>(),
                                                   ecs::component_id<core::ZIndex>()};
  return types;
}

void AnimationRenderPlugin::init_gpu(renderer::RenderTarget& target) {
  const gpu::Device& device = target.device;
  // Dropped before anything is created, so a failure further down leaves no state, and
  // update_pictures and draw then return early. The textures belong to the device that was used
  // before and go with it.
  gpu_state.reset();
  pictures.clear();
  // A software rasteriser pays for the shader's curve distances at every pixel of every frame.
  const std::string& name = device.info().name;
  // Settled ahead of the early returns below, so uses_pictures has its answer even when creating
  // the pipeline fails.
  software_device = name.find("llvmpipe") != std::string::npos || name.find("softpipe") != std::string::npos ||
                    name.find("SwiftShader") != std::string::npos;
  auto layout = device.create_bind_group_layout(
      {"animation_camera_layout",
       {gpu::BindGroupLayoutEntry{0, gpu::ShaderStage::Vertex | gpu::ShaderStage::Fragment,
                                  gpu::BindingType::UniformBuffer}}});
  if (!layout) {
    utils::log(utils::LogLevel::Error, kLogTarget, "animation_camera_layout: " + layout.error().to_string());
    return;
  }
  camera_layout = *layout;
  // Contents for the plugin's own camera group, which draw falls back on when the pass brings no
  // shared one. Failing to create it is not fatal for passes that do.
  const renderer::CameraUniform camera = renderer::camera_uniform_from_camera({800.0f, 600.0f, 0.0f, 0.0f, 1.0f});
  if (auto b = device.create_buffer_init("animation_camera_buffer", gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst,
                                         std::as_bytes(std::span(&camera, 1)))) {
    camera_buffer = *b;
    if (auto g = device.create_bind_group({"animation_camera_bind_group", *layout, {{0, gpu::BufferBinding{*b}}}})) {
      camera_bind_group = *g;
    }
  }
  auto made = renderer_sdf::make_animation_gpu(target, *layout);
  if (!made) {
    utils::log(utils::LogLevel::Error, kLogTarget, "animation-sdf-pipeline: " + made.error());
    return;
  }
  gpu_state = std::move(*made);
  // The new state has its own instance buffer, so the instances must be written again even though
  // their digest has not changed.
  instances_dirty = true;
}

// Turns loaded texts into models and, for the shader, uploaded compositions. prepare calls it
// first, so a document that has just arrived is already played in that same prepare.
void AnimationRenderPlugin::take_loaded_documents(const renderer::RenderTarget* target) {
  LoadedQueue taken;
  {
    auto queue = loaded->borrow_mut();
    // Swapped out inside a short borrow, so the queue is free again before the slow parsing
    // starts.
    taken.swap(*queue);
  }
  for (auto& [path, text] : taken) {
    loading.erase(path);
    // A missing text means the load failed. The path stays in requested, so start_missing_loads
    // does not ask for it on every frame.
    if (!text || models.contains(path)) continue;
    auto parsed = lottie::parse_lottie_animation(*text);
    if (!parsed) {
      utils::log(utils::LogLevel::Error, kLogTarget,
                 "Failed to parse animation " + path + ": JSON parse error: " + parsed.error());
      continue;
    }
    PreparedAnimation doc = lottie::prepare_animation(*parsed);
    // Lets go of the parsed document before baking, as the code below works from doc.
    parsed = {};
    utils::log(utils::LogLevel::Info, kLogTarget,
               "Parsed animation: " + path + " (" + number_text(doc.width) + "x" + number_text(doc.height) + ", " +
                   std::to_string(doc.layers.size()) + " layers, frames " + number_text(doc.in_point) + "-" +
                   number_text(doc.out_point) + ")");
    // A frame rate that is not finite or not above 0 holds the first frame.
    doc.frame_rate = std::isfinite(doc.frame_rate) && doc.frame_rate > 0.0f ? std::min(doc.frame_rate, kMaxFrameRate) : 0.0f;
    // A size that is not finite and above 0 would break the fitted frame and the UV division.
    if (!usable_size(doc.width, doc.height)) {
      utils::log(utils::LogLevel::Error, kLogTarget,
                 "Failed to bake animation " + path + ": composition size " + number_text(doc.width) + "x" +
                     number_text(doc.height) + " is not above 0 and at most " + number_text(kMaxCompositionSide));
      // Kept although it cannot be shown: the path then counts as loaded, and playable turns it
      // away in both ways of drawing.
      models.insert_or_assign(path, std::move(doc));
      continue;
    }
    record_intrinsic_size(path, doc.width, doc.height);
    const std::int32_t i0 = renderer_sdf::integer_frame(doc.in_point);
    const std::int32_t i1 = renderer_sdf::integer_frame(doc.out_point);
    // A reversed range has no frames to show; it is kept like an empty one.
    if (gpu_state && target != nullptr && i1 > i0 && !uses_pictures()) {
      // A failure here or in the upload leaves the path without a composition, so playable says no
      // and its elements are not drawn, while the model below is kept all the same.
      auto arrays = renderer_sdf::bake_composition_arrays(doc, renderer_sdf::composition_limits(target->device));
      if (!arrays) {
        utils::log(utils::LogLevel::Error, kLogTarget, "Failed to bake animation " + path + ": " + arrays.error());
      } else {
        if (arrays->star_capped) {
          utils::log(utils::LogLevel::Warn, kLogTarget,
                     "Animation " + path + ": stars drawn with at most " +
                         std::to_string(renderer_sdf::kMaxStarPoints) + " points");
        }
        // The out point is not a frame of its own: integer frames 0 and 60 make 60 frames.
        auto gpu = renderer_sdf::upload_composition(*arrays, i1 - i0, doc.width, doc.height, *gpu_state,
                                                    target->device, target->queue);
        if (gpu) {
          compositions.insert_or_assign(path, std::move(*gpu));
        } else {
          utils::log(utils::LogLevel::Error, kLogTarget, "Failed to bake animation " + path + ": " + gpu.error());
        }
      }
    }
    // Stored last, because the move empties doc and the baking above still reads it.
    models.insert_or_assign(path, std::move(doc));
  }
}

void AnimationRenderPlugin::start_missing_loads(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    if (models.contains(path) || requested.contains(path)) continue;
    // Noted before the folder check, so a refused path is logged once and not on every prepare.
    requested.insert(path);
    if (!inside_asset_folder(path)) {
      utils::log(utils::LogLevel::Error, kLogTarget, "Failed to load animation " + path + ": outside the animation folder");
      continue;
    }
    // Stays here until take_loaded_documents receives the result, whether it is a text or a
    // failure.
    loading.insert(path);
    utils::tasks::spawn_local(load_animation_task("/assets/lottie/" + path, path, loaded, runtime));
  }
}

// Advances one element's clock by dt and lowers wake and next_change_ms_ to the earliest time any
// element needs. Time gathers in the accumulator until a whole period is reached. At 30 fps with
// 20 ms between calls, the first call only gathers and the second steps by 40 ms.
void AnimationRenderPlugin::run_clock(ecs::Entity e, AnimationPlayback& s, float dt, float cap, bool allowed,
                                      bool& stepped, std::optional<double>& wake) {
  // The lower limit of 1 also keeps the period finite for a rate of zero or below.
  const float fps = std::max(std::min(s.fps, cap), 1.0f);
  const float period = 1.0f / fps;
  // A paused element, or one on a hidden or unfocused board, is not counted as advanced, so it
  // does not keep the board animating.
  if (!(allowed && s.playing)) return;
  // Read by the next prepare to choose its frame rate cap, and by is_animating.
  ++advanced_count;
  advanced_entities.push_back(e);
  s.accumulator += dt;
  if (s.accumulator >= period) {
    if (const auto doc = models.find(s.file_path); doc != models.end()) {
      const PreparedAnimation& d = doc->second;
      // A step covers the time gathered since the last one, so a document plays at its own
      // rate whatever the frame rate; cut at a tenth of a second (or one period, when slower),
      // so a load or a stall never jumps it far.
      const float step = std::min(s.accumulator, std::max(period, 0.1f));
      s.frame += step * d.frame_rate * s.speed;
      // Rounding can leave a step a hair short of the whole frame it reaches.
      if (const float whole = std::round(s.frame); std::abs(s.frame - whole) < 1e-4f) s.frame = whole;
      // Set to zero rather than reduced by a period, because the step above already used the
      // gathered time; a remainder would be counted twice.
      s.accumulator = 0.0f;
      stepped = true;
      if (s.looping) {
        s.frame = wrap_frame(s.frame, d.in_point, d.out_point);
      } else if (!std::isfinite(s.frame) || s.frame >= d.out_point) {
        // The out point is exclusive, so an animation from 0 to 60 comes to rest on 59.
        s.frame = d.out_point - 1.0f;
        s.playing = false;
      }
    }
  }
  // Asked again because the end of an animation that does not loop has just cleared it; a finished
  // element needs no wake.
  if (s.playing) {
    const double delay = std::max(period - s.accumulator, 0.0f) * 1000.0;
    // One wake serves the whole board, so the shortest delay among the elements wins.
    if (!wake || delay < *wake) wake = delay;
    // A picture changes only when the frame reaches the next whole frame; until then a step
    // would draw the board again for nothing.
    double change = delay;
    if (const auto doc = models.find(s.file_path); doc != models.end()) {
      const double rate = double(doc->second.frame_rate) * double(s.speed);
      // A speed of zero or below, or a rate of zero, has no next whole frame to aim for; the
      // change then stays at the plain step delay.
      if (rate > 0.0 && std::isfinite(rate) && std::isfinite(s.frame)) {
        // From frame 12.25 at 30 frames a second, 0.75 of a frame remains, so 25 ms. With 10 ms
        // already gathered that leaves 15 ms, but no less than the delay to the next step. A frame
        // exactly on 12 counts a full frame to 13.
        const double to_next = (std::floor(double(s.frame)) + 1.0 - double(s.frame)) / rate * 1000.0;
        change = std::max(change, to_next - double(s.accumulator) * 1000.0);
      }
    }
    if (!next_change_ms_ || change < *next_change_ms_) next_change_ms_ = change;
  }
}

// Steps every element in view once and emits a draw item for each. The order matters: documents
// first, then the clocks, then build_instances, and after it the pictures, which read the
// instances it made.
void AnimationRenderPlugin::prepare(core::World& world, std::span<const ecs::Entity> dirty, scene::RenderContext& ctx,
                                    std::vector<scene::DrawItem>& items) {
  if (ctx.gpu == nullptr) return;
  take_loaded_documents(ctx.gpu);

  const double now = now_ms_();
  // The first call has no earlier time to measure from, so it counts as 16 ms.
  float dt = 0.016f;
  // A clock set back gives 0 and a long pause gives 0.1 s, so neither makes the playback leap.
  if (last_prepare_ms > 0.0) dt = std::clamp(static_cast<float>((now - last_prepare_ms) / 1000.0), 0.0f, 0.1f);
  if (std::isnan(dt)) dt = 0.0f;
  last_prepare_ms = now;
  last_dt_ = dt;
  // Uses the count from the previous prepare, so it must come before the reset below. From 17
  // advancing elements on, each clock is held to 30 steps a second.
  const float cap = advanced_count >= 17 ? 30.0f : std::numeric_limits<float>::infinity();
  fps_cap_ = cap;
  visible_count = 0;
  advanced_count = 0;
  advanced_entities.clear();

  const core::Rect view = core::camera_visible_bounds(ctx.camera);
  const bool allowed = tab_visible && window_focused;

  next_change_ms_.reset();
  std::vector<ecs::Entity> list(dirty.begin(), dirty.end());
  {
    // Elements that are playing must go on although nothing about them changed, so those with a
    // playback state are added. Skipping the ones already handed in keeps their clock from being
    // stepped twice.
    const std::unordered_set<ecs::Entity> handed(dirty.begin(), dirty.end());
    for (const auto& [e, state] : playback) {
      if (!handed.contains(e)) list.push_back(e);
    }
  }
  std::set<std::string> paths_in_use;
  std::unordered_set<ecs::Entity> seen;
  std::map<std::string, std::vector<InstanceRecord>> groups;
  bool stepped = false;
  std::optional<double> wake;
  for (const ecs::Entity e : list) {
    const Animation* a = get_animation_component(world, e);
    if (a == nullptr) {
      playback.erase(e);
      continue;
    }
    if (a->file_path.empty()) continue;
    paths_in_use.insert(a->file_path);
    ++visible_count;
    // Marked before the view test, so an element scrolled out of view keeps its playback state and
    // resumes from the same frame.
    seen.insert(e);
    std::optional<core::Transform> t;
    // While a tool is moving the element, its preview transform takes the place of the stored one,
    // so the animation follows the drag.
    if (ctx.tool_state != nullptr) t = ctx.tool_state->preview_transform(e);
    if (!t) {
      if (const auto* own = world.get<core::Transform>(e)) t = *own;
    }
    const core::Transform tr = t.value_or(core::Transform{});
    float bw = 200.0f, bh = 200.0f;
    if (const auto* box = world.get<core::BoundingBox>(e)) {
      bw = box->max_x - box->min_x;
      bh = box->max_y - box->min_y;
    }
    const float w = bw * tr.scale_x;
    const float h = bh * tr.scale_y;
    const float x = tr.x, y = tr.y;
    // The quad turns about its centre: its box is the turned one's.
    const float c = std::abs(std::cos(tr.rotation)), sn = std::abs(std::sin(tr.rotation));
    // Half the sides of the box around the turned quad. A 200 by 100 quad turned by 90 degrees
    // gives ex 50 and ey 100. The absolute values allow for negative scales.
    const float ex = (c * std::abs(w) + sn * std::abs(h)) / 2, ey = (sn * std::abs(w) + c * std::abs(h)) / 2;
    // Out of view: the clock does not run and no instance is made. A box that just touches the
    // view still counts as visible.
    if (view.min_x > x + ex || x - ex > view.max_x || view.min_y > y + ey || y - ey > view.max_y) continue;

    auto [it, fresh] = playback.try_emplace(e);
    AnimationPlayback& s = it->second;
    // start_frame applies when the state is first made; changing it later does not move an element
    // that already has one.
    if (fresh) {
      s.file_path = a->file_path;
      s.frame = a->start_frame;
      s.accumulator = 0.0f;
    }
    s.playing = a->playing;
    s.looping = a->looping;
    s.speed = a->speed;
    // The comparison is false for NaN too, so a rate that is not a number falls back to 1.
    s.fps = a->target_fps >= 1.0f ? a->target_fps : 1.0f;
    if (s.file_path != a->file_path) s.file_path = a->file_path;
    run_clock(e, s, dt, cap, allowed, stepped, wake);
    // Recorded after the clock has run, so the instance shows the frame just reached.
    groups[s.file_path].push_back({e, x, y, s.frame, w, h, tr.rotation});
    scene::DrawItem item;
    item.entity = e;
    item.plugin_id = id();
    item.layer = 1;
    item.bounds = {x - ex, y - ey, x + ex, y + ey};
    items.push_back(item);
  }
  for (auto it = playback.begin(); it != playback.end();) {
    // Forgets elements that were deleted or have lost their path; one that returns starts again at
    // its start_frame.
    it = seen.contains(it->first) ? std::next(it) : playback.erase(it);
  }
  // The paths include elements out of view, so their documents are loading before they scroll in.
  start_missing_loads(std::vector<std::string>(paths_in_use.begin(), paths_in_use.end()));
  build_instances(groups, stepped, wake);
  if (uses_pictures()) {
    // Pictures are sized in device pixels, so the zoom is multiplied by the screen's scale; at
    // zoom 1.5 on a screen of scale 2, one unit is 3 texels.
    const float sf = ctx.scale_factor > 0.0f && std::isfinite(ctx.scale_factor) ? ctx.scale_factor : 1.0f;
    update_pictures(*ctx.gpu, ctx.camera.zoom * sf, now);
    // Has to follow update_pictures, as it reads which texels that call replaced.
    note_changed_parts(ctx);
  } else {
    pictures.clear();
    // No pictures are kept in this way of drawing, so a size left settling must not keep the board
    // awake.
    settling = false;
  }
}

// Pairs a texture with the nearest or the filtering sampler. The caller must have checked
// gpu_state, which is read here without a test.
std::optional<gpu::BindGroup> AnimationRenderPlugin::bind_picture(const renderer::RenderTarget& target,
                                                                   const gpu::Texture& texture, bool nearest) const {
  const gpu::Sampler& sampler = nearest ? gpu_state->picture_sampler_nearest : gpu_state->picture_sampler;
  auto group = target.device.create_bind_group(
      {"animation-picture-bind-group", gpu_state->picture_layout, {{0, texture.create_view()}, {1, sampler}}});
  if (!group) {
    utils::log(utils::LogLevel::Error, kLogTarget, "animation-picture-bind-group: " + group.error().to_string());
    return std::nullopt;
  }
  return *group;
}

// Foretells the frame index an element will show after the current one, by repeating the
// arithmetic of run_clock on copies. It gives nothing for a paused, hidden or backward-playing
// element, and a wrong guess costs one unused drawing.
std::optional<std::uint32_t> AnimationRenderPlugin::next_frame_index(ecs::Entity e, const PreparedAnimation& d,
                                                                      std::uint32_t shown) const {
  const auto it = playback.find(e);
  if (it == playback.end() || !it->second.playing || !tab_visible || !window_focused) return std::nullopt;
  const AnimationPlayback& s = it->second;
  const double rate = double(d.frame_rate) * double(s.speed);
  if (!(rate > 0.0) || !std::isfinite(rate) || !std::isfinite(s.frame)) return std::nullopt;
  // The clock run on, a prepare as far from the last as the last two were, until its frame
  // changes.
  const float period = 1.0f / std::max(std::min(s.fps, fps_cap_), 1.0f);
  const float dt = last_dt_ > 0.0f ? last_dt_ : period;
  float frame = s.frame, accumulator = s.accumulator;
  // Stops after 8 prepares, so slow playback does not have the next frame drawn long before it is
  // due. With fps 30, rate 30, speed 1 and calls 20 ms apart, the second round steps 1.2 frames,
  // from 12 to 13.2.
  for (int k = 0; k < 8 && frame_index_of(frame, d) == shown; ++k) {
    accumulator += dt;
    if (accumulator < period) continue;
    frame += std::min(accumulator, std::max(period, 0.1f)) * d.frame_rate * s.speed;
    accumulator = 0.0f;
    if (s.looping) {
      frame = wrap_frame(frame, d.in_point, d.out_point);
    } else if (!std::isfinite(frame) || frame >= d.out_point) {
      // Past its end the element comes to rest, so there is no frame to draw ahead.
      return std::nullopt;
    }
  }
  const std::uint32_t index = frame_index_of(frame, d);
  if (index == shown) return std::nullopt;
  return index;
}

// The smallest box around all texels that differ, as left, top, right and bottom with the last two
// exclusive, or all zeros when nothing differs. Both buffers must hold width * height * 4 bytes.
// In a 4 by 4 picture with changes at (1, 2) and (3, 2) the result is {1, 2, 4, 3}.
std::array<std::uint32_t, 4> changed_texels(std::span<const std::uint8_t> before, std::span<const std::uint8_t> now,
                                            std::uint32_t width, std::uint32_t height) {
  const std::size_t row = std::size_t{width} * 4;
  const auto row_of = [&](std::span<const std::uint8_t> p, std::uint32_t y) { return p.data() + y * row; };
  std::uint32_t y0 = 0, y1 = height;
  while (y0 < height && std::memcmp(row_of(before, y0), row_of(now, y0), row) == 0) ++y0;
  if (y0 == height) return {0, 0, 0, 0};
  while (y1 > y0 && std::memcmp(row_of(before, y1 - 1), row_of(now, y1 - 1), row) == 0) --y1;
  // Starts as an inverted box. Each row searches just the texels left of x0 and right of x1, since
  // those between them can no longer widen it.
  std::uint32_t x0 = width, x1 = 0;
  for (std::uint32_t y = y0; y < y1; ++y) {
    const std::uint8_t* a = row_of(before, y);
    const std::uint8_t* b = row_of(now, y);
    const auto differs = [&](std::uint32_t x) { return std::memcmp(a + x * 4, b + x * 4, 4) != 0; };
    std::uint32_t left = 0;
    while (left < x0 && !differs(left)) ++left;
    x0 = std::min(x0, left);
    std::uint32_t right = width;
    while (right > x1 && !differs(right - 1)) --right;
    x1 = std::max(x1, right);
  }
  if (x0 >= x1) return {0, 0, 0, 0};
  return {x0, y0, x1, y1};
}

// Reports the parts of each unmoved quad that need repainting, so a small change inside a large
// animation does not repaint all of it. It compares with the quad noted at the last prepare.
void AnimationRenderPlugin::note_changed_parts(scene::RenderContext& ctx) {
  for (const auto& [path, instances] : instances_by_path) {
    const auto ents = entities_by_path.find(path);
    if (ents == entities_by_path.end()) continue;
    // The two lists are filled side by side in build_instances: entry k of one belongs to entry k
    // of the other.
    for (std::size_t k = 0; k < instances.size() && k < ents->second.size(); ++k) {
      const auto found = pictures.find(ents->second[k]);
      if (found == pictures.end()) continue;
      ElementPicture& p = found->second;
      const auto& inst = instances[k];
      const std::array<float, 5> quad{inst.offset[0], inst.offset[1], inst.size[0], inst.size[1], inst.rotation};
      // Turned, the texels' box is not the repainted one; these draw whole as before.
      const bool in_place = p.bind_group && p.drawn_quad == quad && p.drawn_nearest == p.nearest &&
                            inst.rotation == 0.0f && p.upload != ElementPicture::Upload::Whole && p.width > 0 &&
                            p.height > 0;
      // Without a picture nothing was on screen, so the quad is forgotten and the first picture
      // after that counts as new.
      p.drawn_quad = p.bind_group ? std::optional(quad) : std::nullopt;
      p.drawn_nearest = p.nearest;
      if (!in_place) continue;
      // Creates the entry even when no box follows, so an unchanged picture is noted with an empty
      // list rather than left out.
      std::vector<scene::DrawBounds>& within = ctx.changed_within[ents->second[k]];
      const auto [x0, y0, x1, y1] = p.changed;
      if (p.upload == ElementPicture::Upload::None || x0 >= x1 || y0 >= y1) continue;
      // A texel more around them: a filtered picture blends each texel with its neighbours.
      const float sx = inst.size[0] / float(p.width), sy = inst.size[1] / float(p.height);
      within.push_back({inst.offset[0] + float(x0 > 0 ? x0 - 1 : 0) * sx, inst.offset[1] + float(y0 > 0 ? y0 - 1 : 0) * sy,
                        inst.offset[0] + float(std::min(x1 + 1, p.width)) * sx,
                        inst.offset[1] + float(std::min(y1 + 1, p.height)) * sy});
    }
  }
}

// Gives each visible element a texture with its frame at its size on screen. It collects finished
// jobs, then for every element picks a returned picture, a shared one, or a new drawing, and last
// has the next frame drawn ahead. While a drawing is out, the element goes on showing the texture
// it has.
void AnimationRenderPlugin::update_pictures(const renderer::RenderTarget& target, float pixels_per_unit, double now) {
  settling = false;
  awaiting_pictures_ = false;
  // Cleared before the early return, so note_changed_parts does not report last frame's upload
  // again.
  for (auto& [e, p] : pictures) p.upload = ElementPicture::Upload::None;
  if (!gpu_state) return;
  PictureDesk& desk = *desk_;
  using SizedPath = PictureDesk::SizedPath;
  // Drawings handed back since the last frame; the elements that show their path at their size
  // take them below, and the rest are dropped. Those drawn ahead wait for their frame.
  std::map<SizedPath, PictureDesk::Finished> arrived;
  for (PictureDesk::Finished& done : desk.take_finished()) {
    // Frees the path and size for another drawing, whether this one succeeded or not.
    desk.out.erase(done.key);
    if (!done.drawn) {
      utils::log(utils::LogLevel::Error, kLogTarget, "Failed to draw animation " + std::get<0>(done.key) + ": no rasteriser");
      // Keeps the path from being tried and logged on every frame: playable refuses it from now on
      // in this way of drawing.
      unplayable.insert(std::get<0>(done.key));
      continue;
    }
    ++pictures_drawn;
    if (done.ahead) {
      desk.ready.insert_or_assign(done.key, std::move(done));
    } else {
      arrived.insert_or_assign(done.key, std::move(done));
    }
  }
  std::unordered_set<ecs::Entity> shown;
  std::set<SizedPath> shown_sizes;
  // Elements of one document at one frame and size share the drawing.
  std::map<std::tuple<std::string, std::uint32_t, std::uint32_t, std::uint32_t>, picture::FramePixels> drawn;
  // Filled by bake and used up by the drawing that follows it, so each bake has to be followed by
  // its own drawing before the next.
  std::vector<renderer_sdf::Vec2> curves;
  std::vector<renderer_sdf::PathGpu> paths;
  // Bakes the frame's paths into curves and paths; false when the document is past its budget.
  auto bake = [&](const std::string& path, const PreparedAnimation& d, std::uint32_t frame_index) {
    curves.clear();
    paths.clear();
    const renderer_sdf::CompositionLimits limits;
    renderer_sdf::BakeBudget budget;
    budget.max_points = limits.max_texels;
    budget.max_paths = limits.max_texels / 3;
    budget.max_depth = limits.max_depth;
    budget.max_layer_visits = limits.max_layer_visits;
    // The index counts from the in point: with an in point of 10, index 2 bakes time 12.
    const float t = float(std::int64_t{renderer_sdf::integer_frame(d.in_point)} + frame_index);
    renderer_sdf::bake_frame(d.layers, d, t, renderer_sdf::Affine{}, 1.0f, curves, paths, d.width, d.height, budget);
    if (budget.exceeded) {
      utils::log(utils::LogLevel::Error, kLogTarget, "Failed to bake animation " + path + ": " + *budget.exceeded);
      unplayable.insert(path);
      return false;
    }
    return true;
  };
  auto hand_out = [&](const SizedPath& sized, PictureDesk::Out what) {
    // Noted before the job is posted. The entry stays until the result is collected, which holds
    // each path and size to one drawing at a time.
    desk.out.insert_or_assign(sized, what);
    utils::tasks::Runtime* helpers = picture_helpers;
    // A drawing splits its work among the workers it runs on itself, so one drawn ahead takes no
    // time from the workers of the frame on screen.
    if (shared_workers_) helpers = what.ahead ? &picture::ahead_picture_workers() : &picture::picture_workers();
    const PictureExecutor& executor = what.ahead && ahead_executor ? ahead_executor : picture_executor;
    // The job owns all it needs: a reference to the desk, a copy of the key and the baked arrays.
    // It captures nothing of the plugin, which may be gone by the time it runs.
    executor([desk = desk_, sized, what, curves = std::move(curves), paths = std::move(paths), helpers]() mutable {
      desk->draw(sized, what, curves, paths, helpers);
    });
    // A moved-from vector has an unspecified content, so both are set to empty before the next
    // bake.
    curves = {};
    paths = {};
  };
  for (const auto& [path, instances] : instances_by_path) {
    const auto model = models.find(path);
    const auto ents = entities_by_path.find(path);
    if (model == models.end() || ents == entities_by_path.end() || !playable(path)) continue;
    const PreparedAnimation& d = model->second;
    for (std::size_t k = 0; k < instances.size() && k < ents->second.size(); ++k) {
      const ecs::Entity e = ents->second[k];
      const auto& inst = instances[k];
      const auto want = picture_size(inst.size, pixels_per_unit);
      if (!want) continue;
      shown.insert(e);
      ElementPicture& p = pictures[e];
      // Each new size restarts the wait, so during a continuous zoom the old texture is stretched
      // instead of being redrawn at every step.
      if (p.wanted != *want) {
        p.wanted = *want;
        p.wanted_since_ms = now;
      }
      // A missing texture, another document or another frame needs a picture at once; a different
      // size alone may wait until it has settled.
      bool redraw = !p.texture || p.file_path != path || p.frame_index != inst.frame_index;
      if (!redraw && (p.width != (*want)[0] || p.height != (*want)[1])) {
        const double waited = now - p.wanted_since_ms;
        if (waited >= kPictureSettleMs) {
          redraw = true;
        } else {
          settling = true;
          // Wakes the board when the wait is over, since a paused element would otherwise not be
          // prepared again to get its sharp picture.
          const double delay = kPictureSettleMs - waited;
          if (!next_wake_ms || delay < *next_wake_ms) next_wake_ms = delay;
        }
      }
      // Shown unturned at its own size a texel is a pixel: no filtering, which a software
      // device pays for at every pixel.
      const bool nearest = inst.rotation == 0.0f && p.width == (*want)[0] && p.height == (*want)[1];
      if (p.texture && p.bind_group && p.nearest != nearest) {
        // Exchanges the sampler without touching the texels. When it fails, the old group stays
        // and the picture is still drawn.
        if (auto group = bind_picture(target, *p.texture, nearest)) {
          p.bind_group = std::move(*group);
          p.nearest = nearest;
        }
      }
      const SizedPath sized{path, (*want)[0], (*want)[1]};
      // Remembers the sizes in use, so pictures drawn ahead for other sizes can be dropped at the
      // end.
      shown_sizes.insert(sized);
      const auto key = std::tuple{path, inst.frame_index, (*want)[0], (*want)[1]};
      if (redraw) {
        const picture::FramePixels* pixels = nullptr;
        std::uint32_t frame_index = inst.frame_index;
        // A picture that comes back may be of a frame the clock has already passed. It is shown
        // all the same, and the current frame is requested below.
        if (const auto back = arrived.find(sized); back != arrived.end()) {
          // A frame drawn off the frame for this path and size: newer than the one shown.
          pixels = &back->second.pixels;
          frame_index = back->second.frame_index;
        }
        if (const auto ahead = desk.ready.find(sized);
            ahead != desk.ready.end() && ahead->second.frame_index == inst.frame_index) {
          // Drawn ahead for this very frame; the other elements at it share it from here.
          pixels = &drawn.insert_or_assign(key, std::move(ahead->second.pixels)).first->second;
          desk.ready.erase(ahead);
        }
        // Reached when there is no picture at all or when the one found is of another frame.
        if (frame_index != inst.frame_index || pixels == nullptr) {
          if (picture_executor && desk.out.contains(sized)) {
            // The drawing out for this path and size is shown once it is back.
            awaiting_pictures_ = true;
          } else if (drawn.contains(key)) {
            // Another element of this document at the same frame and size has already drawn it in
            // this call.
            pixels = &drawn.at(key);
            frame_index = inst.frame_index;
          } else if (!bake(path, d, inst.frame_index)) {
            // The document is now unplayable, so its remaining elements are left as well.
            break;
          } else if (picture_executor) {
            // The baked arrays move into the job, so pixels may still be null here and the element
            // keeps its old texture.
            hand_out(sized, {inst.frame_index, false});
            awaiting_pictures_ = true;
          } else {
            // Without an executor the picture is drawn here, and prepare waits for it.
            picture::FramePixels made;
            if (!desk.in_frame.draw(curves, paths, (*want)[0], (*want)[1], made, picture_helpers)) {
              utils::log(utils::LogLevel::Error, kLogTarget, "Failed to draw animation " + path + ": no rasteriser");
              unplayable.insert(path);
              break;
            }
            ++pictures_drawn;
            pixels = &drawn.emplace(key, std::move(made)).first->second;
            frame_index = inst.frame_index;
          }
        }
        // An element whose texture already holds this very frame at this size is skipped, which
        // saves comparing and uploading the pixels again.
        if (pixels != nullptr && !(p.texture && p.file_path == path && p.frame_index == frame_index &&
                                   p.width == pixels->width && p.height == pixels->height)) {
          show_picture(target, p, *pixels, path, frame_index, inst.rotation == 0.0f && pixels->width == (*want)[0] &&
                                                                  pixels->height == (*want)[1]);
        }
      }
      // Once an element shows its frame at its size, its next frame is drawn while the board
      // goes on, so the frame that reaches it mostly finds it back.
      if (!draw_ahead || !picture_executor || !p.texture || p.file_path != path || p.frame_index != inst.frame_index ||
          p.width != (*want)[0] || p.height != (*want)[1] || desk.out.contains(sized)) {
        // An element that still lacks its current picture, or whose path and size has a drawing
        // out, does not draw ahead: the single place for that size is left to the frame that is
        // due.
        continue;
      }
      const auto next = next_frame_index(e, d, inst.frame_index);
      if (!next) continue;
      if (const auto ahead = desk.ready.find(sized); ahead != desk.ready.end() && ahead->second.frame_index == *next) {
        // The next frame is already waiting in ready, perhaps for another element of the same
        // document.
        continue;
      }
      if (!bake(path, d, *next)) break;
      hand_out(sized, {*next, true});
    }
  }
  // Elements deleted, out of view or no longer playable give up their texture.
  std::erase_if(pictures, [&](const auto& entry) { return !shown.contains(entry.first); });
  // A picture drawn ahead for a size nobody shows any more would otherwise be kept for good.
  std::erase_if(desk.ready, [&](const auto& entry) { return !shown_sizes.contains(entry.first); });
  // Back soon for what an element waits for.
  if (awaiting_pictures_ && (!next_wake_ms || *next_wake_ms > kPictureCheckMs)) next_wake_ms = kPictureCheckMs;
}

// Puts a picture into the element's texture, making a new one when the size differs, and records
// in upload and changed what was replaced for note_changed_parts. fits chooses the nearest sampler
// for a new texture.
void AnimationRenderPlugin::show_picture(const renderer::RenderTarget& target, ElementPicture& p,
                                         const picture::FramePixels& pixels, const std::string& path,
                                         std::uint32_t frame_index, bool fits) {
  const bool made = !p.texture || p.width != pixels.width || p.height != pixels.height;
  if (made) {
    // Released before the new one is made, so when that fails the element is left without a
    // texture and the next update_pictures tries again.
    p.texture.reset();
    p.bind_group.reset();
    auto texture = target.device.create_texture({.label = "animation-picture",
                                                 .size = {pixels.width, pixels.height, 1},
                                                 .format = gpu::TextureFormat::Rgba8Unorm,
                                                 .usage = gpu::TextureUsage::CopyDst | gpu::TextureUsage::TextureBinding});
    if (!texture) {
      utils::log(utils::LogLevel::Error, kLogTarget, "animation-picture: " + texture.error().to_string());
      return;
    }
    auto group = bind_picture(target, *texture, fits);
    if (!group) return;
    p.texture = std::move(*texture);
    p.bind_group = std::move(*group);
    p.nearest = fits;
    p.width = pixels.width;
    p.height = pixels.height;
  }
  // Over the same texture, only the texels that differ from the kept pixels go up.
  std::array<std::uint32_t, 4> part{0, 0, pixels.width, pixels.height};
  bool whole = true;
  // Comparing needs the old pixels at the same size. A new texture, or pixels that were not kept,
  // means the whole picture goes up.
  if (made || p.shown_rgba.size() != pixels.rgba.size() ||
      pixels.rgba.size() != std::size_t{pixels.width} * pixels.height * 4) {
    p.shown_rgba.clear();
  } else {
    part = changed_texels(p.shown_rgba, pixels.rgba, pixels.width, pixels.height);
    whole = false;
  }
  const auto [x0, y0, x1, y1] = part;
  // An empty box skips the write, as the texture already shows these pixels. The source starts at
  // the box's first texel and keeps the full row length: for the box {1, 2, 4, 3} in a picture 4
  // wide it starts at byte (2 * 4 + 1) * 4 = 36.
  if (x0 < x1 && y0 < y1 &&
      !target.queue.write_texture({*p.texture, 0, x0, y0},
                                  std::as_bytes(std::span(pixels.rgba)).subspan((std::size_t{y0} * pixels.width + x0) * 4),
                                  {0, pixels.width * 4, y1 - y0}, {x1 - x0, y1 - y0, 1})) {
    // After a failed write the texture's content is not known, so the kept pixels no longer
    // describe it; dropping them makes the next upload a whole one.
    p.shown_rgba.clear();
    p.upload = ElementPicture::Upload::Whole;
    return;
  }
  // The copy costs as much memory as the picture. Above the limit it is not kept, and each new
  // frame of such a picture goes up whole.
  if (pixels.rgba.size() <= kKeptPictureBytes) {
    p.shown_rgba.assign(pixels.rgba.begin(), pixels.rgba.end());
  } else {
    p.shown_rgba.clear();
  }
  p.upload = whole ? ElementPicture::Upload::Whole : ElementPicture::Upload::Texels;
  p.changed = part;
  p.file_path = path;
  p.frame_index = frame_index;
}

// Turns the grouped elements into quads fitted to their document's proportions, with
// entities_by_path running parallel to instances_by_path. A digest over everything that affects a
// quad decides whether the instance buffer must be written again.
void AnimationRenderPlugin::build_instances(std::map<std::string, std::vector<InstanceRecord>>& groups, bool stepped,
                                            std::optional<double> wake) {
  // Emptied rather than erased, so the vectors keep their memory from frame to frame.
  for (auto& [path, list] : instances_by_path) list.clear();
  for (auto& [path, list] : entities_by_path) list.clear();
  Digest digest;
  std::uint32_t total = 0;
  for (const auto& [path, records] : groups) {
    total += static_cast<std::uint32_t>(records.size());
    const auto model = models.find(path);
    if (model == models.end() || !playable(path)) continue;
    const PreparedAnimation& d = model->second;
    const float aspect = d.width / d.height;
    auto& instances = instances_by_path[path];
    auto& entities = entities_by_path[path];
    digest.bytes(path.data(), path.size());
    // Separates the path from the values after it; 0xFF does not occur in UTF-8 text.
    digest.value(std::uint8_t{0xFF});
    for (const InstanceRecord& r : records) {
      const std::uint32_t frame_index = frame_index_of(r.frame, d);
      float dw = r.w, dh = r.h;
      // Fits the document inside the element without distorting it. In a 200 by 100 element, a
      // square document becomes 100 by 100, and one of aspect 4 becomes 200 by 50.
      if (aspect < r.w / r.h) {
        dh = r.h;
        dw = aspect * r.h;
      } else {
        dw = r.w;
        dh = r.w / aspect;
      }
      digest.value(r.entity);
      digest.value(frame_index);
      for (float v : {r.x, r.y, dw, dh, r.rotation}) digest.value(v);
      entities.push_back(r.entity);
      renderer_sdf::SdfAnimationInstance inst;
      // The element's position is its centre, while the instance wants the corner.
      inst.offset = {r.x - dw / 2, r.y - dh / 2};
      inst.size = {dw, dh};
      inst.frame_index = frame_index;
      inst.rotation = r.rotation;
      instances.push_back(inst);
    }
  }
  for (auto it = instances_by_path.begin(); it != instances_by_path.end();) {
    if (it->second.empty() && !groups.contains(it->first)) {
      // Erased first, because the key it uses lives in the entry the next line removes.
      entities_by_path.erase(it->first);
      it = instances_by_path.erase(it);
    } else {
      ++it;
    }
  }
  instance_total = total;
  next_wake_ms = wake;
  // A step marks the instances dirty even when the digest is unchanged.
  if (digest.h != instances_digest || stepped) instances_dirty = true;
  instances_digest = digest.h;
}

// Lays all instances out in one buffer, path after path, and notes each entity's batch and place.
// With 3 instances in the first path and 2 in the second, the batches start at 0 and 3, and the
// second entity of the second path gets batch 1, instance 4.
bool AnimationRenderPlugin::upload_instances(const renderer::RenderTarget& target) {
  renderer_sdf::AnimationGpu& g = *gpu_state;
  if (instances_dirty) {
    instance_staging.clear();
    batches.clear();
    instance_slots.clear();
    for (const auto& [path, instances] : instances_by_path) {
      if (instances.empty() || !playable(path)) continue;
      const auto first = static_cast<std::uint32_t>(instance_staging.size());
      instance_staging.insert(instance_staging.end(), instances.begin(), instances.end());
      const auto batch_index = static_cast<std::uint32_t>(batches.size());
      if (const auto ents = entities_by_path.find(path); ents != entities_by_path.end()) {
        for (std::size_t k = 0; k < ents->second.size(); ++k) {
          instance_slots[ents->second[k]] = {batch_index, first + static_cast<std::uint32_t>(k)};
        }
      }
      batches.push_back({path, first, static_cast<std::uint32_t>(instances.size())});
    }
    if (!instance_staging.empty()) {
      if (instance_staging.size() > g.instance_capacity) {
        // Twice the need, and at least 64, so a growing board does not make a new buffer for each
        // added element: 40 instances make room for 80, and 10 for 64.
        const std::uint64_t capacity = std::max<std::uint64_t>(2 * instance_staging.size(), 64);
        auto b = target.device.create_buffer({"animation-sdf-instance-buffer", capacity * 32,
                                               gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst});
        if (!b) {
          utils::log(utils::LogLevel::Error, kLogTarget, "animation-sdf-instance-buffer: " + b.error().to_string());
          // The dirty mark is still set, so the next draw tries again.
          return false;
        }
        g.instance_buffer = *b;
        g.instance_capacity = capacity;
      }
      (void)target.queue.write_buffer(g.instance_buffer, 0, std::as_bytes(std::span(instance_staging)));
      g.instance_count = static_cast<std::uint32_t>(instance_staging.size());
      ++uploads;
    }
    instances_dirty = false;
  }
  return true;
}

// Draws the batch's elements with the camera group of the pass, or else the plugin's own. Pictures
// take one draw call per element, while shader compositions are drawn in runs of neighbouring
// instances.
void AnimationRenderPlugin::draw(renderer::RenderBackend& backend, const scene::DrawBatch& batch, scene::PassContext& pass) {
  if (instances_by_path.empty()) return;
  const gpu::BindGroup* camera = pass.shared_camera_bind_group;
  if (camera == nullptr && camera_bind_group) camera = &*camera_bind_group;
  if (camera == nullptr || !gpu_state || pass.pass == nullptr) return;
  const renderer::RenderTarget* target = backend.target();
  if (target == nullptr) return;
  if (!upload_instances(*target)) return;
  renderer_sdf::AnimationGpu& g = *gpu_state;
  if (instance_staging.empty()) return;
  if (uses_pictures()) {
    gpu::RenderPass& rp = *pass.pass;
    bool bound = false;
    for (const auto& item : batch.items) {
      const auto slot = instance_slots.find(item.entity);
      const auto picture = pictures.find(item.entity);
      // An element whose first picture is not back yet has nothing to show and is passed over.
      if (slot == instance_slots.end() || picture == pictures.end() || !picture->second.bind_group) continue;
      // The pipeline and buffers are bound with the first element that can be drawn, so a batch
      // without pictures leaves the pass untouched.
      if (!bound) {
        rp.set_pipeline(g.picture_pipeline);
        rp.set_bind_group(0, *camera);
        rp.set_vertex_buffer(0, g.compat_vertex_buffer);
        rp.set_vertex_buffer(1, g.instance_buffer);
        bound = true;
      }
      rp.set_bind_group(1, *picture->second.bind_group);
      // One call per quad, because each element has a texture of its own; its slot picks its
      // instance from the shared buffer.
      rp.draw(6, 1, 0, slot->second.second);
      ++instanced_draws;
      if (pass.draw_counter != nullptr) ++*pass.draw_counter;
    }
    return;
  }
  if (instance_staging.empty()) return;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> draw_list;
  for (const auto& item : batch.items) {
    if (const auto slot = instance_slots.find(item.entity); slot != instance_slots.end()) draw_list.push_back(slot->second);
  }
  // Sorting by batch and instance brings neighbours together so they can share a call. The quads
  // are then drawn in that order, not in the order of the batch's items.
  if (draw_list.size() >= 2) std::sort(draw_list.begin(), draw_list.end());
  for (std::size_t at = 0; at < draw_list.size();) {
    const auto [b, i] = draw_list[at];
    // Counts the run of consecutive instances in one batch. The slots (0,0), (0,1), (0,3) and
    // (1,4) make three runs, of two, one and one.
    std::size_t m = 1;
    while (at + m < draw_list.size() && draw_list[at + m].first == b && draw_list[at + m].second == i + m) ++m;
    // Moved on before the tests below, since a continue would otherwise meet the same run for
    // ever.
    at += m;
    const auto comp = compositions.find(batches[b].file_path);
    if (comp == compositions.end()) continue;
    if (comp->second.frame_count != 0) {
      gpu::RenderPass& rp = *pass.pass;
      rp.set_pipeline(g.pipeline);
      rp.set_bind_group(0, *camera);
      rp.set_bind_group(1, comp->second.bind_group);
      rp.set_vertex_buffer(0, g.compat_vertex_buffer);
      rp.set_vertex_buffer(1, g.instance_buffer);
      // Six vertices make the quad's two triangles, repeated for m instances starting at i.
      rp.draw(6, static_cast<std::uint32_t>(m), 0, i);
      ++instanced_draws;
    }
    if (pass.draw_counter != nullptr) ++*pass.draw_counter;
  }
}

void AnimationRenderPlugin::draw_boxed(renderer::RenderBackend& backend, const scene::DrawItem& item,
                                       scene::PassContext& pass) {
  draw(backend, scene::single_item_batch(item), pass);
}

}  // namespace tarvel::plugin_animation
