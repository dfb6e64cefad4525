// The sign-in's loopback listener on Windows Sockets. SO_EXCLUSIVEADDRUSE:
// without it Windows lets another socket bind the same port over ours
// (SO_REUSEADDR there means stealing) and see the browser's code. Every
// socket is non-blocking; many connections' request lines are read at once.
#include "os/loopback.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "os/loopback_lines.h"

namespace corvanth::os {

namespace {

// FormatMessageW allocates the text itself, so it is freed with LocalFree once copied. When the
// system has no message for the code the pointer stays null and the number is reported instead:
// 10048 would read "socket error 10048".
std::string system_text(int error) {
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (text) {
    // System messages come in the user's language; replacing what is outside ASCII with '?' keeps
    // the result valid as UTF-8.
    for (const wchar_t* p = text; *p; ++p) out.push_back(*p < 128 ? static_cast<char>(*p) : '?');
    LocalFree(text);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  return out.empty() ? "socket error " + std::to_string(error) : out;
}

// Sole owner of one socket handle. Copying is disabled because two owners would close the same
// handle twice, and the number might by then belong to another socket.
class Socket {
 public:
  explicit Socket(SOCKET s) : s_(s) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
  }
  SOCKET get() const { return s_; }

 private:
  SOCKET s_;
};

using Clock = std::chrono::steady_clock;

// Rounds up, so 0.3 ms left becomes a wait of 1 ms; rounded down it would be 0 and the polling
// loops would spin until the deadline. A time already past gives 0, which makes WSAPoll return at
// once. The cap of 60000 keeps the value within INT.
INT milliseconds_until(Clock::time_point at, Clock::time_point now) {
  if (at <= now) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - now).count();
  return static_cast<INT>(std::min<long long>(left, 60000));
}

class WinsockConnection final : public LoopbackConnection {
 public:
  explicit WinsockConnection(SOCKET s) : s_(s) {}

  // The two seconds cover the whole answer, not one send, so a client that reads slowly cannot
  // hold the caller longer by taking a few bytes at a time.
  void write_all(std::string_view bytes) override {
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (!bytes.empty()) {
      const auto now = Clock::now();
      if (now >= deadline) break;
      WSAPOLLFD p{s_.get(), POLLWRNORM, 0};
      // A timeout goes back to the deadline check at the top, which is what ends the loop.
      if (WSAPoll(&p, 1, milliseconds_until(deadline, now)) <= 0) continue;
      // send takes an int length, hence pieces of at most 1 MiB. It may accept less than offered;
      // only what it took is removed from the front.
      const int sent = send(s_.get(), bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)), 0);
      if (sent == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) continue;
      if (sent <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    // Ends the sending side after the queued bytes, so the client sees the end of the answer. It
    // is also reached at the deadline with bytes left over, but not after a failed send.
    shutdown(s_.get(), SD_SEND);
  }

 private:
  Socket s_;
};

// One WSAPoll watches the listening socket and every connection being read.
class WinsockListener final : public LoopbackListener {
 public:
  WinsockListener(SOCKET s, LoopbackLimits limits) : s_(s), lines_(limits) {}

  // Connections whose request line was never handed out still belong to the listener, and
  // PendingLines holds them as plain handles, so they are closed here.
  ~WinsockListener() override {
    for (PendingLines::Handle handle : lines_.take_all()) closesocket(static_cast<SOCKET>(handle));
  }

  // One round hands out a finished line if there is one, otherwise polls, accepts, reads and
  // expires. With a wait of 0 the first round still polls with no timeout, and the second returns
  // either the line just read or NoneWaiting.
  Waited next(std::chrono::milliseconds wait) override {
    const auto until = Clock::now() + wait;
    bool looked = false;  // what has come is looked at once even when not waiting
    for (;;) {
      if (auto done = lines_.take()) {
        // From here the WinsockConnection owns the socket and closes it.
        return LoopbackRequest{std::move(done->second),
                               std::make_unique<WinsockConnection>(static_cast<SOCKET>(done->first))};
      }
      const auto now = Clock::now();
      if (looked && now >= until) return NoneWaiting{};
      looked = true;
      auto wake = until;
      // Waking at the earliest connection deadline lets expire run on time even when no socket has
      // anything to report.
      if (auto deadline = lines_.next_deadline()) wake = std::min(wake, *deadline);
      std::vector<WSAPOLLFD> watched;
      // The listening socket must stay at index 0: the checks below read watched[0], and the loop
      // over connections starts at 1.
      watched.push_back({s_.get(), POLLRDNORM, 0});
      for (PendingLines::Handle handle : lines_.reading())
        watched.push_back({static_cast<SOCKET>(handle), POLLRDNORM, 0});
      const int ready = WSAPoll(watched.data(), static_cast<ULONG>(watched.size()), milliseconds_until(wake, now));
      if (ready == SOCKET_ERROR) return ListenerFault{system_text(WSAGetLastError())};
      if (ready > 0) {
        if (watched[0].revents & (POLLERR | POLLNVAL)) return ListenerFault{"the listening socket failed"};
        if (watched[0].revents & POLLRDNORM) {
          if (auto fault = accept_waiting()) return ListenerFault{*fault};
        }
        // Errors and hang-ups count as well as data, since recv in read_from is what finds out
        // that a connection has ended.
        for (std::size_t i = 1; i < watched.size(); ++i)
          if (watched[i].revents) read_from(watched[i].fd);
      }
      lines_.expire(Clock::now());
    }
  }

 private:
  // Empties the whole accept queue, until WSAEWOULDBLOCK. An empty result means the listener can
  // go on; a text is a fault that next passes to its caller.
  std::optional<std::string> accept_waiting() {
    for (;;) {
      SOCKET s = ::accept(s_.get(), nullptr, nullptr);
      if (s != INVALID_SOCKET) {
        // read_from stops on WSAEWOULDBLOCK, so a blocking socket here would let one silent client
        // hold up all the others.
        u_long nonblocking = 1;
        ioctlsocket(s, FIONBIO, &nonblocking);
        if (auto dropped = lines_.add(static_cast<PendingLines::Handle>(s), Clock::now()))
          closesocket(static_cast<SOCKET>(*dropped));
        continue;
      }
      const int error = WSAGetLastError();
      if (error == WSAEWOULDBLOCK) return std::nullopt;
      // A client that gave up before being accepted concerns that connection alone, so the next
      // one is tried.
      if (error == WSAECONNRESET || error == WSAEINTR) continue;
      // Out of sockets or buffers: the oldest connection gives way, as to a newcomer over the bound.
      if (error == WSAEMFILE || error == WSAENOBUFS) {
        // Closing one connection frees what the next accept needs. With none left to drop the
        // listener reports no fault, and a later round tries again.
        if (auto dropped = lines_.drop_oldest()) {
          closesocket(static_cast<SOCKET>(*dropped));
          continue;
        }
        return std::nullopt;
      }
      return system_text(error);
    }
  }

  // Reads until the connection has no room left, no more data is waiting, or the stream ends.
  // Asking recv for no more than room keeps a client from sending past the limit that PendingLines
  // sets.
  void read_from(SOCKET s) {
    const auto handle = static_cast<PendingLines::Handle>(s);
    char buffer[4096];
    for (;;) {
      const std::size_t room = lines_.room(handle);
      if (room == 0) return;
      const int got = recv(s, buffer, static_cast<int>(std::min(sizeof buffer, room)), 0);
      if (got > 0) {
        lines_.received(handle, std::string_view(buffer, static_cast<std::size_t>(got)), Clock::now());
        continue;
      }
      if (got == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) return;
      lines_.ended(handle);  // the end of its stream, or a fault: what came is its line
      return;
    }
  }

  Socket s_;
  PendingLines lines_;
};

class WinsockLoopback final : public Loopback {
 public:
  std::variant<std::unique_ptr<LoopbackListener>, std::string> listen(std::uint16_t port,
                                                                       LoopbackLimits limits) override {
    // WSAStartup returns its error code directly, so the text is made from that value and not from
    // WSAGetLastError.
    if (const int started = start_winsock()) return system_text(started);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return system_text(WSAGetLastError());
    // Made before the remaining steps so that the listener owns the socket and an early return
    // closes it.
    auto listener = std::make_unique<WinsockListener>(s, limits);
    BOOL exclusive = TRUE;
    // Has to be set before bind to have any effect on who may share the port.
    if (setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive) != 0)
      return system_text(WSAGetLastError());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      return system_text(WSAGetLastError());
    // A long queue: a burst of local clients must not make the browser's connection wait.
    if (::listen(s, SOMAXCONN) != 0) return system_text(WSAGetLastError());
    // accept_waiting loops until WSAEWOULDBLOCK; on a blocking socket its last accept would hang.
    u_long nonblocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonblocking) != 0) return system_text(WSAGetLastError());
    return std::unique_ptr<LoopbackListener>(std::move(listener));
  }

  // One deadline spans connecting, sending and receiving. Before a connection exists a failure
  // gives nullopt; after that the result is whatever has arrived, possibly an empty or partial
  // answer.
  std::optional<std::string> ask(std::uint16_t port, std::string_view request, std::chrono::milliseconds wait,
                                 std::size_t max_bytes) override {
    if (start_winsock() != 0) return std::nullopt;
    const auto deadline = Clock::now() + wait;
    Socket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (s.get() == INVALID_SOCKET) return std::nullopt;
    u_long nonblocking = 1;
    if (ioctlsocket(s.get(), FIONBIO, &nonblocking) != 0) return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A non-blocking connect normally reports WSAEWOULDBLOCK and finishes later. The socket
    // turning writable means it is connected, while a refusal shows as POLLERR or POLLHUP.
    if (connect(s.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      if (WSAGetLastError() != WSAEWOULDBLOCK) return std::nullopt;
      WSAPOLLFD p{s.get(), POLLWRNORM, 0};
      if (WSAPoll(&p, 1, milliseconds_until(deadline, Clock::now())) <= 0 || (p.revents & (POLLERR | POLLHUP)))
        return std::nullopt;
    }
    std::string answer;
    while (!request.empty()) {
      WSAPOLLFD p{s.get(), POLLWRNORM, 0};
      if (WSAPoll(&p, 1, milliseconds_until(deadline, Clock::now())) <= 0) return answer;
      const int sent = send(s.get(), request.data(), static_cast<int>(request.size()), 0);
      if (sent == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) continue;
      if (sent <= 0) return answer;
      request.remove_prefix(static_cast<std::size_t>(sent));
    }
    char buffer[4096];
    while (answer.size() < max_bytes) {
      WSAPOLLFD p{s.get(), POLLRDNORM, 0};
      if (WSAPoll(&p, 1, milliseconds_until(deadline, Clock::now())) <= 0) break;
      // The request shrinks near the limit: with max_bytes at 5000 and 4096 bytes already in, at
      // most 904 are asked for, so the answer never exceeds max_bytes.
      const int got = recv(s.get(), buffer, static_cast<int>(std::min(sizeof buffer, max_bytes - answer.size())), 0);
      if (got == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) continue;
      if (got <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(got));
    }
    return answer;
  }

 private:
  // Runs WSAStartup once even when several threads arrive together. The result is kept, so a
  // failure is returned to later callers without another attempt.
  static int start_winsock() {
    static std::once_flag once;
    static int started = 0;
    std::call_once(once, [] {
      WSADATA data;
      started = WSAStartup(MAKEWORD(2, 2), &data);
    });
    return started;
  }
};

}  // namespace

Loopback& system_loopback() {
  static WinsockLoopback loopback;
  return loopback;
}

}  // namespace corvanth::os
