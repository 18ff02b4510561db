#pragma once
// ICMP echo ("ping") for mirror ranking. The echo request is 44 bytes: type 8,
// code 0, the RFC 1071 checksum, identifier and sequence (host byte order),
// the send time in milliseconds (32-bit, host byte order) and 32 zero bytes.
//
// The pinger uses, in order of preference, an unprivileged ping socket
// (where net.ipv4.ping_group_range admits the user), a raw socket (root), or
// the system's own `ping` program, so that an ordinary user's installer still
// measures its mirrors.

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

inline constexpr size_t kEchoRequestSize = 44;

// Internet checksum (RFC 1071): 16-bit words summed, an odd last byte added
// as is, carries folded twice, complemented.
uint16_t InternetChecksum(const uint8_t* data, size_t length);

// Fills `packet` (kEchoRequestSize bytes) with an echo request.
void BuildEchoRequest(uint8_t* packet, uint16_t identifier, uint16_t sequence, uint32_t sendTimeMs);

struct EchoReply {
  uint16_t sequence = 0;
  uint32_t roundTripMs = 0;
  uint32_t bytes = 0;
  uint8_t ttl = 0;
};

// Whether `datagram` (IP header first) is the echo reply to the request with
// `identifier` and `sequence`; on a match fills `reply` (round trip from the
// echoed send time to `receiveTimeMs`).
bool MatchEchoReply(const uint8_t* datagram, size_t length, uint16_t identifier, uint16_t sequence,
                    uint32_t receiveTimeMs, EchoReply* reply);

// Milliseconds of the wall clock, low 32 bits (the time echoed in requests).
uint32_t EchoClockMs();

class IcmpPinger {
 public:
  enum class Method { kPingSocket, kRawSocket, kPingProgram };

  IcmpPinger();
  ~IcmpPinger();
  IcmpPinger(const IcmpPinger&) = delete;
  IcmpPinger& operator=(const IcmpPinger&) = delete;

  bool valid() const { return valid_; }
  Method method() const { return method_; }

  // Sends one echo request to the dotted IPv4 `address` and waits, in 100 ms
  // steps, up to `limitMs` for the matching reply. Without `reply` returns
  // true once the request is sent. A null or non-numeric address gives false.
  bool Ping(const char* address, EchoReply* reply, uint32_t limitMs);

 private:
  bool PingWithProgram(const std::string& address, EchoReply* reply, uint32_t limitMs);

  int socket_ = -1;
  Method method_ = Method::kPingProgram;
  uint16_t processId_ = 0;
  uint8_t packet_[kEchoRequestSize] = {};
  bool valid_ = false;
};

}  // namespace platform
