#!/usr/bin/env node
// Starts the music-server double and prints one JSON line on stdout once it serves.
import { startDouble } from './lib/app.js';
import { USAGE, parseOptions } from './lib/options.js';

let options;
try {
  options = parseOptions(process.argv.slice(2));
} catch (error) {
  console.error(`music-server: ${error.message}\n${USAGE}`);
  process.exit(2);
}
if (options.help) {
  console.log(USAGE);
  process.exit(0);
}

let double;
try {
  double = await startDouble(options);
} catch (error) {
  const reason = error.code === 'EADDRINUSE' ? `port ${options.port} on 127.0.0.1 is in use` : error.message;
  console.error(`music-server: could not start: ${reason}`);
  process.exit(1);
}
process.stdout.write(`${JSON.stringify(double.info)}\n`);

let stopping = false;
for (const signal of ['SIGTERM', 'SIGINT']) {
  process.on(signal, async () => {
    if (stopping) return;
    stopping = true;
    await double.close();
    process.exit(0);
  });
}
