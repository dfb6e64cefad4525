// The local development service: stands in for the sign-in service and the
// Kelto API on loopback so that Corvanth runs end to end on a fresh machine.
// It grows with the program's use of those services; today it answers its
// health check and a JSON 404 for everything else.
import http from "node:http";

const host = "127.0.0.1";
const port = Number(process.env.CORVANTH_DEVSERVICE_PORT || 8080);

function send(response, status, body) {
  const text = JSON.stringify(body);
  response.writeHead(status, { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(text) });
  response.end(text);
}

const server = http.createServer((request, response) => {
  const url = new URL(request.url, `http://${host}:${port}`);
  if (request.method === "GET" && url.pathname === "/health") return send(response, 200, { ok: true });
  send(response, 404, { code: "not_found", message: `The development service has no ${url.pathname}.` });
});

server.listen(port, host, () => console.log(`development service on http://${host}:${port}`));
for (const signal of ["SIGINT", "SIGTERM"]) process.on(signal, () => server.close(() => process.exit(0)));
