// The tarvel program. It reads no command-line arguments.
#include <cstdlib>

#include "tarvel/desktop/main/boot.hpp"
#include "tarvel/desktop/view/shell.hpp"

int main() { std::exit(tarvel::desktop::run_program(tarvel::desktop::view::shell_view)); }
