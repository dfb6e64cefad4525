// The development service's updates: the desktop requirements (a minimum
// version that tests set, "1.0.0" at start), the update manifest and the
// update it offers. The service makes a minisign key when it starts and signs
// each offered file with it (prehashed, "ED"), with "version:<v>" in the
// trusted comment; GET /control/updates and GET /desktop/update-key (no
// secret: ./run reads it) tell the public key, in the form the program's
// configuration takes (Base64 of the public-key file). With nothing offered
// the manifest answers 204 No Content: nothing newer.
//
// Controls (see server.mjs for the rules every control request follows):
//   GET  /control/updates   {publicKey, minimumVersion, offer}
//   POST /control/updates   {minimumVersion?: text | null, offer?: {version, file, signedVersion?, tamper?} | null}
//       `file` is an absolute path to the update (an executable or an
//       installer, at most 600 MiB); `signedVersion` puts another version in
//       the trusted comment; `tamper` "signature" flips one byte of the
//       signature, "update" one byte of the served file.
import crypto from "node:crypto";
import { createReadStream, statSync } from "node:fs";
import path from "node:path";

const OFFER_LIMIT = 600 * 1024 * 1024;
const VERSION = /^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$/;

const { publicKey, privateKey } = crypto.generateKeyPairSync("ed25519");
const keyId = crypto.randomBytes(8);
const rawPublic = Buffer.from(publicKey.export({ format: "jwk" }).x, "base64url");
const hexId = Buffer.from(keyId).reverse().toString("hex").toUpperCase();
const keyLine = Buffer.concat([Buffer.from("Ed"), keyId, rawPublic]).toString("base64");
export const configuredKey = Buffer.from(`untrusted comment: minisign public key ${hexId}\n${keyLine}\n`).toString("base64");

const updates = { minimumVersion: "1.0.0", offer: null };

function refusal(message) {
  return Object.assign(new Error(message), { status: 400, code: "CONTROL_REFUSED" });
}

async function blake2b(file) {
  const hash = crypto.createHash("blake2b512");
  for await (const piece of createReadStream(file)) hash.update(piece);
  return hash.digest();
}

// The .minisig text of a file, Base64-encoded as the manifest carries it.
async function signFile(file, trustedComment, tamper) {
  const signature = crypto.sign(null, await blake2b(file), privateKey);
  const global = crypto.sign(null, Buffer.concat([signature, Buffer.from(trustedComment)]), privateKey);
  const line = Buffer.concat([Buffer.from("ED"), keyId, signature]);
  if (tamper === "signature") line[20] ^= 1;
  const text = `untrusted comment: signature from the development service\n${line.toString("base64")}\n` +
    `trusted comment: ${trustedComment}\n${global.toString("base64")}\n`;
  return Buffer.from(text).toString("base64");
}

async function offerFrom(body) {
  if (body === null) return null;
  if (typeof body !== "object" || Array.isArray(body)) throw refusal('"offer" must be an object or null');
  for (const key of Object.keys(body)) if (!["version", "file", "signedVersion", "tamper"].includes(key)) throw refusal(`unknown key "${key}"`);
  if (typeof body.version !== "string" || !VERSION.test(body.version)) throw refusal('"version" must be a semantic version');
  const signedVersion = body.signedVersion ?? body.version;
  if (typeof signedVersion !== "string" || /[\r\n\t ]/.test(signedVersion) || signedVersion.length > 64) throw refusal('"signedVersion" must be one word');
  if (typeof body.file !== "string" || !path.isAbsolute(body.file)) throw refusal('"file" must be an absolute path');
  let size;
  try {
    const facts = statSync(body.file);
    if (!facts.isFile()) throw new Error("not a file");
    size = facts.size;
  } catch {
    throw refusal('"file" must name an existing file');
  }
  if (size > OFFER_LIMIT) throw refusal(`"file" is larger than ${OFFER_LIMIT} bytes`);
  if (body.tamper !== undefined && !["signature", "update"].includes(body.tamper)) throw refusal('"tamper" is "signature" or "update"');
  const comment = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:${path.basename(body.file)}\thashed\tversion:${signedVersion}`;
  return { version: body.version, file: body.file, size, tamper: body.tamper ?? null, signature: await signFile(body.file, comment, body.tamper) };
}

export const controls = [
  { method: "GET", path: "/control/updates", handler: async () => ({ publicKey: configuredKey, minimumVersion: updates.minimumVersion, offer: updates.offer }) },
  {
    method: "POST",
    path: "/control/updates",
    handler: async (readJson) => {
      const body = await readJson();
      if (body === null || typeof body !== "object" || Array.isArray(body)) throw refusal("the body must be a JSON object");
      for (const key of Object.keys(body)) if (!["minimumVersion", "offer"].includes(key)) throw refusal(`unknown key "${key}"`);
      if (body.minimumVersion !== undefined) {
        if (body.minimumVersion !== null && (typeof body.minimumVersion !== "string" || body.minimumVersion.length > 256)) {
          throw refusal('"minimumVersion" must be text (any text: the program decides what parses) or null');
        }
        updates.minimumVersion = body.minimumVersion;
      }
      if (body.offer !== undefined) updates.offer = await offerFrom(body.offer);
      return { publicKey: configuredKey, minimumVersion: updates.minimumVersion, offer: updates.offer };
    },
  },
];

export const routes = [
  // The public key, in the form the program's configuration takes, for ./run
  // to hand the program; it is public, so no control secret guards it.
  {
    method: "GET",
    path: "/desktop/update-key",
    handler: (request, response) => {
      response.writeHead(200, { "Content-Type": "text/plain; charset=utf-8", "Cache-Control": "no-store" });
      response.end(configuredKey);
    },
  },
  // Without sign-in, as the program asks before anyone signs in.
  { method: "GET", path: "/v1/desktop/requirements", handler: (request, response, context) => context.sendJson(200, updates.minimumVersion === null ? {} : { minimumVersion: updates.minimumVersion }) },
  {
    method: "GET",
    path: "/desktop/latest.json",
    handler: (request, response, context) => {
      // No Content: an update host's "nothing newer", which a check counts as up to date.
      if (!updates.offer) {
        response.writeHead(204, { "Cache-Control": "no-store" });
        response.end();
        return;
      }
      const { version, signature } = updates.offer;
      context.sendJson(200, { version, url: `${context.baseUrl}/desktop/update`, signature });
    },
  },
  {
    method: "GET",
    path: "/desktop/update",
    handler: async (request, response, context) => {
      const offer = updates.offer;
      if (!offer) throw context.problem(404, "NO_UPDATE", "The development service offers no update.");
      response.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": offer.size });
      let at = 0;
      for await (let piece of createReadStream(offer.file)) {
        // One byte in the middle differs from what was signed.
        if (offer.tamper === "update" && at <= offer.size >> 1 && offer.size >> 1 < at + piece.length) {
          piece = Buffer.from(piece);
          piece[(offer.size >> 1) - at] ^= 1;
        }
        at += piece.length;
        if (!response.write(piece)) await new Promise((resolve) => response.once("drain", resolve));
        if (context.signal.aborted) return;
      }
      response.end();
    },
  },
];
