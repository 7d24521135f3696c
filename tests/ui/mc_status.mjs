// A fake Minecraft server on loopback for the server page's tests: it answers the status request
// of the server list ping with a given status document and echoes the ping; it counts the status
// requests it answered.
import { createServer } from 'node:net';

function varint(n) {
  const out = [];
  do {
    let b = n & 0x7f;
    n >>>= 7;
    if (n) b |= 0x80;
    out.push(b);
  } while (n);
  return Buffer.from(out);
}

function readVarint(buf, at) {
  let n = 0;
  for (let shift = 0, i = at; i < buf.length && shift < 35; shift += 7, i++) {
    n |= (buf[i] & 0x7f) << shift;
    if (!(buf[i] & 0x80)) return [n, i + 1];
  }
  return null;
}

function packet(id, body) {
  const inner = Buffer.concat([varint(id), body]);
  return Buffer.concat([varint(inner.length), inner]);
}

export async function startStatusServer(status) {
  const server = { requests: 0, status };
  const tcp = createServer((sock) => {
    let buf = Buffer.alloc(0);
    let packets = 0;
    sock.on('data', (d) => {
      buf = Buffer.concat([buf, d]);
      for (;;) {
        const len = readVarint(buf, 0);
        if (!len || buf.length < len[1] + len[0]) return;
        const body = buf.subarray(len[1], len[1] + len[0]);
        buf = buf.subarray(len[1] + len[0]);
        const id = readVarint(body, 0);
        packets++;
        if (packets === 1) continue; // the handshake
        if (id[0] === 0) {
          server.requests++;
          const json = Buffer.from(JSON.stringify(server.status), 'utf8');
          sock.write(packet(0, Buffer.concat([varint(json.length), json])));
        } else if (id[0] === 1) {
          sock.write(packet(1, body.subarray(id[1])));
        }
      }
    });
    sock.on('error', () => {});
  });
  await new Promise((ok) => tcp.listen(0, '127.0.0.1', ok));
  server.port = tcp.address().port;
  server.address = '127.0.0.1:' + server.port;
  server.stop = () => new Promise((ok) => tcp.close(ok));
  return server;
}
