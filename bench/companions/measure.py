"""The song pop-up's latency and the companion pages' idle cost, each against a peer in the same run.

Pop-up latency: the real program with another program's window in front; each round posts a new
track with pop-ups on and times the 204 of the post to the map of the pop-up window, seen by an X
client on the root window (nuvex-popup-bench-driver). The peer is dunst, asked for a notification
over the session bus and timed from its reply to the map of its window. Both are also timed from
sending the request, which counts the work done before the answer too.

Idle cost: the toast and mini pages, each in one hidden window of a small host built like the
program's companion windows (nuvex-companion-bench-host), served by the loopback routes alone
(nuvex-companion-page-server) while a now-playing state is posted every second, as the main window
does. The PSS and CPU time of each host's web process over the period, against about:blank in the
same host and headless chromium on the same page (its renderer processes).
"""
import json
import math
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

PORT = 17600
LOOPBACK = f"http://127.0.0.1:{PORT}"
TOAST_SIZE = "380x96"
LATENCY_P95_GOAL_MS = 100
LATENCY_MEDIAN_GOAL_RATIO = 2
PSS_OVER_BLANK_GOAL_MIB = 15
GROWTH_GOAL_MIB = 2
CPU_GOAL_PERCENT = 1
SETTLE_SECONDS = 15
SAMPLE_SECONDS = 10
TICKS = os.sysconf("SC_CLK_TCK")


def load_average():
    return "load average %.2f, %.2f, %.2f" % os.getloadavg()


def until(what, test, seconds=60):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            if test():
                return
        except OSError:
            pass
        time.sleep(0.2)
    raise RuntimeError(f"timed out waiting for {what}")


def output(*command, timeout=30):
    return subprocess.run(command, capture_output=True, text=True, timeout=timeout).stdout.strip()


def http_json(url, body=None):
    data = None if body is None else json.dumps(body).encode()
    with urllib.request.urlopen(urllib.request.Request(url, data=data), timeout=10) as reply:
        text = reply.read()
        return json.loads(text) if text else None


def port_open():
    try:
        urllib.request.urlopen(LOOPBACK + "/player/status", timeout=2).read()
        return True
    except OSError:
        return False


class Processes:
    """What the benchmark started, each in a session of its own; all stopped at the end."""

    def __init__(self):
        self.started = []

    def start(self, command, env=None, stdout=subprocess.DEVNULL):
        process = subprocess.Popen(command, env=env, stdout=stdout, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        self.started.append(process)
        return process

    def stop(self, process):
        if process not in self.started:
            return
        self.started.remove(process)
        try:
            os.killpg(process.pid, signal.SIGTERM)
            process.wait(10)
        except ProcessLookupError:
            pass
        except subprocess.TimeoutExpired:
            pass
        # What is left of its session (the leader gone, or children that outlived it).
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()

    def stop_all(self):
        for process in reversed(list(self.started)):
            self.stop(process)


def home_env(home):
    env = dict(os.environ)
    for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                      ("XDG_CACHE_HOME", "cache"), ("XDG_STATE_HOME", "state")):
        env[name] = os.path.join(home, sub)
        os.makedirs(env[name], exist_ok=True)
    # The update check at start stays on this machine (nothing listens there), and the LAN
    # probe's name lookup asks no name server: the name is a reserved one.
    env["NUVEX_UPDATE_ENDPOINT"] = "https://127.0.0.1:1/desktop/latest.json"
    env["NUVEX_LAN_HOST"] = "music.nuvex.invalid"
    return env


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[max(0, math.ceil(fraction * len(ordered)) - 1)]


def driver_rounds(driver, *args):
    """The latencies from the answer in ms, the rounds missed, how the windows were placed, and the
    latencies from the request."""
    # A round waits at most 10 s for the window and 15 s for it to go again.
    lines = output(driver, *args, timeout=30 * int(args[1])).splitlines()
    if not lines:
        raise RuntimeError(f"{os.path.basename(driver)} {' '.join(args)} measured nothing")
    # The first round warms up and is not counted.
    rounds = [line.split() for line in lines[1:]]
    samples = [float(r[0]) for r in rounds if r[0] != "missed"]
    kinds = sorted({r[1] for r in rounds if len(r) > 1})
    from_request = [float(r[2]) for r in rounds if r[0] != "missed"]
    return samples, sum(r[0] == "missed" for r in rounds), "/".join(kinds), from_request


def pop_up_latency(build, rounds, processes, work):
    if port_open():
        raise RuntimeError(f"{LOOPBACK} is already in use")
    driver = os.path.join(build, "nuvex-popup-bench-driver")

    # The peer: dunst with its built-in settings, started here (not by bus activation).
    config = os.path.join(work, "dunstrc")
    with open(config, "w") as f:
        f.write("[global]\n    monitor = 0\n    follow = none\n")
    dunst = processes.start(["dunst", "-config", config])
    until("dunst on the session bus", lambda: "dunst" in output(
        "gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications", "--object-path",
        "/org/freedesktop/Notifications", "--method", "org.freedesktop.Notifications.GetServerInformation"))

    program = processes.start([os.path.join(build, "nuvex-music")], env=home_env(os.path.join(work, "program")))
    until("the pop-up page", lambda: "toast page loaded and scripting" in
          http_json(LOOPBACK + "/control/debug")["toastLog"], 90)
    until("the main window", lambda: output("xdotool", "search", "--onlyvisible", "--name", "^Nuvex Music$"))
    # Another program's window in front, so that pop-ups show.
    other = processes.start(["xmessage", "-geometry", "+100+100", "hello"])

    def other_in_front():
        window = output("xdotool", "search", "--sync", "--name", "^xmessage$").split("\n")[0]
        output("xdotool", "windowactivate", "--sync", window)
        return output("xdotool", "getactivewindow", "getwindowname") == "xmessage"

    until("the other window in front", other_in_front)
    if http_json(LOOPBACK + "/control/debug")["mainInForeground"]:
        raise RuntimeError("the main window is still in front")

    toast = driver_rounds(driver, "toast", str(rounds + 1), "1000", TOAST_SIZE)
    peer = driver_rounds(driver, "dunst", str(rounds + 1))
    for process in (other, program, dunst):
        processes.stop(process)
    return toast, peer


def print_latency(rounds, toast_rounds, peer_rounds):
    print(f"pop-up latency, {rounds} rounds after one warm-up ({load_average()}):")
    toast, toast_missed, _, toast_from_request = toast_rounds
    peer, peer_missed, _, peer_from_request = peer_rounds
    for name, (samples, missed, kind, from_request) in (("song pop-up", toast_rounds), ("dunst (peer)", peer_rounds)):
        if samples:
            before = sum(s < 0 for s in samples)
            print(f"  {name}: median {statistics.median(samples):.1f} ms, p95 {percentile(samples, 0.95):.1f} ms, "
                  f"min {min(samples):.1f} ms, max {max(samples):.1f} ms, missed {missed}, window {kind}; "
                  f"mapped before the answer in {before} of {len(samples)}; from the request: median "
                  f"{statistics.median(from_request):.1f} ms, p95 {percentile(from_request, 0.95):.1f} ms")
        else:
            print(f"  {name}: nothing mapped in {missed} rounds")
    if not toast or not peer:
        print("goal (p95 <= 100 ms, median <= 2x dunst's): goal not met")
        return
    # A window that maps before the answer comes counts as no wait at all.
    ratio = max(statistics.median(toast), 0) / max(statistics.median(peer), 0.01)
    p95 = percentile(toast, 0.95)
    met = toast_missed == 0 and p95 <= LATENCY_P95_GOAL_MS and ratio <= LATENCY_MEDIAN_GOAL_RATIO
    print(f"  ratio of medians to dunst's {ratio:.2f} (from the request: "
          f"{statistics.median(toast_from_request) / max(statistics.median(peer_from_request), 0.01):.2f})")
    print(f"goal (p95 <= {LATENCY_P95_GOAL_MS} ms, median <= {LATENCY_MEDIAN_GOAL_RATIO}x dunst's, none missed): "
          f"{'goal met' if met else 'goal not met'}")


def process_table():
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmdline = f.read().decode(errors="replace")
        except OSError:
            continue
        fields = stat.rsplit(")", 1)[1].split()
        table[int(entry)] = {"ppid": int(fields[1]), "ticks": int(fields[11]) + int(fields[12]),
                             "comm": stat[stat.index("(") + 1:stat.rindex(")")], "cmdline": cmdline}
    return table


def web_processes(root_pid):
    """The page processes below `root_pid`: WebKit's web processes, chromium's renderers (not the
    one of its own user interface); CPU ticks by process id."""
    table = process_table()
    below, grew = {root_pid}, True
    while grew:
        grew = False
        for pid, info in table.items():
            if pid not in below and info["ppid"] in below:
                below.add(pid)
                grew = True
    return {pid: table[pid]["ticks"] for pid in below
            if table[pid]["comm"].startswith("WebKitWebProces")
            or ("--type=renderer" in table[pid]["cmdline"] and "--top-chrome-webui" not in table[pid]["cmdline"])}


def memory_kib(pid):
    """PSS, private memory (what no other process maps), its written part (dirty or swapped out: what
    the process allocated or changed) and the resident set of `pid`, in KiB."""
    fields = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                name, _, rest = line.partition(":")
                if rest.strip().endswith("kB"):
                    fields[name] = int(rest.split()[0])
    except OSError:
        pass
    dirty = fields.get("Private_Dirty", 0) + fields.get("Swap", 0)
    return fields.get("Pss", 0), fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0), dirty, \
        fields.get("Rss", 0)


class StatePoster:
    """Posts a playing track's state every second, as the main window does, on a thread it owns."""

    def __init__(self, base):
        self.base = base
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        started = time.monotonic()
        while not self.stopping.wait(1):
            state = {"track": {"id": 7, "title": "Night Drive", "artist": "The Loopbacks", "state": "none"},
                     "playing": True, "position": (time.monotonic() - started) % 200, "duration": 200,
                     "volume": 0.5, "accent": "#ffb1cf"}
            try:
                http_json(self.base + "/control/state", state)
            except OSError:
                pass

    def stop(self):
        self.stopping.set()
        self.thread.join()


def idle_cost(build, seconds, processes, work):
    server = processes.start([os.path.join(build, "nuvex-companion-page-server")], stdout=subprocess.PIPE)
    port = server.stdout.readline().strip().decode()
    if not port.isdigit():
        raise RuntimeError("the page server did not start")
    base = f"http://127.0.0.1:{port}"
    poster = StatePoster(base)
    host = os.path.join(build, "nuvex-companion-bench-host")
    chromium = shutil.which("chromium")
    subjects = {}
    try:
        for name, command in (
                ("toast", [host, base + "/toast"]),
                ("mini", [host, base + "/mini"]),
                ("about:blank", [host, "about:blank"]),
                ("toast, chromium", [chromium, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                     "--disable-background-networking",
                                     "--user-data-dir=" + os.path.join(work, "chromium-toast"), base + "/toast"]),
                ("mini, chromium", [chromium, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                    "--disable-background-networking",
                                    "--user-data-dir=" + os.path.join(work, "chromium-mini"), base + "/mini"])):
            env = home_env(os.path.join(work, name.replace(" ", "").replace(",", "-").replace(":", "")))
            subjects[name] = processes.start(command, env=env)
        for name, process in subjects.items():
            until(f"the web process of {name}", lambda p=process: web_processes(p.pid), 60)
        time.sleep(SETTLE_SECONDS)  # the pages load and settle
        start = {name: web_processes(p.pid) for name, p in subjects.items()}
        began = time.monotonic()
        memory = {name: {pid: [memory_kib(pid)] for pid in pids} for name, pids in start.items()}
        while time.monotonic() - began < seconds:
            time.sleep(min(SAMPLE_SECONDS, max(0.0, seconds - (time.monotonic() - began))))
            for name, pids in memory.items():
                for pid, samples in pids.items():
                    samples.append(memory_kib(pid))
        wall = time.monotonic() - began
        results = {}
        for name, p in subjects.items():
            end = web_processes(p.pid)
            ticks = {pid: end[pid] - before for pid, before in start[name].items() if pid in end}
            # The page's own process is the busy one (chromium keeps a spare renderer too).
            page = max(ticks, key=ticks.get) if ticks else next(iter(start[name]))
            samples = [pss for pss, _, _, _ in memory[name][page]]
            private = [own for _, own, _, _ in memory[name][page]]
            dirty = [written for _, _, written, _ in memory[name][page]]
            rss = [resident for _, _, _, resident in memory[name][page]]
            results[name] = {"first": samples[0], "last": samples[-1], "low": min(samples), "peak": max(samples),
                             "private_growth": private[-1] - min(private), "dirty_growth": dirty[-1] - min(dirty),
                             "rss_growth": rss[-1] - min(rss),
                             "cpu": ticks.get(page, 0) / TICKS / wall * 100, "processes": len(start[name]),
                             "alive": len(ticks) == len(start[name])}
    finally:
        poster.stop()
        for process in subjects.values():
            processes.stop(process)
        processes.stop(server)
    return results


def mib(kib):
    return kib / 1024


def print_idle(seconds, results):
    print(f"idle cost of a hidden page over {seconds} s of polling, a state posted every second ({load_average()}):")
    for name, r in results.items():
        print(f"  {name}: PSS {mib(r['first']):.1f} MiB at the start, {mib(r['last']):.1f} MiB at the end "
              f"(growth from the lowest {mib(r['last'] - r['low']):+.1f} MiB, peak {mib(r['peak']):.1f} MiB; "
              f"from their lowest: private memory {mib(r['private_growth']):+.1f} MiB, its written part "
              f"{mib(r['dirty_growth']):+.1f} MiB, resident {mib(r['rss_growth']):+.1f} MiB), "
              f"CPU {r['cpu']:.2f} % of a core (the busiest of {r['processes']} page process"
              f"{'es' if r['processes'] != 1 else ''})")
    blank = results["about:blank"]
    met = True
    for page in ("toast", "mini"):
        ours, peer = results[page], results[f"{page}, chromium"]
        over = mib(ours["last"] - blank["last"])
        # What it gained since its lowest point (memory given back after the load is no growth), in
        # the part of its private memory it wrote: a PSS share of the libraries moves whenever other
        # processes on the machine map or unmap them (about:blank's moves as much), and so does the
        # private part of their code, private only while no other process maps those pages.
        growth = mib(ours["dirty_growth"])
        print(f"  {page}: {over:+.1f} MiB over about:blank (ratio {ours['last'] / max(blank['last'], 1):.2f}), "
              f"PSS ratio to chromium's renderer {ours['last'] / max(peer['last'], 1):.2f}, "
              f"CPU ratio to chromium's {ours['cpu'] / max(peer['cpu'], 0.01):.2f}")
        met = met and ours["alive"] and over <= PSS_OVER_BLANK_GOAL_MIB and growth <= GROWTH_GOAL_MIB \
            and ours["cpu"] <= CPU_GOAL_PERCENT
    print(f"goal (each page <= about:blank + {PSS_OVER_BLANK_GOAL_MIB} MiB at the end, growth of its written private memory <= {GROWTH_GOAL_MIB} MiB, "
          f"CPU <= {CPU_GOAL_PERCENT} % of a core): {'goal met' if met else 'goal not met'}")


def main():
    build, seconds, rounds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    for tool in ("dunst", "xdotool", "xmessage", "gdbus", "chromium"):
        if not shutil.which(tool):
            sys.exit(f"companions bench: {tool} is missing")
    processes = Processes()
    with tempfile.TemporaryDirectory(prefix="nuvex-companions-bench-") as work:
        try:
            print_latency(rounds, *pop_up_latency(build, rounds, processes, work))
            print_idle(seconds, idle_cost(build, seconds, processes, work))
        finally:
            processes.stop_all()


if __name__ == "__main__":
    main()
