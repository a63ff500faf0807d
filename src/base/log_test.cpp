#include "base/log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/time_zone.h"

namespace tandrel {

using tlog::Level;

TEST(LogPlainForm, QuotesOnlyWhatNeedsIt) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(tlog::formatPlain(Level::Info, "starting", 1714571100),
            "time=\"2024-05-01T13:45:00Z\" level=info msg=starting\n");
  EXPECT_EQ(tlog::formatPlain(Level::Warning, "a b", 1714571100),
            "time=\"2024-05-01T13:45:00Z\" level=warning msg=\"a b\"\n");
  EXPECT_EQ(tlog::formatPlain(Level::Error, "x-y.z_/@^+9", 0),
            "time=\"1970-01-01T00:00:00Z\" level=error msg=x-y.z_/@^+9\n");
  EXPECT_EQ(tlog::formatPlain(Level::Debug, "say \"hi\"\\\n", 0),
            "time=\"1970-01-01T00:00:00Z\" level=debug msg=\"say \\\"hi\\\"\\\\\\n\"\n");
  EXPECT_EQ(tlog::formatPlain(Level::Fatal, "", 0), "time=\"1970-01-01T00:00:00Z\" level=fatal\n");
}

// Each thread keeps the time text of its last line's second: the text is
// still the one of each line's own second, across a second's end and on
// either side of a change of the zone's offset (in Central Europe 2024:
// forward at 01:00 UTC on 31 March, back at 01:00 UTC on 27 October).
TEST(LogPlainForm, TimeOfEachLineIsItsOwnSecond) {
  ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  const long long forward = 1711846800, back = 1729990800;
  const struct Case {
    long long second;
    const char* time;
  } cases[] = {
      {forward - 2, "2024-03-31T01:59:58+01:00"}, {forward - 1, "2024-03-31T01:59:59+01:00"},
      {forward - 1, "2024-03-31T01:59:59+01:00"}, {forward, "2024-03-31T03:00:00+02:00"},
      {forward + 1, "2024-03-31T03:00:01+02:00"}, {back - 1, "2024-10-27T02:59:59+02:00"},
      {back, "2024-10-27T02:00:00+01:00"},        {back, "2024-10-27T02:00:00+01:00"},
      {back - 1, "2024-10-27T02:59:59+02:00"},    {0, "1970-01-01T01:00:00+01:00"},
  };
  auto line = [](const Case& c) {
    return "time=\"" + std::string(c.time) + "\" level=info msg=x\n";
  };
  for (const auto& c : cases) EXPECT_EQ(tlog::formatPlain(Level::Info, "x", c.second), line(c));

  // Threads that log the same seconds at once each see their own line.
  std::vector<std::thread> threads;
  std::mutex mu;
  int wrong = 0;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 200; ++round) {
        for (const auto& c : cases) {
          if (tlog::formatPlain(Level::Info, "x", c.second) == line(c)) continue;
          std::lock_guard<std::mutex> lock(mu);
          ++wrong;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

TEST(LogTerminalForm, ColoursPadsAndCounts) {
  EXPECT_EQ(tlog::formatTerminal(Level::Info, "hello", 3),
            "\x1b[36mINFO\x1b[0m[0003] hello" + std::string(39, ' ') + " \n");
  EXPECT_EQ(tlog::formatTerminal(Level::Warning, "w\n", 12345),
            "\x1b[33mWARN\x1b[0m[12345] w" + std::string(43, ' ') + " \n");
  std::string longMsg(50, 'x');
  EXPECT_EQ(tlog::formatTerminal(Level::Error, longMsg, 0),
            "\x1b[31mERRO\x1b[0m[0000] " + longMsg + " \n");
  EXPECT_EQ(tlog::formatTerminal(Level::Panic, "", 0).substr(0, 14), "\x1b[31mPANI\x1b[0m[");
  EXPECT_EQ(tlog::formatTerminal(Level::Debug, "\xc2\xb5", 0),
            "\x1b[37mDEBU\x1b[0m[0000] \xc2\xb5" + std::string(43, ' ') + " \n");
}

// A secret is masked where it stands as a value of its own, and only there:
// a short password that masked parts of other words would tell itself.
TEST(MaskSecret, ReplacesWholeOccurrencesOnly) {
  struct Case {
    const char* text;
    const char* secret;
    const char* masked;
  } cases[] = {
      // The token in the URLs of the cloud calls, and in errors that quote them.
      {"Post \"https://h/api/2.2/dispatch/d?providerToken=tok\": refused", "tok",
       "Post \"https://h/api/2.2/dispatch/d?providerToken=****\": refused"},
      {"https://h/api/2.2/external/avl/tok and tok again", "tok",
       "https://h/api/2.2/external/avl/**** and **** again"},
      {"https://h/x?providerToken=tok&next=1", "tok", "https://h/x?providerToken=****&next=1"},
      {"tok", "tok", "****"},
      {"tok tok", "tok", "**** ****"},
      {"a * b", "*", "a **** b"},  // the mask itself is not masked again
      // A token that is a common word masks no other word.
      {"Post \"https://h/api/2.2/external/avl/test\": latest test-run, testing", "test",
       "Post \"https://h/api/2.2/external/avl/****\": latest test-run, testing"},
      {"toktok", "tok", "toktok"},
      {"Put \"https://h/api/2.2/services/tandrel/t\": Couldn't connect to 't'", "t",
       "Put \"https://h/api/2.2/services/tandrel/****\": Couldn't connect to '****'"},
      // A short password: the key "Server" is as whole as the password.
      {"SQLServer Servers ServerName Server.example.org Server_1 Server%20", "Server",
       "SQLServer Servers ServerName Server.example.org Server_1 Server%20"},
      {"\"Server\": x; [SQL Server] login failed with Server.", "Server",
       "\"****\": x; [SQL ****] login failed with ****."},
      {"http://relay:Server@proxy.example:3128", "Server", "http://relay:****@proxy.example:3128"},
      {"DSN=cad;UID=relay;PWD=Server;", "Server", "DSN=cad;UID=relay;PWD=****;"},
      {"p@ss!", "p@ss!", "****"},
      {"nothing here", "tok", "nothing here"},
      {"an empty secret masks nothing", "", "an empty secret masks nothing"},
  };
  for (const auto& c : cases) EXPECT_EQ(tlog::maskSecret(c.text, c.secret), c.masked) << c.text;
}

TEST(Logger, LevelsSinkAndSecrets) {
  std::string got;
  tlog::setSink([&](std::string_view line) {
    got += line;
    return Status();
  });
  tlog::setLevel(Level::Info);
  tlog::debug("hidden {}", 1);
  tlog::info("token abcdef123 in https://h/x?providerToken=abcdef123");
  EXPECT_EQ(got.find("hidden"), std::string::npos);
  tlog::addSecret("abcdef123");
  got.clear();
  tlog::info("token abcdef123 in https://h/x?providerToken=abcdef123");
  EXPECT_NE(got.find("token **** in https://h/x?providerToken=****"), std::string::npos) << got;
  tlog::setLevel(Level::Debug);
  tlog::debug("shown {}", 2);
  EXPECT_NE(got.find("shown 2"), std::string::npos);
  tlog::setLevel(Level::Info);
  tlog::setSink(nullptr);
}

// Lines logged while another thread writes wait for that thread, which
// writes them in one go: each line arrives once, whole, in its thread's
// order, and in fewer writes; each call returns once its line is written.
TEST(Logger, LinesThatComeDuringAWriteAreWrittenTogether) {
  std::mutex mu;
  std::vector<std::string> writes;
  tlog::setSink([&](std::string_view text) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a slow disk
    std::lock_guard<std::mutex> lock(mu);
    writes.emplace_back(text);
    return Status();
  });
  constexpr int kThreads = 8, kLines = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) tlog::info("thread {} line {:03d}", t, i);
    });
  }
  for (auto& t : threads) t.join();
  tlog::setSink(nullptr);

  std::string all;
  for (const auto& w : writes) all += w;
  for (int t = 0; t < kThreads; ++t) {
    size_t from = 0;
    for (int i = 0; i < kLines; ++i) {  // each thread's lines in its own order
      std::string msg = fmt::format("thread {} line {:03d}", t, i);
      size_t at = all.find(msg, from);
      ASSERT_NE(at, std::string::npos) << msg;
      EXPECT_EQ(all.find(msg, at + 1), std::string::npos) << msg;
      from = at;
    }
  }
  EXPECT_LT(writes.size(), size_t{kThreads * kLines});
}

// A sink that keeps each write, after `delay`.
struct SlowSink {
  explicit SlowSink(std::chrono::milliseconds delay) {
    tlog::setSink([this, delay](std::string_view text) {
      std::this_thread::sleep_for(delay);
      std::lock_guard<std::mutex> lock(mu);
      written += text;
      return Status();
    });
  }
  ~SlowSink() { tlog::setSink(nullptr); }
  std::string text() {
    std::lock_guard<std::mutex> lock(mu);
    return written;
  }
  std::mutex mu;
  std::string written;
};

// The executable ends the process as soon as a fatal line is written: the
// write returns only once the line, and a line another thread had under
// way, have reached the sink.
TEST(Logger, FatalLineIsWrittenWhenTheWriteReturnsWhileAnotherThreadWrites) {
  SlowSink sink(std::chrono::milliseconds(50));
  std::thread other([] { tlog::info("slow line"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));  // that write is under way
  tlog::write(Level::Fatal, "the end");
  const std::string got = sink.text();
  other.join();
  EXPECT_NE(got.find("slow line"), std::string::npos) << got;
  EXPECT_NE(got.find("the end"), std::string::npos) << got;
}

// Lines of a thread in a Held scope wait for the end of the scope, or for
// a line of another thread, and go out in one write, in the order they
// were logged among all threads' lines.
TEST(Logger, HeldLinesGoOutTogetherInTheirPlace) {
  std::vector<std::string> writes;
  tlog::setSink([&](std::string_view text) {
    writes.emplace_back(text);
    return Status();
  });
  {
    tlog::Held held;
    tlog::info("held one");
    {
      tlog::Held inner;
      tlog::info("held two");
    }
    EXPECT_TRUE(writes.empty());  // an inner scope's end writes nothing yet
    tlog::info("held three");
  }
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_NE(writes[0].find("held one"), std::string::npos);
  EXPECT_LT(writes[0].find("held two"), writes[0].find("held three"));

  writes.clear();
  {
    tlog::Held held;
    tlog::info("before the other thread");
    std::thread([] { tlog::info("from the other thread"); }).join();
    ASSERT_EQ(writes.size(), 1u);  // the other thread's write took the held line along
    EXPECT_LT(writes[0].find("before the other thread"), writes[0].find("from the other thread"));
    tlog::info("after the other thread");
  }
  tlog::setSink(nullptr);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_NE(writes[1].find("after the other thread"), std::string::npos);
}

TEST(Logger, FatalLineInAHeldScopeGoesOutAtOnceAfterTheHeldLines) {
  SlowSink sink(std::chrono::milliseconds(0));
  tlog::Held held;
  tlog::info("held line");
  tlog::write(Level::Fatal, "the end");
  const std::string got = sink.text();
  ASSERT_NE(got.find("held line"), std::string::npos) << got;
  EXPECT_LT(got.find("held line"), got.find("the end")) << got;
}

}  // namespace tandrel

namespace tandrel {

// A line of megabytes (a poll's rows) reaches the sink in pieces, byte for
// byte the line rendered whole, with a line another thread logs meanwhile
// after it, never inside it; a secret in it is masked all the same.
TEST(Logger, LongLinesArriveAsTheWholeLineWouldBeRendered) {
  std::string rows = "Serialized rows: [";
  while (rows.size() < (3u << 20))
    rows += R"({"id":"1","place":"Main St \u0026 3rd","note":"ü 🚒\n"},)";
  rows += "]";
  // The first piece's end falls inside a character, a run of them follows.
  std::string wide = std::string((1u << 20) - 1, 'x');
  for (int i = 0; i < 300000; ++i) wide += "ü";
  wide += std::string(1000, '\xc3') + "\xff";
  std::string plain(3u << 20, 'p');  // nothing to quote
  for (const std::string* msg : {&rows, &wide, &plain}) {
    std::string got;
    std::thread other;
    tlog::setSink([&](std::string_view text) {
      if (got.empty()) {  // a line comes while the long one is written
        other = std::thread([] { tlog::info("from another thread"); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      got += text;
      return Status();
    });
    const long long before = std::time(nullptr);
    tlog::info(*msg);
    other.join();
    tlog::setSink(nullptr);
    std::string want = tlog::formatPlain(Level::Info, *msg, before);
    if (got.compare(0, want.size(), want) != 0)
      want = tlog::formatPlain(Level::Info, *msg, before + 1);  // the second turned
    EXPECT_TRUE(got.compare(0, want.size(), want) == 0) << msg->substr(0, 20);
    const std::string rest = got.substr(std::min(want.size(), got.size()));
    EXPECT_TRUE(rest.starts_with("time=") &&
                rest.ends_with(" level=info msg=\"from another thread\"\n"))
        << rest;
  }

  std::string got;
  tlog::setSink([&](std::string_view text) {
    got += text;
    return Status();
  });
  tlog::addSecret("hunter2-long");
  tlog::info(rows + " hunter2-long " + rows);
  tlog::setSink(nullptr);
  EXPECT_EQ(got.find("hunter2-long"), std::string::npos);
  EXPECT_NE(got.find("****"), std::string::npos);
}

// The line of one message, without its time.
std::string loggedLine(const std::function<void()>& log) {
  std::string got;
  tlog::setSink([&](std::string_view text) {
    got += text;
    return Status();
  });
  log();
  tlog::setSink(nullptr);
  return got.substr(std::min(got.size(), got.find(" level=")));
}

// A message read in pieces (a large poll's rows, from a file) makes the line
// the whole message makes: quoted or not, with runs of characters across
// the pieces' ends, short or long, a secret masked even where it spans two
// pieces. A read that fails ends the line and is returned.
TEST(Logger, ALineReadInPiecesIsTheLineOfTheWholeMessage) {
  tlog::addSecret("hunter3-long");
  std::string rows = "[";
  while (rows.size() < (3u << 20))
    rows += R"({"id":"1","place":"Main St \u0026 3rd","note":"ü 🚒\n"},)";
  rows += "]";
  std::string wide = std::string((1u << 20) - 1, 'x');
  for (int i = 0; i < 300000; ++i) wide += "ü";
  wide += std::string(1000, '\xc3') + "\xff";
  const std::string secret = std::string((1u << 20) - 6, 'x') + " hunter3-long " + rows;
  for (const std::string& msg :
       {rows, wide, std::string(3u << 20, 'p'), secret, std::string(R"([{"id":"1"}])")}) {
    const tlog::MessageReader read = [&](uint64_t at, char* out, size_t n) -> Result<size_t> {
      const size_t k = std::min<size_t>(n, msg.size() - at);
      std::memcpy(out, msg.data() + at, k);
      return k;
    };
    const std::string whole = loggedLine([&] { tlog::info("Serialized rows: " + msg); });
    const std::string inPieces = loggedLine([&] {
      EXPECT_TRUE(tlog::writeRead(Level::Info, "Serialized rows: ", msg.size(), read).ok());
    });
    EXPECT_TRUE(inPieces == whole) << msg.substr(0, 20);
  }
  EXPECT_EQ(loggedLine([&] { tlog::info(secret); }).find("hunter3-long"), std::string::npos);

  // The first reading fails: nothing is written. The second: the line ends
  // where it stopped.
  for (int failingReading : {1, 2}) {
    int readings = 0;
    const tlog::MessageReader failing = [&](uint64_t at, char* out, size_t n) -> Result<size_t> {
      if (at == 0) ++readings;
      if (readings == failingReading && at >= (2u << 20)) {
        return Status::Error("read /state/(unnamed): input/output error");
      }
      const size_t k = std::min<size_t>(n, rows.size() - at);
      std::memcpy(out, rows.data() + at, k);
      return k;
    };
    Status failed;
    const std::string cut =
        loggedLine([&] { failed = tlog::writeRead(Level::Info, "", rows.size(), failing); });
    EXPECT_EQ(failed.message(), "read /state/(unnamed): input/output error");
    if (failingReading == 1) {
      EXPECT_TRUE(cut.empty()) << cut.substr(0, 80);
    } else {
      const std::string whole = loggedLine([&] { tlog::info(rows); });
      EXPECT_TRUE(cut.size() > (1u << 20) && cut.size() < whole.size() &&
                  whole.starts_with(cut.substr(0, cut.size() - 2)) && cut.ends_with("\"\n"));
    }
  }
}

}  // namespace tandrel
