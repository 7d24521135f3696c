// A game server from the minecraft-protocol package that answers status pings with the reply
// object in the JSON file given as the first argument. Prints its port, then serves until killed.
'use strict';
const fs = require('fs');
const mc = require('minecraft-protocol');

const reply = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const server = mc.createServer({
  host: '127.0.0.1',
  port: 0,
  'online-mode': false,
  version: '1.21.1',
  beforePing: () => reply,
});
server.on('listening', () => {
  process.stdout.write(server.socketServer.address().port + '\n');
});
server.on('error', (e) => {
  process.stderr.write(String(e) + '\n');
  process.exit(1);
});
