"""Start-up time and idle memory of the program, against chromium measured in the same run.

For each round the program serves its own loopback port; the time from launch until the main
window's page makes its first request there (the first connection to the port, read from the
kernel's socket table, so that the program's server is not asked anything) is the start-up time.
The time until the program's server reports that the song pop-up's page runs its script is
printed beside it. Ten seconds after launch the proportional set size (PSS) of the launched
process and all its descendants is summed. The peer is headless chromium loading a small page from
a local server whose script makes a first request, timed from launch to that request.
"""
import http.server
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

PORT = 17600
IDLE_SECONDS = 10
MEMORY_GOAL_MIB = 200


class FirstRequest(http.server.BaseHTTPRequestHandler):
    first_at = None
    event = threading.Event()

    def log_message(self, *args):
        pass

    def answer(self):
        if self.path == "/page":
            body = b"<!doctype html><script>fetch('/player/status')</script>"
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if self.path.startswith("/player/status") and FirstRequest.first_at is None:
            FirstRequest.first_at = time.monotonic()
            FirstRequest.event.set()
        self.send_response(200)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"{}")

    do_GET = answer
    do_POST = answer
    do_OPTIONS = answer


def descendants(root_pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            pass
    found, todo = [], [root_pid]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def port_free():
    probe = socket.socket()
    probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        probe.bind(("127.0.0.1", PORT))
        return True
    except OSError:
        return False
    finally:
        probe.close()


def page_request_seen(_earlier):
    """The peer's page made its first request; when it did."""
    if not FirstRequest.event.wait(60):
        raise RuntimeError("no first request from chromium")
    return FirstRequest.first_at


def connections_to_port():
    """Sockets (by inode) connected or connecting to the loopback port, from this side."""
    found = set()
    with open("/proc/net/tcp") as table:
        next(table)
        for line in table:
            fields = line.split()
            remote_port, state, inode = int(fields[2].split(":")[1], 16), fields[3], fields[9]
            # Established or connecting; a closed socket waiting out its time has no inode.
            if remote_port == PORT and state in ("01", "02") and inode != "0":
                found.add(inode)
    return found


def first_request(earlier):
    """The first connection to the loopback port that was not there before launch; when seen."""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if connections_to_port() - earlier:
            return time.monotonic()
        time.sleep(0.002)
    raise RuntimeError("no request to the program's loopback port")


def pages_served():
    """The program's own server reports the song pop-up's page running its script; when first seen."""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{PORT}/control/debug", timeout=2) as reply:
                if "toast page loaded and scripting" in json.load(reply).get("toastLog", []):
                    return time.monotonic()
        except (OSError, ValueError):
            pass
        time.sleep(0.02)
    raise RuntimeError("the program's pages were not served")


def one_round(command, env, ready, also=None):
    """Launch to `ready`, the PSS after IDLE_SECONDS and, when asked, launch to `also` (after `ready`)."""
    FirstRequest.first_at = None
    FirstRequest.event.clear()
    earlier = connections_to_port()
    started = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        first = ready(earlier) - started
        later = also() - started if also else None
        time.sleep(max(0.0, IDLE_SECONDS - (time.monotonic() - started)))
        memory = pss_kib(descendants(process.pid))
    finally:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
    return first, memory, later


def main():
    program, rounds = sys.argv[1], int(sys.argv[2])
    chromium = shutil.which("chromium")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), FirstRequest)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    page = "http://127.0.0.1:%d/page" % server.server_address[1]
    results = {"nuvex-music": [], "chromium": []}
    for _ in range(rounds):
        with tempfile.TemporaryDirectory() as home:
            env = dict(os.environ)
            for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"),
                              ("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"),
                              ("XDG_RUNTIME_DIR", "runtime")):
                env[name] = os.path.join(home, sub)
                os.makedirs(env[name], mode=0o700)
            # The update check at start stays on this machine (nothing listens there), and the
            # LAN probe's name lookup asks no name server: the name is a reserved one.
            env["NUVEX_UPDATE_ENDPOINT"] = "https://127.0.0.1:1/desktop/latest.json"
            env["NUVEX_LAN_HOST"] = "music.nuvex.invalid"
            # Another run may hold the port for a moment.
            for _ in range(60):
                if port_free():
                    break
                time.sleep(1)
            else:
                raise RuntimeError(f"127.0.0.1:{PORT} stays taken")
            results["nuvex-music"].append(one_round([program], env, first_request, pages_served))
            results["chromium"].append(one_round(
                [chromium, "--headless=new", "--no-sandbox", "--disable-gpu",
                 "--no-first-run", "--disable-background-networking",
                 "--user-data-dir=" + os.path.join(home, "chromium"), page], env, page_request_seen))
    server.shutdown()
    summary = {}
    for name, runs in results.items():
        summary[name] = (statistics.median(r[0] for r in runs),
                         statistics.median(r[1] for r in runs))
        print(f"{name}: first request after {summary[name][0] * 1000:.0f} ms, "
              f"{summary[name][1] / 1024:.1f} MiB PSS after {IDLE_SECONDS} s (median of {rounds})")
    popup = statistics.median(r[2] for r in results["nuvex-music"])
    print(f"nuvex-music: song pop-up page running after {popup * 1000:.0f} ms (median of {rounds})")
    ours, peer = summary["nuvex-music"], summary["chromium"]
    print(f"ratio to chromium: start-up {ours[0] / peer[0]:.2f}x, memory {ours[1] / peer[1]:.2f}x")
    verdict = lambda met: "goal met" if met else "goal not met"
    print(f"start-up {ours[0] / peer[0]:.2f}x chromium (goal <= 1.0x): {verdict(ours[0] <= peer[0])}")
    print(f"memory {ours[1] / 1024:.1f} MiB PSS after {IDLE_SECONDS} s (goal <= {MEMORY_GOAL_MIB} MiB): "
          f"{verdict(ours[1] <= MEMORY_GOAL_MIB * 1024)}")


if __name__ == "__main__":
    main()
