/*
 * Turns shader source and a pipeline description into linked GL programs and vertex arrays. A
 * shader module keeps its source text and is test-compiled when created; the real compile happens
 * per pipeline, once the entry points are known. For a pipeline, stage_source builds the full text
 * of each stage, and that pair of texts is the key under which the program pool is asked for a
 * linked program before link is called. GL failures carry the driver's log in the returned Error,
 * while descriptor mistakes are refused before GL is touched, apart from a fragment state without
 * a module.
 */
#include "text_format.hpp"

#include "state.hpp"

namespace tarvel::gpu {
namespace {

// GL's log length includes the terminating null, so "error\n" is reported as 7 and trimmed back to
// "error". With no log the length is 0; the buffer still gets one null character, which the
// trimming removes, leaving an empty string that Error::to_string skips.
std::string shader_log(GLuint shader) {
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
  glGetShaderInfoLog(shader, length, nullptr, log.data());
  while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
  return log;
}

// Works like shader_log, but programs have their own query calls, and this log holds linker
// messages such as mismatched stage interfaces.
std::string program_log(GLuint program) {
  GLint length = 0;
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
  std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
  glGetProgramInfoLog(program, length, nullptr, log.data());
  while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
  return log;
}

// The text GL compiles for one stage of a module, with `entry` as main when given.
std::string stage_source(const detail::ShaderModuleState& module, GLenum stage, const std::string* entry) {
  // GLSL wants #version before anything else, which is why the caller's own line is removed in
  // create_shader_module.
  std::string text = "#version 450 core\n";
  if (stage == GL_VERTEX_SHADER) {
    // gl_InstanceID starts at 0 for each draw, whatever the first instance is, so the base is
    // added: the third instance of a draw starting at 10 gets 2 + 10 = 12. The #extension line has
    // to stand before any shader declarations.
    text +=
        "#extension GL_ARB_shader_draw_parameters : require\n"
        "#define TARVEL_VERTEX 1\n"
        "#define INSTANCE_INDEX uint(gl_InstanceID + gl_BaseInstanceARB)\n"
        "#define VERTEX_INDEX uint(gl_VertexID)\n";
  } else {
    text += "#define TARVEL_FRAGMENT 1\n";
  }
  // Flattens a group and binding pair into one GL binding number. Group 1, binding 2 becomes
  // kBindingsPerGroup + 2, so a binding must stay below kBindingsPerGroup or it lands in the next
  // group.
  text += detail::format("#define BINDING(group, binding) ((group) * {} + (binding))\n", kBindingsPerGroup);
  // Resets line counting after the prologue, so compile errors name lines of the caller's source.
  text += detail::format("#line {}\n", module.first_line);
  text += module.source;
  // The generated main calls the entry point without arguments, so that function must take none
  // and must not itself be called main. A null entry leaves main out, which still compiles because
  // a missing main is only an error at link time.
  if (entry != nullptr) text += detail::format("\nvoid main() {{ {}(); }}\n", *entry);
  return text;
}

// On success the caller owns the returned shader and must delete it. The module supplies only its
// label for the error message; what gets compiled is the given text.
std::expected<GLuint, Error> compile(const detail::ShaderModuleState& module, GLenum stage, const std::string& text,
                                     const std::string& label) {
  const GLuint shader = glCreateShader(stage);
  const char* pointer = text.c_str();
  const auto length = static_cast<GLint>(text.size());
  glShaderSource(shader, 1, &pointer, &length);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    Error error{ErrorKind::ShaderCompile, label,
                detail::format("{} stage of shader module \"{}\" does not compile",
                            stage == GL_VERTEX_SHADER ? "vertex" : "fragment", module.label),
                shader_log(shader)};
    // The log has already been copied into the error; it could not be read after the deletion.
    glDeleteShader(shader);
    return std::unexpected(std::move(error));
  }
  return shader;
}

// Compiles both stages and links them; `fragment` is null for a pipeline without one.
std::expected<GLuint, Error> link(const detail::ShaderModuleState& vertex_module,
                                  const detail::ShaderModuleState* fragment_module, const detail::ProgramKey& key,
                                  const std::string& label) {
  // The vertex stage goes first, so when both stages are broken its error is the one reported. The
  // texts come from the key, so the program matches the key it is later stored with.
  auto vertex = compile(vertex_module, GL_VERTEX_SHADER, key.vertex, label);
  if (!vertex) return std::unexpected(vertex.error());
  // GL never hands out 0 as a shader name, so 0 stands for no fragment stage in the rest of the
  // function.
  GLuint fragment = 0;
  if (fragment_module != nullptr) {
    auto compiled = compile(*fragment_module, GL_FRAGMENT_SHADER, key.fragment, label);
    if (!compiled) {
      // The vertex shader compiled fine but nothing else would free it on this path.
      glDeleteShader(*vertex);
      return std::unexpected(compiled.error());
    }
    fragment = *compiled;
  }
  const GLuint program = glCreateProgram();
  glAttachShader(program, *vertex);
  if (fragment != 0) glAttachShader(program, fragment);
  glLinkProgram(program);
  // A linked program no longer needs its shaders. Detaching matters because GL keeps a deleted
  // shader alive while it is attached. Doing this before the status check covers success and
  // failure alike.
  glDetachShader(program, *vertex);
  glDeleteShader(*vertex);
  if (fragment != 0) {
    glDetachShader(program, fragment);
    glDeleteShader(fragment);
  }
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) {
    Error error{ErrorKind::PipelineLink, label, "render pipeline does not link", program_log(program)};
    glDeleteProgram(program);
    return std::unexpected(std::move(error));
  }
  return program;
}

} // namespace

std::expected<ShaderModule, Error> Device::create_shader_module(const ShaderModuleDescriptor& descriptor) const {
  auto module = std::make_shared<detail::ShaderModuleState>();
  module->device = state_;
  module->label = descriptor.label;
  module->source = descriptor.source;
  // A #version line of the caller's is dropped: the layer writes its own.
  if (module->source.starts_with("#version")) {
    const auto end = module->source.find('\n');
    module->source = end == std::string::npos ? std::string() : module->source.substr(end + 1);
    module->first_line = 2;
  }
  state_->activate();
  // Check each stage the source declares, so errors carry the module's label.
  for (const auto& [macro, stage] : {std::pair{"TARVEL_VERTEX", GL_VERTEX_SHADER},
                                     std::pair{"TARVEL_FRAGMENT", GL_FRAGMENT_SHADER}}) {
    // This is a plain text search, so a mention in a comment counts as well. A module naming
    // neither macro is not compiled here, and its errors first show up in create_render_pipeline.
    if (module->source.find(macro) == std::string::npos) continue;
    auto shader = compile(*module, stage, stage_source(*module, stage, nullptr), descriptor.label);
    if (!shader) return std::unexpected(shader.error());
    // Only the verdict is wanted: this shader has no generated main, so pipelines compile their
    // own.
    glDeleteShader(*shader);
  }
  return ShaderModule(std::move(module));
}

std::expected<RenderPipeline, Error> Device::create_render_pipeline(const RenderPipelineDescriptor& descriptor) const {
  const std::string& label = descriptor.label;
  // These checks read only the descriptor and the device limits, so a refused pipeline leaves no
  // GL objects behind.
  if (!descriptor.vertex.module) return std::unexpected(detail::validation(label, "pipeline without a vertex module"));
  if (descriptor.sample_count != 1) return std::unexpected(detail::validation(label, "only one sample is supported"));
  if (descriptor.depth_stencil && !is_depth_stencil(descriptor.depth_stencil->format)) {
    return std::unexpected(detail::validation(label, "depth-stencil state needs a depth-stencil format"));
  }
  if (descriptor.vertex.buffers.size() > state_->limits.max_vertex_buffers) {
    return std::unexpected(detail::validation(label, "too many vertex buffers"));
  }
  for (std::size_t slot = 0; slot < descriptor.vertex.buffers.size(); ++slot) {
    const auto& layout = descriptor.vertex.buffers[slot];
    for (const auto& attribute : layout.attributes) {
      if (attribute.shader_location >= state_->limits.max_vertex_attributes) {
        return std::unexpected(detail::validation(label, detail::format("attribute location {} is above the limit",
                                                             attribute.shader_location)));
      }
      // An attribute may end exactly at the stride. With a stride of 16, a Float32x2 at offset 8
      // ends at 16 and passes, while one at offset 12 ends at 20 and is refused. A stride of 0
      // gives no element size to compare with, so the check is skipped.
      if (layout.array_stride != 0 && attribute.offset + vertex_format_size(attribute.format) > layout.array_stride) {
        return std::unexpected(detail::validation(label, detail::format("attribute at location {} leaves its stride of {} bytes",
                                                             attribute.shader_location, layout.array_stride)));
      }
    }
  }

  state_->activate();
  const detail::ShaderModuleState& vertex_module = *descriptor.vertex.module.state();
  std::string vertex_text = stage_source(vertex_module, GL_VERTEX_SHADER, &descriptor.vertex.entry_point);
  if (descriptor.fragment && !descriptor.fragment->module) {
    // A vertex stage that does not compile is the error to report first.
    auto vertex = compile(vertex_module, GL_VERTEX_SHADER, vertex_text, label);
    if (!vertex) return std::unexpected(vertex.error());
    glDeleteShader(*vertex);
    return std::unexpected(detail::validation(label, "fragment state without a module"));
  }
  // An empty fragment text marks a pipeline without a fragment stage. It cannot clash with a real
  // one, because stage_source output at least holds the #version line.
  detail::ProgramKey key{std::move(vertex_text),
                         descriptor.fragment ? stage_source(*descriptor.fragment->module.state(), GL_FRAGMENT_SHADER,
                                                            &descriptor.fragment->entry_point)
                                             : std::string()};
  // A pooled program spares both compiles and the link; when the pool has none, the program is
  // linked now.
  std::optional<GLuint> reused = state_->program_pool.take(key);
  if (!reused) {
    auto linked = link(vertex_module, descriptor.fragment ? descriptor.fragment->module.state().get() : nullptr, key, label);
    if (!linked) return std::unexpected(linked.error());
    reused = *linked;
  }
  const GLuint program = *reused;
  // Done for pooled programs too, so a reused one takes the label of this pipeline.
  detail::set_label(GL_PROGRAM, program, label);

  auto pipeline = std::make_shared<detail::RenderPipelineState>();
  pipeline->device = state_;
  pipeline->label = label;
  pipeline->program = program;
  // The key can be moved only here, after the pool lookup and link have read it.
  pipeline->program_key = std::move(key);
  pipeline->primitive = descriptor.primitive;
  pipeline->buffers = descriptor.vertex.buffers;
  pipeline->depth_stencil = descriptor.depth_stencil;
  if (descriptor.fragment) pipeline->targets = descriptor.fragment->targets;
  if (descriptor.layout) pipeline->layout = descriptor.layout->state();
  switch (descriptor.primitive.topology) {
    case PrimitiveTopology::TriangleList: pipeline->topology = GL_TRIANGLES; break;
    case PrimitiveTopology::TriangleStrip: pipeline->topology = GL_TRIANGLE_STRIP; break;
    case PrimitiveTopology::LineList: pipeline->topology = GL_LINES; break;
    case PrimitiveTopology::PointList: pipeline->topology = GL_POINTS; break;
  }

  // Vertex formats live in the pipeline's vertex array; buffers are bound per draw.
  glCreateVertexArrays(1, &pipeline->vertex_array);
  const GLuint vao = pipeline->vertex_array;
  for (std::size_t slot = 0; slot < descriptor.vertex.buffers.size(); ++slot) {
    const auto& layout = descriptor.vertex.buffers[slot];
    const auto binding = static_cast<GLuint>(slot);
    // A divisor of 1 advances the buffer once per instance, 0 once per vertex. The slot index
    // serves directly as the GL binding index, so buffers must be bound under the same slots when
    // drawing.
    glVertexArrayBindingDivisor(vao, binding, layout.step_mode == VertexStepMode::Instance ? 1 : 0);
    for (const auto& attribute : layout.attributes) {
      const GLuint location = attribute.shader_location;
      const auto offset = static_cast<GLuint>(attribute.offset);
      glEnableVertexArrayAttrib(vao, location);
      glVertexArrayAttribBinding(vao, location, binding);
      // The call must suit the shader's input type: AttribFormat delivers floats, AttribIFormat
      // keeps integers for int and uint inputs. Unorm8x4 and Uint8x4 read the same bytes, but
      // GL_TRUE makes a byte of 128 arrive as 128 / 255, about 0.502, while the integer form
      // delivers 128. The offset counts from the start of the element, not of the buffer.
      switch (attribute.format) {
        case VertexFormat::Float32: glVertexArrayAttribFormat(vao, location, 1, GL_FLOAT, GL_FALSE, offset); break;
        case VertexFormat::Float32x2: glVertexArrayAttribFormat(vao, location, 2, GL_FLOAT, GL_FALSE, offset); break;
        case VertexFormat::Float32x3: glVertexArrayAttribFormat(vao, location, 3, GL_FLOAT, GL_FALSE, offset); break;
        case VertexFormat::Float32x4: glVertexArrayAttribFormat(vao, location, 4, GL_FLOAT, GL_FALSE, offset); break;
        case VertexFormat::Uint32: glVertexArrayAttribIFormat(vao, location, 1, GL_UNSIGNED_INT, offset); break;
        case VertexFormat::Uint32x2: glVertexArrayAttribIFormat(vao, location, 2, GL_UNSIGNED_INT, offset); break;
        case VertexFormat::Uint32x3: glVertexArrayAttribIFormat(vao, location, 3, GL_UNSIGNED_INT, offset); break;
        case VertexFormat::Uint32x4: glVertexArrayAttribIFormat(vao, location, 4, GL_UNSIGNED_INT, offset); break;
        case VertexFormat::Sint32: glVertexArrayAttribIFormat(vao, location, 1, GL_INT, offset); break;
        case VertexFormat::Sint32x2: glVertexArrayAttribIFormat(vao, location, 2, GL_INT, offset); break;
        case VertexFormat::Sint32x3: glVertexArrayAttribIFormat(vao, location, 3, GL_INT, offset); break;
        case VertexFormat::Sint32x4: glVertexArrayAttribIFormat(vao, location, 4, GL_INT, offset); break;
        case VertexFormat::Unorm8x4:
          glVertexArrayAttribFormat(vao, location, 4, GL_UNSIGNED_BYTE, GL_TRUE, offset);
          break;
        case VertexFormat::Uint8x4: glVertexArrayAttribIFormat(vao, location, 4, GL_UNSIGNED_BYTE, offset); break;
        case VertexFormat::Uint16x2: glVertexArrayAttribIFormat(vao, location, 2, GL_UNSIGNED_SHORT, offset); break;
        case VertexFormat::Uint16x4: glVertexArrayAttribIFormat(vao, location, 4, GL_UNSIGNED_SHORT, offset); break;
      }
    }
  }
  detail::set_label(GL_VERTEX_ARRAY, vao, label);
  return RenderPipeline(std::move(pipeline));
}

const std::string& ShaderModule::label() const { return state_->label; }
const std::string& RenderPipeline::label() const { return state_->label; }

} // namespace tarvel::gpu
