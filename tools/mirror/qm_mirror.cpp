// qm-mirror: an HTTP mirror on a loopback address serving one file, with
// faults chosen when it starts.
//
//   qm-mirror --listen 127.0.0.2:0 --file PACKAGE [faults] [--log FILE]
//
// Any path under /download/ serves the file: HEAD with Content-Length, GET
// with or without "Range: bytes=a-b" (206 with Content-Range). "/flag.php"
// answers the capacity text ("10" = spare capacity). Faults:
//   --throttle BPS        all connections together send at most BPS bytes/s
//   --stall-after N       each body stops after N bytes; the connection stays open
//   --reset-after N       each body is cut after N bytes with a TCP reset
//   --reset-at OFFSET     a body that reaches file offset OFFSET is cut there
//                         with a TCP reset
//   --corrupt A-B         bytes A..B of the file are sent inverted (repeatable)
//   --flip-every N        one byte in every N of the file (offset k*N + N/2)
//                         is sent inverted
//   --outage A-B          from A to B milliseconds after the start nothing is
//                         sent at all: answers and bodies wait, connections
//                         stay open
//   --wrong-length        lengths report the file one byte longer (HEAD, 200)
//   --full                "/flag.php" answers "0" (no capacity)
//   --flag TEXT           "/flag.php" answers TEXT
//   --huge-flag BYTES     "/flag.php" answers "1" and then "0"s, BYTES in all
//                         (a hostile answer; sent in pieces, never held whole)
//   --ignore-range        answers every GET with 200 and the whole file
//   --bad-range           206 answers claim a range one byte later than asked
//   --short-range N       206 answers cover at most N bytes from the first
//                         byte asked for (a Content-Range saying so)
//   --range-status CODE   answers every GET with a Range header with CODE
//                         and an empty body; a plain GET gets the whole file
//   --status CODE         answers every request for the file with CODE and
//                         an empty body
//   --get-status CODE     the same for GET only (HEAD answers normally)
//   --redirect BASE       answers a request for the file with 302 to
//                         BASE/download/moved/ and the rest of the path; an
//                         empty BASE is this mirror (a relative Location);
//                         paths under /download/moved/ are served
//   --redirect-loop       answers every request for the file with 302 to
//                         the same path
// Prints "listening HOST:PORT" once ready; --log appends one line per
// request: "METHOD PATH RANGE".

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct Options {
  std::string listen = "127.0.0.1:0";
  std::string file;
  uint64_t throttle = 0;
  int64_t stallAfter = -1;
  int64_t resetAfter = -1;
  int64_t resetAt = -1;
  uint64_t flipEvery = 0;
  int64_t outageFrom = -1;
  int64_t outageTo = -1;
  std::vector<std::pair<uint64_t, uint64_t>> corrupt;
  bool wrongLength = false;
  bool ignoreRange = false;
  bool badRange = false;
  uint64_t shortRange = 0;
  int rangeStatus = 0;
  int status = 0;
  bool statusGetOnly = false;
  bool redirect = false;
  std::string redirectBase;
  bool redirectLoop = false;
  std::string flag = "10";
  uint64_t hugeFlag = 0;
  std::string log;
};

Options g_options;
const auto g_startTime = std::chrono::steady_clock::now();
int g_file = -1;
uint64_t g_size = 0;
std::mutex g_logLock;

// Paces all connections of the mirror together.
class Pacer {
 public:
  void Take(uint64_t bytes) {
    if (!g_options.throttle) return;
    using clock = std::chrono::steady_clock;
    clock::time_point at;
    {
      std::lock_guard<std::mutex> lock(lock_);
      auto now = clock::now();
      if (next_ < now) next_ = now;
      at = next_;
      next_ += std::chrono::nanoseconds(bytes * 1000000000ull / g_options.throttle);
    }
    std::this_thread::sleep_until(at);
  }

 private:
  std::mutex lock_;
  std::chrono::steady_clock::time_point next_{};
};

Pacer g_pacer;

bool SendAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

void LogRequest(const std::string& line) {
  if (g_options.log.empty()) return;
  std::lock_guard<std::mutex> lock(g_logLock);
  FILE* f = fopen(g_options.log.c_str(), "a");
  if (!f) return;
  fprintf(f, "%s\n", line.c_str());
  fclose(f);
}

// Waits out the outage window, if it is on now.
void WaitOutage() {
  if (g_options.outageFrom < 0) return;
  using namespace std::chrono;
  auto now = steady_clock::now();
  auto from = g_startTime + milliseconds(g_options.outageFrom);
  auto to = g_startTime + milliseconds(g_options.outageTo);
  if (now >= from && now < to) std::this_thread::sleep_until(to);
}

void Reset(int fd) {
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

// Holds a stalled connection open until the client goes (at most 10 minutes).
void HoldOpen(int fd) {
  char buffer[4096];
  for (int i = 0; i < 600; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) > 0) {
      if (recv(fd, buffer, sizeof buffer, 0) <= 0) return;
    }
  }
}

// Sends bytes first..last of the file applying the faults. Returns false
// when the connection must end (fault or error).
bool SendBody(int fd, uint64_t first, uint64_t last) {
  uint64_t length = last - first + 1;
  uint64_t sent = 0;
  bool plain = g_options.corrupt.empty() && !g_options.throttle && !g_options.flipEvery && g_options.outageFrom < 0;
  std::vector<char> buffer(1 << 20);
  while (sent < length) {
    uint64_t step = std::min<uint64_t>(length - sent, buffer.size());
    if (g_options.throttle)
      step = std::min<uint64_t>(step, std::max<uint64_t>(1024, std::min<uint64_t>(65536, g_options.throttle / 20)));
    if (g_options.stallAfter >= 0 && sent + step > static_cast<uint64_t>(g_options.stallAfter))
      step = static_cast<uint64_t>(g_options.stallAfter) - sent;
    if (g_options.resetAfter >= 0 && sent + step > static_cast<uint64_t>(g_options.resetAfter))
      step = static_cast<uint64_t>(g_options.resetAfter) - sent;
    if (g_options.resetAt >= 0 && first + sent <= static_cast<uint64_t>(g_options.resetAt) &&
        first + sent + step > static_cast<uint64_t>(g_options.resetAt))
      step = static_cast<uint64_t>(g_options.resetAt) - first - sent;
    if (step == 0) {
      if ((g_options.resetAfter >= 0 && sent >= static_cast<uint64_t>(g_options.resetAfter)) ||
          (g_options.resetAt >= 0 && first + sent == static_cast<uint64_t>(g_options.resetAt))) {
        Reset(fd);
        return false;
      }
      HoldOpen(fd);
      return false;
    }
    WaitOutage();
    g_pacer.Take(step);
    uint64_t offset = first + sent;
    if (plain) {
      off_t at = static_cast<off_t>(offset);
      ssize_t n = sendfile(fd, g_file, &at, step);
      if (n <= 0) return false;
      sent += static_cast<uint64_t>(n);
      continue;
    }
    ssize_t n = pread(g_file, buffer.data(), step, static_cast<off_t>(offset));
    if (n <= 0) return false;
    for (const auto& [a, b] : g_options.corrupt) {
      for (uint64_t i = std::max(a, offset); i <= b && i < offset + static_cast<uint64_t>(n); ++i)
        buffer[i - offset] = static_cast<char>(~buffer[i - offset]);
    }
    if (uint64_t every = g_options.flipEvery) {
      uint64_t k = offset <= every / 2 ? 0 : (offset - every / 2 + every - 1) / every;
      for (uint64_t at = k * every + every / 2; at < offset + static_cast<uint64_t>(n); at += every)
        buffer[at - offset] = static_cast<char>(~buffer[at - offset]);
    }
    if (!SendAll(fd, buffer.data(), static_cast<size_t>(n))) return false;
    sent += static_cast<uint64_t>(n);
  }
  return true;
}

std::string HeaderValue(const std::string& head, const char* name) {
  std::string lower = head;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string key = std::string("\r\n") + name + ":";
  size_t at = lower.find(key);
  if (at == std::string::npos) return "";
  size_t start = head.find_first_not_of(' ', at + key.size());
  size_t end = head.find("\r\n", start);
  return head.substr(start, end - start);
}

void Serve(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string pending;
  char buffer[8192];
  for (;;) {
    size_t headEnd;
    while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
      if (pending.size() > 65536) return;
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      pending.append(buffer, static_cast<size_t>(n));
      // Not HTTP (a TLS handshake on this plain port, say): hang up at once,
      // as a web server does.
      if (!std::isupper(static_cast<unsigned char>(pending[0]))) return;
    }
    std::string head = pending.substr(0, headEnd + 2);
    pending.erase(0, headEnd + 4);
    size_t sp1 = head.find(' ');
    size_t sp2 = head.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return;
    std::string method = head.substr(0, sp1);
    std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string range = HeaderValue(head, "range");
    bool close = HeaderValue(head, "connection") == "close";
    LogRequest(method + " " + path + " " + (range.empty() ? "-" : range));
    WaitOutage();

    std::string reply;
    if (path == "/flag.php" && g_options.hugeFlag > 0) {
      reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
              std::to_string(g_options.hugeFlag) + "\r\n\r\n";
      if (method != "HEAD") reply += "1";
      if (!SendAll(fd, reply.data(), reply.size())) return;
      if (method == "HEAD") continue;
      const std::string zeros(65536, '0');
      for (uint64_t left = g_options.hugeFlag - 1; left > 0;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
        if (!SendAll(fd, zeros.data(), n)) return;  // the client gave up: fine
        left -= n;
      }
      if (close) return;
      continue;
    }
    if (path == "/flag.php") {
      reply =
          "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(g_options.flag.size()) +
          "\r\n\r\n" + (method == "HEAD" ? "" : g_options.flag);
      if (!SendAll(fd, reply.data(), reply.size())) return;
      if (close) return;
      continue;
    }
    if (path.compare(0, 10, "/download/") != 0 || (method != "GET" && method != "HEAD")) {
      reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
      if (!SendAll(fd, reply.data(), reply.size()) || close) return;
      continue;
    }
    if (g_options.status && (method == "GET" || !g_options.statusGetOnly)) {
      reply = "HTTP/1.1 " + std::to_string(g_options.status) + " Fault\r\nContent-Length: 0\r\n\r\n";
      if (!SendAll(fd, reply.data(), reply.size()) || close) return;
      continue;
    }
    if (g_options.redirectLoop || (g_options.redirect && path.compare(0, 16, "/download/moved/") != 0)) {
      std::string location = g_options.redirectLoop ? path : g_options.redirectBase + "/download/moved/" + path.substr(10);
      reply = "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
      if (!SendAll(fd, reply.data(), reply.size()) || close) return;
      continue;
    }
    uint64_t reported = g_size + (g_options.wrongLength ? 1 : 0);
    uint64_t first = 0, last = g_size - 1;
    bool partial = false;
    if (!range.empty() && g_options.rangeStatus && method == "GET") {
      reply = "HTTP/1.1 " + std::to_string(g_options.rangeStatus) + " Fault\r\nContent-Length: 0\r\n\r\n";
      if (!SendAll(fd, reply.data(), reply.size()) || close) return;
      continue;
    }
    if (!range.empty() && !g_options.ignoreRange && method == "GET") {
      unsigned long long a = 0, b = 0;
      int fields = sscanf(range.c_str(), "bytes=%llu-%llu", &a, &b);
      if (fields < 1 || (fields == 2 && b < a) || a >= g_size) {
        reply = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(g_size) +
                "\r\nContent-Length: 0\r\n\r\n";
        if (!SendAll(fd, reply.data(), reply.size()) || close) return;
        continue;
      }
      first = a;
      last = fields == 2 ? std::min<uint64_t>(b, g_size - 1) : g_size - 1;
      if (g_options.shortRange && last - first + 1 > g_options.shortRange) last = first + g_options.shortRange - 1;
      partial = true;
    }
    if (partial) {
      uint64_t shown = g_options.badRange ? 1 : 0;
      reply = "HTTP/1.1 206 Partial Content\r\nAccept-Ranges: bytes\r\nContent-Range: bytes " +
              std::to_string(first + shown) + "-" + std::to_string(last + shown) + "/" + std::to_string(g_size) +
              "\r\nContent-Length: " + std::to_string(last - first + 1) + "\r\n\r\n";
    } else {
      reply = "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
              std::to_string(reported) + "\r\n\r\n";
    }
    if (!SendAll(fd, reply.data(), reply.size())) return;
    if (method == "HEAD") {
      if (close) return;
      continue;
    }
    if (g_size > 0 && !SendBody(fd, first, last)) return;
    if (!partial && g_options.wrongLength) return;  // the promised extra byte never comes
    if (close) return;
  }
}

bool ParseArgs(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--listen")
      g_options.listen = next();
    else if (a == "--file")
      g_options.file = next();
    else if (a == "--throttle")
      g_options.throttle = std::strtoull(next().c_str(), nullptr, 10);
    else if (a == "--stall-after")
      g_options.stallAfter = std::strtoll(next().c_str(), nullptr, 10);
    else if (a == "--reset-after")
      g_options.resetAfter = std::strtoll(next().c_str(), nullptr, 10);
    else if (a == "--reset-at")
      g_options.resetAt = std::strtoll(next().c_str(), nullptr, 10);
    else if (a == "--flip-every")
      g_options.flipEvery = std::strtoull(next().c_str(), nullptr, 10);
    else if (a == "--outage") {
      long long x = 0, y = 0;
      if (sscanf(next().c_str(), "%lld-%lld", &x, &y) != 2 || y < x || x < 0) return false;
      g_options.outageFrom = x;
      g_options.outageTo = y;
    } else if (a == "--corrupt") {
      unsigned long long x = 0, y = 0;
      if (sscanf(next().c_str(), "%llu-%llu", &x, &y) != 2 || y < x) return false;
      g_options.corrupt.emplace_back(x, y);
    } else if (a == "--wrong-length")
      g_options.wrongLength = true;
    else if (a == "--full")
      g_options.flag = "0";
    else if (a == "--flag")
      g_options.flag = next();
    else if (a == "--huge-flag")
      g_options.hugeFlag = std::strtoull(next().c_str(), nullptr, 10);
    else if (a == "--ignore-range")
      g_options.ignoreRange = true;
    else if (a == "--bad-range")
      g_options.badRange = true;
    else if (a == "--short-range")
      g_options.shortRange = std::strtoull(next().c_str(), nullptr, 10);
    else if (a == "--range-status") {
      g_options.rangeStatus = std::atoi(next().c_str());
      if (g_options.rangeStatus < 100 || g_options.rangeStatus > 599) return false;
    }
    else if (a == "--status" || a == "--get-status") {
      g_options.status = std::atoi(next().c_str());
      g_options.statusGetOnly = a == "--get-status";
      if (g_options.status < 100 || g_options.status > 599) return false;
    } else if (a == "--redirect") {
      g_options.redirect = true;
      g_options.redirectBase = next();
    } else if (a == "--redirect-loop")
      g_options.redirectLoop = true;
    else if (a == "--log")
      g_options.log = next();
    else
      return false;
  }
  return !g_options.file.empty();
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (!ParseArgs(argc, argv)) {
    fprintf(stderr, "usage: qm-mirror --listen ADDR:PORT --file PATH [faults] [--log FILE]\n");
    return 2;
  }
  g_file = open(g_options.file.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (g_file < 0 || fstat(g_file, &st) != 0) {
    perror(g_options.file.c_str());
    return 1;
  }
  g_size = static_cast<uint64_t>(st.st_size);

  size_t colon = g_options.listen.rfind(':');
  std::string host = g_options.listen.substr(0, colon);
  int port = colon == std::string::npos ? 0 : std::atoi(g_options.listen.c_str() + colon + 1);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1 || (ntohl(addr.sin_addr.s_addr) >> 24) != 127) {
    fprintf(stderr, "qm-mirror: listens on loopback (127.0.0.0/8) only\n");
    return 2;
  }
  int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(server, 128) != 0) {
    perror("qm-mirror: bind");
    return 1;
  }
  socklen_t len = sizeof addr;
  getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len);
  printf("listening %s:%d\n", host.c_str(), ntohs(addr.sin_port));
  fflush(stdout);
  for (;;) {
    int fd = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE) continue;
      return 1;
    }
    std::thread([fd] {
      Serve(fd);
      close(fd);
    }).detach();
  }
}
