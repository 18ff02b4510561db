/*
 * Measures the round trip to an IPv4 host by whichever method the constructor could set up. With a
 * socket, Ping builds a request, sends it and polls until a matching reply or the time limit;
 * without one, it runs the system's ping program and reads the figures from its output. The
 * identifier, sequence number and send time put into the request are what the matching code later
 * compares or subtracts. Each pinger owns its socket until it is destroyed, while the sequence
 * counter is shared by the whole process.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/icmp.h"

extern char** environ;

namespace platform {

namespace {

// Shared by every pinger in the process, so that two of them waiting at once do not take the same
// number; it wraps after 65535.
std::atomic<uint16_t> g_sequence{0};

// Copied with memcpy because the bytes may not be aligned for a 16-bit load. The value stays in
// host byte order, as BuildEchoRequest wrote it.
uint16_t Read16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

uint32_t Read32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// `icmp` points at an ICMP message of `length` bytes.
bool MatchIcmp(const uint8_t* icmp, size_t length, bool checkIdentifier, uint16_t identifier, uint16_t sequence,
               uint32_t receiveTimeMs, EchoReply* reply) {
  // Twelve bytes are the 8-byte ICMP header and the 4-byte send time read below; type 0 is an echo
  // reply.
  if (length < 12 || icmp[0] != 0) return false;
  if (checkIdentifier && Read16(icmp + 4) != identifier) return false;
  if (Read16(icmp + 6) != sequence) return false;
  if (reply) {
    reply->sequence = sequence;
    // Unsigned subtraction stays right when the 32-bit clock wraps: sent at 0xFFFFFFF0 and
    // received at 0x10 gives 32 ms.
    reply->roundTripMs = receiveTimeMs - Read32(icmp + 8);
    reply->bytes = static_cast<uint32_t>(length - 12);
  }
  return true;
}

}  // namespace

uint16_t InternetChecksum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 1 < length; i += 2) sum += Read16(data + i);
  if (i < length) sum += data[i];
  // Two folds are needed because the first can carry again: 0x2FFFF becomes 0x10001, then 0x10002,
  // whose low half 0x0002 is complemented to 0xFFFD.
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum += sum >> 16;
  return static_cast<uint16_t>(~sum);
}

void BuildEchoRequest(uint8_t* packet, uint16_t identifier, uint16_t sequence, uint32_t sendTimeMs) {
  std::memset(packet, 0, kEchoRequestSize);
  packet[0] = 8;
  std::memcpy(packet + 4, &identifier, 2);
  std::memcpy(packet + 6, &sequence, 2);
  std::memcpy(packet + 8, &sendTimeMs, 4);
  // Must come last, over the finished packet, while the checksum field still holds the zeros from
  // memset.
  uint16_t checksum = InternetChecksum(packet, kEchoRequestSize);
  std::memcpy(packet + 2, &checksum, 2);
}

bool MatchEchoReply(const uint8_t* datagram, size_t length, uint16_t identifier, uint16_t sequence,
                    uint32_t receiveTimeMs, EchoReply* reply) {
  if (length < 20) return false;
  // The low four bits give the header length in 32-bit words, so 5 means 20 bytes. Options make it
  // longer and move the ICMP message along.
  size_t headerLength = static_cast<size_t>(datagram[0] & 0x0F) * 4;
  if (headerLength < 20 || length < headerLength + 12) return false;
  if (!MatchIcmp(datagram + headerLength, length - headerLength, true, identifier, sequence, receiveTimeMs, reply))
    return false;
  if (reply) reply->ttl = datagram[8];
  return true;
}

uint32_t EchoClockMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
  return static_cast<uint32_t>(ms);
}

IcmpPinger::IcmpPinger() {
  processId_ = static_cast<uint16_t>(getpid() & 0xFFFF);
  socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (socket_ >= 0) {
    method_ = Method::kPingSocket;
  } else {
    socket_ = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    method_ = socket_ >= 0 ? Method::kRawSocket : Method::kPingProgram;
  }
  // Set even when neither socket opened, because the ping program remains to be tried.
  valid_ = true;
}

IcmpPinger::~IcmpPinger() {
  if (socket_ >= 0) close(socket_);
}

bool IcmpPinger::Ping(const char* address, EchoReply* reply, uint32_t limitMs) {
  if (!valid_ || !address) return false;
  sockaddr_in dest{};
  dest.sin_family = AF_INET;
  if (inet_pton(AF_INET, address, &dest.sin_addr) != 1) return false;
  if (method_ == Method::kPingProgram) return PingWithProgram(address, reply, limitMs);

  uint32_t t0 = TickCount();
  uint16_t sequence = ++g_sequence;
  BuildEchoRequest(packet_, processId_, sequence, EchoClockMs());
  if (sendto(socket_, packet_, sizeof packet_, 0, reinterpret_cast<sockaddr*>(&dest), sizeof dest) !=
      static_cast<ssize_t>(sizeof packet_))
    return false;
  if (!reply) return true;

  // With a limit of 0 the loop never runs, so the request is sent but the result is false. A poll
  // that times out just leads to the next check of the limit.
  while (TickCount() - t0 < limitMs) {
    pollfd p{socket_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0 || !(p.revents & POLLIN)) continue;
    uint8_t buffer[256];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    ssize_t n = recvfrom(socket_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n <= 0) continue;
    uint32_t now = EchoClockMs();
    // A raw socket delivers the IP header too, and also replies meant for other processes, so the
    // identifier has to match. A ping socket delivers the bare ICMP message, so the sender is
    // compared instead and no TTL can be read from it.
    if (method_ == Method::kRawSocket) {
      if (MatchEchoReply(buffer, static_cast<size_t>(n), processId_, sequence, now, reply)) return true;
    } else if (from.sin_addr.s_addr == dest.sin_addr.s_addr &&
               MatchIcmp(buffer, static_cast<size_t>(n), false, 0, sequence, now, reply)) {
      // A ping socket's identifier is chosen by the kernel, which also
      // delivers only this socket's replies.
      reply->ttl = 0;
      return true;
    }
  }
  return false;
}

bool IcmpPinger::PingWithProgram(const std::string& address, EchoReply* reply, uint32_t limitMs) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  // Rounded up to whole seconds and at least 1: 1500 ms gives 2, and 0 gives 1.
  std::string wait = std::to_string(std::max<uint32_t>(1, (limitMs + 999) / 1000));
  const char* argv[] = {"ping", "-n", "-c", "1", "-W", wait.c_str(), address.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "ping", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must go before reading, or read would never see end of file
  // after ping exits.
  close(out[1]);
  std::string text;
  if (rc == 0) {
    char buffer[512];
    uint32_t t0 = TickCount();
    for (;;) {
      pollfd p{out[0], POLLIN, 0};
      if (TickCount() - t0 > limitMs + 2000) {
        kill(pid, SIGKILL);
        break;
      }
      if (poll(&p, 1, 100) <= 0) continue;
      ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
  }
  close(out[0]);
  int status = 0;
  // The rc test comes first so that waitpid is never called with pid -1, which would wait for any
  // child. A child killed above is still reaped here and then counts as a failure.
  if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  size_t at = text.find("time=");
  if (at == std::string::npos) return false;
  if (reply) {
    reply->sequence = ++g_sequence;
    // Skips the five characters of "time=" and rounds, so "time=12.6 ms" gives 13.
    reply->roundTripMs = static_cast<uint32_t>(std::lround(std::strtod(text.c_str() + at + 5, nullptr)));
    size_t ttl = text.find("ttl=");
    reply->ttl = ttl == std::string::npos ? 0 : static_cast<uint8_t>(std::atoi(text.c_str() + ttl + 4));
    reply->bytes = 32;
  }
  return true;
}

}  // namespace platform
