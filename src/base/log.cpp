#include "base/log.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "text/quote.h"
#include "text/timefmt.h"
#include "text/utf8.h"

namespace tandrel {

namespace tlog {
namespace {

const auto processStart = std::chrono::steady_clock::now();

struct State {
  std::atomic<int> level{static_cast<int>(Level::Info)};
  std::once_flag formChosen;
  bool terminal = false;
  std::shared_mutex secretsMu;  // lines are masked in parallel, outside writeMu
  std::vector<std::string> secrets;
  // One thread at a time writes. Lines that come meanwhile queue; that
  // thread then writes them all in one go, and each of their threads
  // returns once its line is written.
  std::mutex writeMu;  // guards what follows
  std::condition_variable written;
  bool writing = false;
  std::string queued;
  uint64_t taken = 0;  // batches a writer took so far
  uint64_t done = 0;   // batches written so far
  Sink sink;
};

State& state() {
  static State* s = new State;  // never destroyed: threads may log during exit
  return *s;
}

Status writeStderr(std::string_view line) {
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(2, line.data() + done, line.size() - done);
    if (n < 0) return Status::Error("write /dev/stderr: failed");
    done += static_cast<size_t>(n);
  }
  return Status();
}

bool plainValueNeedsQuoting(std::string_view v) {
  for (unsigned char c : v) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
    if (!plain) return true;
  }
  return false;
}

void appendPlainValue(std::string& out, std::string_view v) {
  if (plainValueNeedsQuoting(v)) {
    appendQuoted(out, v);
  } else {
    out += v;
  }
}

int colourOf(Level level) {
  switch (level) {
    case Level::Panic:
    case Level::Fatal:
    case Level::Error: return 31;
    case Level::Warning: return 33;
    case Level::Info: return 36;
    default: return 37;
  }
}

bool letterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether the characters from `i` on, read in the direction `step`, carry
// on a value that the secret would only be part of: a letter, a digit, a
// percent escape, or one of - . _ ~ ' followed by a letter or digit (a full
// stop that ends a sentence ends the value, a quote around it too, and the
// apostrophe of "Couldn't" does not).
bool continuesValue(std::string_view text, size_t i, int step) {
  if (i >= text.size()) return false;  // also the position before the start
  char c = text[i];
  if (letterOrDigit(c) || c == '%') return true;
  if (c != '-' && c != '.' && c != '_' && c != '~' && c != '\'') return false;
  size_t next = i + step;
  return next < text.size() && letterOrDigit(text[next]);
}

// Copies the message only when a secret occurs in it: a message can be
// megabytes long.
std::optional<std::string> masked(std::string_view msg, const std::vector<std::string>& secrets) {
  std::optional<std::string> out;
  for (const auto& secret : secrets) {
    std::string_view now = out ? std::string_view(*out) : msg;
    if (!secret.empty() && now.find(secret) != std::string_view::npos)
      out = maskSecret(now, secret);
  }
  return out;
}

// The time field of a plain line, kept for its second by each thread: a
// file's road logs a dozen lines within a second, and rendering the local
// time costs more than all the rest of a line. The key is the second
// itself, so the offset shown is always that second's, also on either side
// of a change of daylight saving time.
const std::string& timeField(long long unixSeconds) {
  thread_local long long second = std::numeric_limits<long long>::min();
  thread_local std::string field;
  if (unixSeconds != second) {
    field = "time=";
    appendPlainValue(field, rfc3339Local(unixSeconds));
    second = unixSeconds;
  }
  return field;
}

}  // namespace

const char* levelName(Level level) {
  static const char* names[] = {"panic", "fatal", "error", "warning", "info", "debug", "trace"};
  return names[static_cast<int>(level)];
}

namespace {

void appendPlain(std::string& line, Level level, std::string_view msg, long long unixSeconds) {
  const std::string& time = timeField(unixSeconds);
  // Room for the quoted form of a short message too (appendQuoted's).
  line.reserve(time.size() + 24 + (msg.size() <= 4096 ? 4 * msg.size() + 3 : msg.size()));
  line += time;
  line += " level=";
  line += levelName(level);
  if (!msg.empty()) {
    line += " msg=";
    appendPlainValue(line, msg);
  }
  line += '\n';
}

}  // namespace

std::string formatPlain(Level level, std::string_view msg, long long unixSeconds) {
  std::string line;
  appendPlain(line, level, msg, unixSeconds);
  return line;
}

std::string formatTerminal(Level level, std::string_view msg, long long sinceStart) {
  if (!msg.empty() && msg.back() == '\n') msg.remove_suffix(1);
  std::string name = levelName(level);
  for (auto& c : name) c = static_cast<char>(toupper(c));
  name.resize(std::min<size_t>(name.size(), 4));
  std::string line = fmt::format("\x1b[{}m{}\x1b[0m[{:04d}] ", colourOf(level), name, sinceStart);
  line += msg;
  for (size_t w = utf8Width(msg); w < 44; ++w) line += ' ';
  line += " \n";
  return line;
}

std::string maskSecret(std::string_view text, std::string_view secret) {
  if (secret.empty()) return std::string(text);
  std::string out;
  size_t done = 0;
  for (size_t pos = text.find(secret); pos != std::string_view::npos;
       pos = text.find(secret, pos + 1)) {
    if (pos < done) continue;
    size_t end = pos + secret.size();
    if (continuesValue(text, pos - 1, -1) || continuesValue(text, end, 1)) continue;
    out.append(text.substr(done, pos - done)).append("****");
    done = end;
  }
  out.append(text.substr(done));
  return out;
}

void setLevel(Level level) { state().level = static_cast<int>(level); }

bool enabled(Level level) { return static_cast<int>(level) <= state().level.load(); }

void setSink(Sink sink) {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.writeMu);
  s.written.wait(lock, [&] { return !s.writing; });
  s.sink = std::move(sink);
}

void addSecret(const std::string& secret) {
  if (secret.empty()) return;
  std::unique_lock<std::shared_mutex> lock(state().secretsMu);
  state().secrets.push_back(secret);
}

namespace {

bool terminalForm(State& s) {
  std::call_once(s.formChosen, [&] { s.terminal = isatty(2); });
  return s.terminal;
}

// The line of `msg` into `line`.
void render(State& s, Level level, std::string_view msg, std::string& line) {
  const bool terminal = terminalForm(s);
  std::optional<std::string> maskedText;
  {
    std::shared_lock<std::shared_mutex> lock(s.secretsMu);
    maskedText = masked(msg, s.secrets);
  }
  std::string_view text = maskedText ? std::string_view(*maskedText) : msg;
  if (terminal) {
    auto since = std::chrono::steady_clock::now() - processStart;
    line = formatTerminal(level, text,
                          std::chrono::duration_cast<std::chrono::seconds>(since).count());
    return;
  }
  line.clear();
  appendPlain(line, level, text, static_cast<long long>(std::time(nullptr)));
}

// Held() scopes open on this thread.
thread_local int heldScopes = 0;

// Hands text to the sink; the caller is the writer.
void emit(State& s, std::string_view text) {
  Status st = s.sink ? s.sink(text) : writeStderr(text);
  if (!st.ok()) {
    std::string note = "Failed to write to log, " + st.message() + "\n";
    (void)writeStderr(note);
  }
}

// Makes this thread the writer and writes `first` (which no other thread
// touches), then whatever queued meanwhile; the caller holds writeMu, and no
// other thread writes.
void writeAll(State& s, std::unique_lock<std::mutex>& lock, std::string_view first) {
  s.writing = true;
  std::string batch;
  for (std::string_view text = first;; text = batch) {
    ++s.taken;
    lock.unlock();  // while `writing` is set, no other thread uses the sink
    emit(s, text);
    lock.lock();
    s.done = s.taken;
    s.written.notify_all();
    if (s.queued.empty()) break;
    batch.clear();
    batch.swap(s.queued);
  }
  s.writing = false;
  s.written.notify_all();  // a setSink may wait for the end of the writing
}

// A line longer than this (a poll's rows: one line of many megabytes) is
// rendered and handed to the sink in pieces of about this size, so the
// logger holds no copy of it. Lines of other threads queue until it ends.
constexpr size_t kPieceBytes = size_t{1} << 20;
// A thread's line buffer beyond this size is not kept for its next line.
constexpr size_t kKeptLine = size_t{64} << 10;

// Where the piece from `at` ends: before a byte below 0x80, which is never
// part of a longer character, so each piece is quoted as the whole would be.
size_t pieceEnd(std::string_view msg, size_t at) {
  size_t end = std::min(msg.size(), at + kPieceBytes);
  while (end < msg.size() && static_cast<unsigned char>(msg[end]) >= 0x80) ++end;
  return end;
}

// The next piece of a long message, cut before a byte below 0x80; an
// empty one at its end.
using NextPiece = std::function<Result<std::string_view>()>;

// Whether a long line may go out in pieces: not in the terminal form, nor
// while it is held back.
bool piecesAllowed(State& s, Level level) {
  return !terminalForm(s) && !(heldScopes > 0 && level > Level::Fatal);
}

bool holdsSecret(State& s, std::string_view msg) {
  std::shared_lock<std::shared_mutex> lock(s.secretsMu);
  for (const auto& secret : s.secrets) {
    if (msg.find(secret) != std::string_view::npos) return true;
  }
  return false;
}

// Writes a long line whose message `next` gives in pieces and holds no
// secret; `quoted` says whether the message as a whole needs quoting. A
// piece that fails ends the line there and is returned.
Status writePieces(State& s, Level level, bool quoted, const NextPiece& next) {
  std::string head = formatPlain(level, "", static_cast<long long>(std::time(nullptr)));
  head.pop_back();  // the line goes on
  head += " msg=";
  if (quoted) head += '"';
  std::unique_lock<std::mutex> lock(s.writeMu);
  s.written.wait(lock, [&] { return !s.writing; });
  s.writing = true;
  ++s.taken;                 // a line queued from now on waits for the next batch
  head.insert(0, s.queued);  // lines held before go first
  s.queued.clear();
  lock.unlock();
  Status failed;
  auto take = [&]() -> std::string_view {
    auto got = next();
    if (got.ok()) return got.value();
    failed = got.status();
    return {};
  };
  // The pieces are rendered into one buffer with room for a piece's
  // longest quoted form, neither measured first nor cleared: only the bytes
  // a piece takes are touched. Each piece goes once the next is known, so
  // the last goes with the line's end.
  std::unique_ptr<char[]> buffer;
  size_t room = 0;
  for (std::string_view text = take(); !text.empty();) {
    const size_t need = head.size() + 4 * text.size() + 5;  // the line's end, escapeInto's slack
    if (need > room) {
      buffer = std::make_unique_for_overwrite<char[]>(need);
      room = need;
    }
    char* p = std::copy(head.begin(), head.end(), buffer.get());
    head.clear();
    p = quoted ? escapeInto(p, text) : std::copy(text.begin(), text.end(), p);
    text = take();  // the piece before is rendered: the reader may reuse its bytes
    if (text.empty()) {
      if (quoted) *p++ = '"';
      *p++ = '\n';
    }
    emit(s, std::string_view(buffer.get(), static_cast<size_t>(p - buffer.get())));
  }
  if (!head.empty()) {  // not even a first piece
    if (quoted) head += '"';
    head += '\n';
    emit(s, head);
  }
  lock.lock();
  s.done = s.taken;
  s.written.notify_all();
  std::string rest;
  rest.swap(s.queued);
  if (!rest.empty()) {
    writeAll(s, lock, rest);
    return failed;
  }
  s.writing = false;
  s.written.notify_all();
  return failed;
}

// False, and nothing written, for a line that must be rendered whole: the
// terminal form, a line held back, or one that holds a secret to mask.
bool writeInPieces(State& s, Level level, std::string_view msg) {
  if (!piecesAllowed(s, level) || holdsSecret(s, msg)) return false;
  size_t at = 0;
  (void)writePieces(s, level, plainValueNeedsQuoting(msg), [&]() -> Result<std::string_view> {
    const size_t end = pieceEnd(msg, at);
    const std::string_view piece = msg.substr(at, end - at);
    at = end;
    return piece;
  });
  return true;
}

// `lead` and then what a reader gives, in pieces of about kPieceBytes,
// each cut before a byte below 0x80.
class ReadPieces {
 public:
  ReadPieces(std::string_view lead, uint64_t size, const MessageReader& read)
      : read_(read), size_(size), buffer_(lead) {}

  Result<std::string_view> next() {
    buffer_.erase(0, cut_);
    cut_ = 0;
    while (at_ < size_ && (buffer_.size() < kPieceBytes || (cut_ = lastCut()) == 0)) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kPieceBytes, size_ - at_));
      const size_t old = buffer_.size();
      buffer_.resize(old + n);
      auto got = read_(at_, buffer_.data() + old, n);
      if (!got.ok()) return got.status();
      if (got.value() == 0) return Status::Error("the message ends before its size");
      buffer_.resize(old + got.value());
      at_ += got.value();
    }
    if (at_ == size_) cut_ = buffer_.size();
    return std::string_view(buffer_).substr(0, cut_);
  }

 private:
  // Before the last byte below 0x80; 0 when there is none.
  size_t lastCut() const {
    for (size_t i = buffer_.size(); i-- > 1;) {
      if (static_cast<unsigned char>(buffer_[i]) < 0x80) return i;
    }
    return 0;
  }

  const MessageReader& read_;
  const uint64_t size_;
  uint64_t at_ = 0;
  std::string buffer_;
  size_t cut_ = 0;
};

// What the first reading of a message learns: whether it needs quoting and
// whether it holds a secret (one may span two pieces).
struct Looked {
  bool quoted = false;
  bool secret = false;
};

Result<Looked> lookThrough(State& s, ReadPieces pieces) {
  std::vector<std::string> secrets;
  {
    std::shared_lock<std::shared_mutex> lock(s.secretsMu);
    secrets = s.secrets;
  }
  size_t overlap = 0;
  for (const auto& secret : secrets) overlap = std::max(overlap, secret.size() - 1);
  Looked looked;
  std::string tail;  // the end of the pieces so far, as long as `overlap`
  for (;;) {
    auto got = pieces.next();
    if (!got.ok()) return got.status();
    const std::string_view piece = got.value();
    if (piece.empty()) return looked;
    looked.quoted = looked.quoted || plainValueNeedsQuoting(piece);
    if (secrets.empty() || looked.secret) continue;
    std::string seam = tail;
    seam.append(piece.substr(0, overlap));
    for (const auto& secret : secrets) {
      looked.secret = looked.secret || piece.find(secret) != std::string_view::npos ||
                      seam.find(secret) != std::string::npos;
    }
    tail.append(piece.substr(piece.size() - std::min(piece.size(), overlap)));
    tail.erase(0, tail.size() - std::min(tail.size(), overlap));
  }
}

}  // namespace

void write(Level level, std::string_view msg) {
  if (!enabled(level)) return;
  State& s = state();
  if (msg.size() > kPieceBytes && writeInPieces(s, level, msg)) return;
  // Kept from line to line, so that most lines cost no allocation (a long
  // one's room is let go).
  thread_local std::string line;
  if (line.capacity() > kKeptLine) std::string().swap(line);
  render(s, level, msg, line);
  std::unique_lock<std::mutex> lock(s.writeMu);
  const bool held = heldScopes > 0 && level > Level::Fatal;
  if (s.writing || held) {
    s.queued += line;
    if (held) return;
    const uint64_t mine = s.taken + 1;  // the batch the writer takes next
    s.written.wait(lock, [&] { return s.done >= mine; });
    return;
  }
  // Held lines of any thread came first: they go first, in the same write.
  // Without any, the line is the batch: a line can be megabytes long.
  if (s.queued.empty()) {
    writeAll(s, lock, line);
    return;
  }
  std::string batch;
  batch.swap(s.queued);
  batch += line;
  writeAll(s, lock, batch);
}

Status writeRead(Level level, std::string_view lead, uint64_t size, const MessageReader& read) {
  if (!enabled(level)) return Status();
  State& s = state();
  auto looked = lookThrough(s, ReadPieces(lead, size, read));
  if (!looked.ok()) return looked.status();
  ReadPieces pieces(lead, size, read);
  if (lead.size() + size > kPieceBytes && !looked.value().secret && piecesAllowed(s, level)) {
    return writePieces(s, level, looked.value().quoted, [&] { return pieces.next(); });
  }
  std::string msg;
  for (;;) {
    auto got = pieces.next();
    if (!got.ok()) return got.status();
    if (got.value().empty()) break;
    msg.append(got.value());
  }
  write(level, msg);
  return Status();
}

Held::Held() { ++heldScopes; }

Held::~Held() {
  if (--heldScopes > 0) return;
  State& s = state();
  std::unique_lock<std::mutex> lock(s.writeMu);
  // A writer at work writes the queue after its own batch.
  if (s.writing || s.queued.empty()) return;
  std::string batch;
  batch.swap(s.queued);
  writeAll(s, lock, batch);
}

}  // namespace tlog

}  // namespace tandrel
