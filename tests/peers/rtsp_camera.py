#!/usr/bin/python3
"""A network camera for tests: an RTSP server on 127.0.0.1 (or --address) with a few streams,
plus a listener that accepts connections and never answers, each on a port the system picks.

  /video    H.264 picture, 640x360 at 25 frames a second
  /av       the same picture with AAC sound
  /sound    AAC sound only
  /late-sound-N (N in LATE_SOUND_SECONDS, or "never")
            the picture with AAC sound that begins N seconds after the picture, for each client
            afresh: until then the sound's packets carry frames without a sample in them, as a
            camera whose microphone is still starting sends, or one that lists a microphone it
            never uses
  /late-sound-N-busy
            the same with a picture that takes every bit a broadcast gives it (moving noise)
  /slow-start
            a camera slow to start: nothing of its picture or sound comes for SLOW_START_SECONDS
            after each client began, then the picture from a key frame, and its sound
            SLOW_START_SOUND_SECONDS after that, which a client that probes the stream first (as
            FFmpeg does) sees a second or two after its first picture
  /pause-N (N in PAUSE_SECONDS)
            the picture with AAC sound, whose picture stops for N seconds from 8 s after the
            client began, as a camera on a Wi-Fi that drops out for a moment: nothing of the
            picture comes meanwhile, then it goes on
  /pause-N-all
            the same, with its sound stopping and going on with the picture

On a second port, another server asks for Digest authentication with --user and --password:

  /secure   the picture

Any other path is answered "404 Not Found". A fourth port is bound and held without listening, so
a connection there is refused and nobody else can take it meanwhile. Once every port is bound,
prints "ready <port> <secure port> <silent port> <refused port>" on standard output, and runs
until it is terminated.
"""

import argparse
import signal
import socket
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

VIDEO = ("videotestsrc is-live=true pattern=ball ! video/x-raw,width=640,height=360,framerate=25/1 "
         "! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 ! rtph264pay name=pay0 pt=96")
SOUND = ("audiotestsrc is-live=true wave=sine ! audio/x-raw,rate=48000,channels=1 ! audioconvert "
         "! avenc_aac ! rtpmp4apay name=pay{n} pt={pt}")
BUSY_VIDEO = ("videotestsrc is-live=true pattern=snow ! video/x-raw,width=640,height=360,framerate=25/1 "
              "! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 bitrate=12000 ! rtph264pay name=pay0 pt=96")
LATE_SOUND_SECONDS = (0, 3, 30, "never")
SLOW_START_SECONDS = 5
SLOW_START_SOUND_SECONDS = 2.5
PAUSE_SECONDS = (5, 20)
PAUSE_AFTER_SECONDS = 8
# An AAC frame that ends at its first element: a decoder reads no sound from it. The server sends
# the sound's packets from the start, as it must to answer a client's PLAY.
NO_SAMPLES = b"\xe0"


def factory(launch, roles):
    f = GstRtspServer.RTSPMediaFactory()
    f.set_launch("( " + launch + " )")
    f.set_shared(True)
    for role in roles:
        f.add_role_from_structure(Gst.Structure.from_string(
            role + ", media.factory.access=(boolean)true, media.factory.construct=(boolean)true")[0])
    return f


def late_sound(seconds, video=VIDEO, quiet=0):
    """A factory whose sound has no samples for `seconds` (None: ever) after its picture began, for
    each client afresh. For its first `quiet` seconds neither its picture nor its sound comes; the
    picture then begins at a key frame."""
    f = factory(video + " " + SOUND.format(n=1, pt=97), [])
    f.set_shared(False)

    def configure(_factory, media):
        element = media.get_element()
        pad = element.get_by_name("pay1").get_static_pad("sink")
        state = {"own": False}

        def held_back(_pad, info):
            if "picture" in state:
                return Gst.PadProbeReturn.OK
            now = GLib.get_monotonic_time()
            if (now - state.setdefault("start", now) < quiet * 1000000
                    or info.get_buffer().has_flags(Gst.BufferFlags.DELTA_UNIT)):
                return Gst.PadProbeReturn.DROP
            state["picture"] = now
            return Gst.PadProbeReturn.OK

        def probe(_pad, info):
            if state["own"]:
                return Gst.PadProbeReturn.OK
            now = GLib.get_monotonic_time()
            start = state.setdefault("start", now)
            if not quiet:
                state.setdefault("picture", start)
            if "picture" not in state:
                return Gst.PadProbeReturn.DROP
            if seconds is not None and now - state["picture"] >= seconds * 1000000:
                return Gst.PadProbeReturn.OK
            frame = info.get_buffer()
            empty = Gst.Buffer.new_wrapped(NO_SAMPLES)
            empty.pts, empty.dts, empty.duration = frame.pts, frame.dts, frame.duration
            state["own"] = True
            pad.chain(empty)
            state["own"] = False
            return Gst.PadProbeReturn.DROP

        if quiet:
            element.get_by_name("pay0").get_static_pad("sink").add_probe(Gst.PadProbeType.BUFFER, held_back)
        pad.add_probe(Gst.PadProbeType.BUFFER, probe)

    f.connect("media-configure", configure)
    return f


def paused_picture(seconds, sound_too=False):
    """A factory whose picture, and its sound when `sound_too`, stops for `seconds` from
    PAUSE_AFTER_SECONDS on, for each client."""
    f = factory(VIDEO + " " + SOUND.format(n=1, pt=97), [])
    f.set_shared(False)

    def configure(_factory, media):
        state = {}

        def probe(_pad, _info):
            now = GLib.get_monotonic_time()
            since = now - state.setdefault("start", now)
            if PAUSE_AFTER_SECONDS * 1000000 <= since < (PAUSE_AFTER_SECONDS + seconds) * 1000000:
                return Gst.PadProbeReturn.DROP
            return Gst.PadProbeReturn.OK

        for name in ("pay0", "pay1") if sound_too else ("pay0",):
            media.get_element().get_by_name(name).get_static_pad("sink").add_probe(Gst.PadProbeType.BUFFER, probe)

    f.connect("media-configure", configure)
    return f


def rtsp(address):
    s = GstRtspServer.RTSPServer()
    s.set_address(address)
    s.set_service("0")
    return s


def bound(address):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((address, 0))
    return s


def token(role):
    t = GstRtspServer.RTSPToken()
    t.set_string("media.factory.role", role)
    return t


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    args = parser.parse_args()

    Gst.init(None)
    server = rtsp(args.address)
    mounts = server.get_mount_points()
    mounts.add_factory("/video", factory(VIDEO, []))
    mounts.add_factory("/av", factory(VIDEO + " " + SOUND.format(n=1, pt=97), []))
    mounts.add_factory("/sound", factory(SOUND.format(n=0, pt=97), []))
    for seconds in LATE_SOUND_SECONDS:
        late = None if seconds == "never" else seconds
        mounts.add_factory("/late-sound-%s" % seconds, late_sound(late))
        mounts.add_factory("/late-sound-%s-busy" % seconds, late_sound(late, BUSY_VIDEO))
    mounts.add_factory("/slow-start", late_sound(SLOW_START_SOUND_SECONDS, quiet=SLOW_START_SECONDS))
    for seconds in PAUSE_SECONDS:
        mounts.add_factory("/pause-%d" % seconds, paused_picture(seconds))
        mounts.add_factory("/pause-%d-all" % seconds, paused_picture(seconds, sound_too=True))

    # Without a default token every request must carry a valid login.
    secure = rtsp(args.address)
    auth = GstRtspServer.RTSPAuth()
    auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
    auth.add_digest(args.user, args.password, token("owner"))
    secure.set_auth(auth)
    secure.get_mount_points().add_factory("/secure", factory(VIDEO, ["owner"]))

    for s in (server, secure):
        if s.attach(None) == 0:
            print("could not listen on %s" % args.address, file=sys.stderr)
            return 1

    # Accepts connections and keeps them open without a word: a camera that has hung.
    silent = bound(args.address)
    silent.listen(16)
    # Bound without SO_REUSEADDR and never listening: no other socket can take the port.
    refused = bound(args.address)
    held = []

    def accept(source, _condition):
        conn, _ = source.accept()
        held.append(conn)
        return True

    GLib.io_add_watch(silent, GLib.IO_IN, accept)

    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, loop.quit)
    print("ready %d %d %d %d" % (server.get_bound_port(), secure.get_bound_port(),
                                 silent.getsockname()[1], refused.getsockname()[1]), flush=True)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
