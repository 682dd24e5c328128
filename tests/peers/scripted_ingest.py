#!/usr/bin/python3
"""An RTMP ingest for tests that behaves as a script says, connection by connection.

  scripted_ingest.py (--script JSON | --script-file PATH) [--log PATH] [--host 127.0.0.1]

It listens on a port the system picks and prints {"event": "ready", "port": N} on standard
output once it does; then it accepts publishers until it is terminated. Written from the RTMP and
AMF0 specifications alone: the simple handshake, chunk streams in both directions with extended
times, the protocol control and user control messages, AMF0 commands.

The script is one behaviour for every connection, or a list of them: the n-th connection (from 1)
behaves as the n-th, the last one for every later connection. A behaviour is an object whose keys
are all optional; {} is a healthy ingest.

  "connect", "releaseStream", "FCPublish", "createStream", "publish", "FCUnpublish",
  "deleteStream"   how to answer that command:
        "result"   the usual answer (the default; for FCUnpublish and deleteStream: "none")
        "none"     no answer
        {"result": [value, ...]}   `_result` carrying these values after the transaction
        {"error": "<code>", "description": "<text>"}   `_error` with an error's information
        {"status": "<code>", "description": "<text>", "level": "error"}   onStatus on the
                   command's stream ("level" defaults to "error")
      The usual answers: connect's properties and NetConnection.Connect.Success; createStream's
      stream 1; publish's onStatus NetStream.Publish.Start. Values are JSON, with AMF0's own types
      as objects of one key: {"$ecma": {...}}, {"$date": ms}, {"$undefined": null},
      {"$long": "text"}; a list is a strict array.
  "window"         bytes; sent as Window Acknowledgement Size and Set Peer Bandwidth before
                   connect's answer (default 5000000; 0 sends neither)
  "chunk_size"     sent as Set Chunk Size before connect's answer, and used from then on
  "close_ms"       after Publish.Start, closes the connection this many ms later
  "stop_reading_ms"  after Publish.Start, reads nothing any more from this many ms later
  "read_rate"      reads at most this many bytes a second (a slow reader), with a small buffer
  "flood"          {"message": "ping" | "data", "at": "greeting" | "live",
                    "bytes": total, "rate": bytes a second, "read": false}
                   sends valid messages, User Control ping requests or 4 KiB AMF0 data messages,
                   from the end of the handshake ("greeting") or from Publish.Start ("live"), in
                   one burst of "bytes" or at "rate" (without "bytes": until the connection ends);
                   the ingest reads nothing meanwhile unless "read" is true

The event log (--log, else standard output) has one JSON object a line, each with "t" (ms since
the start), "event" and "conn" (the connection's number):
  open      {"port": the publisher's port}
  command   {"name", "transaction", "stream": its message stream, "key": a hash of a stream name
            (publish, releaseStream, FCPublish, FCUnpublish; see key_hash), "app" and "tcUrl" for
            connect, "type" for publish, "id" for deleteStream}; a stream key never shows in clear
  media     {"type": 8 sound, 9 picture, 18 data, "timestamp", "size", "stream", "crc": CRC-32 of
            the body, "key": true for a picture that is a key frame}
  ack       {"sequence": the publisher's Acknowledgement, "sent": the bytes this ingest had sent
            after the handshake when it arrived, "window": the window it had asked for}
  control   {"what": "chunk_size" | "window" | "bandwidth" | "abort", "value"}
  error     {"what": a protocol error in what the publisher sent}; the connection is then reset
  end       {"how": "fin" (the publisher closed), "reset" (the publisher reset), "closed" (this
            ingest closed, as scripted), "error", "goodbye": the FCUnpublish and deleteStream that
            came before, in order, "received" and "sent": bytes after the handshake, "pongs": ping
            responses received, "unread": what the publisher sent that was never read}
"""

import argparse
import asyncio
import fcntl
import hashlib
import json
import os
import signal
import socket
import struct
import sys
import time
import zlib

HANDSHAKE_SIZE = 1536
TCP_ESTABLISHED = 1
TCP_CLOSE = 7
TCP_CLOSE_WAIT = 8
SIOCINQ = 0x541B

# Message types.
SET_CHUNK_SIZE, ABORT, ACK, USER_CONTROL, WINDOW_ACK_SIZE, SET_PEER_BANDWIDTH = 1, 2, 3, 4, 5, 6
AUDIO, VIDEO, DATA_AMF3, COMMAND_AMF3, DATA_AMF0, COMMAND_AMF0, AGGREGATE = 8, 9, 15, 17, 18, 20, 22
MEDIA_TYPES = (AUDIO, VIDEO, DATA_AMF0, DATA_AMF3, AGGREGATE)
# User control events.
STREAM_BEGIN, PING_REQUEST, PING_RESPONSE = 0, 6, 7
# Chunk streams this ingest sends on.
CS_CONTROL, CS_COMMAND, CS_STREAM, CS_FLOOD = 2, 3, 5, 6

COMMANDS_WITH_KEY = ("publish", "releaseStream", "FCPublish", "FCUnpublish")
MAX_MESSAGE = 16 * 1024 * 1024


def key_hash(name):
    """What the log shows of a stream name: the first 16 hex digits of its SHA-256."""
    return hashlib.sha256(name.encode("utf-8", "surrogateescape")).hexdigest()[:16]


class ProtocolError(Exception):
    pass


class Ended(Exception):
    def __init__(self, how):
        super().__init__(how)
        self.how = how


# AMF0 -----------------------------------------------------------------------------------------

class Undefined:
    pass


class Date:
    def __init__(self, ms):
        self.ms = ms


class Ecma(dict):
    pass


class LongString(str):
    pass


def amf_value(v):
    """A script's JSON value as the AMF0 value it names."""
    if isinstance(v, dict) and len(v) == 1:
        (tag, inner), = v.items()
        if tag == "$ecma":
            return Ecma({k: amf_value(x) for k, x in inner.items()})
        if tag == "$date":
            return Date(float(inner))
        if tag == "$undefined":
            return Undefined()
        if tag == "$long":
            return LongString(inner)
    if isinstance(v, dict):
        return {k: amf_value(x) for k, x in v.items()}
    if isinstance(v, list):
        return [amf_value(x) for x in v]
    return v


def amf_key(k):
    b = k.encode("utf-8")
    return struct.pack(">H", len(b)) + b


def amf_encode(v):
    if v is None:
        return b"\x05"
    if isinstance(v, Undefined):
        return b"\x06"
    if isinstance(v, bool):
        return b"\x01" + (b"\x01" if v else b"\x00")
    if isinstance(v, (int, float)):
        return b"\x00" + struct.pack(">d", float(v))
    if isinstance(v, Date):
        return b"\x0b" + struct.pack(">dh", v.ms, 0)
    if isinstance(v, str):
        b = v.encode("utf-8")
        if isinstance(v, LongString) or len(b) > 0xFFFF:
            return b"\x0c" + struct.pack(">I", len(b)) + b
        return b"\x02" + struct.pack(">H", len(b)) + b
    if isinstance(v, Ecma):
        body = b"".join(amf_key(k) + amf_encode(x) for k, x in v.items())
        return b"\x08" + struct.pack(">I", len(v)) + body + b"\x00\x00\x09"
    if isinstance(v, dict):
        return b"\x03" + b"".join(amf_key(k) + amf_encode(x) for k, x in v.items()) + b"\x00\x00\x09"
    if isinstance(v, list):
        return b"\x0a" + struct.pack(">I", len(v)) + b"".join(amf_encode(x) for x in v)
    raise ValueError("no AMF0 form for %r" % (v,))


class AmfReader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, n):
        if self.at + n > len(self.data):
            raise ProtocolError("AMF0 value runs past its message")
        b = self.data[self.at:self.at + n]
        self.at += n
        return b

    def more(self):
        return self.at < len(self.data)

    def string(self, long=False):
        n, = struct.unpack(">I" if long else ">H", self.take(4 if long else 2))
        return self.take(n).decode("utf-8", "surrogateescape")

    def properties(self):
        out = {}
        while True:
            k = self.string()
            if k == "" and self.data[self.at:self.at + 1] == b"\x09":
                self.at += 1
                return out
            out[k] = self.value()

    def value(self):
        marker = self.take(1)[0]
        if marker == 0x00:
            return struct.unpack(">d", self.take(8))[0]
        if marker == 0x01:
            return self.take(1)[0] != 0
        if marker == 0x02:
            return self.string()
        if marker == 0x03:
            return self.properties()
        if marker in (0x05, 0x06, 0x0d):
            return None
        if marker == 0x08:
            self.take(4)
            return self.properties()
        if marker == 0x0a:
            n, = struct.unpack(">I", self.take(4))
            return [self.value() for _ in range(n)]
        if marker == 0x0b:
            return struct.unpack(">dh", self.take(10))[0]
        if marker in (0x0c, 0x0f):
            return self.string(long=True)
        if marker == 0x10:
            self.string()
            return self.properties()
        raise ProtocolError("AMF0 marker %d" % marker)


# The log --------------------------------------------------------------------------------------

class Log:
    def __init__(self, out):
        self.out = out
        self.start = time.monotonic()

    def __call__(self, event, **fields):
        line = {"t": round((time.monotonic() - self.start) * 1000), "event": event}
        line.update(fields)
        self.out.write(json.dumps(line) + "\n")
        self.out.flush()


# One connection -------------------------------------------------------------------------------

def tcp_state(sock):
    try:
        return sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 1)[0]
    except OSError:
        return TCP_CLOSE


def unread_bytes(sock):
    try:
        return struct.unpack("i", fcntl.ioctl(sock.fileno(), SIOCINQ, b"\0\0\0\0"))[0]
    except OSError:
        return 0


class ChunkStream:
    def __init__(self):
        self.timestamp = 0
        self.delta = 0
        self.length = 0
        self.type = 0
        self.stream = 0
        self.extended = False
        self.body = None  # the message under way


class Connection:
    def __init__(self, number, sock, behaviour, log):
        self.n = number
        self.sock = sock
        self.b = behaviour
        self.log = lambda event, **f: log(event, conn=number, **f)
        self.loop = asyncio.get_running_loop()
        self.inbuf = bytearray()
        self.total = 0         # bytes read, the handshake's included
        self.handshaken = False
        self.sent = 0          # bytes sent after the handshake
        self.in_chunk = 128
        self.out_chunk = 128
        self.streams = {}
        self.peer_window = 0   # the publisher's Window Acknowledgement Size
        self.acked = 0
        self.goodbye = []
        self.pongs = 0
        self.reading = True
        self.read_rate = behaviour.get("read_rate")
        self.paced_since = None
        self.paced = 0
        self.send_lock = asyncio.Lock()
        self.tasks = []
        self.closing = None    # how this ingest ended the connection itself

    # Reading --------------------------------------------------------------------------------

    async def read_some(self):
        """The next bytes from the publisher, as the script lets this ingest read."""
        while not self.reading:
            state = tcp_state(self.sock)
            if state == TCP_CLOSE_WAIT:
                raise Ended("fin")
            if state == TCP_CLOSE:
                raise Ended("reset")
            if self.closing:
                raise Ended(self.closing)
            await asyncio.sleep(0.05)
        size = 65536
        if self.read_rate:
            size = max(1, int(self.read_rate / 20))
        try:
            data = await self.loop.sock_recv(self.sock, size)
        except ConnectionResetError:
            raise Ended("reset")
        except OSError:
            raise Ended(self.closing or "reset")
        if not data:
            raise Ended(self.closing or "fin")
        self.total += len(data)
        if self.handshaken:
            await self.acknowledge()
        if self.read_rate:
            # Paced on the clock since the first read, whatever reading itself takes.
            if self.paced_since is None:
                self.paced_since = time.monotonic()
            self.paced += len(data)
            await asyncio.sleep(max(0.0, self.paced_since + self.paced / self.read_rate - time.monotonic()))
        return data

    @property
    def received(self):
        """The bytes read after the handshake, as Acknowledgements count them."""
        return self.total - (1 + 2 * HANDSHAKE_SIZE)

    async def read_exactly(self, n):
        while len(self.inbuf) < n:
            self.inbuf += await self.read_some()
        data = bytes(self.inbuf[:n])
        del self.inbuf[:n]
        return data

    # Sending --------------------------------------------------------------------------------

    def chunks(self, csid, mtype, stream, body, timestamp=0):
        """`body` as chunks of the current outgoing size: a type-0 header, then type-3 ones."""
        ext = timestamp >= 0xFFFFFF
        ts = struct.pack(">I", timestamp) if ext else b""
        head = bytes([csid]) + struct.pack(">I", min(timestamp, 0xFFFFFF))[1:] \
            + struct.pack(">I", len(body))[1:] + bytes([mtype]) + struct.pack("<I", stream) + ts
        out = [head, body[:self.out_chunk]]
        for at in range(self.out_chunk, len(body), self.out_chunk):
            out += [bytes([0xC0 | csid]) + ts, body[at:at + self.out_chunk]]
        return b"".join(out)

    async def send(self, data):
        async with self.send_lock:
            await self.loop.sock_sendall(self.sock, data)
            self.sent += len(data)

    def command(self, name, transaction, *values, stream=0):
        body = amf_encode(name) + amf_encode(float(transaction)) + b"".join(amf_encode(v) for v in values)
        return self.chunks(CS_STREAM if stream else CS_COMMAND, COMMAND_AMF0, stream, body)

    def control(self, mtype, body):
        return self.chunks(CS_CONTROL, mtype, 0, body)

    def user_control(self, event, value):
        return self.control(USER_CONTROL, struct.pack(">HI", event, value))

    # The conversation -----------------------------------------------------------------------

    async def run(self):
        how = "error"
        try:
            await self.handshake()
            flood = self.b.get("flood")
            if flood and flood.get("at", "greeting") == "greeting":
                self.start_flood(flood)
            while True:
                await self.read_message()
        except Ended as e:
            how = e.how
        except ProtocolError as e:
            self.log("error", what=str(e))
        except OSError:
            how = self.closing or "reset"
        finally:
            for task in self.tasks:
                task.cancel()
            unread = len(self.inbuf) + unread_bytes(self.sock)
            self.log("end", how=how, goodbye=self.goodbye, received=self.received, sent=self.sent, pongs=self.pongs,
                     unread=unread)
            if how == "error":
                self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.sock.close()

    async def handshake(self):
        c0c1 = await self.read_exactly(1 + HANDSHAKE_SIZE)
        if c0c1[0] != 3:
            raise ProtocolError("handshake version %d" % c0c1[0])
        s1 = bytes(8) + os.urandom(HANDSHAKE_SIZE - 8)
        # S2 echoes C1, its second field the time C1 was read.
        s2 = c0c1[1:5] + bytes(4) + c0c1[9:]
        async with self.send_lock:
            await self.loop.sock_sendall(self.sock, b"\x03" + s1 + s2)
        c2 = await self.read_exactly(HANDSHAKE_SIZE)
        if c2[8:] != s1[8:]:
            raise ProtocolError("C2 does not echo S1")
        self.handshaken = True

    async def read_message(self):
        """Reads chunks until one message is whole, and handles it."""
        while True:
            first = (await self.read_exactly(1))[0]
            fmt, csid = first >> 6, first & 0x3F
            if csid == 0:
                csid = 64 + (await self.read_exactly(1))[0]
            elif csid == 1:
                b = await self.read_exactly(2)
                csid = 64 + b[0] + 256 * b[1]
            cs = self.streams.get(csid)
            if cs is None:
                if fmt != 0:
                    raise ProtocolError("chunk stream %d begins with a type-%d header" % (csid, fmt))
                cs = self.streams[csid] = ChunkStream()
            header = await self.read_exactly((11, 7, 3, 0)[fmt])
            if fmt <= 2:
                field = int.from_bytes(header[0:3], "big")
                cs.extended = field == 0xFFFFFF
                if fmt <= 1:
                    cs.length = int.from_bytes(header[3:6], "big")
                    cs.type = header[6]
                if fmt == 0:
                    cs.stream = struct.unpack("<I", header[7:11])[0]
            if cs.extended:
                field = struct.unpack(">I", await self.read_exactly(4))[0]
            if cs.body is not None and fmt != 3:
                raise ProtocolError("a type-%d header on chunk stream %d in the middle of a message" % (fmt, csid))
            if cs.body is None:
                if fmt == 0:
                    cs.timestamp, cs.delta = field, field
                elif fmt in (1, 2):
                    cs.delta = field
                    cs.timestamp = (cs.timestamp + field) & 0xFFFFFFFF
                else:
                    cs.timestamp = (cs.timestamp + cs.delta) & 0xFFFFFFFF
                if cs.length > MAX_MESSAGE:
                    raise ProtocolError("a message of %d bytes" % cs.length)
                cs.body = bytearray()
            cs.body += await self.read_exactly(min(self.in_chunk, cs.length - len(cs.body)))
            if len(cs.body) == cs.length:
                body, cs.body = bytes(cs.body), None
                await self.handle(cs.type, cs.stream, cs.timestamp, body)
                return

    async def acknowledge(self):
        if self.peer_window and self.received - self.acked >= self.peer_window:
            self.acked = self.received
            await self.send(self.control(ACK, struct.pack(">I", self.received & 0xFFFFFFFF)))

    async def handle(self, mtype, stream, timestamp, body):
        if mtype == SET_CHUNK_SIZE:
            size = struct.unpack(">I", body[:4])[0] & 0x7FFFFFFF
            if size < 1:
                raise ProtocolError("chunk size 0")
            self.in_chunk = size
            self.log("control", what="chunk_size", value=size)
        elif mtype == ABORT:
            csid = struct.unpack(">I", body[:4])[0]
            if csid in self.streams:
                self.streams[csid].body = None
            self.log("control", what="abort", value=csid)
        elif mtype == ACK:
            self.log("ack", sequence=struct.unpack(">I", body[:4])[0], sent=self.sent, window=self.b.get("window", 5000000))
        elif mtype == WINDOW_ACK_SIZE:
            self.peer_window = struct.unpack(">I", body[:4])[0]
            self.log("control", what="window", value=self.peer_window)
        elif mtype == SET_PEER_BANDWIDTH:
            self.log("control", what="bandwidth", value=struct.unpack(">I", body[:4])[0])
        elif mtype == USER_CONTROL:
            if len(body) >= 2 and struct.unpack(">H", body[:2])[0] == PING_RESPONSE:
                self.pongs += 1
        elif mtype in MEDIA_TYPES:
            event = {"type": mtype, "timestamp": timestamp, "size": len(body), "stream": stream, "crc": zlib.crc32(body)}
            if mtype == VIDEO and body:
                event["key"] = body[0] >> 4 == 1
            self.log("media", **event)
        elif mtype in (COMMAND_AMF0, COMMAND_AMF3):
            await self.on_command(stream, body[1:] if mtype == COMMAND_AMF3 else body)

    async def on_command(self, stream, body):
        r = AmfReader(body)
        name = r.value()
        transaction = r.value() if r.more() else 0
        args = []
        while r.more():
            args.append(r.value())
        if not isinstance(name, str):
            raise ProtocolError("a command without a name")
        event = {"name": name, "transaction": transaction, "stream": stream}
        strings = [a for a in args[1:] if isinstance(a, str)]
        if name in COMMANDS_WITH_KEY and strings:
            event["key"] = key_hash(strings[0])
        if name == "publish" and len(strings) > 1:
            event["type"] = strings[1]
        if name == "connect" and args and isinstance(args[0], dict):
            event["app"] = args[0].get("app")
            event["tcUrl"] = args[0].get("tcUrl")
        if name == "deleteStream" and len(args) > 1:
            event["id"] = args[1]
        self.log("command", **event)
        if name in ("FCUnpublish", "deleteStream"):
            self.goodbye.append(name)
        await self.answer(name, transaction, stream)

    async def answer(self, name, transaction, stream):
        default = "none" if name in ("FCUnpublish", "deleteStream") else "result"
        how = self.b.get(name, default)
        if name not in ("connect", "releaseStream", "FCPublish", "createStream", "publish", "FCUnpublish",
                        "deleteStream"):
            how = "none"
        if how == "none":
            return
        out = b""
        if name == "connect":
            window = self.b.get("window", 5000000)
            if window:
                out += self.control(WINDOW_ACK_SIZE, struct.pack(">I", window))
                out += self.control(SET_PEER_BANDWIDTH, struct.pack(">IB", window, 2))
            if "chunk_size" in self.b:
                out += self.control(SET_CHUNK_SIZE, struct.pack(">I", self.b["chunk_size"]))
                await self.send(out)
                out = b""
                self.out_chunk = self.b["chunk_size"]
        if isinstance(how, dict) and "error" in how:
            info = {"level": "error", "code": how["error"], "description": amf_value(how.get("description", ""))}
            out += self.command("_error", transaction, None, info, stream=stream)
        elif isinstance(how, dict) and "status" in how:
            info = {"level": how.get("level", "error"), "code": how["status"],
                    "description": amf_value(how.get("description", ""))}
            out += self.command("onStatus", 0, None, info, stream=stream)
        elif isinstance(how, dict) and "result" in how:
            out += self.command("_result", transaction, *[amf_value(v) for v in how["result"]], stream=stream)
        elif name == "connect":
            out += self.command("_result", transaction, {"fmsVer": "FMS/3,0,1,123", "capabilities": 31.0},
                                {"level": "status", "code": "NetConnection.Connect.Success",
                                 "description": "Connection succeeded.", "objectEncoding": 0.0})
            out += self.user_control(STREAM_BEGIN, 0)
        elif name == "createStream":
            out += self.command("_result", transaction, None, 1.0)
        elif name == "publish":
            out += self.user_control(STREAM_BEGIN, stream)
            out += self.command("onStatus", 0, None, {"level": "status", "code": "NetStream.Publish.Start",
                                                      "description": "Start publishing"}, stream=stream)
            await self.send(out)
            self.on_publish_start()
            return
        else:
            out += self.command("_result", transaction, None, Undefined())
        await self.send(out)

    def on_publish_start(self):
        if "close_ms" in self.b:
            self.later(self.b["close_ms"], self.close)
        if self.b.get("stop_reading_ms") == 0:
            # At once: a reader that runs before a timer could would read on meanwhile.
            self.stop_reading()
        elif "stop_reading_ms" in self.b:
            self.later(self.b["stop_reading_ms"], self.stop_reading)
        flood = self.b.get("flood")
        if flood and flood.get("at") == "live":
            self.start_flood(flood)

    def later(self, ms, action):
        async def run():
            await asyncio.sleep(ms / 1000)
            action()
        self.tasks.append(asyncio.ensure_future(run()))

    def close(self):
        self.closing = "closed"
        self.sock.shutdown(socket.SHUT_RDWR)

    def stop_reading(self):
        self.reading = False

    def start_flood(self, flood):
        if not flood.get("read", False):
            self.reading = False
        self.tasks.append(asyncio.ensure_future(self.flood(flood)))

    async def flood(self, flood):
        if flood.get("message", "ping") == "ping":
            unit = self.user_control(PING_REQUEST, 0)
        else:
            body = amf_encode("onFlood") + amf_encode("x" * 4000)
            unit = self.chunks(CS_FLOOD, DATA_AMF0, 0, body)
        total = flood.get("bytes")
        rate = flood.get("rate")
        batch = unit * max(1, (rate // 20 if rate else 65536) // len(unit))
        left = total
        try:
            while left is None or left > 0:
                piece = batch if left is None or left >= len(batch) else unit * max(1, left // len(unit))
                await self.send(piece)
                if left is not None:
                    left -= len(piece)
                if rate:
                    await asyncio.sleep(len(piece) / rate)
        except OSError:
            pass
        if not flood.get("read", False) and total is not None:
            self.reading = True


class Server:
    def __init__(self, script, log):
        self.script = script
        self.log = log
        self.count = 0

    def behaviour(self, n):
        if isinstance(self.script, list):
            return self.script[min(n, len(self.script)) - 1] if self.script else {}
        return self.script

    async def serve(self, host):
        loop = asyncio.get_running_loop()
        listener = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((host, 0))
        listener.listen(64)
        listener.setblocking(False)
        # Standard output, whatever the log's file.
        print(json.dumps({"event": "ready", "port": listener.getsockname()[1]}), flush=True)
        while True:
            sock, address = await loop.sock_accept(listener)
            sock.setblocking(False)
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.count += 1
            behaviour = self.behaviour(self.count)
            if behaviour.get("read_rate"):
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, max(4096, int(behaviour["read_rate"]) // 10))
            self.log("open", conn=self.count, port=address[1])
            asyncio.ensure_future(Connection(self.count, sock, behaviour, self.log).run())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--script", help="the script, as JSON")
    source.add_argument("--script-file", help="a file with the script")
    parser.add_argument("--log", help="the event log's file (default: standard output)")
    parser.add_argument("--host", default="127.0.0.1")
    options = parser.parse_args()
    if options.script_file:
        with open(options.script_file, encoding="utf-8") as f:
            script = json.load(f)
    else:
        script = json.loads(options.script)
    log = Log(open(options.log, "a", encoding="utf-8") if options.log else sys.stdout)
    loop = asyncio.new_event_loop()
    # Every event is in the log already: nothing is left to finish.
    loop.add_signal_handler(signal.SIGTERM, os._exit, 0)
    loop.add_signal_handler(signal.SIGINT, os._exit, 0)
    loop.create_task(Server(script, log).serve(options.host))
    loop.run_forever()


if __name__ == "__main__":
    main()
