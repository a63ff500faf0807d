// The process-wide logger: levels 0 (panic) to 6 (trace), one line per call,
// writes serialised. The line form (plain key=value or terminal colours) is
// chosen once, at the first line, by whether standard error is a terminal.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/status.h"

namespace tandrel {

namespace tlog {

enum class Level : int { Panic = 0, Fatal, Error, Warning, Info, Debug, Trace };

// Where formatted lines go, one or several at a time; a line of over 1 MiB
// comes in pieces, one after the other, with no other line between them.
// The default writes to standard error.
using Sink = std::function<Status(std::string_view line)>;

void setLevel(Level level);
bool enabled(Level level);
// Makes `sink` the only output from now on.
void setSink(Sink sink);
// Every later message is masked as maskSecret masks it.
void addSecret(const std::string& secret);
// `text` with every whole occurrence of `secret` replaced by "****": one
// that is not part of a longer value, such as a word, a host name or a
// path segment (the characters beside it are no letter, digit, "%", or
// "-", ".", "_", "~", "'" followed by a letter or digit). A short password such
// as "Server" then masks neither "Servers" nor "SQLServer"; in a URL, the
// userinfo, a path segment or a query value that is the secret is masked.
std::string maskSecret(std::string_view text, std::string_view secret);

// Returns once the line is written. Ending the process after a fatal or
// panic line is the executable's business (base/ending.h).
void write(Level level, std::string_view msg);

// Reads up to `n` bytes of a message from `offset` into `out`; fewer only
// at its end.
using MessageReader = std::function<Result<size_t>(uint64_t offset, char* out, size_t n)>;

// write() of `lead` followed by the `size` bytes `read` gives: a message
// too large to hold in memory (a large poll's rows, from a file), read in
// pieces, twice. The line is the one write() makes of the whole message;
// one that must be rendered whole (the terminal form, a held line, one
// that holds a secret) is read into memory first. A failed read is
// returned; a line begun already then ends where the reading stopped.
Status writeRead(Level level, std::string_view lead, uint64_t size, const MessageReader& read);

// While a Held lives, the lines its thread logs (all but fatal and panic
// ones) are queued in their place among every thread's lines, and the call
// returns at once; they are written with the next line any thread writes,
// at the latest when the thread's outermost Held ends. For a thread that
// logs several lines in a row: one write instead of one each.
class Held {
 public:
  Held();
  ~Held();
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
};

inline void error(std::string_view msg) { write(Level::Error, msg); }
inline void warning(std::string_view msg) { write(Level::Warning, msg); }
inline void info(std::string_view msg) { write(Level::Info, msg); }
inline void debug(std::string_view msg) {
  if (enabled(Level::Debug)) write(Level::Debug, msg);
}

// Formatting forms; the text is only built when the level is enabled, on
// the stack unless it is long.
#define TLOG_FORMATTED(name, level)                                                      \
  template <class A0, class... A>                                                        \
  void name(fmt::format_string<A0, A...> f, A0&& a0, A&&... a) {                         \
    if (!enabled(level)) return;                                                         \
    fmt::memory_buffer text;                                                             \
    fmt::format_to(fmt::appender(text), f, std::forward<A0>(a0), std::forward<A>(a)...); \
    write(level, std::string_view(text.data(), text.size()));                            \
  }
TLOG_FORMATTED(error, Level::Error)
TLOG_FORMATTED(warning, Level::Warning)
TLOG_FORMATTED(info, Level::Info)
TLOG_FORMATTED(debug, Level::Debug)
#undef TLOG_FORMATTED

// The two line forms, exposed for tests. `unixSeconds` is the wall clock,
// `sinceStart` the whole seconds since the process started.
std::string formatPlain(Level level, std::string_view msg, long long unixSeconds);
std::string formatTerminal(Level level, std::string_view msg, long long sinceStart);
const char* levelName(Level level);

}  // namespace tlog

}  // namespace tandrel
