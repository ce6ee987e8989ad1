/*
 * Runs the service inside the test process, on a thread of its own, and collects the lines it
 * prints. start() clears what an earlier run left, redirects the printed lines into output_, loads
 * accounts and settings, opens the service and waits until it has a port. The runner thread leaves
 * the result of run() in status_, which start() watches and stop() returns after joining the
 * thread. output_ is shared with the printing threads and is touched only under output_mutex_.
 */
#include "support/test_service.hpp"

#include <utility>

#include "base/console.hpp"
#include "net/http_fetch.hpp"
#include "server/console_log.hpp"
#include "server/password_hash.hpp"
#include "support/cycle_service.hpp"
#include "support/settings_environment.hpp"

namespace bidwatch::test {
namespace {

using namespace std::chrono_literals;

// The settings of `folder` with `environment` as the only variables, over the test's
// address and port.
Result<Settings, std::string> settings_of(const std::string& folder,
                                          const std::map<std::string, std::string>& environment) {
  std::map<std::string, std::string> variables{{"BIDWATCH_ADDRESS", "127.0.0.1"},
                                               {"BIDWATCH_PORT", "0"}};
  for (const auto& [name, value] : environment) variables[name] = value;
  return load_settings(folder, environment_of(std::move(variables)));
}

}  // namespace

TestService::TestService() {
  write_file(dir_.file("accounts.json"), "{}");
  init_http_client();
  (void)init_password_hashing();
}

TestService::~TestService() {
  (void)stop();
  service_.reset();  // before the lines go back: nothing of it prints afterwards
  // The redirection captures this object, so it has to be taken back before output_ and its mutex
  // are destroyed.
  redirect_lines({});
  reset_console_log();
}

void TestService::add_file(const std::string& path, const std::string& content) {
  write_webapp_file(dir_, path, content);
}

bool TestService::start(const std::map<std::string, std::string>& environment, ServiceSeams seams) {
  (void)stop();
  service_.reset();
  // The status of an earlier run would otherwise end the wait for the port below at once.
  status_ = k_running;
  {
    std::lock_guard lock(output_mutex_);
    output_.clear();
  }
  reset_console_log();
  // This is set up before the accounts and settings are read, so that their error messages also
  // reach output().
  redirect_lines([this](std::string_view line) {
    std::lock_guard lock(output_mutex_);
    output_ += line;
  });
  seams.paths = seams_in(dir_).paths;
  auto accounts = read_start_accounts(seams.paths.accounts_file);
  if (!accounts) {
    print_line(accounts.error(), Priority::error);
    status_ = 1;
    return false;
  }
  if (!seams.reload_settings) {
    // The folder and the variables are captured by value because a reload can come long after
    // start() has returned.
    seams.reload_settings = [folder = dir_.path(), environment] {
      return settings_of(folder, environment);
    };
  }
  auto settings = settings_of(dir_.path(), environment);
  if (!settings) {
    print_line(settings.error(), Priority::error);
    status_ = 1;
    return false;
  }
  service_ = Service::open(*settings, std::move(accounts).value(), std::move(seams));
  runner_ = std::thread([this] { status_ = service_->run(); });
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // The wait ends at a port, at the end of run() or after 30 seconds, whichever comes first.
  while (service_->port() == 0 && status_ == k_running &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  port_ = service_->port();
  return port_ != 0;
}

int TestService::stop() {
  // A thread that was joined is no longer joinable, so a second call skips this and just returns
  // the status again.
  if (runner_.joinable()) {
    service_->stop();
    runner_.join();
  }
  return status_ == k_running ? 1 : status_.load();
}

std::string TestService::output() const {
  std::lock_guard lock(output_mutex_);
  return output_;
}

bool TestService::wait_for_output(std::string_view text, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The text is looked for before the deadline is checked, so even a limit of zero looks once.
    // output() copies under the lock and releases it, so printing goes on between two looks.
    if (output().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

}  // namespace bidwatch::test
