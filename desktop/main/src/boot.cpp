#include "tarvel/desktop/main/boot.hpp"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/board/render_pump.hpp"
#include "tarvel/desktop/main/exit_deadline.hpp"
#include "tarvel/desktop/main/logger.hpp"
#include "tarvel/desktop/main/start.hpp"
#include "tarvel/desktop/main/subscription.hpp"
#include "tarvel/desktop/shell/paths.hpp"
#include "tarvel/desktop/shell/window_file.hpp"
#include "tarvel/desktop/network/sign_in_tasks.hpp"
#include "tarvel/ui/runtime/application.hpp"
#include "tarvel/utils/stop.hpp"
#include "tarvel/utils/tasks/runtime.hpp"

namespace tarvel::desktop {
namespace {

std::chrono::steady_clock::time_point steady_now() { return std::chrono::steady_clock::now(); }

// A resize that the tick has not saved yet is not lost by closing the window.
void save_pending_window_size(const AppState& state, const shell::EnvLookup& env) {
  if (state.window_resized_at && state.window_size)
    shell::save_window_size(shell::window_state_path(env), *state.window_size);
}

ui::Window*& busy_window() {
  static ui::Window* window = nullptr;
  return window;
}

// The board's frame runs before the view of the frame that shows it is built.
bool board_frame_ahead(AppState& state) { return board::run_board_frame_ahead() && take_board_frame(state); }

}  // namespace

AppState boot_state(const shell::BootPlan& plan) {
  AppState state = shell::initial_state(plan);
  state.board_view_mode = std::string(plan.board_view);
  board::set_active_board(state.tabs[state.active_tab].id);
  // Board tasks reach the service with the saved token from the start.
  if (plan.credentials == shell::CredentialsTask::CurrentUser)
    board::set_session_credentials(plan.api_base, *plan.saved_token);
  return state;
}

AppTask first_tasks(const shell::BootPlan& plan) {
  std::vector<AppTask> tasks;
  switch (plan.credentials) {
    case shell::CredentialsTask::CurrentUser: tasks.push_back(token_check_task(plan.api_base, *plan.saved_token)); break;
    case shell::CredentialsTask::EnvironmentSignIn: tasks.push_back(env_login_task()); break;
    case shell::CredentialsTask::None: break;
  }
  tasks.push_back(public_settings_task(plan.api_base));
  return AppTask::batch(std::move(tasks));
}

std::expected<AppState, std::string> boot(ui::WindowOptions window_options, AppView view, const shell::EnvLookup& env) {
  install_exit_deadline();
  auto window = ui::Window::create(window_options);
  if (!window) return std::unexpected(std::move(window.error()));
  const std::size_t workers = std::max(1u, std::thread::hardware_concurrency());
  utils::tasks::Runtime executor(utils::tasks::RuntimeOptions{.worker_threads = workers, .blocking_threads = 4});

  board::set_session_file_path(shell::session_file_path(env));
  const shell::BootPlan plan = shell::plan_boot(env);
  ui::Application<AppState, Message> app{boot_state(plan), update, std::move(view), app_subscription, board_frame_ahead};
  ui::Runner<AppState, Message> runner(std::move(app), **window, (*window)->context(), steady_now, &executor);
  runner.perform(first_tasks(plan));
  set_exit_wake([w = window->get()] { w->wake(); });
  // A board built or a frame drawn on this thread looks between its steps for a close the
  // user asked for meanwhile, and gives up its work when it finds one.
  busy_window() = window->get();
  utils::set_stop_poll([] { return busy_window() != nullptr && busy_window()->close_waiting(); });
  (*window)->run(runner, [] { return !exit_requested(); });
  utils::set_stop_poll(nullptr);
  busy_window() = nullptr;
  set_exit_wake(nullptr);
  // From here on nothing the user waits for: the jobs in flight stop at their next check, and
  // have until the deadline to end.
  utils::request_stop();
  start_exit_deadline();

  AppState last = std::move(runner.state());
  save_pending_window_size(last, env);
  return last;
}

int run_program(AppView view) {
  install_logger();
  set_asset_settings();
  const ui::WindowOptions window = main_window_options();
  return end_program(boot(window, std::move(view)).has_value());
}

int end_program(bool ran) {
  // The board the user was looking at opens where they left it next time.
  if (const auto active = board::active_board_id()) board::save_board_view_blocking(*active);
  return ran ? 0 : 1;
}

}  // namespace tarvel::desktop
