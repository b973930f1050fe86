#include "commands/http.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "core/http_client.h"
#include "loopback_server.h"
#include "temp_tree.h"

namespace quorvex {
namespace {

using testing::entries_of;
using testing::exists;
using testing::LoopbackServer;
using testing::read_all;
using testing::Reply;
using testing::Seen;
using testing::TempTree;

Reply redirect_to(const std::string& location, int status = 302) {
  return Reply{status, "Found", {{"Location", location}}, "moved"};
}

TEST(HttpHeaders, OverridesAreCleanedOrFallBack) {
  struct Case {
    std::optional<std::string> value;
    std::string sent;
  };
  const std::vector<Case> cases = {
      {std::nullopt, kDefaultUserAgent},
      {"  Agent/1.0\r\n", "Agent/1.0"},
      {"\xC3\x84\xC3\x96\xC3\x9C", kDefaultUserAgent},
      {" \t ", kDefaultUserAgent},
      {"Mo\xC3\xBCzilla\tTab", "Mozilla\tTab"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clean_header_override(c.value, kDefaultUserAgent), c.sent)
        << c.value.value_or("null");
  }
  EXPECT_EQ(std::string(kDefaultUserAgent).size(), 123u);
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
}

TEST(FetchAddress, TakesPlainHttpOnlyToThisComputer) {
  const std::string elsewhere = "plain http is allowed only to this computer; use https";
  struct Case {
    std::string url;
    std::string error;  // empty: allowed
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1/", ""},
      {"http://127.255.255.254:8080/a", ""},
      {"http://localhost/", ""},
      {"http://LocalHost:9/", ""},
      {"http://[::1]/", ""},
      {"http://[::1]:8080/releases", ""},
      {"http://[0:0:0:0:0:0:0:1]/", ""},
      {"https://[2001:db8::1]/", ""},
      {"http://[2001:db8::1]/", elsewhere},
      {"http://[::]/", elsewhere},
      {"http://[::2]/", elsewhere},
      {"http://128.0.0.1/", elsewhere},
      {"http://10.0.0.1/", elsewhere},
      {"http://localhost.example/", elsewhere},
      {"http://127.0.0.1.example/", elsewhere},
  };
  for (const Case& c : cases) {
    const Status checked = check_fetch_url(c.url);
    EXPECT_EQ(checked.ok() ? "" : checked.error(), c.error) << c.url;
  }
}

TEST(HttpPost, SendsTheFormWithBrowserHeadersInOrder) {
  LoopbackServer server([](const Seen&) {
    return Reply{200, "OK", {{"Content-Type", "text/html; charset=ISO-8859-1"}}, "caf\xE9"};
  });
  auto answer = post_form_for_text(server.url("/api"), "q=a%20b&x=1", "https://ref.example/",
                                   "https://origin.example", " Agent/2.0 \r\n", std::nullopt);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value(), "caf\xC3\xA9");

  ASSERT_EQ(server.requests().size(), 1u);
  const Seen seen = server.requests()[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/api");
  EXPECT_EQ(seen.body, "q=a%20b&x=1");
  EXPECT_EQ(seen.header("content-type"), "application/x-www-form-urlencoded; charset=UTF-8");
  EXPECT_EQ(seen.header("accept"), "text/html, text/plain, */*");
  EXPECT_EQ(seen.header("accept-language"), "en-US,en;q=0.9");
  EXPECT_EQ(seen.header("user-agent"), "Agent/2.0");
  EXPECT_EQ(seen.header("referer"), "https://ref.example/");
  EXPECT_EQ(seen.header("origin"), "https://origin.example");
  std::vector<std::string> ours;
  for (const std::string& name : seen.names()) {
    if (name != "host" && name != "content-length") ours.push_back(name);
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"content-type", "accept", "accept-language",
                                            "user-agent", "referer", "origin"}));
}

TEST(HttpPost, FollowsRedirectsAsABrowserDoes) {
  LoopbackServer server([](const Seen& seen) {
    if (seen.target == "/see-other") return redirect_to("/final", 303);
    if (seen.target == "/temporary") return redirect_to("/final", 307);
    if (seen.target == "/final") return Reply{200, "OK", {}, seen.method + ":" + seen.body};
    return Reply{500, "Oops", {}, "broken"};
  });
  struct Case {
    std::string path;
    std::string answer;
  };
  for (const Case& c : {Case{"/see-other", "GET:"}, Case{"/temporary", "POST:a=1"}}) {
    auto answer = post_form_for_text(server.url(c.path), "a=1", std::nullopt, std::nullopt,
                                     std::nullopt, std::nullopt);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value(), c.answer);
  }
  EXPECT_FALSE(server.requests()[1].header("content-type").has_value());

  auto failed = post_form_for_text(server.url("/other"), "a=1", std::nullopt, std::nullopt,
                                   std::nullopt, std::nullopt);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "HTTP 500 Internal Server Error: " + server.url("/other"));

  auto injected = post_form_for_text(server.url("/final"), "", "x\r\nX-Evil: 1", std::nullopt,
                                     std::nullopt, std::nullopt);
  ASSERT_FALSE(injected.ok());
  EXPECT_EQ(injected.error(), "Request failed: invalid header value: Referer");
}

TEST(HttpPost, RefusesAnAnswerLargerThanTheLimit) {
  LoopbackServer server([](const Seen& seen) {
    const size_t size = seen.target == "/at-limit" ? http::kMaxBodyBytes : http::kMaxBodyBytes + 1;
    return Reply{200, "OK", {{"Content-Type", "text/plain"}}, std::string(size, 'x')};
  });
  auto at_limit = post_form_for_text(server.url("/at-limit"), "", std::nullopt, std::nullopt,
                                     std::nullopt, std::nullopt);
  ASSERT_TRUE(at_limit.ok()) << at_limit.error();
  EXPECT_EQ(at_limit.value().size(), http::kMaxBodyBytes);
  auto over = post_form_for_text(server.url("/over"), "", std::nullopt, std::nullopt, std::nullopt,
                                 std::nullopt);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "Read body failed: the answer is larger than 16 MiB");
}

// A server on 127.0.0.1 that reads one request and then sends `answer` piece by piece, one piece
// every `pause`, and nothing more until it is destroyed.
class SlowServer {
 public:
  SlowServer(std::vector<std::string> answer, std::chrono::milliseconds pause)
      : answer_(std::move(answer)), pause_(pause) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
    ::listen(listener_, 4);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~SlowServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stop_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/slow"; }

 private:
  void serve() {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    char buffer[4096];
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::read(connection, buffer, sizeof buffer);
      if (got <= 0) break;
      request.append(buffer, got);
    }
    std::unique_lock lock(mutex_);
    for (const std::string& piece : answer_) {
      ::send(connection, piece.data(), piece.size(), MSG_NOSIGNAL);
      if (stop_.wait_for(lock, pause_, [&] { return stopping_; })) break;
    }
    stop_.wait(lock, [&] { return stopping_; });
    ::close(connection);
  }

  std::vector<std::string> answer_;
  std::chrono::milliseconds pause_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
};

TEST(HttpTransfer, FailsOnceNothingHasMovedForTheStallLimit) {
  using namespace std::chrono_literals;
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n";
  struct Case {
    std::string name;
    std::vector<std::string> answer;
    std::string outcome;  // the body, or the failure text
  };
  const std::vector<Case> cases = {
      {"silent server", {}, "Download failed: no data received for 1 s"},
      {"body stops half-way", {head + "abc"}, "Read body failed: no data received for 1 s"},
      // Slow but steady is no stall, however long the whole takes.
      {"steady trickle", {head, "a", "b", "c", "d", "e", "f"}, "abcdef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlowServer server(c.answer, 400ms);
    http::Request request{server.url(), std::nullopt, {}};
    request.stall_limit = 1s;
    http::Exchange exchange;
    std::string body;
    exchange.on_body = [&](std::string_view piece) {
      body.append(piece);
      return Status{};
    };
    const auto started = std::chrono::steady_clock::now();
    Status done = http::perform(request, exchange, "Download failed: ", "Read body failed: ");
    const auto took = std::chrono::steady_clock::now() - started;
    if (done) {
      EXPECT_EQ(body, c.outcome);
    } else {
      EXPECT_EQ(done.error(), c.outcome);
      EXPECT_GE(took, 1s);
      EXPECT_LT(took, 5s);
    }
  }
  EXPECT_EQ(http::Request{}.stall_limit, 60s);
}

class HttpDownloadTest : public ::testing::Test {
 protected:
  HttpDownloadTest() : server_([this](const Seen& seen) { return route(seen); }) {}

  Reply route(const Seen& seen) {
    const std::string& path = seen.target;
    if (path == "/jpeg") return Reply{200, "OK", {{"Content-Type", "image/jpeg"}}, "JPEG"};
    if (path == "/octet")
      return Reply{200, "OK", {{"Content-Type", "application/octet-stream"}}, "BIN"};
    if (path == "/untyped") return Reply{200, "OK", {}, "RAW"};
    if (path == "/html")
      return Reply{200, "OK", {{"Content-Type", "Text/HTML; charset=UTF-8"}}, "<p>"};
    if (path == "/json") return Reply{200, "OK", {{"Content-Type", "application/json"}}, "{}"};
    if (path == "/empty") return Reply{200, "OK", {{"Content-Type", "image/png"}}, ""};
    if (path == "/cut") return Reply{200, "OK", {}, "partial", true};
    if (path == "/hop") return redirect_to("/hop2");
    if (path == "/hop2") return redirect_to(server_.url("/jpeg"), 301);
    if (path == "/to-file") return redirect_to("file:///etc/passwd");
    if (path == "/to-remote-http") {
      return redirect_to("http://192.0.2.2:" + std::to_string(server_.port()) + "/jpeg");
    }
    if (path.starts_with("/loop")) return redirect_to("/loop" + std::to_string(path.size()));
    return Reply{404, "Not Found", {}, "missing"};
  }

  Status download(const std::string& path, const std::string& dest) {
    return download_url_to_file(server_.url(path), dest, "https://ref.example/", std::nullopt,
                                "de-DE,de;q=0.9");
  }

  TempTree tree_;
  LoopbackServer server_;
};

TEST_F(HttpDownloadTest, WritesMediaOfAnyTypeButPagesAndJson) {
  struct Case {
    std::string path;
    std::string outcome;  // the file's content, or the failure text
    bool ok;
  };
  const std::vector<Case> cases = {
      {"/jpeg", "JPEG", true},
      {"/octet", "BIN", true},
      {"/untyped", "RAW", true},
      {"/hop", "JPEG", true},
      {"/html", "Unexpected response type while downloading media: text/html; charset=utf-8",
       false},
      {"/json", "Unexpected response type while downloading media: application/json", false},
      {"/missing", "HTTP 404 Not Found: " + server_.url("/missing"), false},
  };
  for (const Case& c : cases) {
    const std::string dest = tree_.path("new" + c.path + "/thumb.jpg");
    auto done = download(c.path, dest);
    EXPECT_EQ(done.ok(), c.ok) << c.path;
    if (c.ok) {
      EXPECT_EQ(read_all(dest), c.outcome);
      EXPECT_EQ(entries_of(tree_.path("new" + c.path)), std::vector<std::string>{"thumb.jpg"});
    } else {
      EXPECT_EQ(done.error(), c.outcome);
      EXPECT_FALSE(exists(tree_.path("new" + c.path))) << c.path;
    }
  }
  const Seen first = server_.requests().front();
  EXPECT_EQ(first.method, "GET");
  EXPECT_EQ(first.header("accept"),
            "image/avif,image/webp,image/apng,image/svg+xml,image/*,video/*,audio/*,*/*;q=0.8");
  EXPECT_EQ(first.header("accept-language"), "de-DE,de;q=0.9");
  EXPECT_EQ(first.header("user-agent"), kDefaultUserAgent);
  EXPECT_EQ(first.header("referer"), "https://ref.example/");
}

TEST_F(HttpDownloadTest, AFailedBodyNeverReplacesTheDestination) {
  const std::string dest = tree_.write("thumb.jpg", "previous");
  struct Case {
    std::string path;
    std::string error_start;
  };
  for (const Case& c :
       {Case{"/empty", "Empty response body"},
        Case{"/cut", "Read body failed: transfer closed with 1000 bytes remaining"}}) {
    auto done = download(c.path, dest);
    ASSERT_FALSE(done.ok()) << c.path;
    EXPECT_TRUE(done.error().starts_with(c.error_start)) << done.error();
    EXPECT_EQ(read_all(dest), "previous");
    EXPECT_EQ(entries_of(tree_.root()), std::vector<std::string>{"thumb.jpg"});
  }
  const std::string file_as_parent = tree_.write("plain-file", "x");
  auto under_file = download("/jpeg", file_as_parent + "/thumb.jpg");
  ASSERT_FALSE(under_file.ok());
  EXPECT_EQ(under_file.error(), "File create failed: Not a directory (os error 20)");
}

TEST_F(HttpDownloadTest, RefusesAddressesOutsideHttpsAndLoopbackHttp) {
  const std::string dest = tree_.path("thumb.jpg");
  const std::string port = std::to_string(server_.port());
  struct Case {
    std::string url;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"file:///etc/passwd", "Download failed: the scheme \"file\" is not allowed; use https"},
      {"ftp://127.0.0.1:" + port + "/jpeg",
       "Download failed: the scheme \"ftp\" is not allowed; use https"},
      {"http://example.com/a.jpg",
       "Download failed: plain http is allowed only to this computer; use https"},
      {"http://user:secret@127.0.0.1:" + port + "/jpeg",
       "Download failed: addresses carrying a user name or password are not allowed"},
      {"https://user@example.com/a.jpg",
       "Download failed: addresses carrying a user name or password are not allowed"},
      {"not an address", "Download failed: invalid URL: Bad scheme"},
      {server_.url("/to-file"),
       "Download failed: redirect refused: the scheme \"file\" is not allowed; use https"},
      {server_.url("/to-remote-http"),
       "Download failed: redirect refused: plain http is allowed only to this computer; use https"},
      {server_.url("/loop"), "Download failed: Maximum (10) redirects followed"},
  };
  for (const Case& c : cases) {
    auto done = download_url_to_file(c.url, dest, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(done.ok()) << c.url;
    EXPECT_EQ(done.error(), c.error);
  }
  EXPECT_EQ(entries_of(tree_.root()), std::vector<std::string>{});
  for (const Seen& seen : server_.requests()) EXPECT_NE(seen.target, "/jpeg");

  auto refused = download_url_to_file("http://127.0.0.1:9/a.jpg", dest, std::nullopt, std::nullopt,
                                      std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("Download failed: Failed to connect to 127.0.0.1 port 9"))
      << refused.error();
  auto via_name = download_url_to_file("http://localhost:" + port + "/jpeg", dest, std::nullopt,
                                       std::nullopt, std::nullopt);
  EXPECT_TRUE(via_name.ok()) << via_name.error();
}

}  // namespace
}  // namespace quorvex
