#!/usr/bin/python3
"""A stand-in for YouTube's live-chat streaming call, on 127.0.0.1 and a port the system picks.

It serves the one server-streaming method
    /youtube.api.v3.V3DataLiveChatMessageService/StreamList
with a generic handler and identity serialisers: requests and answers are raw bytes, built and
read by the test. Each call is answered by the script (a JSON file given with --script):

  {"token": "<access token the calls must carry>",
   "calls": {"<live chat id>": [[step, ...], [step, ...], ...]}}

The live chat id is the first field of the request (tag 0x0A); a chat the script doesn't name
takes the steps of "*". Each call of a chat takes the next list of steps (the last one is used
again). Steps:
  {"expect": "<hex>"}         the request bytes must be these, else INVALID_ARGUMENT
  {"page": "<hex>"}           sends one message
  {"sleep": <ms>}             waits
  {"hold": true}              waits until the client cancels the call
  {"await": "<name>"}         waits until the test releases <name> (a line "release <name>" on
                              the standard input), or until the client cancels the call
  {"abort": <code>, "message": "<text>"}   ends the call with this status
  {"reset": true}             resets the stream (the server stops at once)
Nothing is sent before the first message, response headers included, as gRPC servers do: a
call that starts with "sleep", "hold" or "await" is open and quiet. Steps that run out end the
call with status OK. A call without "Bearer <token>" in its
"authorization" metadata (any bearer token when the script's token is empty) ends with
UNAUTHENTICATED.

With --cert and --key it speaks TLS, else cleartext HTTP/2. With --compress it compresses
every message with gzip (those that come out smaller), whatever the client says it accepts. Prints "ready <port>" once it
listens, then one JSON line per event: {"call": <chat id>, "authorization": ..., "request": hex},
{"sent": <chat id>}, {"cancelled": <chat id>}. Runs until terminated.
"""

import argparse
import json
import signal
import sys
import threading
import time
from concurrent import futures

import grpc

METHOD = "/youtube.api.v3.V3DataLiveChatMessageService/StreamList"
CODES = {code.value[0]: code for code in grpc.StatusCode}


def say(event):
    print(json.dumps(event), flush=True)


def chat_id(request):
    """The first field of the request when it is field 1, length-delimited, short."""
    if len(request) < 2 or request[0] != 0x0A or request[1] >= 0x80:
        return ""
    return request[2:2 + request[1]].decode("utf-8", "replace")


class Releases:
    """The names the test has released, read from the standard input."""

    def __init__(self):
        self.names = set()
        self.changed = threading.Condition()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in sys.stdin:
            words = line.split()
            if len(words) == 2 and words[0] == "release":
                with self.changed:
                    self.names.add(words[1])
                    self.changed.notify_all()

    def wait(self, name, context):
        """True once `name` is released; False when the call ended first."""
        with self.changed:
            while name not in self.names:
                if not context.is_active():
                    return False
                self.changed.wait(0.02)
            return True


class Handler(grpc.GenericRpcHandler):
    def __init__(self, script, server, compress):
        self.token = script.get("token", "")
        self.calls = script.get("calls", {})
        self.taken = {}
        self.server = server
        self.lock = threading.Lock()
        self.releases = Releases()
        self.compress = compress

    def service(self, details):
        if details.method != METHOD:
            return None
        return grpc.unary_stream_rpc_method_handler(self.stream_list)

    def steps(self, chat):
        with self.lock:
            lists = self.calls.get(chat) or self.calls.get("*") or [[]]
            n = self.taken.get(chat, 0)
            self.taken[chat] = n + 1
            return lists[min(n, len(lists) - 1)]

    def stream_list(self, request, context):
        metadata = dict(context.invocation_metadata())
        chat = chat_id(request)
        say({"call": chat, "authorization": metadata.get("authorization", ""), "request": request.hex()})
        if not metadata.get("authorization", "").startswith("Bearer ") or (
                self.token and metadata.get("authorization") != "Bearer " + self.token):
            context.abort(grpc.StatusCode.UNAUTHENTICATED, "bad token")
        if self.compress:
            context.set_compression(grpc.Compression.Gzip)
        for step in self.steps(chat):
            if "expect" in step and request.hex() != step["expect"]:
                context.abort(grpc.StatusCode.INVALID_ARGUMENT, "unexpected request")
            if "page" in step:
                try:
                    yield bytes.fromhex(step["page"])
                except GeneratorExit:
                    # The client ended the call before the server had finished sending: it ends
                    # this handler at the page instead of going on to the next step.
                    say({"cancelled": chat})
                    raise
                say({"sent": chat})
            if "sleep" in step:
                time.sleep(step["sleep"] / 1000)
            if "await" in step and not self.releases.wait(step["await"], context):
                say({"cancelled": chat})
                return
            if step.get("hold"):
                while context.is_active():
                    time.sleep(0.02)
                say({"cancelled": chat})
                return
            if "abort" in step:
                context.abort(CODES[step["abort"]], step.get("message", ""))
            if step.get("reset"):
                threading.Thread(target=self.server.stop, args=(0,)).start()
                while context.is_active():
                    time.sleep(0.02)
                return


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--compress", action="store_true")
    args = parser.parse_args()
    with open(args.script, encoding="utf-8") as f:
        script = json.load(f)

    server = grpc.server(futures.ThreadPoolExecutor(max_workers=8))
    server.add_generic_rpc_handlers((Handler(script, server, args.compress),))
    if args.cert:
        with open(args.key, "rb") as k, open(args.cert, "rb") as c:
            credentials = grpc.ssl_server_credentials([(k.read(), c.read())])
        port = server.add_secure_port("127.0.0.1:0", credentials)
    else:
        port = server.add_insecure_port("127.0.0.1:0")
    server.start()
    print("ready %d" % port, flush=True)
    signal.signal(signal.SIGTERM, lambda *_: (server.stop(0), sys.exit(0)))
    server.wait_for_termination()


if __name__ == "__main__":
    main()
