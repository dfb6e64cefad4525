// The sign-in's loopback listener on Windows Sockets. SO_EXCLUSIVEADDRUSE:
// without it Windows lets another socket bind the same port over ours
// (SO_REUSEADDR there means stealing) and see the browser's code.
#include "os/loopback.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>

namespace corvanth::os {

namespace {

std::string system_text(int error) {
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (text) {
    for (const wchar_t* p = text; *p; ++p) out.push_back(*p < 128 ? static_cast<char>(*p) : '?');
    LocalFree(text);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  return out.empty() ? "socket error " + std::to_string(error) : out;
}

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

class WinsockConnection final : public LoopbackConnection {
 public:
  explicit WinsockConnection(SOCKET s) : s_(s) {
    u_long blocking = 0;
    ioctlsocket(s, FIONBIO, &blocking);
  }

  std::string read_line(std::size_t max_bytes, std::chrono::milliseconds per_read,
                        std::chrono::steady_clock::time_point deadline) override {
    std::string line;
    char buffer[1024];
    while (line.size() < max_bytes) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      WSAPOLLFD p{s_.get(), POLLRDNORM, 0};
      const int ready = WSAPoll(&p, 1, static_cast<INT>(std::min(left, per_read).count()));
      if (ready <= 0) break;
      const int want = static_cast<int>(std::min(sizeof buffer, max_bytes - line.size()));
      const int got = recv(s_.get(), buffer, want, 0);
      if (got <= 0) break;
      const auto* end = static_cast<const char*>(memchr(buffer, '\n', static_cast<std::size_t>(got)));
      if (end) {
        line.append(buffer, static_cast<std::size_t>(end - buffer + 1));
        break;
      }
      line.append(buffer, static_cast<std::size_t>(got));
    }
    return line;
  }

  void write_all(std::string_view bytes) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!bytes.empty() && std::chrono::steady_clock::now() < deadline) {
      WSAPOLLFD p{s_.get(), POLLWRNORM, 0};
      if (WSAPoll(&p, 1, 200) <= 0) continue;
      const int sent = send(s_.get(), bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)), 0);
      if (sent <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    shutdown(s_.get(), SD_SEND);
  }

 private:
  Socket s_;
};

class WinsockListener final : public LoopbackListener {
 public:
  explicit WinsockListener(SOCKET s) : s_(s) {}

  Accepted accept() override {
    SOCKET s = ::accept(s_.get(), nullptr, nullptr);
    if (s != INVALID_SOCKET) return std::unique_ptr<LoopbackConnection>(std::make_unique<WinsockConnection>(s));
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK || error == WSAECONNRESET) return NoneWaiting{};
    return ListenerFault{system_text(error)};
  }

 private:
  Socket s_;
};

class WinsockLoopback final : public Loopback {
 public:
  std::variant<std::unique_ptr<LoopbackListener>, std::string> listen(std::uint16_t port) override {
    static std::once_flag once;
    static int started = 0;
    std::call_once(once, [] {
      WSADATA data;
      started = WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (started != 0) return system_text(started);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return system_text(WSAGetLastError());
    auto listener = std::make_unique<WinsockListener>(s);
    BOOL exclusive = TRUE;
    if (setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive) != 0)
      return system_text(WSAGetLastError());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      return system_text(WSAGetLastError());
    if (::listen(s, 16) != 0) return system_text(WSAGetLastError());
    u_long nonblocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonblocking) != 0) return system_text(WSAGetLastError());
    return std::unique_ptr<LoopbackListener>(std::move(listener));
  }
};

}  // namespace

Loopback& system_loopback() {
  static WinsockLoopback loopback;
  return loopback;
}

}  // namespace corvanth::os
