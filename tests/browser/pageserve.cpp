// pageserve PORT
//
// Serves the embedded page table over plain HTTP on 127.0.0.1 exactly as the
// shell's own scheme answers it (same bodies, same headers), so a real browser
// can check what the policy allows. PORT 0 picks a free port; the port in use
// is printed as "listening on PORT". One request per connection. Connections
// are read side by side (poll), because a browser opens spare connections it
// may never send on; a server that waited on one of them would hang.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/identity.h"
#include "shell/page_table.h"

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

constexpr std::size_t kMaxHead = 64 * 1024;

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    default: return "Unknown";
  }
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void answer(int fd, const corvanth::pages::PageResponse& response, bool with_body) {
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
  head += "Content-Type: " + response.mime + "\r\n";
  head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  head += "Connection: close\r\n\r\n";
  if (send_all(fd, head) && with_body) send_all(fd, response.body);
}

corvanth::pages::PageResponse text(int status, std::string body) {
  corvanth::pages::PageResponse response;
  response.status = status;
  response.mime = "text/plain; charset=utf-8";
  response.body = std::move(body);
  return response;
}

struct Connection {
  int fd;
  std::string request;
};

// Answers once the head is complete. Returns false while more bytes are awaited.
bool answer_when_complete(Connection& connection) {
  const std::size_t head_end = connection.request.find("\r\n\r\n");
  if (head_end == std::string::npos) {
    if (connection.request.size() <= kMaxHead) return false;
    answer(connection.fd, text(400, "Request too large"), true);
    return true;
  }
  // The answer is written in one blocking go; the browser is reading.
  ::fcntl(connection.fd, F_SETFL, ::fcntl(connection.fd, F_GETFL) & ~O_NONBLOCK);
  // Request line: METHOD SP TARGET SP VERSION
  const std::string_view line = std::string_view(connection.request).substr(0, connection.request.find("\r\n"));
  const std::size_t first = line.find(' ');
  const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos) {
    answer(connection.fd, text(400, "Bad request"), true);
    return true;
  }
  const std::string_view method = line.substr(0, first);
  const std::string_view target = line.substr(first + 1, second - first - 1);
  if (method != "GET" && method != "HEAD") {
    answer(connection.fd, text(405, "Only GET"), true);
    return true;
  }
  answer(connection.fd, corvanth::pages::serve_page(corvanth::kContentSecurityPolicy, target), method == "GET");
  return true;
}

// Reads what has arrived; true when the connection is finished with.
bool read_some(Connection& connection) {
  char buffer[4096];
  while (true) {
    const ssize_t got = ::recv(connection.fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (got <= 0) return true;
    connection.request.append(buffer, static_cast<std::size_t>(got));
    if (answer_when_complete(connection)) return true;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pageserve PORT\n");
    return 2;
  }
  char* end = nullptr;
  const long port = std::strtol(argv[1], &end, 10);
  if (*argv[1] == '\0' || *end != '\0' || port < 0 || port > 65535) {
    std::fprintf(stderr, "pageserve: bad port %s\n", argv[1]);
    return 2;
  }

  Fd listener(::socket(AF_INET, SOCK_STREAM, 0));
  if (listener.get() < 0) {
    std::perror("pageserve: socket");
    return 1;
  }
  const int yes = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
      ::listen(listener.get(), 64) < 0) {
    std::perror("pageserve: bind");
    return 1;
  }
  socklen_t length = sizeof address;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) < 0) {
    std::perror("pageserve: getsockname");
    return 1;
  }
  std::printf("listening on %u\n", static_cast<unsigned>(ntohs(address.sin_port)));
  std::fflush(stdout);

  std::vector<Connection> connections;
  while (true) {
    std::vector<pollfd> watched{{listener.get(), POLLIN, 0}};
    for (const Connection& c : connections) watched.push_back({c.fd, POLLIN, 0});
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      std::perror("pageserve: poll");
      return 1;
    }
    // Connections first (their indices match watched[1...]), then new ones.
    std::vector<Connection> open;
    for (std::size_t i = 0; i < connections.size(); ++i) {
      if (watched[i + 1].revents != 0 && read_some(connections[i])) {
        ::close(connections[i].fd);
      } else {
        open.push_back(std::move(connections[i]));
      }
    }
    connections = std::move(open);
    if (watched[0].revents & POLLIN) {
      const int client = ::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (client >= 0) {
        connections.push_back({client, {}});
      } else if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) {
        std::perror("pageserve: accept");
        return 1;
      }
    }
  }
}
