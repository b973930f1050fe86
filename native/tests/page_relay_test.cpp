#include "appshell/page_relay.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "desktop_env.h"

namespace quorvex {
namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The page's side of the bridge, as the front end speaks it through the relay: requests go out as
// "quorvex:request" DOM events and answers come back as "quorvex:reply". The page asks for answers
// that the host keeps ("hold") past a quiet spell longer than the one after which WebKit lets its
// own script context go, then for a burst of answers given at once ("echo") in the middle of which
// the kept ones are answered ("release"). The last round of the first page leaves requests kept
// and asks the host to load the page anew ("reload"), telling how its rounds went: their answers
// go to a page that has gone. The second page's title tells how its round went.
constexpr const char* kPage = R"HTML(<!doctype html><script>
  const search = new URLSearchParams(location.search);
  const rounds = Number(search.get("rounds"));
  const quiet = Number(search.get("quiet"));
  const filler = "é🎵\n\"\\" + "y".repeat(100000);
  let next = 1;
  const waiting = new Map();
  addEventListener("quorvex:reply", (event) => {
    const { id, reply } = JSON.parse(event.detail);
    waiting.get(id)(reply);
    waiting.delete(id);
  });
  const call = (cmd, args = {}) =>
    new Promise((resolve) => {
      const id = next++;
      waiting.set(id, resolve);
      dispatchEvent(new CustomEvent("quorvex:request", { detail: JSON.stringify({ id, cmd, args }) }));
    });
  const report = { good: 0, bad: [] };
  // A wrong answer is told by the place where it first differs from the right one.
  const expect = (what, reply, value) => {
    const got = JSON.stringify(reply);
    const want = JSON.stringify({ ok: true, value });
    if (got === want) return (report.good += 1);
    let at = 0;
    while (got[at] === want[at]) at += 1;
    report.bad.push(`${what} at ${at} of ${want.length}: ${got.slice(Math.max(0, at - 20), at + 60)}`);
  };
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  (async () => {
    for (let round = 0; round < rounds; round += 1) {
      const kept = [];
      for (let i = 0; i < 100; i += 1) {
        const tag = `${round}-${i}`;
        kept.push(call("hold", { tag }).then((reply) => expect(tag, reply, { tag, filler })));
      }
      await sleep(quiet);
      const burst = [];
      for (let i = 0; i < 100; i += 1) {
        burst.push(call("echo", { i }).then((reply) => expect(`echo ${i}`, reply, { i })));
        if (i === 50) burst.push(call("release").then((reply) => expect("release", reply, null)));
      }
      await Promise.all([...burst, ...kept]);
    }
    if (search.has("reload")) {
      for (let i = 0; i < 5; i += 1) call("hold", { tag: `gone-${i}` });
      call("reload", { report });
    } else {
      document.title = `done ${JSON.stringify(report)}`;
    }
  })();
</script>)HTML";

struct Relay {
  WebKitWebView* view = nullptr;
  std::vector<std::pair<std::string, Responder>> kept;
  std::string second_page;
  json first_report;
};

void route(Relay& relay, std::string command, json args, Responder respond) {
  if (command == "hold") {
    relay.kept.emplace_back(args.value("tag", ""), std::move(respond));
  } else if (command == "release") {
    const std::string filler = "é🎵\n\"\\" + std::string(100000, 'y');
    for (auto& [tag, answer] : relay.kept) answer(json{{"tag", tag}, {"filler", filler}});
    relay.kept.clear();
    respond(json(nullptr));
  } else if (command == "echo") {
    respond(std::move(args));
  } else if (command == "reload") {
    relay.first_report = args["report"];
    respond(json(nullptr));
    webkit_web_view_load_html(relay.view, kPage, relay.second_page.c_str());
  } else {
    respond(fail("unknown command " + command));
  }
}

// Answers given later, from requests kept past the moments WebKit replaces its own script context,
// and answers to a page that has gone, are all taken without harm, and each one that has a page
// to hear it reaches it whole. (Answers once made in the script context of the request's moment
// crashed the host now and then inside JavaScriptCore.)
TEST(PageRelay, AnswersKeptPastQuietSpellsAndReloadsReachThePageWhole) {
  ASSERT_TRUE(testing::TestDisplay::ensure());
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  ASSERT_TRUE(webkit_user_content_manager_register_script_message_handler_with_reply(
      content, kRequestHandler, kRelayWorld));
  WebKitUserScript* relay_script_in_page = webkit_user_script_new_for_world(
      relay_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kRelayWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, relay_script_in_page);
  webkit_user_script_unref(relay_script_in_page);
  Relay relay;
  relay.view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_ref_sink(relay.view);
  g_object_unref(content);
  const std::string signal = std::string("script-message-with-reply-received::") + kRequestHandler;
  g_signal_connect(content, signal.c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                     auto* relay = static_cast<Relay*>(data);
                     take_script_message(
                         value, reply, [relay](std::string command, json args, Responder respond) {
                           route(*relay, std::move(command), std::move(args), std::move(respond));
                         });
                     return TRUE;
                   }),
                   &relay);

  // WebKit lets its script context go after 10 s without a message.
  const std::string quiet = "12000";
  relay.second_page = "https://relay.test/?rounds=1&quiet=" + quiet;
  webkit_web_view_load_html(relay.view, kPage,
                            ("https://relay.test/?reload&rounds=2&quiet=" + quiet).c_str());
  std::string title;
  const bool done = testing::run_until(
      [&] {
        const char* now = webkit_web_view_get_title(relay.view);
        title = now ? now : "";
        return title.starts_with("done ");
      },
      240s);
  ASSERT_TRUE(done) << "the page's rounds did not end; title: " << title;
  // Each round: 100 kept answers, 100 answered at once and the release.
  EXPECT_EQ(relay.first_report, (json{{"good", 201 * 2}, {"bad", json::array()}}));
  EXPECT_EQ(json::parse(title.substr(5)), (json{{"good", 201}, {"bad", json::array()}}));
  EXPECT_TRUE(relay.kept.empty());
  g_object_unref(relay.view);
}

}  // namespace
}  // namespace quorvex
