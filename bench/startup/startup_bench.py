#!/usr/bin/env python3
"""Start-up benchmark: the launcher against a bare GTK + WebKitGTK window.

Runs bench/startup/bare_window (a window of the launcher's size loading a
one-line page) and ashen-vigil-launcher alternately under one private Xvfb,
with the local deployment answering at once, and reports medians of:

- time from exec to the first contentful paint of the page (the page's own
  Paint Timing entry, read by the program once the page has loaded);
- time from exec to "settled": for the launcher, the page's release-notes
  request ("releases:news", which the page sends once its start-up sequence
  has settled) as it reaches the backend; for the bare window, the end of its
  page load;
- the proportional set size (PSS) of every process of each tree, anonymous,
  file-backed and shared memory apart, read from /proc/PID/smaps_rollup a
  fixed dwell after the settled point (the same dwell for both);
- the ratios launcher / bare window;
- the idle CPU of every process of each tree, in % of one core: the user and
  system time it used over --idle seconds that follow the PSS reading, while
  the page sits still; with --minimised, again over as many seconds once the
  window has been minimised.

States (--state, one or more, or "all"): "ready" (signed in, the latest build
installed), "signed-out" (empty data folder: the sign-in dialog is open) and
"offline" (the "ready" folder with no backend answering: the release-notes
request still reaches the forwarder, which notes it and drops it).

The launcher reaches the backend through its compiled-in URLs
(http://127.0.0.1:3210 and :3211): ports 3210 and 3211 must be free. A small
forwarder listens on 3210, notes the time at which the release-notes request
arrives and passes everything on to the deployment's API on another port; the
deployment serves its routes on 3211 itself.

usage: bench/startup/startup_bench.py [--build DIR] [--runs N] [--dwell S] [--idle S] [--minimised]
                                      [--state ready|signed-out|offline|all ...] [--profile warm|cold]
                                      [--work DIR] [--launcher PATH] [--only bare|launcher]
"""

import argparse
import os
import re
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
API_PORT = 3210
SITE_PORT = 3211
NEWS_MARK = b'"releases:news"'


def fail(text):
    print("startup_bench: " + text, file=sys.stderr)
    sys.exit(1)


class NewsWatch:
    """A forwarder on the launcher's API port that notes when the release-notes request arrives."""

    def __init__(self, listen_port, target_port):
        self.target_port = target_port
        self.lock = threading.Lock()
        self.arrivals = []
        # Offline: nothing is passed on; each request is read, noted and dropped.
        self.offline = False
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", listen_port))
        self.server.listen(64)
        threading.Thread(target=self._accept, daemon=True).start()

    def clear(self):
        with self.lock:
            self.arrivals = []

    def first_news(self):
        with self.lock:
            return self.arrivals[0] if self.arrivals else None

    def _accept(self):
        while True:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _note(self, seen):
        if NEWS_MARK in seen:
            arrived = time.time_ns()
            with self.lock:
                self.arrivals.append(arrived)

    def _drop(self, client):
        tail = b""
        client.settimeout(2.0)
        try:
            while True:
                data = client.recv(65536)
                if not data:
                    break
                seen = tail + data
                self._note(seen)
                if NEWS_MARK in seen:
                    break
                tail = seen[-len(NEWS_MARK):]
        except OSError:
            pass
        finally:
            client.close()

    def _serve(self, client):
        if self.offline:
            self._drop(client)
            return
        try:
            upstream = socket.create_connection(("127.0.0.1", self.target_port))
        except OSError:
            client.close()
            return
        for s in (client, upstream):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        tail = b""
        try:
            while True:
                ready, _, _ = select.select([client, upstream], [], [])
                for s in ready:
                    data = s.recv(65536)
                    if not data:
                        return
                    if s is client:
                        seen = tail + data
                        self._note(seen)
                        tail = seen[-len(NEWS_MARK):]
                        upstream.sendall(data)
                    else:
                        client.sendall(data)
        except OSError:
            pass
        finally:
            client.close()
            upstream.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x900x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    deadline = time.time() + 20
    while not number.endswith(b"\n") and time.time() < deadline:
        ready, _, _ = select.select([read_end], [], [], 1)
        if ready:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
    os.close(read_end)
    if not number.strip():
        xvfb.kill()
        fail("Xvfb did not start")
    return xvfb, ":" + number.decode().strip()


def children_of():
    """parent pid -> child pids, for every process."""
    tree = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        tree.setdefault(ppid, []).append(int(name))
    return tree


def tree_of(pid):
    tree = children_of()
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(tree.get(p, []))
    return found


def comm_of(pid):
    with open(f"/proc/{pid}/comm") as f:
        return f.read().strip()


def end(proc, grace):
    """Asks a process to end, and kills it after `grace` seconds."""
    proc.terminate()
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def pss_of(pid):
    fields = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            m = re.match(r"(Pss_Anon|Pss_File|Pss_Shmem|Pss):\s+(\d+) kB", line)
            if m:
                fields[m.group(1)] = int(m.group(2))
    return comm_of(pid), fields


def role(comm, is_root):
    if is_root:
        return "ui"
    if comm.startswith("WebKitWebProces"):
        return "web"
    if comm.startswith("WebKitNetworkP"):
        return "network"
    return comm


def cpu_ticks(pid):
    """User + system clock ticks a process has used so far."""
    with open(f"/proc/{pid}/stat") as f:
        stat = f.read()
    fields = stat[stat.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12])


def load1():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def idle_cpu(root, pids, seconds):
    """% of one core that each role of the tree used over `seconds` (user + system time)."""
    before = {}
    for pid in pids:
        try:
            before[pid] = cpu_ticks(pid)
        except OSError:
            pass
    time.sleep(seconds)
    cpu = {}
    for pid, ticks in before.items():
        try:
            used = (cpu_ticks(pid) - ticks) / os.sysconf("SC_CLK_TCK")
            comm = comm_of(pid)
        except OSError:
            continue
        name = role(comm, pid == root)
        cpu[name] = cpu.get(name, 0.0) + 100.0 * used / seconds
    return cpu


def minimise(pid, env):
    """Minimises the program's window as a window manager does: it unmaps it (the private Xvfb has no window
    manager; GTK takes an unmap it did not ask for as the window being iconified)."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], env=env,
                           capture_output=True, text=True).stdout.split()
    for window in found:
        subprocess.run(["xdotool", "windowunmap", window], env=env, check=True)
    return bool(found)


def run_once(program, env, watch, dwell, timeout, smaps_dir=None, idle=0.0, minimised=False):
    """Starts `program`, waits for its settled point and the dwell, measures its tree, ends it."""
    milestones = {}
    lock = threading.Lock()
    got = threading.Condition(lock)
    watch.clear()
    load_before = load1()
    start = time.time_ns()
    proc = subprocess.Popen([program["path"]], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def read_trace():
        for raw in proc.stderr:
            parts = raw.decode(errors="replace").split()
            if len(parts) == 3 and parts[0] == "startup" and parts[2].isdigit():
                with got:
                    milestones.setdefault(parts[1], int(parts[2]))
                    got.notify_all()

    reader = threading.Thread(target=read_trace, daemon=True)
    reader.start()

    def settled_at():
        if program["name"] == "launcher":
            return watch.first_news()
        return milestones.get("load-finished")

    deadline = time.time() + timeout
    with got:
        while (settled_at() is None or "first-paint" not in milestones) and time.time() < deadline:
            if proc.poll() is not None:
                break
            got.wait(0.02)
    settled = settled_at()
    if settled is None or "first-paint" not in milestones:
        proc.kill()
        proc.wait()
        fail(f"{program['name']}: no settled point or first paint within {timeout} s (milestones: {milestones})")
    # The dwell counts from the settled point, for both programs alike.
    time.sleep(max(0.0, (settled + dwell * 1e9 - time.time_ns()) / 1e9))
    processes = []
    pids = tree_of(proc.pid)
    for pid in pids:
        try:
            comm, fields = pss_of(pid)
        except OSError:
            continue
        processes.append((role(comm, pid == proc.pid), fields))
        if smaps_dir:
            os.makedirs(smaps_dir, exist_ok=True)
            try:
                shutil.copyfile(f"/proc/{pid}/smaps",
                                os.path.join(smaps_dir, f"{program['name']}-{role(comm, pid == proc.pid)}.smaps"))
            except OSError:
                pass
    # Idle CPU: what each process of the tree burns once the page shows and nothing happens.
    cpu = idle_cpu(proc.pid, pids, idle) if idle > 0 else {}
    minimised_cpu = {}
    if idle > 0 and minimised:
        if not minimise(proc.pid, env):
            fail(f"{program['name']}: no window to minimise")
        time.sleep(1.0)
        minimised_cpu = idle_cpu(proc.pid, pids, idle)
    load_after = load1()
    end(proc, 10)
    for pid in pids[1:]:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    reader.join(2)
    times = {name: (ns - start) / 1e6 for name, ns in milestones.items()}
    times["settled"] = (settled - start) / 1e6
    return {"times": times, "processes": processes, "cpu": cpu, "minimised_cpu": minimised_cpu,
            "load": (load_before, load_after)}


def sign_in(home, invoke, env, sign_up=False):
    """Signs the bench player in with a data folder of its own; returns the command's last line."""
    home_env = dict(env, HOME=home, XDG_CONFIG_HOME=home)
    request = '{"pseudo":"bench","password":"secret1","signUp":' + ("true" if sign_up else "false") + "}"
    out = subprocess.run([invoke, "sign_in", request, "latest"], env=home_env, capture_output=True, text=True,
                         check=True).stdout.splitlines()
    if not out or not out[0].startswith('{"ok":'):
        fail("the bench player could not sign in: " + (out[0] if out else ""))
    return out[-1]


def prepare_home(template, state, invoke, env):
    """A data folder as the player has it: signed in with the latest game installed ("ready"), or empty."""
    shutil.rmtree(template, ignore_errors=True)
    os.makedirs(template)
    if state != "ready":
        return
    home_env = dict(env, HOME=template, XDG_CONFIG_HOME=template)
    release = sign_in(template, invoke, env, sign_up=True)
    if not release.startswith('{"ok":'):
        fail("no release to install: " + release)
    release = release[len('{"ok":'):-1]
    done = subprocess.run([invoke, "install", '{"release":' + release + "}"], env=home_env,
                          capture_output=True, text=True, check=True).stdout.splitlines()
    if not done or '"ok"' not in done[-1]:
        fail("the install failed: " + (done[-1] if done else ""))


def median(values):
    return statistics.median(values) if values else float("nan")


STATES = ["ready", "signed-out", "offline"]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=5, help="runs of each program (default 5)")
    parser.add_argument("--dwell", type=float, default=3.0, help="seconds after the settled point (default 3)")
    parser.add_argument("--state", nargs="+", choices=STATES + ["all"], default=["ready"],
                        help="one or more of ready (default), signed-out, offline; all: the three")
    parser.add_argument("--profile", choices=["warm", "cold"], default="warm",
                        help="warm (default): each program has run once in the home folder before, as when a player "
                             "opens the launcher again; cold: its web data folder is created by the measured run")
    parser.add_argument("--work", default="/tmp/av-startup-bench")
    parser.add_argument("--timeout", type=float, default=60.0)
    parser.add_argument("--launcher", help="another launcher executable to measure (default: the build's)")
    parser.add_argument("--only", choices=["bare", "launcher"], help="run one of the two programs only")
    parser.add_argument("--idle", type=float, default=10.0,
                        help="seconds over which the CPU use of each process is read, after the PSS reading "
                             "(default 10; 0: not read)")
    parser.add_argument("--minimised", action="store_true",
                        help="after the idle reading, minimise the window and read the idle CPU again")
    parser.add_argument("--smaps", help="a folder where to copy /proc/PID/smaps of each process at each reading")
    args = parser.parse_args()
    states = STATES if "all" in args.state else [s for s in STATES if s in args.state]

    build = os.path.abspath(args.build)
    launcher = os.path.abspath(args.launcher or os.path.join(build, "src/shell/ashen-vigil-launcher"))
    bare = os.path.join(build, "bench/startup/bare_window")
    deployment = os.path.join(build, "deploy/ashen-vigil-deployment")
    invoke = os.path.join(build, "src/app/ashen-vigil-invoke")
    for path in (launcher, bare, deployment, invoke, os.path.join(build, "deploy/ashen-vigil-demo-game")):
        if not os.access(path, os.X_OK):
            fail(f"missing {path}: build the targets ashen-vigil-launcher bare_window ashen-vigil-deployment "
                 "ashen-vigil-invoke ashen-vigil-demo-game first")
    for tool in ("Xvfb", "zip") + (("xdotool",) if args.minimised else ()):
        if shutil.which(tool) is None:
            fail(f"missing {tool}")

    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    data = os.path.join(work, "deployment")
    subprocess.run(["bash", os.path.join(ROOT, "scripts/make-demo-data.sh"), data, build], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    cleanup = []
    try:
        api_port = free_port()
        log = open(os.path.join(work, "deployment.log"), "w")
        server = subprocess.Popen([deployment, "serve", "--data", data, "--api-port", str(api_port),
                                   "--site-port", str(SITE_PORT)], stdout=log, stderr=log)
        cleanup.append(server)
        for _ in range(100):
            with open(os.path.join(work, "deployment.log")) as f:
                if '"api"' in f.read():
                    break
            if server.poll() is not None:
                fail("the deployment did not start (is port 3211 taken?)")
            time.sleep(0.1)
        watch = NewsWatch(API_PORT, api_port)
        xvfb, display = start_xvfb()
        cleanup.append(xvfb)

        base_env = {k: v for k, v in os.environ.items() if k not in ("APPDATA", "WAYLAND_DISPLAY")}
        base_env.update(DISPLAY=display, AV_STARTUP_TRACE="1", GDK_BACKEND="x11")
        # The signed-in folder serves "ready" and "offline"; its player signs up once.
        templates = {}
        for state in states:
            kind = "signed-out" if state == "signed-out" else "ready"
            if kind not in templates:
                templates[kind] = os.path.join(work, "home-template-" + kind)
                prepare_home(templates[kind], kind, invoke, base_env)

        programs = [{"name": "bare", "path": bare}, {"name": "launcher", "path": launcher}]
        if args.only:
            programs = [p for p in programs if p["name"] == args.only]

        def program_env(program, home):
            env = dict(base_env, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                       XDG_DATA_HOME=os.path.join(home, ".local/share"),
                       XDG_CACHE_HOME=os.path.join(home, ".cache"))
            if program["name"] == "launcher":
                # The launcher's data live under XDG_CONFIG_HOME/Ashen Vigil.
                env["XDG_CONFIG_HOME"] = home
            return env

        summary = {}
        for state in states:
            if state == "offline":
                # No backend at all: the deployment ends (the state comes last) and the forwarder drops requests.
                end(server, 5)
                watch.offline = True
            template = templates["signed-out" if state == "signed-out" else "ready"]
            if args.profile == "warm":
                for program in programs:
                    home = os.path.join(work, "home")
                    shutil.rmtree(home, ignore_errors=True)
                    shutil.copytree(template, home, symlinks=True)
                    if state == "ready":
                        sign_in(home, invoke, base_env)
                    run_once(program, program_env(program, home), watch, 1.0, args.timeout)
                    # The warm-up leaves its web data folder in the template.
                    shutil.rmtree(template, ignore_errors=True)
                    shutil.copytree(home, template, symlinks=True)

            results = {"bare": [], "launcher": []}
            loads = []
            for run in range(args.runs):
                order = programs if run % 2 == 0 else programs[::-1]
                for program in order:
                    home = os.path.join(work, "home")
                    shutil.rmtree(home, ignore_errors=True)
                    shutil.copytree(template, home, symlinks=True)
                    if state == "ready":
                        # A session is good for one start: the launcher's resume replaces it.
                        sign_in(home, invoke, base_env)
                    result = run_once(program, program_env(program, home), watch, args.dwell, args.timeout,
                                      args.smaps, args.idle, args.minimised)
                    results[program["name"]].append(result)
                    loads.extend(result["load"])
                    t = result["times"]
                    total = sum(sum(f.get(k, 0) for k in ("Pss_Anon", "Pss_File", "Pss_Shmem"))
                                for _, f in result["processes"])
                    idle_text = f"idle CPU {sum(result['cpu'].values()):5.1f} %"
                    if args.minimised:
                        idle_text += f" ({sum(result['minimised_cpu'].values()):4.1f} % minimised)"
                    print(f"{state} run {run + 1} {program['name']:8}: first paint {t['first-paint']:7.1f} ms, "
                          f"settled {t['settled']:7.1f} ms, PSS {total / 1024:6.1f} MiB, {idle_text}, "
                          f"load {result['load'][0]:.2f}/{result['load'][1]:.2f}", flush=True)
                    time.sleep(1.0)
            print()
            print(f"== state {state}")
            report(results, args, loads)
            summary[state] = {p: {key: median([sum(run[key].values()) for run in runs]) if runs else float("nan")
                                  for key in ("cpu", "minimised_cpu")}
                              for p, runs in results.items()}
        if args.idle > 0:
            print()
            print(f"idle CPU of the whole tree over {args.idle:g} s, % of one core, median of {args.runs} runs")
            print(f"{'state':12} {'launcher':>9} {'bare':>9}" +
                  (f" {'launcher minimised':>19} {'bare minimised':>15}" if args.minimised else ""))
            for state, values in summary.items():
                line = f"{state:12} {values['launcher']['cpu']:9.1f} {values['bare']['cpu']:9.1f}"
                if args.minimised:
                    line += f" {values['launcher']['minimised_cpu']:19.1f} {values['bare']['minimised_cpu']:15.1f}"
                print(line)
    finally:
        for proc in reversed(cleanup):
            end(proc, 5)


def report(results, args, loads):
    if not all(results.values()):
        for name, runs in results.items():
            for run in runs:
                detail = ", ".join(f"{role} anon {f.get('Pss_Anon', 0) / 1024:.1f} file {f.get('Pss_File', 0) / 1024:.1f}"
                                   for role, f in run["processes"])
                print(f"{name}: {detail}")
        return
    print()
    print(f"{args.runs} alternating runs of each, {args.profile} profile, "
          f"dwell {args.dwell} s after settled; "
          f"1-minute load during the runs: min {min(loads):.2f}, median {median(loads):.2f}, max {max(loads):.2f}")
    print()
    names = ["main", "context", "display", "view", "load-committed", "load-finished", "first-paint"]
    seen = {name for runs in results.values() for run in runs for name in run["times"]}
    commands = sorted((name for name in seen if name.startswith(("invoke:", "reply:"))),
                      key=lambda name: median([run["times"][name] for run in results["launcher"]
                                               if name in run["times"]]))
    names += commands + ["settled"]
    print(f"{'milestone (ms from exec, median)':34} {'bare':>9} {'launcher':>9} {'ratio':>7}")
    for name in names:
        values = {p: median([r["times"][name] for r in results[p] if name in r["times"]]) for p in results}
        if all(v != v for v in values.values()):  # both NaN
            continue
        ratio = values["launcher"] / values["bare"] if values["bare"] == values["bare"] else float("nan")
        ratio_text = f"{ratio:7.2f}" if ratio == ratio else f"{'':7}"
        print(f"{name:34} {values['bare']:9.1f} {values['launcher']:9.1f} {ratio_text}")
    print()
    kinds = [("Pss_Anon", "anon"), ("Pss_File", "file"), ("Pss_Shmem", "shmem")]
    roles = ["ui", "web", "network"]
    extra = sorted({r for p in results for run in results[p] for r, _ in run["processes"]} - set(roles))
    roles += extra
    print(f"{'PSS (MiB, median)':34} {'bare':>9} {'launcher':>9} {'ratio':>7}")
    totals = {}
    for p in results:
        totals[p] = median([sum(sum(f.get(k, 0) for k, _ in kinds) for _, f in run["processes"])
                            for run in results[p]]) / 1024
    for r in roles:
        for key, label in kinds + [(None, "total")]:
            values = {}
            for p in results:
                per_run = []
                for run in results[p]:
                    fields = [f for role_name, f in run["processes"] if role_name == r]
                    if key is None:
                        per_run.append(sum(sum(f.get(k, 0) for k, _ in kinds) for f in fields))
                    else:
                        per_run.append(sum(f.get(key, 0) for f in fields))
                values[p] = median(per_run) / 1024
            ratio = values["launcher"] / values["bare"] if values["bare"] else float("nan")
            print(f"{r + ' ' + label:34} {values['bare']:9.1f} {values['launcher']:9.1f} {ratio:7.2f}")
    for key, label in kinds:
        values = {p: median([sum(f.get(key, 0) for _, f in run["processes"]) for run in results[p]]) / 1024
                  for p in results}
        print(f"{'tree ' + label:34} {values['bare']:9.1f} {values['launcher']:9.1f} "
              f"{values['launcher'] / values['bare']:7.2f}")
    print(f"{'tree total':34} {totals['bare']:9.1f} {totals['launcher']:9.1f} "
          f"{totals['launcher'] / totals['bare']:7.2f}   (aim: at most 1.25)")
    if args.idle > 0:
        for key, title in [("cpu", "idle CPU"), ("minimised_cpu", "minimised idle CPU")]:
            if key == "minimised_cpu" and not args.minimised:
                continue
            print()
            print(f"{title + ' (% of a core, median)':34} {'bare':>9} {'launcher':>9}")
            for r in roles + ["tree"]:
                values = {p: median([sum(run[key].values()) if r == "tree" else run[key].get(r, 0.0)
                                     for run in results[p]]) for p in results}
                print(f"{r:34} {values['bare']:9.1f} {values['launcher']:9.1f}")
    settled = {p: median([r["times"]["settled"] for r in results[p]]) for p in results}
    print(f"{'ready (settled) time ratio':34} {'':9} {'':9} {settled['launcher'] / settled['bare']:7.2f}   "
          "(aim: at most 1.15)")


if __name__ == "__main__":
    main()
