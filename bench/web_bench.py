#!/usr/bin/python3
"""chimewell-web's figures (a timed harness, about 90 s; Debian's python3
with python3-selenium, headless Chromium).

It starts three headless doors (local sessions at their Reason: prompt) in
one run directory, chimewell-web serving it and a headless Chromium tab
showing the first node; and a fourth door in a run directory of its own
with chimewell-console attached on a pseudo-terminal. Over one quiet spell
it then prints the share of a core (the scheduler's count) and wake-ups a
second of chimewell-web, of the door the tab watches and of the door the
console watches; then the time from a key typed in the tab until its echo
is on the tab's screen, median, p99 and maximum over the keys.

Aims: chimewell-web idle with three nodes and a tab under 0.05 % of a core;
the watched door no dearer than the one with a console attached; the echo's
p99 under 20 ms.

    /usr/bin/python3 bench/web_bench.py [--seconds S] [--keys N] [BUILD_DIR]

BUILD_DIR holds chimewell, chimewell-web, chimewell-console and
chimewell-hostfiles (default build/test-normal).
"""

import argparse
import os
import pty
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def fail(why):
    print(f"web_bench: {why}", file=sys.stderr)
    sys.exit(1)


def cpu_sample(pid):
    """The scheduler's count in ms and the voluntary switches, every thread."""
    ms, wakes = 0.0, 0
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/schedstat") as f:
            ms += int(f.read().split()[0]) / 1e6
        with open(f"/proc/{pid}/task/{task}/status") as f:
            for line in f:
                if line.startswith("voluntary_ctxt_switches:"):
                    wakes += int(line.split()[1])
    return ms, wakes


def main():
    parser = argparse.ArgumentParser()
    # An idle door wakes once a minute: the spell holds one of its wakes.
    parser.add_argument("--seconds", type=float, default=65)
    parser.add_argument("--keys", type=int, default=200)
    parser.add_argument("build", nargs="?", default="build/test-normal")
    args = parser.parse_args()
    program = {name: os.path.join(args.build, name)
               for name in ("chimewell", "chimewell-web", "chimewell-console", "chimewell-hostfiles")}
    for name, path in program.items():
        if not os.access(path, os.X_OK):
            fail(f"no {name} in {args.build}")

    tmp = tempfile.mkdtemp(prefix="chimewell-web-bench-")
    processes = []
    driver = None
    try:
        web_run, console_run = os.path.join(tmp, "web-run"), os.path.join(tmp, "console-run")

        def door(node, run_dir):
            bbs = os.path.join(tmp, f"bbs{node}")
            subprocess.run([program["chimewell-hostfiles"], "--node", str(node), "--name", f"Caller {node}", bbs],
                           check=True, stdout=subprocess.DEVNULL)
            env = dict(os.environ, SYSTEM=bbs, CHIMEWELL_RUN_DIR=run_dir, CHIMEWELL_SPEAKER="none")
            p = subprocess.Popen([program["chimewell"], str(node)], env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
            processes.append(p)
            return p

        doors = [door(n, web_run) for n in (1, 2, 3)]
        console_door = door(4, console_run)
        for run_dir, node in [(web_run, 1), (web_run, 2), (web_run, 3), (console_run, 4)]:
            end = time.monotonic() + 10
            while not os.path.exists(os.path.join(run_dir, f"node{node}.sock")):
                if time.monotonic() > end:
                    fail(f"node {node} made no socket")
                time.sleep(0.05)

        # The console, on a pseudo-terminal whose output is read as it comes.
        console_pid, master = pty.fork()
        if console_pid == 0:
            os.environ.update(CHIMEWELL_RUN_DIR=console_run, TERM="xterm-256color", CHIMEWELL_SPEAKER="none")
            os.execv(program["chimewell-console"], [program["chimewell-console"], "4"])

        def drain():
            try:
                while os.read(master, 65536):
                    pass
            except OSError:
                pass

        threading.Thread(target=drain, daemon=True).start()

        web = subprocess.Popen([program["chimewell-web"], "--listen", "127.0.0.1:0", "--run-dir", web_run],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        processes.append(web)
        url = web.stdout.readline().strip()
        if not re.match(r"^http://127\.0\.0\.1:\d+/\?token=[0-9a-f]{64}$", url):
            fail(f"chimewell-web printed {url!r}")

        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     f"--user-data-dir={os.path.join(tmp, 'profile')}"]:
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        driver.set_script_timeout(120)
        driver.get(url + "#1")
        end = time.monotonic() + 10
        while not driver.execute_script(
                "return Array.from(document.querySelectorAll('#screen div'), r => r.textContent)"
                ".some(t => t.includes('Reason:'))"):
            if time.monotonic() > end:
                fail("the tab never showed node 1's prompt")
            time.sleep(0.05)

        # The quiet spell, everything measured over the same time.
        time.sleep(1)
        watched = {"chimewell-web (3 nodes, 1 tab)": web.pid, "door watched by the tab": doors[0].pid,
                   "door served to chimewell-web, no tab": doors[1].pid,
                   "door with chimewell-console": console_door.pid}
        before = {name: cpu_sample(pid) for name, pid in watched.items()}
        start = time.monotonic()
        time.sleep(args.seconds)
        span = time.monotonic() - start
        print(f"Idle over {span:.1f} s:")
        for name, pid in watched.items():
            ms, wakes = cpu_sample(pid)
            share = (ms - before[name][0]) * 100 / (span * 1000)
            print(f"  {name:38s} {share:7.4f} % of a core  {(wakes - before[name][1]) / span:6.2f} wake-ups/s")
        print("  aims: chimewell-web under 0.05 %; the watched door no dearer than the one with a console")

        # Keys typed in the tab, each timed in the page until its echo is drawn.
        times = driver.execute_async_script("""
          const keys = arguments[0], done = arguments[arguments.length - 1];
          const screenRows = document.getElementById('screen');
          const reasonRow = () => Array.from(screenRows.children).find(r => r.textContent.includes('Reason:'));
          const results = [];
          let typed = 0;
          function next() {
            if (typed >= keys) return done(results);
            const before = reasonRow().textContent;
            const key = typed % 2 === 0 ? 'x' : 'Backspace';
            const want = (t) => key === 'x' ? t.includes('Reason: x') : !t.includes('Reason: x');
            const started = performance.now();
            const observer = new MutationObserver(() => {
              if (!want(reasonRow().textContent)) return;
              observer.disconnect();
              results.push(performance.now() - started);
              ++typed;
              setTimeout(next, 5);
            });
            observer.observe(screenRows, { childList: true, subtree: true, characterData: true });
            document.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
          }
          next();
        """, args.keys)
        times.sort()
        p = lambda q: times[min(len(times) - 1, int(q * len(times)))]
        print(f"Key in the tab to its echo on the tab's screen, {len(times)} keys: median {p(0.5):.2f} ms, "
              f"p99 {p(0.99):.2f} ms, max {times[-1]:.2f} ms (aim: p99 under 20 ms)")
        os.kill(console_pid, signal.SIGTERM)
        os.waitpid(console_pid, 0)
    finally:
        if driver:
            driver.quit()
        for p in processes:
            p.terminate()
        for p in processes:
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
