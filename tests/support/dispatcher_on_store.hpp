#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "alerts/alert_dispatcher.hpp"
#include "alerts/alert_store.hpp"

namespace bidwatch::test {

// The address of auction `id` on the marketplace the alerts' tests pretend.
inline std::string item(const std::string& id) { return "http://m/item/" + id; }

// An event of alice's search http://m/list about auction `id` at 10 euros, found by `rule`.
inline AlertEvent found(const std::string& id, EventKind kind = EventKind::new_auction,
                        std::int64_t rule = 1) {
  AlertEvent event;
  event.kind = kind;
  event.rule_id = rule;
  event.account = "alice";
  event.search = "http://m/list";
  event.auction = item(id);
  event.description = "Stuhl " + id;
  event.price = 10.0f;
  return event;
}

// Opens the alert store at `path` and a dispatcher on it sending through `sender`, as a
// start of the program does; what `dispatcher` and `store` held is ended first, the
// dispatcher before its store. A fatal failure when either cannot be opened.
inline void open_dispatcher(const std::string& path, AlertSender& sender, ProcessMetrics& metrics,
                            UnixClock clock, std::unique_ptr<AlertStore>& store,
                            std::unique_ptr<AlertDispatcher>& dispatcher) {
  dispatcher.reset();
  store.reset();
  auto opened = AlertStore::open(path);
  ASSERT_TRUE(opened) << opened.error();
  store = std::move(opened).value();
  auto started = AlertDispatcher::open(*store, sender, metrics, std::move(clock));
  ASSERT_TRUE(started) << started.error();
  dispatcher = std::move(started).value();
}

}  // namespace bidwatch::test
