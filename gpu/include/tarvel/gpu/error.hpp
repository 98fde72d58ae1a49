#pragma once
// Failures of the GPU layer, returned as values.

#include <string>

namespace tarvel::gpu {

enum class ErrorKind {
  Context,       // no display, no GL 4.5 core context, missing extension
  Validation,    // descriptor or argument outside what the device allows
  ShaderCompile, // GLSL did not compile; `log` holds the GL info log
  PipelineLink,  // stages did not link; `log` holds the GL info log
  Surface,       // surface frame could not be acquired
};

struct Error {
  ErrorKind kind{ErrorKind::Validation};
  std::string label{};   // label of the object being created or used
  std::string message{}; // what went wrong
  std::string log{};     // GL info log, when there is one

  // "<message> [<label>]" followed by the log on its own lines.
  std::string to_string() const;
};

} // namespace tarvel::gpu
