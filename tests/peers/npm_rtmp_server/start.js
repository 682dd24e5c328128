// A second RTMP ingest for tests: node-media-server on 127.0.0.1 with nothing but its RTMP port,
// recording every publish to <folder>/records/<app>/<name>/<time>.flv.
//
//   node start.js <rtmp port> <folder>
//
// Its own log goes to standard output. What a test reads goes to <folder>/events.jsonl, one JSON
// object a line: {"event": "ready"} once it listens, {"event": "publish" | "unpublish", "path":
// "/<app>/<name>", "t": ms} for each publish that begins and ends.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const NodeMediaServer = require("node-media-server");

const [port, folder] = process.argv.slice(2);
if (!Number(port) || !folder) {
  console.error("usage: node start.js <rtmp port> <folder>");
  process.exit(2);
}

const events = fs.openSync(path.join(folder, "events.jsonl"), "a");
const started = Date.now();
function tell(event, fields = {}) {
  fs.writeSync(events, JSON.stringify({ event, t: Date.now() - started, ...fields }) + "\n");
}

const server = new NodeMediaServer({
  bind: "127.0.0.1",
  rtmp: { port: Number(port) },
  record: { auto: true, path: path.join(folder, "records") },
  store: { path: path.join(folder, "data") },
  webadmin: { enable: false },
  auth: { play: false, publish: false },
  notify: { url: "" },
});
server.on("postPublish", (session) => tell("publish", { path: session.streamPath }));
server.on("donePublish", (session) => tell("unpublish", { path: session.streamPath }));
server.rtmpServer.tcpServer.on("listening", () => tell("ready"));
server.run();

for (const signal of ["SIGTERM", "SIGINT"]) {
  process.on(signal, () => server.stop().finally(() => process.exit(0)));
}
