/*
 * Checks the store that holds long texts until a page fetches them, and the app-scheme address
 * that serves them. TextHandoffs keeps each text it is given under its own 32-character lowercase
 * hex token until one take or the end of its time, and a byte limit caps what may wait at once.
 * text_address turns a token into a fetch address, and text_request_token turns a request back
 * into a token, refusing other origins, methods and paths. The last test wires serve_text_request
 * into a real WebKit scheme handler, so refusals, single use and gzip unpacking are checked the
 * way a page sees them.
 */
#include "appshell/text_address.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <set>

#include "desktop_env.h"
// Before Xlib's macros (None, Status) arrive with the test surroundings.
#include "core/text_handoff.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;

// A clock the test moves by hand.
struct ManualClock {
  // Starts at the epoch and moves only when a test adds to it, so each test sets expiry by its own
  // arithmetic.
  std::chrono::steady_clock::time_point now{};
  // The reader holds a pointer to this clock, so the clock must outlive the TextHandoffs it is
  // given; each test declares the clock first for that reason.
  TextHandoffs::Clock reader() {
    return [this] { return now; };
  }
};

TEST(TextHandoffs, ATextIsTakenOnceUnderItsOwnToken) {
  // Sixty seconds of life and a limit of 1 << 20 = 1048576 bytes, both far beyond what this test
  // reaches.
  TextHandoffs handoffs(60s, 1 << 20);
  auto first = handoffs.put("[1]");
  auto second = handoffs.put("[2]");
  ASSERT_TRUE(first.ok() && second.ok());
  // Each token must be exactly 32 lowercase hex characters, the only shape text_request_token
  // accepts below.
  for (const std::string& token : {first.value(), second.value()}) {
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
  }
  EXPECT_NE(first.value(), second.value());

  // A token one character off, a 31-character prefix, an empty string, a 33-character string and a
  // fixed all-zero string must all miss. The successful take that follows shows that these misses
  // did not use up the first text.
  std::string near_miss = first.value();
  // Swaps the last character between '0' and '1', so the result always differs from the original.
  near_miss.back() = near_miss.back() == '0' ? '1' : '0';
  for (const std::string& wrong : {near_miss, first.value().substr(0, 31), std::string(),
                                   first.value() + "0", std::string(32, '0')}) {
    EXPECT_EQ(handoffs.take(wrong), std::nullopt) << wrong;
  }
  // A text is handed over once, and the repeat finds nothing; taking the first text leaves the
  // second in place.
  EXPECT_EQ(handoffs.take(first.value()), "[1]");
  EXPECT_EQ(handoffs.take(first.value()), std::nullopt);
  EXPECT_EQ(handoffs.take(second.value()), "[2]");
}

TEST(TextHandoffs, TextsNobodyTakesAreForgottenWhenTheirTimeIsUp) {
  ManualClock clock;
  TextHandoffs handoffs(60s, 1 << 20, clock.reader());
  auto early = handoffs.put("early");
  clock.now += 30s;
  auto late = handoffs.put("late");
  // At 30s nothing has expired, and the expected 2, then 1 at 60s, matches the texts still waiting
  // after each drop.
  EXPECT_EQ(handoffs.drop_expired(), 2u);
  clock.now += 30s;
  // Exactly 60s after its put, the early text counts as expired, so its life ends at the bound
  // itself.
  EXPECT_EQ(handoffs.drop_expired(), 1u);
  EXPECT_EQ(handoffs.take(early.value()), std::nullopt);
  // At 89s the late text is 59s old, one second short of its life, so it is still served.
  clock.now += 29s;
  EXPECT_EQ(handoffs.take(late.value()), "late");
}

TEST(TextHandoffs, WaitingTextsStayWithinTheirLimit) {
  ManualClock clock;
  // A limit of 10 bytes: the sum of waiting texts may reach it but not pass it.
  TextHandoffs handoffs(60s, 10, clock.reader());
  auto six = handoffs.put("123456");
  ASSERT_TRUE(six.ok());
  // 6 + 5 = 11 passes 10, so this put is refused with the message below.
  auto five = handoffs.put("12345");
  ASSERT_FALSE(five.ok());
  EXPECT_EQ(five.error(), "Too many long texts are waiting for the page to fetch them");
  // A single text over the limit is refused even with nothing else waiting.
  EXPECT_FALSE(handoffs.put(std::string(11, 'x')).ok());
  // 6 + 4 = 10 fills the limit exactly and is accepted.
  EXPECT_TRUE(handoffs.put("1234").ok());
  // Taken or expired, a text makes room again.
  EXPECT_EQ(handoffs.take(six.value()), "123456");
  // Taking the six-byte text leaves 4 bytes waiting, so 4 + 5 = 9 fits.
  EXPECT_TRUE(handoffs.put("12345").ok());
  // Both texts still waiting were put at time zero and are expired at 61s, which frees all 10
  // bytes for a 10-byte text.
  clock.now += 61s;
  EXPECT_TRUE(handoffs.put(std::string(10, 'x')).ok());
}

// Unpacks gzip text as any reader of the format would.
std::string gunzip(const std::string& packed) {
  g_autoptr(GZlibDecompressor) decompressor =
      g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP);
  g_autoptr(GInputStream) source = g_memory_input_stream_new_from_data(
      packed.data(), static_cast<gssize>(packed.size()), nullptr);
  g_autoptr(GInputStream) stream = g_converter_input_stream_new(source, G_CONVERTER(decompressor));
  std::string text;
  char buffer[4096];
  gssize count;
  // Reads in 4 KiB chunks until the read returns 0 at a clean end or -1 on an error. Only 0 passes
  // the check below, so damaged data fails the test even though the bytes read so far are
  // returned.
  while ((count = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr)) > 0)
    text.append(buffer, static_cast<std::size_t>(count));
  EXPECT_EQ(count, 0) << "the packed text is damaged";
  return text;
}

TEST(TextHandoffs, PackedTextsUnpackToTheirBytes) {
  // Cases: empty, a short text with non-ASCII bytes, 3 MiB of spaces, and 300,000 bytes that are
  // not text.
  const std::string cases[] = {
      "",
      "[\"caf\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC\"]",
      std::string(3 << 20, ' '),
      [] {
        std::string noise;
        // i * 7919 modulo 251 steps through byte values 0 to 250, so bytes far outside printable
        // text are packed too.
        for (unsigned i = 0; i < 300'000; ++i) noise += static_cast<char>(i * 7919u % 251u);
        return noise;
      }(),
  };
  for (const std::string& text : cases) {
    auto packed = gzip(text);
    ASSERT_TRUE(packed.ok()) << packed.error();
    EXPECT_EQ(gunzip(packed.value()), text);
  }
  // 3 MiB of one repeated byte must pack to under 64 KiB, which shows the packing really
  // compresses.
  EXPECT_LT(gzip(std::string(3 << 20, ' ')).value().size(), 64u * 1024);
}

TEST(TextAddress, OnlyAFetchOfAWellFormedTokenFromOurPageIsServed) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(text_address(token), "app://localhost/read/" + token);
  EXPECT_EQ(text_request_token("/read/" + token, "GET", nullptr).value(), token);
  EXPECT_EQ(text_request_token("/read/" + token, "GET", "app://localhost").value(), token);

  struct Row {
    std::string path;
    std::string method;
    const char* origin;
    std::string refusal;
  };
  const std::string foreign = "Refused request for a text of another origin";
  const std::string no_text = "Refused request for a text: no text has this address";
  // Refused: any other origin, including the literal "null", another scheme, another host and the
  // same host with an explicit port; any method but GET; and any path that is not /read/ followed
  // by exactly 32 lowercase hex characters.
  const Row rows[] = {
      {"/read/" + token, "GET", "null", foreign},
      {"/read/" + token, "GET", "asset://localhost", foreign},
      {"/read/" + token, "GET", "https://example.com", foreign},
      {"/read/" + token, "GET", "app://localhost:80", foreign},
      {"/read/" + token, "POST", nullptr, "Refused request for a text: it can only be fetched"},
      {"/read/" + token, "HEAD", nullptr, "Refused request for a text: it can only be fetched"},
      {"/read/" + token.substr(1), "GET", nullptr, no_text},
      {"/read/" + token + "0", "GET", nullptr, no_text},
      {"/read/0123456789ABCDEF0123456789ABCDEF", "GET", nullptr, no_text},
      {"/read/" + token + "/", "GET", nullptr, no_text},
      {"/read/%2E%2E/" + token.substr(7), "GET", nullptr, no_text},
      {"/read/", "GET", nullptr, no_text},
      {"/reads/" + token, "GET", nullptr, no_text},
      {"/read//tmp/state/history.json", "GET", nullptr, no_text},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path + " " + row.method + " " + (row.origin ? row.origin : "(no origin)"));
    auto refused = text_request_token(row.path, row.method, row.origin);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), row.refusal);
  }
}

// Serves small pages for two origins of schemes registered as the app registers its own, and the
// texts of `handoffs` under the app's text path, only to `own` of the views.
struct TestSchemes {
  TextHandoffs* handoffs = nullptr;
  WebKitWebView* own = nullptr;
};

void serve_page_or_text(WebKitURISchemeRequest* request, gpointer data) {
  auto* schemes = static_cast<TestSchemes*>(data);
  // Paths under the text prefix go to serve_text_request, which is told whether the asking view is
  // the one allowed. Every other path on either scheme gets the same small page, so both origins
  // can load index.html.
  if (std::string_view(webkit_uri_scheme_request_get_path(request)).starts_with(kTextAddressPath)) {
    serve_text_request(request, webkit_uri_scheme_request_get_web_view(request) == schemes->own,
                       *schemes->handoffs);
    return;
  }
  finish_with_text(request, 200, "OK", "text/html", "<!doctype html><p>page</p>");
}

void load(WebKitWebView* view, const std::string& uri) {
  bool finished = false;
  // The handler writes into this stack flag, so it is disconnected before the function returns. A
  // load that never finishes fails the test after 20 seconds.
  const gulong handler = g_signal_connect(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
        if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
      }),
      &finished);
  webkit_web_view_load_uri(view, uri.c_str());
  EXPECT_TRUE(testing::run_until([&] { return finished; }, std::chrono::milliseconds(20000)))
      << uri;
  g_signal_handler_disconnect(view, handler);
}

// Fetches `address` from the view's page with `method`: "text:" and the body, "status:" and a
// status that is not 200, or "refused" when the fetch fails.
std::string fetch_in_page(WebKitWebView* view, const std::string& address,
                          const char* method = "GET", bool unpack = false) {
  struct Outcome {
    bool done = false;
    std::string text;
  } outcome;
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&arguments, "{sv}", "address", g_variant_new_string(address.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "method", g_variant_new_string(method));
  g_variant_builder_add(&arguments, "{sv}", "unpack", g_variant_new_string(unpack ? "gzip" : ""));
  // The builder's keys become the script's parameters address, method and unpack. An empty unpack
  // is falsy, so the body is read as is. no-store keeps every fetch from reusing a cached answer,
  // so a repeat fetch reaches the handler again.
  const char* body = R"JS(
    try {
      const response = await fetch(address, { method, cache: "no-store" });
      if (response.status !== 200) return "status:" + response.status;
      const body = unpack ? response.body.pipeThrough(new DecompressionStream(unpack))
                          : response.body;
      return "text:" + (await new Response(body).text());
    } catch (error) {
      return "refused";
    })JS";
  // The callback fills the stack Outcome. On success it stores the script's returned string; on
  // failure it stores a message that no expectation matches.
  webkit_web_view_call_async_javascript_function(
      view, body, -1, g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
      +[](GObject* object, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        g_autoptr(GError) error = nullptr;
        g_autoptr(JSCValue) value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(object), result, &error);
        if (value) {
          g_autofree char* text = jsc_value_to_string(value);
          out->text = text;
        } else {
          out->text = std::string("script failed: ") + error->message;
        }
        out->done = true;
      },
      &outcome);
  EXPECT_TRUE(testing::run_until([&] { return outcome.done; }, std::chrono::milliseconds(20000)));
  return outcome.text;
}

// The real scheme in a real web view: the page fetches a text once, by its exact address; a wrong
// or used token, another method, another view and a page of another origin get nothing, and none
// of them uses the text up.
TEST(TextAddressInWebView, OnlyOurPageFetchesATextAndOnlyOnce) {
  ASSERT_TRUE(testing::TestDisplay::ensure());
  TextHandoffs handoffs(60s, 1 << 20);
  TestSchemes schemes{&handoffs};
  WebKitWebContext* context = webkit_web_context_new();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Both schemes are registered in the same way, so the only thing that separates them in this
  // test is the origin of the loading page.
  for (const char* scheme : {"app", "other"}) {
    webkit_web_context_register_uri_scheme(context, scheme, serve_page_or_text, &schemes, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  WebKitWebView* own = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  WebKitWebView* stranger = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  // Web views start with a floating reference, and sinking it gives the test the references it
  // drops at the end.
  g_object_ref_sink(own);
  g_object_ref_sink(stranger);
  schemes.own = own;

  const std::string text =
      "[\"caf\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC\"" + std::string(100'000, ' ') + "]";
  const std::string token = handoffs.put(text).value();
  const std::string address = text_address(token);
  std::string wrong = token;
  // Changing the first character gives a well-formed token that no text has.
  wrong.front() = wrong.front() == 'a' ? 'b' : 'a';

  load(own, "app://localhost/index.html");
  load(stranger, "app://localhost/index.html");
  // Four refused fetches come first: a wrong token, a POST, the other view and a page of the other
  // origin. The later successful fetch shows that none of them used the text up.
  EXPECT_EQ(fetch_in_page(own, text_address(wrong)), "refused");
  EXPECT_EQ(fetch_in_page(own, address, "POST"), "refused");
  EXPECT_EQ(fetch_in_page(stranger, address), "refused");
  load(own, "other://localhost/index.html");
  EXPECT_EQ(fetch_in_page(own, address), "refused");

  load(own, "app://localhost/index.html");
  EXPECT_EQ(fetch_in_page(own, address), "text:" + text);
  // A second fetch of the same address is refused, and no text is left waiting.
  EXPECT_EQ(fetch_in_page(own, address), "refused");
  EXPECT_EQ(handoffs.drop_expired(), 0u);

  // A packed text is unpacked by the page's own means.
  const std::string packed = handoffs.put(gzip(text).value()).value();
  EXPECT_EQ(fetch_in_page(own, text_address(packed), "GET", true), "text:" + text);

  g_object_unref(stranger);
  g_object_unref(own);
  g_object_unref(context);
}

}  // namespace
}  // namespace quorvex
