/*
 * Turns what refreshes detect into alerts in the store's outbox and sends them per channel, with
 * retries, quiet hours and daily summaries. Detections enter through a bounded queue; one thread
 * takes them into the store, adds due ending-soon events and summaries, releases held alerts and
 * starts a worker for channels whose head is due. Workers send and then wake that thread for the
 * next pass. work_mutex_ keeps passes apart, queue_mutex_ guards the queue and the wake-up flags,
 * and keys_mutex_ guards the in-memory copy of the keys already taken. work_mutex_ is locked
 * before the other two.
 */
#include "alerts/alert_dispatcher.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>
#include <vector>

#include "alerts/alert_json.hpp"
#include "alerts/daily_summary.hpp"
#include "alerts/delivery_gate.hpp"
#include "alerts/quiet_hours.hpp"
#include "base/console.hpp"

namespace bidwatch {
namespace {

constexpr auto k_relaxed = std::memory_order_relaxed;
// The metrics count sends by channel kind, in the order of the kinds' table.
static_assert(k_channel_kinds.size() == k_alert_channel_kinds);

std::string channel_name(const AlertChannel& channel) {
  return std::string(to_string(channel.kind)) + " channel " + std::to_string(channel.id);
}

Alert test_alert(const AlertChannel& channel, std::int64_t now) {
  AlertEvent event;
  event.kind = EventKind::test;
  event.account = channel.account;
  event.description = "bidwatch test alert";
  event.at = now;
  return {channel.account, {std::move(event)}};
}

}  // namespace

// The first failure waits k_first_retry_seconds and each further one doubles that, up to the cap:
// after 5 failed tries i runs from 1 to 4, which gives 16 times the first delay. The loop ends at
// the cap, so a high count cannot overflow.
std::int64_t retry_delay(int failed_tries) {
  std::int64_t delay = k_first_retry_seconds;
  for (int i = 1; i < failed_tries && delay < k_longest_retry_seconds; ++i) delay *= 2;
  return std::min(delay, k_longest_retry_seconds);
}

std::string without_secret(std::string line, const AlertChannel& channel) {
  // An empty secret would be found at every position, and the loop would insert masks without end.
  if (channel.secret.empty()) return line;
  // The search goes on behind the mask just written, so a mask that itself contained the secret
  // could not keep the loop running.
  for (std::size_t at = line.find(channel.secret); at != std::string::npos;
       at = line.find(channel.secret, at + k_masked_secret.size())) {
    line.replace(at, channel.secret.size(), k_masked_secret);
  }
  return line;
}

Result<std::unique_ptr<AlertDispatcher>, std::string> AlertDispatcher::open(AlertStore& store,
                                                                            AlertSender& sender,
                                                                            ProcessMetrics& metrics,
                                                                            UnixClock clock) {
  // The taken keys are read before the object exists, so a store that cannot give them makes
  // opening fail rather than leaving a dispatcher that would alert again for old events.
  auto taken = store.taken_keys();
  if (!taken) return taken.error();
  return std::unique_ptr<AlertDispatcher>(
      new AlertDispatcher(store, sender, metrics, std::move(clock), std::move(taken).value()));
}

AlertDispatcher::AlertDispatcher(AlertStore& store, AlertSender& sender, ProcessMetrics& metrics,
                                 UnixClock clock, EventKeys taken)
    : store_(store),
      sender_(sender),
      metrics_(metrics),
      clock_(std::move(clock)),
      taken_(std::move(taken)),
      workers_(
          k_max_sending_channels, [this](std::int64_t channel) { deliver(channel); },
          [this] { worker_done(); }) {}

AlertDispatcher::~AlertDispatcher() { stop(); }

void AlertDispatcher::start(Accounts accounts, std::chrono::milliseconds tick) {
  thread_ = std::thread([this, accounts = std::move(accounts), tick] { run(accounts, tick); });
}

void AlertDispatcher::stop() {
  {
    // The flag is set under the lock that run() holds while it tests its wait condition. Otherwise
    // the notification could fall between that test and the sleep and be lost.
    std::lock_guard lock(queue_mutex_);
    stopping_ = true;
  }
  // Workers read this one between two sends, without taking queue_mutex_.
  stop_asked_ = true;
  wake_.notify_all();
  // The thread is joined before the workers are stopped, so that it starts no further worker
  // meanwhile.
  if (thread_.joinable()) thread_.join();
  // Each worker ends after its send; they send side by side, so they end together too.
  workers_.stop_and_join();
}

void AlertDispatcher::worker_done() {
  {
    std::lock_guard lock(queue_mutex_);
    worker_done_ = true;
  }
  wake_.notify_one();
}

// Does no store work, so the refresh that calls it waits only for the queue's lock. A full queue
// turns the new batch away and keeps the older ones; the warning is printed once per run of
// dropped batches, and the next batch that fits ends the run.
void AlertDispatcher::hand_on(const std::string& account, Detection detection) {
  if (detection.empty()) return;
  {
    std::lock_guard lock(queue_mutex_);
    if (queue_.size() >= k_max_waiting_batches) {
      if (!dropping_) {
        print_line("Alerts are behind: what a refresh of account " + account +
                       " found is left out until they catch up",
                   Priority::warning);
      }
      dropping_ = true;
      return;
    }
    dropping_ = false;
    queue_.push_back({account, std::move(detection)});
  }
  wake_.notify_one();
}

// Answers from memory, not from the store. The shared lock lets several callers ask at once.
bool AlertDispatcher::handed_on(const EventKey& key) const {
  std::shared_lock lock(keys_mutex_);
  return taken_.contains(key);
}

// Prints the first failure of a run of failures only; a success arms the warning again. It has its
// own lock because workers report here as well as the dispatcher's thread.
void AlertDispatcher::note_store(const Status& done) {
  std::lock_guard lock(note_mutex_);
  if (!done && !store_failing_) {
    print_line("Alerts: bidwatch.db: " + done.message(), Priority::warning);
  }
  store_failing_ = !done;
}

// Callers hold work_mutex_. Only this method changes taken_, so what it checks under the shared
// lock still holds when it takes the exclusive one later.
void AlertDispatcher::take(Handed handed) {
  // Before the events: a reference moves with its alert, whether any channel takes it or not.
  if (!handed.detection.references.empty()) {
    note_store(store_.keep_references(handed.detection.references));
  }
  std::vector<EventKey> forget;
  {
    std::shared_lock lock(keys_mutex_);
    for (EventKey& key : handed.detection.forget) {
      if (taken_.contains(key)) forget.push_back(std::move(key));
    }
  }
  if (!forget.empty()) {
    // Forgetting comes before the events below, so an event whose key is forgotten in the same
    // batch can be taken anew. Memory follows only once the store has succeeded, which keeps the
    // two alike.
    Status forgotten = store_.forget(forget);
    note_store(forgotten);
    if (forgotten) {
      std::lock_guard lock(keys_mutex_);
      for (const EventKey& key : forget) taken_.erase(key);
    }
  }

  std::vector<AlertEvent> events;
  EventKeys keys;
  {
    std::shared_lock lock(keys_mutex_);
    for (AlertEvent& event : handed.detection.events) {
      EventKey key = key_of(event);
      // Skips what was taken earlier and also a second event with the same key within this batch.
      if (taken_.contains(key) || !keys.insert(std::move(key)).second) continue;
      events.push_back(std::move(event));
    }
  }
  if (events.empty()) return;
  auto all = store_.channels(handed.account);
  std::vector<AlertChannel> enabled;
  std::copy_if(all->begin(), all->end(), std::back_inserter(enabled),
               [](const AlertChannel& channel) { return channel.enabled; });
  // Nowhere to send them: not taken, so that a channel added later hears of what still holds.
  if (enabled.empty()) return;
  auto queued = store_.take(handed.account, events, enabled, clock_());
  note_store(queued ? Status() : Status::error(queued.error()));
  // After a failure the keys stay out of taken_, so the same events can be taken when they are
  // detected again.
  if (!queued) return;
  std::lock_guard lock(keys_mutex_);
  taken_.merge(keys);
}

void AlertDispatcher::take_handed() {
  std::lock_guard work(work_mutex_);
  std::deque<Handed> batches;
  {
    // The whole queue is swapped out under a short lock, so hand_on() does not wait while the
    // batches are written to the store.
    std::lock_guard lock(queue_mutex_);
    batches.swap(queue_);
  }
  for (Handed& handed : batches) take(std::move(handed));
}

void AlertDispatcher::count(ChannelKind kind, bool sent) {
  const auto index = static_cast<std::size_t>(kind);
  if (index >= k_alert_channel_kinds) return;
  (sent ? metrics_.alerts_sent : metrics_.alerts_failed)[index].fetch_add(1, k_relaxed);
}

// Tells deliver() whether to go on: true when this entry is out of the way, false when the pass
// over the channel must end.
bool AlertDispatcher::send(const OutboxEntry& entry) {
  const std::int64_t now = clock_();
  // Its next try is not due: the queue waits for it.
  if (entry.next_try > now) return false;
  auto channel = store_.channel(entry.account, entry.channel);
  // A channel removed or switched off after the alert was queued gets nothing; the entry goes and
  // the next one is looked at.
  if (!channel || !channel->enabled) {
    note_store(store_.drop(entry.id));
    return true;
  }
  const MarkedAuction is_marked = [this](const AlertEvent& event) { return marked(event); };
  if (held_until(*channel, entry, now, is_marked)) {
    // Out of the queue, so that what is behind it and may go now (urgent) is not held up.
    Status held = store_.hold(entry);
    note_store(held);
    return held.ok();
  }
  Status sent = sender_.send(*channel, entry.alert);
  count(channel->kind, sent.ok());
  if (sent) {
    note_store(store_.delivered(entry, clock_()));
    return true;
  }
  // While a channel fails, what is behind its head waits for the head's next try.
  const std::string line = without_secret(sent.message(), *channel);
  const int tries = entry.attempts + 1;
  // The delay counts from the end of the failed send, as the clock is read again. With 2 earlier
  // failures this is try 3, and the wait is 4 times the first delay unless capped.
  const std::int64_t next_try = clock_() + retry_delay(tries);
  // The next try's time is tested, not the present one: an alert whose next try would fall outside
  // the window is given up now.
  if (next_try <= entry.first_try + k_retry_window_seconds) {
    note_store(store_.retry_later(entry, tries, next_try, line));
    return false;
  }
  note_store(store_.drop(entry.id));
  print_line("Alerts: an alert of account " + entry.account + " on its " + channel_name(*channel) +
                 " is dropped after " + std::to_string(tries) + (tries == 1 ? " try" : " tries") +
                 " in an hour: " + line,
             Priority::warning);
  // The pass ends although the entry is gone; the finished worker wakes the thread, which starts
  // the channel again at its new head.
  return false;
}

// The rule's own list is looked at first, which spares the store's star lookup. A failed lookup
// counts as not starred.
bool AlertDispatcher::marked(const AlertEvent& event) {
  auto rules = store_.rules(event.account);
  const auto rule = std::find_if(rules->begin(), rules->end(),
                                 [&](const AlertRule& one) { return one.id == event.rule_id; });
  if (rule != rules->end() && std::find(rule->auctions.begin(), rule->auctions.end(),
                                        event.auction) != rule->auctions.end()) {
    return true;
  }
  auto starred = store_.starred(event.account, event.auction);
  note_store(starred ? Status() : Status::error(starred.error()));
  return starred && *starred;
}

// Returns the earliest end among the quiet hours still running, so that run() can wake then; no
// value means that none is running or that the store could not be read.
std::optional<std::int64_t> AlertDispatcher::release_held() {
  std::lock_guard work(work_mutex_);
  auto holding = store_.holding_channels();
  note_store(holding ? Status() : Status::error(holding.error()));
  if (!holding) return std::nullopt;
  const std::int64_t now = clock_();
  std::optional<std::int64_t> next_end;
  for (const auto& [id, account] : *holding) {
    auto channel = store_.channel(account, id);
    const auto hours = channel ? quiet_hours_of(*channel) : std::nullopt;
    // A channel removed meanwhile took what it held with it; one without quiet hours any
    // more lets it go at once.
    if (hours && in_quiet_hours(*hours, now)) {
      const std::int64_t end = next_local_moment(hours->until, now);
      next_end = std::min(next_end.value_or(end), end);
      continue;
    }
    auto held = store_.held(id);
    note_store(held ? Status() : Status::error(held.error()));
    if (!held) continue;
    const std::vector<OutboxEntry> released = released_after_quiet_hours(*held);
    note_store(store_.release(*held, released, now));
  }
  return next_end;
}

// Covers the k_summary_span_seconds up to now. When a read fails nothing is queued, and the next
// check asks again.
void AlertDispatcher::queue_summary(const AlertChannel& channel, std::int64_t now) {
  auto last = store_.summary_day(channel.id);
  note_store(last ? Status() : Status::error(last.error()));
  if (!last || !summary_due(channel, now, *last)) return;
  auto day = store_.account_day(channel.account, now - k_summary_span_seconds, now);
  note_store(day ? Status() : Status::error(day.error()));
  if (!day) return;
  note_store(store_.queue_summary(channel, summary_alert(channel.account, std::move(*day)),
                                  local_day(now), now));
}

void AlertDispatcher::queue_summaries(const StoreMap& accounts) {
  std::lock_guard work(work_mutex_);
  const std::int64_t now = clock_();
  for (const auto& [name, stored] : accounts) {
    for (const AlertChannel& channel : *store_.channels(name)) {
      if (!channel.summary_at.empty()) queue_summary(channel, now);
    }
  }
}

// Runs on a worker and must not lock work_mutex_: send_due() holds it while it waits for the
// workers, so both would wait forever. Entries go one after another, at most k_sends_per_pass; the
// rest follow in a later pass.
void AlertDispatcher::deliver(std::int64_t channel) {
  try {
    auto entries = store_.queue_of(channel, k_sends_per_pass);
    note_store(entries ? Status() : Status::error(entries.error()));
    if (!entries) return;
    for (const OutboxEntry& entry : *entries) {
      if (stop_asked_) return;  // what is left waits for the next start
      if (!send(entry)) return;
    }
  } catch (const std::exception& e) {
    print_line(std::string("Alerts: a pass failed: ") + e.what(), Priority::error);
  }
}

// Callers hold work_mutex_. Returns the earliest next try among the heads not yet due; due
// channels do not count towards it, because a finishing worker wakes the thread anyway.
std::optional<std::int64_t> AlertDispatcher::start_due_channels() {
  auto heads = store_.heads();
  note_store(heads ? Status() : Status::error(heads.error()));
  if (!heads) return std::nullopt;
  const std::int64_t now = clock_();
  std::optional<std::int64_t> next;
  for (const ChannelHead& head : *heads) {
    if (head.next_try > now) {
      next = std::min(next.value_or(head.next_try), head.next_try);
      continue;
    }
    // One that runs already wakes the thread when it is done.
    if (!workers_.start(head.channel)) break;
  }
  return next;
}

// One pass that returns only when the workers are idle. The time of the next try is not needed
// here.
void AlertDispatcher::send_due() {
  std::lock_guard work(work_mutex_);
  (void)start_due_channels();
  workers_.wait_idle();
}

void AlertDispatcher::check_ending_soon(const StoreMap& accounts) {
  std::lock_guard work(work_mutex_);
  const std::int64_t now = clock_();
  // Passed on so that events already taken are left out of the detection; it locks keys_mutex_
  // itself, so that lock must not be held here.
  const HandedOn handed = [this](const EventKey& key) { return handed_on(key); };
  for (const auto& [name, stored] : accounts) {
    auto rules = store_.rules(name);
    if (rules->empty()) continue;
    Detection found{due_ending_soon(name, *stored.account, *rules, now, handed), {}};
    // Goes straight to take(), past the queue and its limit, as work_mutex_ is already held.
    if (!found.empty()) take({name, std::move(found)});
  }
}

// Sends at once on the caller's thread, past the outbox: no retry, no quiet hours and no look at
// whether the channel is enabled. It still counts in the metrics, and the secret is masked in the
// error.
Status AlertDispatcher::send_test(const AlertChannel& channel) {
  Status sent = sender_.send(channel, test_alert(channel, clock_()));
  count(channel.kind, sent.ok());
  if (sent) return sent;
  return Status::error(without_secret(sent.message(), channel));
}

std::chrono::milliseconds AlertDispatcher::wait_for_outbox(
    std::optional<std::int64_t> next_due, std::chrono::milliseconds longest) const {
  if (!next_due) return longest;
  // A moment already past gives 0, not a negative wait. Due at 1,000 with the clock at 990 gives
  // 10,000 ms, or `longest` if that is shorter.
  const std::int64_t seconds = std::max<std::int64_t>(*next_due - clock_(), 0);
  return std::min(longest, std::chrono::milliseconds(seconds * 1000));
}

void AlertDispatcher::run(const Accounts& accounts, std::chrono::milliseconds tick) {
  using Clock = std::chrono::steady_clock;
  // Starting at the present makes the first pass run the checks at once instead of one tick later.
  Clock::time_point next_check = Clock::now();
  for (;;) {
    std::optional<std::int64_t> next_due;
    try {
      take_handed();
      if (Clock::now() >= next_check) {
        // Set before the checks run, so a check that throws is tried again after a tick and not on
        // every wake-up.
        next_check = Clock::now() + tick;
        if (accounts) {
          const StoreSnapshot snapshot = accounts();
          check_ending_soon(*snapshot);
          queue_summaries(*snapshot);
        }
      }
      const std::optional<std::int64_t> quiet_end = release_held();
      // Locked only after release_held() has returned, since that locks the same mutex itself.
      std::lock_guard work(work_mutex_);
      next_due = start_due_channels();
      // Awake at the end of quiet hours, so that what they held goes out then.
      if (quiet_end) next_due = std::min(next_due.value_or(*quiet_end), *quiet_end);
    } catch (const std::exception& e) {
      print_line(std::string("Alerts: a pass failed: ") + e.what(), Priority::error);
    }
    const auto until_check =
        std::chrono::duration_cast<std::chrono::milliseconds>(next_check - Clock::now());
    // A pass that took longer than the tick leaves until_check negative, hence the floor of 0.
    const auto wait =
        wait_for_outbox(next_due, std::max(until_check, std::chrono::milliseconds(0)));
    std::unique_lock lock(queue_mutex_);
    // The condition is tested before sleeping, so a batch or a finished worker that came during
    // the pass starts the next one at once.
    if (wake_.wait_for(lock, wait,
                       [this] { return stopping_ || worker_done_ || !queue_.empty(); }) &&
        stopping_) {
      return;
    }
    worker_done_ = false;
  }
}

}  // namespace bidwatch
