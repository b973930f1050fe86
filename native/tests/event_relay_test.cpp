#include "appshell/event_relay.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "appshell/call_router.h"

namespace quorvex {
namespace {

using json = nlohmann::ordered_json;

// Runs the relay in a bare script context whose window records the detail of every DOM event
// dispatched to it, then calls the batch body as the web view does: wrapped in a function whose
// parameters are the argument names, each argument turned into its script value. Answers the
// recorded details in order.
std::vector<std::string> relayed_details(const std::vector<QueuedEvent>& events) {
  g_autoptr(JSCContext) context = jsc_context_new();
  const char* page = R"JS(
    globalThis.details = [];
    globalThis.CustomEvent = class {
      constructor(type, init) { this.type = type; this.detail = init.detail; }
    };
    globalThis.window = {
      dispatchEvent(event) { if (event.type === "quorvex:event") details.push(event.detail); },
      addEventListener() {},
    };
  )JS";
  g_autoptr(JSCValue) setup = jsc_context_evaluate(context, page, -1);
  g_autoptr(JSCValue) relay = jsc_context_evaluate(context, kEventRelayScript, -1);

  g_autoptr(GVariant) arguments = event_batch_arguments(events);
  EXPECT_TRUE(g_variant_is_of_type(arguments, G_VARIANT_TYPE_VARDICT));
  std::string parameters;
  std::vector<JSCValue*> values;
  GVariantIter iter;
  const char* name = nullptr;
  GVariant* value = nullptr;
  g_variant_iter_init(&iter, arguments);
  while (g_variant_iter_loop(&iter, "{&sv}", &name, &value)) {
    EXPECT_TRUE(g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) << name;
    parameters += parameters.empty() ? name : std::string(",") + name;
    values.push_back(jsc_value_new_string(context, g_variant_get_string(value, nullptr)));
  }
  std::string wrapper = "(function(" + parameters + ") {\n" + kEventBatchBody + "\n})";
  g_autoptr(JSCValue) function = jsc_context_evaluate(context, wrapper.c_str(), -1);
  g_autoptr(JSCValue) run = jsc_value_function_callv(function, values.size(), values.data());
  for (JSCValue* each : values) g_object_unref(each);
  if (JSCException* exception = jsc_context_get_exception(context)) {
    ADD_FAILURE() << jsc_exception_get_message(exception);
    return {};
  }
  g_autoptr(JSCValue) joined = jsc_context_evaluate(context, "JSON.stringify(details)", -1);
  g_autofree char* text = jsc_value_to_string(joined);
  return json::parse(text).get<std::vector<std::string>>();
}

// Payloads as the host writes them: quotes, backslashes, line breaks and the two line separators
// a script once could not hold in a string, text outside ASCII, and plain values.
TEST(EventRelay, EachQueuedEventBecomesOneDomEventWithItsNameAndPayloadInOrder) {
  std::vector<json> payloads = {
      json{{"channel", "dl-1"}, {"event", "stdout"}, {"data", "[download]  12.5% of \"a\\b\"\n"}},
      json{{"data", "line\u2028separator\u2029paragraph</script>"}},
      json{{"title", "Grüße 日本 🎬"}, {"empty", ""}},
      json(nullptr),
      json(42.5),
      json::array({1, "two", json::object()}),
  };
  std::vector<QueuedEvent> events;
  for (std::size_t i = 0; i < payloads.size(); ++i)
    events.push_back({i % 2 ? "shell-process" : "app-bin-stream", dump_json(payloads[i])});

  std::vector<std::string> details = relayed_details(events);
  ASSERT_EQ(details.size(), payloads.size());
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    json detail = json::parse(details[i]);
    EXPECT_EQ(detail, (json{{"event", events[i].name}, {"payload", payloads[i]}})) << i;
  }
}

TEST(EventRelay, AnEmptyBatchDispatchesNothing) { EXPECT_TRUE(relayed_details({}).empty()); }

// The page says with a DOM event when it listens for the host's events; the relay passes each
// such word on to the host's handler, and the page can reach that handler no other way.
TEST(EventRelay, ThePagesWordThatItListensReachesTheHost) {
  g_autoptr(JSCContext) context = jsc_context_new();
  const std::string page = std::string(R"JS(
    globalThis.posted = [];
    globalThis.listeners = {};
    globalThis.window = {
      addEventListener(type, listener) { (listeners[type] ??= []).push(listener); },
      dispatchEvent(event) { (listeners[event.type] ?? []).forEach((listener) => listener(event)); },
      webkit: { messageHandlers: { ")JS") +
                           kPageListensHandler + R"JS(": {
        postMessage(text) { posted.push(text); },
      } } },
    };
  )JS";
  g_autoptr(JSCValue) setup = jsc_context_evaluate(context, page.c_str(), -1);
  g_autoptr(JSCValue) relay = jsc_context_evaluate(context, kEventRelayScript, -1);
  auto posted = [&] {
    g_autoptr(JSCValue) count = jsc_context_evaluate(context, "posted.length", -1);
    return jsc_value_to_int32(count);
  };
  EXPECT_EQ(posted(), 0);
  for (int word = 1; word <= 2; ++word) {
    g_autoptr(JSCValue) sent =
        jsc_context_evaluate(context, "window.dispatchEvent({ type: 'quorvex:listening' })", -1);
    EXPECT_EQ(posted(), word);
  }
  EXPECT_EQ(jsc_context_get_exception(context), nullptr);
}

// Two batches of different events call the same text: what differs goes in the arguments only.
TEST(EventRelay, EveryBatchCallsTheSameFunctionText) {
  g_autoptr(GVariant) one = event_batch_arguments({{"shell-process", "{\"data\":\"a\"}"}});
  g_autoptr(GVariant) two = event_batch_arguments({{"tray-action", "1"}, {"app-bin-stream", "2"}});
  EXPECT_FALSE(g_variant_equal(one, two));
  const std::string body = kEventBatchBody;
  for (const char* part : {"shell-process", "tray-action", "\"a\""})
    EXPECT_EQ(body.find(part), std::string::npos) << part;
}

using std::chrono::milliseconds;

// What the host does at a moment of a run, in the batcher's terms: an event from a tool's
// reader, or an answer to a request of the page (which takes the queue along first).
struct Step {
  int at_ms;
  enum { Event, Answer } kind;
  std::string name;
};

// What reached the page, in order: the events' names, and "<answer>" where an answer went.
struct Delivered {
  std::vector<std::string> names;
  int deliveries = 0;
};

// Plays `steps` against a batcher as the shell uses it: a delivery is scheduled when push asks
// for one and runs at its time, before any step of that moment or later.
Delivered play(const std::vector<Step>& steps, milliseconds spacing = milliseconds(300)) {
  EventBatcher batcher(spacing);
  const auto start = EventBatcher::Clock::time_point{};
  EXPECT_TRUE(batcher.page_listens(start).empty());
  std::multimap<EventBatcher::Clock::time_point, int> timers;
  Delivered out;
  auto hand_over = [&](const std::vector<QueuedEvent>& events) {
    if (events.empty()) return;
    ++out.deliveries;
    for (const QueuedEvent& event : events) out.names.push_back(event.name);
  };
  auto run_timers_until = [&](EventBatcher::Clock::time_point now) {
    while (!timers.empty() && timers.begin()->first <= now) {
      const auto due = timers.begin()->first;
      timers.erase(timers.begin());
      hand_over(batcher.take_scheduled(due));
    }
  };
  for (const Step& step : steps) {
    const auto now = start + milliseconds(step.at_ms);
    run_timers_until(now);
    if (step.kind == Step::Answer) {
      hand_over(batcher.take_now(now));
      out.names.push_back("<answer>");
      continue;
    }
    if (auto wait = batcher.push({step.name, "null"}, now)) timers.emplace(now + *wait, 0);
    run_timers_until(now);
  }
  run_timers_until(EventBatcher::Clock::time_point::max());
  return out;
}

// `count` lines, one every `every_ms` from `first_ms` on, each named by its number.
std::vector<Step> lines(int count, int first_ms = 0, int every_ms = 100) {
  std::vector<Step> steps;
  for (int i = 0; i < count; ++i)
    steps.push_back({first_ms + i * every_ms, Step::Event, "line " + std::to_string(i)});
  return steps;
}

std::vector<std::string> names_of(const std::vector<Step>& steps) {
  std::vector<std::string> names;
  for (const Step& step : steps)
    names.push_back(step.kind == Step::Answer ? "<answer>" : step.name);
  return names;
}

struct RunCase {
  const char* what;
  std::vector<Step> steps;
};

void PrintTo(const RunCase& run, std::ostream* out) { *out << run.what; }

class EventBatcherRuns : public testing::TestWithParam<RunCase> {};

// However the events of a run are grouped, the page gets every one, in the order they came, the
// run's end after all its lines, and an answer after everything queued before it.
TEST_P(EventBatcherRuns, EveryEventArrivesInOrderAndAnswersWaitForThemAll) {
  const std::vector<Step>& steps = GetParam().steps;
  EXPECT_EQ(play(steps).names, names_of(steps));
}

std::vector<Step> concat(std::vector<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  std::stable_sort(all.begin(), all.end(),
                   [](const Step& a, const Step& b) { return a.at_ms < b.at_ms; });
  return all;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, EventBatcherRuns,
    testing::Values(
        RunCase{"lines then the exit", concat({lines(25), {{2450, Step::Event, "close"}}})},
        RunCase{"lines, a pause answered at once, the exit",
                concat({lines(7), {{640, Step::Answer, ""}, {650, Step::Event, "close"}}})},
        RunCase{"a pause right after a delivery",
                concat({lines(4), {{301, Step::Answer, ""}, {302, Step::Event, "close"}}})},
        RunCase{"lines in a burst, then the exit in the same moment",
                concat({lines(50, 10, 0), {{10, Step::Event, "close"}}})},
        RunCase{"two runs side by side, one paused",
                concat({lines(12, 0, 100),
                        lines(12, 50, 100),
                        {{720, Step::Answer, ""}, {1250, Step::Event, "close"}}})},
        RunCase{"an answer with nothing queued", {{0, Step::Answer, ""}, {5, Step::Event, "x"}}}),
    [](const testing::TestParamInfo<RunCase>& info) {
      std::string name;
      for (const char* c = info.param.what; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

TEST(EventBatcher, TenLinesASecondTakeAboutThreeDeliveriesASecond) {
  const Delivered out = play(lines(100));
  EXPECT_EQ(out.names.size(), 100U);
  EXPECT_LE(out.deliveries, 36);
  EXPECT_GE(out.deliveries, 30);
}

TEST(EventBatcher, TheFirstEventAfterAQuietSpellGoesAtOnce) {
  EventBatcher batcher(milliseconds(300));
  const auto start = EventBatcher::Clock::time_point{} + milliseconds(10000);
  batcher.page_listens(start);
  EXPECT_EQ(batcher.push({"a", "1"}, start), EventBatcher::Clock::duration::zero());
  EXPECT_EQ(batcher.push({"b", "2"}, start), std::nullopt);
  EXPECT_EQ(batcher.take_scheduled(start).size(), 2U);
  EXPECT_EQ(batcher.push({"c", "3"}, start + milliseconds(100)), milliseconds(200));
  EXPECT_EQ(batcher.take_scheduled(start + milliseconds(300)).size(), 1U);
  EXPECT_EQ(batcher.push({"d", "4"}, start + milliseconds(900)),
            EventBatcher::Clock::duration::zero());
}

TEST(EventBatcher, AnEventAtOnceTakesTheQueuedLinesAlongInOrder) {
  EventBatcher batcher(milliseconds(300));
  const auto start = EventBatcher::Clock::time_point{} + milliseconds(10000);
  batcher.page_listens(start);
  EXPECT_EQ(batcher.push({"line", "1"}, start), EventBatcher::Clock::duration::zero());
  batcher.take_scheduled(start);
  EXPECT_EQ(batcher.push({"line", "2"}, start + milliseconds(10)), milliseconds(290));
  EXPECT_EQ(batcher.push({"line", "3"}, start + milliseconds(20)), std::nullopt);
  EXPECT_EQ(batcher.push({"end", "4"}, start + milliseconds(30), true),
            EventBatcher::Clock::duration::zero());
  std::vector<std::string> order;
  for (const QueuedEvent& event : batcher.take_scheduled(start + milliseconds(30)))
    order.push_back(event.payload);
  EXPECT_EQ(order, (std::vector<std::string>{"2", "3", "4"}));
  // The delivery the lines had asked for still comes, and finds nothing left.
  EXPECT_TRUE(batcher.take_scheduled(start + milliseconds(300)).empty());
}

std::vector<std::string> payloads_of(const std::vector<QueuedEvent>& events) {
  std::vector<std::string> payloads;
  for (const QueuedEvent& event : events) payloads.push_back(event.payload);
  return payloads;
}

// Before the page listens (at the start, or while it loads anew) nothing is handed to it: a tray
// action, and the word that the page before it went, wait for it, in order, the newest ones when
// more came than are kept; the lines and the progress of work that a page started, and launch
// links, which wait in their own queue, are dropped, queued ones too when the page goes.
TEST(EventBatcher, WhatComesBeforeThePageListensWaitsForIt) {
  const struct {
    const char* name;
    bool kept;
  } cases[] = {
      {"tray-action", true},        {"app-bin-stream", false},     {"shell-process", false},
      {"download-progress", false}, {"deep-link-received", false}, {"page-reloaded", true},
  };
  for (const auto& c : cases) EXPECT_EQ(kept_until_the_page_listens(c.name), c.kept) << c.name;

  EventBatcher batcher(milliseconds(300));
  auto now = EventBatcher::Clock::time_point{} + milliseconds(10000);
  for (const auto& c : cases)
    EXPECT_EQ(batcher.push({c.name, std::string("first ") + c.name}, now, true), std::nullopt);
  EXPECT_TRUE(batcher.take_scheduled(now).empty());
  EXPECT_TRUE(batcher.take_now(now).empty());
  EXPECT_EQ(payloads_of(batcher.page_listens(now)),
            (std::vector<std::string>{"first tray-action", "first page-reloaded"}));
  EXPECT_TRUE(batcher.page_listens(now).empty()) << "handed over once";

  // Listening, events go as before; then the page reloads with some still queued.
  now += milliseconds(300);
  EXPECT_EQ(batcher.push({"app-bin-stream", "line"}, now), EventBatcher::Clock::duration::zero());
  EXPECT_EQ(batcher.take_scheduled(now).size(), 1U);
  now += milliseconds(100);
  EXPECT_EQ(batcher.push({"shell-process", "old line"}, now), milliseconds(200));
  EXPECT_EQ(batcher.push({"tray-action", "queued click"}, now), std::nullopt);
  batcher.page_left();
  EXPECT_TRUE(batcher.take_scheduled(now + milliseconds(200)).empty());
  std::vector<std::string> expected = {"queued click"};
  for (std::size_t i = 0; i < kMaxKeptEvents + 3; ++i) {
    const std::string click = "click " + std::to_string(i);
    EXPECT_EQ(batcher.push({"tray-action", click}, now), std::nullopt);
    EXPECT_EQ(batcher.push({"download-progress", "old install"}, now, true), std::nullopt);
    expected.push_back(click);
  }
  expected.erase(expected.begin(), expected.end() - kMaxKeptEvents);
  EXPECT_EQ(payloads_of(batcher.page_listens(now)), expected);

  // The page that listens now gets what comes next at once.
  EXPECT_EQ(batcher.push({"tray-action", "next"}, now + milliseconds(1000), true),
            EventBatcher::Clock::duration::zero());
  EXPECT_EQ(payloads_of(batcher.take_scheduled(now + milliseconds(1000))),
            std::vector<std::string>{"next"});
}

TEST(EventBatcher, OnlyAShellProgramsLinesWaitForCompany) {
  const struct {
    const char* name;
    const char* kind;
    bool at_once;
  } cases[] = {
      {"shell-process", "stdout", false}, {"shell-process", "stderr", false},
      {"shell-process", "close", true},   {"app-bin-stream", "stdout", true},
      {"app-bin-stream", "closed", true}, {"tray-action", "", true},
      {"deep-link-received", "", true},   {"download-progress", "", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(delivered_at_once(c.name, c.kind), c.at_once) << c.name << " " << c.kind;
}

}  // namespace
}  // namespace quorvex
