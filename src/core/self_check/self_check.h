#pragma once
// wispkins --self-check: the host's seam operations exercised on the real system, without a person and
// without the user's content store. One stage window per display shows a page of the check's own (served
// through the content scheme, speaking the page bridge); the host adds its own checks of what the seam does
// not show. Prints one line per check, "PASS name" or "FAIL name: reason", then "N passed, M failed".
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/host.h"

namespace wispkins {

std::string check_line(const CheckResult& result);
std::string summary_line(std::size_t passed, std::size_t failed);

// Runs the whole check on the host's loop and returns the exit status: 0 when every check passed.
int run_self_check(Host& host, std::ostream& out);

// The check itself, for a host's loop to drive (run_self_check) or a test to drive by hand.
class SelfCheck {
 public:
  struct Timing {
    std::chrono::milliseconds poll{25};
    std::chrono::milliseconds placement{3000};  // window managers move and resize in their own time
    std::chrono::milliseconds pages{20000};     // the first web process of a run starts slowly
    std::chrono::milliseconds replies{5000};
  };

  SelfCheck(Host& host, std::ostream& out, Timing timing);
  SelfCheck(const SelfCheck&) = delete;
  SelfCheck& operator=(const SelfCheck&) = delete;

  HostCallbacks callbacks();
  std::size_t passed() const { return passed_; }
  std::size_t failed() const { return failed_; }
  bool finished() const { return finished_; }

  // The page the check's windows load, and the labels it gives them (one per display, in order).
  static std::string page_url(const std::string& query = {});
  static std::string window_label(std::size_t display);

 private:
  using Next = std::function<void()>;
  using Step = std::function<void(Next)>;

  void report(const std::string& name, const std::string& failure);
  void pass(const std::string& name) { report(name, {}); }
  // Calls then(true) once done() holds, or then(false) when `limit` passed first.
  void await(std::function<bool()> done, std::chrono::milliseconds limit, std::function<void(bool)> then);
  void run_steps(std::size_t at);
  void finish();
  void on_message(const PageMessage& message, std::function<void(std::string)> reply);
  // The value the page of `label` reported as `what`, if it did.
  const json* page_report(const std::string& label, const std::string& what) const;

  void check_machine();
  void check_shortcuts_and_tray();
  void check_threads(Next next);
  void check_timers(Next next);
  void open_windows(Next next);
  void check_window_operations();
  void check_pages(Next next);
  void check_events(Next next);
  void check_scripts(Next next);
  void check_navigation(Next next);
  void check_platform();
  void check_close();

  Host& host_;
  std::ostream& out_;
  Timing timing_;
  std::vector<Step> steps_;
  std::vector<Display> displays_;
  std::vector<std::string> labels_;                             // windows that were created, in display order
  std::map<std::string, std::map<std::string, json>> reports_;  // label -> what -> value
  std::vector<std::string> close_requests_;
  std::size_t passed_ = 0;
  std::size_t failed_ = 0;
  bool finished_ = false;
};

}  // namespace wispkins
