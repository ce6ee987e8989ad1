/*
 * Caps requests per minute and decides which pages get them. A plan turns the ordered list of
 * wanted addresses into grants, plus a spare pool when allowance is left over. Each admitted
 * request spends one of these and is counted in a sliding 60-second window, which the next plan
 * reads to see what room remains.
 */
#include "cycle/request_budget.hpp"

#include <algorithm>

namespace bidwatch {
namespace {

// The seconds a first plan, or one after a long pause, counts: one cycle's pause.
constexpr std::int64_t k_first_plan_seconds = 30;
constexpr std::int64_t k_minute = 60;

std::size_t window_slot(std::int64_t second) {
  return static_cast<std::size_t>(((second % k_minute) + k_minute) % k_minute);
}

}  // namespace

void MinuteWindow::add(std::int64_t now) {
  Second& slot = seconds_[window_slot(now)];
  // The slot may still hold a second some multiple of 60 earlier, whose count must not carry over.
  if (slot.at != now) slot = {now, 0};
  ++slot.count;
}

std::size_t MinuteWindow::count(std::int64_t now) const {
  std::size_t total = 0;
  for (const Second& second : seconds_) {
    if (second.at > now - k_minute && second.at <= now) total += second.count;
  }
  return total;
}

RequestBudget::RequestBudget(std::size_t per_minute) : per_minute_(per_minute) {}

void RequestBudget::plan(const std::vector<std::string_view>& wanted, std::int64_t now) {
  std::lock_guard lock(mutex_);
  const std::int64_t since = last_plan_ == 0 || now <= last_plan_
                                 ? k_first_plan_seconds
                                 : std::min(now - last_plan_, k_minute);
  last_plan_ = now;
  const std::size_t used = window_.count(now);
  const std::size_t room = used >= per_minute_ ? 0 : per_minute_ - used;
  // Rounded up, so that a small budget still lets one request through each cycle.
  const std::size_t share =
      (per_minute_ * static_cast<std::size_t>(since) + k_minute - 1) / k_minute;
  // With 10 a minute, 30 s since the last plan and 7 used, the share is (300 + 59) / 60 = 5 but
  // the room is 3, so 3 are allowed.
  const std::size_t allowance = std::min(room, share);
  granted_.clear();
  wanted_ = wanted.size();
  planned_ = std::min(allowance, wanted.size());
  for (std::size_t i = 0; i < planned_; ++i) ++granted_[std::string(wanted[i])];
  spare_ = allowance - planned_;
}

bool RequestBudget::take(const std::string& url, std::int64_t now) {
  std::lock_guard lock(mutex_);
  // Checked before the grants, so even a planned address waits once the window is full.
  if (window_.count(now) >= per_minute_) {
    ++deferred_;
    return false;
  }
  const auto it = granted_.find(url);
  if (it != granted_.end() && it->second > 0) {
    --it->second;
  } else if (spare_ > 0) {
    --spare_;
  } else {
    ++deferred_;
    return false;
  }
  window_.add(now);
  return true;
}

BudgetState RequestBudget::state(std::int64_t now) const {
  std::lock_guard lock(mutex_);
  return {per_minute_, window_.count(now), planned_, wanted_, deferred_};
}

}  // namespace bidwatch
