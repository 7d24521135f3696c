// The prismarine-nbt package as a peer for servers.dat (uncompressed, big-endian):
//   node nbt.js read FILE          prints the file's typed JSON
//   node nbt.js write JSON OUT     writes the typed JSON (as "read" prints it) to OUT
//   node nbt.js make KIND OUT      writes a fixture: "every-kind", "deep64" or "deep65"
'use strict';
const fs = require('fs');
const nbt = require('prismarine-nbt');

function nested(levels) {
  // `levels` lists below the root, the innermost one empty.
  let inner = nbt.list(nbt.byte([]));
  for (let i = 1; i < levels; i++) inner = nbt.list({ type: 'list', value: [inner.value] });
  return nbt.comp({ deep: inner });
}

function fixture(kind) {
  if (kind === 'deep64') return nested(64);
  if (kind === 'deep65') return nested(65);
  return nbt.comp({
    servers: nbt.list(nbt.comp([
      { name: nbt.string('Peer Server'), ip: nbt.string('peer.example.org:25570'), acceptTextures: nbt.byte(1),
        icon: nbt.string('iVBORw0KGgo=') },
      { ip: nbt.string('second.example.org'), name: nbt.string('Zweiter \u00e9\u4e16\ud83d\ude00') },
    ])),
    b: nbt.byte(-128), s: nbt.short(-32768), i: nbt.int(2147483647), l: nbt.long([-1, 5]),
    f: nbt.float(1.5), d: nbt.double(-0.1), ba: nbt.byteArray([1, -1, 0]), str: nbt.string(''),
    ia: nbt.intArray([-1, 0, 7]), la: nbt.longArray([[0, 1], [-1, -1]]), emptyInts: nbt.intArray([]),
    emptyList: nbt.list(nbt.byte([])), emptyEnd: { type: 'list', value: { type: 'end', value: [] } },
    nested: nbt.comp({ inner: nbt.comp({ x: nbt.short(3) }), empty: nbt.comp({}) }),
  });
}

const [command, a, b] = process.argv.slice(2);
if (command === 'read') {
  const parsed = nbt.parseUncompressed(fs.readFileSync(a), 'big');
  process.stdout.write(JSON.stringify(parsed, (k, v) => (typeof v === 'bigint' ? v.toString() : v)));
} else if (command === 'write') {
  fs.writeFileSync(b, nbt.writeUncompressed(JSON.parse(fs.readFileSync(a, 'utf8')), 'big'));
} else if (command === 'make') {
  fs.writeFileSync(b, nbt.writeUncompressed({ type: 'compound', name: '', value: fixture(a).value }, 'big'));
} else {
  process.stderr.write('unknown command\n');
  process.exit(2);
}
