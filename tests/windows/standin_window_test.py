#!/usr/bin/env python3
"""The shipped Windows launcher's window, run under Wine with the stand-in
WebView2 runtime (tests/windows/standin) beside a copy of it.

Each case copies ashen-vigil-launcher.exe and the stand-in's WebView2Loader.dll
into a fresh folder, writes the stand-in's script of steps, starts the launcher
under Wine (the X11 driver, on the X server the caller provides, see
CMakeLists.txt) and reads the transcript of every call the window made. Cases
that need the backend start the Linux build's local deployment on the ports
compiled into the launcher (127.0.0.1:3210 and 3211).

    standin_window_test.py --launcher EXE --standin DLL --answer EXE --invoke EXE
        --demo-game EXE --deployment LINUX_PROGRAM --prefix WINEPREFIX
        --out FOLDER [unittest arguments, e.g. the class to run]
"""

import argparse
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile
from pathlib import Path

ORIGIN = "https://app.localhost"
PAGE = ORIGIN + "/index.html"
REPO = Path(__file__).resolve().parents[2]

# The content types the window serves page files with, by extension.
CONTENT_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".png": "image/png",
    ".ttf": "font/ttf",
}

ARGS = None  # the parsed command line


def windows_path(path):
    """A Linux path as a Windows program under Wine names it (drive Z: is /)."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def page_files():
    """(served path, bytes) of each row of page/files.tsv."""
    rows = []
    for line in (REPO / "page" / "files.tsv").read_text(encoding="utf-8").splitlines():
        if not line.strip():
            continue
        source, served = line.split("\t")
        rows.append((served, (REPO / "page" / source).read_bytes()))
    return rows


def sha256(data):
    return hashlib.sha256(data).hexdigest()


class Wine:
    """The tests' own Wine prefix (made once, with the X11 driver) and its server."""

    def __init__(self, prefix):
        self.prefix = Path(prefix)
        self.env = dict(os.environ)
        self.env.update(
            {
                "WINEPREFIX": str(self.prefix),
                "WINEDEBUG": "-all",
                "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
                "LC_ALL": "C.UTF-8",
            }
        )
        for name in ("AV_WV2_STANDIN_SCRIPT", "AV_WV2_STANDIN_TRANSCRIPT", "AV_WV2_STANDIN_FAIL"):
            self.env.pop(name, None)
        ready = self.prefix / ".standin-ready"
        if not ready.exists():
            self.prefix.parent.mkdir(parents=True, exist_ok=True)
            quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
            subprocess.run(["wineboot", "-i"], env=dict(self.env, WINEARCH="win64"), check=True, timeout=300, **quiet)
            # A crash ends the program (its backtrace on standard error)
            # instead of waiting for someone to close the crash dialog.
            subprocess.run(["wine", "reg", "add", "HKCU\\Software\\Wine\\WineDbg", "/v", "ShowCrashDialog", "/t",
                            "REG_DWORD", "/d", "0", "/f"], env=self.env, check=True, timeout=120, **quiet)
            subprocess.run(["wineserver", "-w"], env=self.env, check=False, timeout=120, **quiet)
            ready.touch()
        # A server that outlives each program, so that starts are quick; its
        # system processes are started by a program without streams.
        subprocess.run(["wineserver", "-p"], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)
        subprocess.run(["wine", "cmd", "/c", "exit"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False, timeout=120)
        users = [p for p in (self.prefix / "drive_c" / "users").iterdir() if p.name.lower() != "public"]
        # The player's roaming folder, where the launcher keeps its data.
        self.appdata = users[0] / "AppData" / "Roaming"
        self.appdata_windows = "C:\\users\\" + users[0].name + "\\AppData\\Roaming"

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, check=False, stderr=subprocess.DEVNULL)

    def run(self, argv, env=None, timeout=120):
        return subprocess.run(["wine", *map(str, argv)], env=dict(self.env, **(env or {})),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)


class Deployment:
    """The Linux build's local deployment on the launcher's compiled-in ports."""

    def __init__(self, folder, latency_ms=0):
        self.data = Path(folder) / "deployment"
        self.data.mkdir(parents=True, exist_ok=True)
        self.latency_ms = latency_ms
        self.process = None

    def publish_demo_game(self, version, work):
        """A package of the Windows demo game, as the studio publishes one."""
        package = Path(work) / f"ashen-vigil-{version}.zip"
        with zipfile.ZipFile(package, "w", zipfile.ZIP_DEFLATED) as archive:
            archive.write(ARGS.demo_game, "bin/ashen-vigil.exe")
            archive.writestr("version.txt", version + "\n")
            archive.writestr("data/world.pak", os.urandom(256 * 1024))
        subprocess.run([ARGS.deployment, "publish-game", "--data", str(self.data), "--version", version,
                        "--notes", "Démo", str(package)], check=True, capture_output=True)

    def __enter__(self):
        argv = [ARGS.deployment, "serve", "--data", str(self.data), "--api-port", "3210", "--site-port", "3211"]
        if self.latency_ms:
            argv += ["--latency-ms", str(self.latency_ms)]
        self.process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        ready = self.process.stdout.readline()
        if '"site"' not in ready:
            self.process.kill()
            raise RuntimeError("the local deployment did not start: " + ready + self.process.stderr.read())
        return self

    def __exit__(self, *exc):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.communicate(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.communicate()


class Session:
    """One run of the launcher: its status, the stand-in's transcript, what its
    message box said."""

    def __init__(self, status, lines, stderr, dialog):
        self.status = status
        self.lines = lines
        self.stderr = stderr
        self.dialog = dialog

    def calls(self, name):
        return [line for line in self.lines if line.get("call") == name]

    def index(self, predicate):
        return next(i for i, line in enumerate(self.lines) if predicate(line))

    def having(self, key):
        return [line for line in self.lines if key in line]

    def scripts(self):
        return [line["script"] for line in self.calls("ExecuteScript")]

    def references(self):
        found = self.having("references")
        return found[-1]["references"] if found else None


class StandInCase(unittest.TestCase):
    wine = None

    @classmethod
    def setUpClass(cls):
        cls.wine = Wine(ARGS.prefix)

    @classmethod
    def tearDownClass(cls):
        cls.wine.stop()

    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="av-standin-"))
        self.data_folder = self.wine.appdata / "Ashen Vigil"
        shutil.rmtree(self.data_folder, ignore_errors=True)

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def launch(self, steps, fail=None, answer=None, env=None, timeout=90, keep=None):
        """Runs the copied launcher until it ends; `answer` presses that button
        of the launcher's message box and keeps what it said."""
        folder = self.work / f"run-{time.monotonic_ns()}"
        folder.mkdir()
        shutil.copy(ARGS.launcher, folder / "ashen-vigil-launcher.exe")
        shutil.copy(ARGS.standin, folder / "WebView2Loader.dll")
        script = folder / "script.jsonl"
        script.write_text("".join(json.dumps(step, ensure_ascii=False) + "\n" for step in steps), encoding="utf-8")
        transcript = folder / "transcript.jsonl"
        run_env = dict(self.wine.env, **(env or {}))
        run_env["AV_WV2_STANDIN_SCRIPT"] = windows_path(script)
        run_env["AV_WV2_STANDIN_TRANSCRIPT"] = windows_path(transcript)
        if fail:
            run_env["AV_WV2_STANDIN_FAIL"] = fail
        launcher = subprocess.Popen(["wine", str(folder / "ashen-vigil-launcher.exe")], env=run_env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        dialog = None
        if answer:
            answered = self.wine.run([ARGS.answer, "answer", "Ashen Vigil", answer, str(timeout)], timeout=timeout + 30)
            dialog = answered.stdout.decode("utf-8", "replace") if answered.returncode == 0 else None
        try:
            _, stderr = launcher.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            launcher.kill()
            self.wine.stop()
            launcher.communicate()
            self.fail(f"the launcher did not end within {timeout} s")
        lines = []
        if transcript.exists():
            for text in transcript.read_text(encoding="utf-8").splitlines():
                lines.append(json.loads(text))
        if keep:
            out = Path(ARGS.out)
            out.mkdir(parents=True, exist_ok=True)
            shutil.copy(transcript, out / keep)
        return Session(launcher.returncode, lines, stderr.decode("utf-8", "replace"), dialog)

    def assert_ended_cleanly(self, session, status=0):
        """The launcher ended with `status`, closed the controller, and let go
        of every object and handler."""
        self.assertEqual(session.status, status, session.stderr)
        self.assertTrue(session.calls("Close"), "Close was never called on the controller")
        self.assertEqual(session.references(), {"handed_out_alive": 0, "handlers_alive": 0})
        self.assertEqual(session.having("error"), [])
        self.assertEqual([line for line in session.lines if line.get("implemented") is False], [])

    def replies(self, session, call_id):
        prefix = f"window.__launcherReply({call_id}, "
        return [script for script in session.scripts() if script.startswith(prefix)]


def call(call_id, name, args=None, source=PAGE):
    """The step of the page calling a command, as the bridge script posts it."""
    message = {"id": call_id, "name": name, "args": {} if args is None else args}
    return {"message": json.dumps(message), "source": source}


def expect(part, timeout_ms=15000):
    return {"expect_script": part, "timeout_ms": timeout_ms}


class StartUp(StandInCase):
    def test_window_and_webview_set_up_before_the_page_opens(self):
        session = self.launch([{"close": True}])
        self.assert_ended_cleanly(session)
        created = session.calls("CreateCoreWebView2EnvironmentWithOptions")
        self.assertEqual(len(created), 1)
        self.assertEqual(created[0]["user_data_folder"].lower(),
                         (self.wine.appdata_windows + "\\Ashen Vigil\\launcher").lower())
        self.assertTrue((self.data_folder / "launcher").is_dir())
        for setting in ("put_IsZoomControlEnabled", "put_AreDefaultContextMenusEnabled", "put_AreDevToolsEnabled",
                        "put_AreBrowserAcceleratorKeysEnabled"):
            with self.subTest(setting=setting):
                self.assertEqual([line["value"] for line in session.calls(setting)], [False])
        self.assertEqual([line["value"] for line in session.calls("put_ZoomFactor")], [0.9])
        bounds = session.calls("put_Bounds")
        self.assertTrue(bounds)
        for line in bounds:
            self.assertEqual((line["left"], line["top"]), (0, 0))
            self.assertEqual([line["right"], line["bottom"]], line["parent_client"])
        self.assertEqual((bounds[-1]["right"], bounds[-1]["bottom"]), (1280, 720))
        self.assertEqual(session.calls("AddWebResourceRequestedFilter"), [
            {"call": "AddWebResourceRequestedFilter", "uri": ORIGIN + "/*", "context": 0}])
        bridge = (REPO / "src" / "shell" / "bridge_script.js").read_text(encoding="utf-8")
        added = session.index(lambda line: line.get("call") == "AddScriptToExecuteOnDocumentCreated")
        self.assertEqual(session.lines[added]["length"], len(bridge.encode("utf-16-le")) // 2)
        navigated = session.index(lambda line: line.get("call") == "Navigate")
        self.assertLess(added, navigated, "the page opened before the bridge was in place")
        self.assertEqual(session.lines[navigated]["uri"], PAGE)
        self.assertEqual(session.having("navigation")[0], {"navigation": PAGE, "cancelled": False})
        self.assertEqual(session.having("document")[0], {"document": 1})


    def test_a_minimised_window_rests_its_page(self):
        session = self.launch([{"window": "minimize"}, {"sleep_ms": 500}, {"window": "restore"}, {"sleep_ms": 500},
                               {"close": True}])
        self.assert_ended_cleanly(session)
        self.assertEqual([line["value"] for line in session.calls("put_IsVisible")][-2:], [False, True])


class PageFiles(StandInCase):
    def test_every_page_file_and_nothing_else(self):
        files = page_files()
        index = dict(files)["/index.html"]
        # The lookup rule: a path that is no page file gets the page itself,
        # never a file from elsewhere.
        page_itself = ["/", "/nope", "/assets/missing.js", "/index", "/../../windows/win.ini",
                       "/assets/%2e%2e/%2e%2e/windows/win.ini", "/%2e%2e%2f%2e%2e%2fwindows%2fwin.ini",
                       "/assets/..%5c..%5cwindows%5cwin.ini", "/index.html?x=1#y"]
        elsewhere = ["https://evil.example/index.html", "https://app.localhost.evil.example/index.html",
                     "https://app.localhost@evil.example/index.html", "http://app.localhost/index.html",
                     "https://app.localhost:8443/index.html", "file:///C:/windows/win.ini", "about:blank"]
        steps = [{"fetch": ORIGIN + served} for served, _ in files]
        steps += [{"fetch": ORIGIN + path} for path in page_itself]
        steps += [{"fetch": uri} for uri in elsewhere]
        session = self.launch(steps + [{"close": True}])
        self.assert_ended_cleanly(session)
        fetched = {line["fetched"]: line for line in session.having("fetched")}
        # The policy the page states in its head is sent with every file.
        head = index.decode("utf-8")
        policy = re.search(r'http-equiv="Content-Security-Policy"\s+content="([^"]*)"', head).group(1)
        for served, data in files:
            with self.subTest(served=served):
                line = fetched[ORIGIN + served]
                self.assertEqual(line["status"], 200)
                self.assertIn(policy, line["content_security_policy"])
                self.assertEqual(line["content_type"], CONTENT_TYPES[Path(served).suffix])
                self.assertEqual((line["bytes"], line["sha256"]), (len(data), sha256(data)))
        for path in page_itself:
            with self.subTest(path=path):
                line = fetched[ORIGIN + path]
                self.assertEqual((line["status"], line["sha256"]), (200, sha256(index)))
        for uri in elsewhere:
            with self.subTest(uri=uri):
                self.assertEqual(fetched[uri], {"fetched": uri, "status": 0})


class Bridge(StandInCase):
    def test_calls_from_the_page_and_from_nowhere_else(self):
        strangers = ["https://evil.example/index.html", "https://app.localhost.evil.example/index.html",
                     "https://app.localhostx/index.html", "http://app.localhost/index.html",
                     "https://app.localhost@evil.example/", "file:///C:/index.html", "about:blank", "", "null"]
        steps = [call(1, "installed"), expect("window.__launcherReply(1, ")]
        steps += [call(10 + i, "installed", source=source) for i, source in enumerate(strangers)]
        steps += [call(2, "play"), expect("window.__launcherReply(2, ")]
        session = self.launch(steps + [{"close": True}])
        self.assert_ended_cleanly(session)
        self.assertEqual(self.replies(session, 1), ["window.__launcherReply(1, true, null);"])
        self.assertEqual(self.replies(session, 2), ['window.__launcherReply(2, false, "Command play not found");'])
        for i, source in enumerate(strangers):
            with self.subTest(source=source):
                self.assertEqual(self.replies(session, 10 + i), [])

    def test_malformed_and_oversized_messages_change_nothing(self):
        deep = "[" * 100000 + "]" * 100000
        bad = ["not json", "{", "[]", "null", '"text"', '{"id":"3","name":"installed"}', '{"id":3}',
               '{"name":"installed","args":{}}', '{"id":3.5,"name":"installed"}', '{"id":3,"name":7}',
               '{"id":3,"name":"installed","args":' + deep + "}",
               '{"id":3,"name":"installed","args":{"a":' + deep + "}}",
               '{"id":3,"name":"installed","args":{"pad":"' + "x" * (4 << 20) + '"}}']
        steps = [{"message": text, "source": PAGE} for text in bad]
        steps += [call(4, "installed"), expect("window.__launcherReply(4, ")]
        session = self.launch(steps + [{"close": True}])
        self.assert_ended_cleanly(session)
        self.assertEqual(self.replies(session, 4), ["window.__launcherReply(4, true, null);"])
        self.assertEqual(self.replies(session, 3), [])

    def test_a_reply_goes_only_to_the_document_that_asked(self):
        with Deployment(self.work, latency_ms=2000):
            session = self.launch([
                call(1, "latest"),
                {"reload": True},
                expect("window.__launcherReply(1, ", timeout_ms=6000),
                call(1, "installed"),
                expect("window.__launcherReply(1, "),
                {"close": True},
            ])
        self.assert_ended_cleanly(session)
        self.assertEqual([line["document"] for line in session.having("document")], [1, 2])
        # The first wait saw nothing: the late reply to the old document's
        # call 1 was dropped; the new document's call 1 is answered.
        self.assertEqual(session.having("timeout"), [{"timeout": "window.__launcherReply(1, "}])
        self.assertEqual(self.replies(session, 1), ["window.__launcherReply(1, true, null);"])


class Guards(StandInCase):
    def test_the_window_stays_on_its_own_page(self):
        refused = ["file:///C:/users/Public/dropped.html", "https://evil.example/", "http://app.localhost/index.html",
                   "https://app.localhost.evil.example/index.html", "https://app.localhost@evil.example/",
                   "https://app.localhost:8443/index.html", "about:blank", "javascript:alert(1)"]
        allowed = [PAGE, ORIGIN + "/", ORIGIN + "/index.html?from=link"]
        windows = ["https://evil.example/", PAGE]
        steps = [{"navigate_attempt": uri} for uri in refused + allowed]
        steps += [{"new_window": uri} for uri in windows]
        session = self.launch(steps + [{"close": True}])
        self.assert_ended_cleanly(session)
        attempts = session.having("navigation")[1:]  # after the window's own first one
        self.assertEqual(attempts, [{"navigation": uri, "cancelled": True} for uri in refused] +
                         [{"navigation": uri, "cancelled": False} for uri in allowed])
        self.assertEqual([line["document"] for line in session.having("document")], [1, 2, 3, 4])
        self.assertEqual(session.having("new_window"), [{"new_window": uri, "handled": True} for uri in windows])


class PlayerPath(StandInCase):
    def test_sign_up_install_and_play_by_messages_alone(self):
        record = self.work / "game-record.txt"
        with Deployment(self.work) as deployment:
            deployment.publish_demo_game("1.0.0", self.work)
            latest = self.wine.run([ARGS.invoke, "latest"])
            self.assertEqual(latest.returncode, 0, latest.stdout + latest.stderr)
            release = json.loads(latest.stdout.decode().splitlines()[-1])["ok"]
            self.assertEqual(release["version"], "1.0.0")
            session = self.launch([
                call(1, "sign_in", {"pseudo": "  Ardent ", "password": "braise-et-cendre-42", "signUp": True}),
                expect("window.__launcherReply(1, "),
                call(2, "latest"),
                expect("window.__launcherReply(2, "),
                call(3, "install", {"release": release}),
                expect('window.__launcherEvent("install-progress", ', 30000),
                expect("window.__launcherReply(3, ", 60000),
                call(4, "launch", {"renderer": "vulkan"}),
                expect("window.__launcherReply(4, "),
            ], env={"AV_DEMO_GAME_RECORD": windows_path(record)}, keep="player-path.jsonl")
        self.assert_ended_cleanly(session)
        self.assertEqual(self.replies(session, 1), ['window.__launcherReply(1, true, "Ardent");'])
        as_sent = json.dumps(release, ensure_ascii=False, separators=(",", ":"))
        self.assertEqual(self.replies(session, 2), [f"window.__launcherReply(2, true, {as_sent});"])
        installed = self.replies(session, 3)
        self.assertEqual(len(installed), 1)
        self.assertTrue(installed[0].startswith("window.__launcherReply(3, true, {"), installed[0])
        self.assertIn('"version":"1.0.0"', installed[0])
        self.assertEqual(self.replies(session, 4), ["window.__launcherReply(4, true, null);"])
        stages = [json.loads(script[len('window.__launcherEvent("install-progress", '):-2])["stage"]
                  for script in session.scripts() if script.startswith('window.__launcherEvent("install-progress"')]
        self.assertIn("download", stages)
        # The game was started with the renderer and recorded its arguments.
        for _ in range(100):
            if record.exists() and record.read_text():
                break
            time.sleep(0.1)
        started = json.loads(record.read_text(encoding="utf-8").splitlines()[0])
        self.assertEqual(started["args"], ["--renderer=vulkan"])
        self.assertEqual(started["version"], "1.0.0")

        # The log tells support what the launcher and the driver did, and
        # holds no secret: not the password, not the saved refresh token,
        # nothing shaped like a token.
        log = (self.data_folder / "launcher.log").read_text(encoding="utf-8")
        saved = (self.data_folder / "session.ini").read_text(encoding="utf-8")
        refresh = [line[len("refresh="):] for line in saved.splitlines() if line.startswith("refresh=")]
        self.assertEqual(len(refresh), 1, saved)
        for secret in ["braise-et-cendre-42", refresh[0]]:
            self.assertNotIn(secret, log)
        self.assertIsNone(re.search(r"[A-Za-z0-9_-]{32,}", log), log)
        for expected in [r"\[\d+\] ashen-vigil-invoke [^ ]+ started on Windows ",
                         r"\[\d+\] ashen-vigil-launcher [^ ]+ started on Windows ",
                         r"\[\d+\] window: WebView2 ",
                         r"\[\d+\] command sign_in: ok in ",
                         r"\[\d+\] install 1\.0\.0: download in [0-9.]+ m?s, \d+ bytes \([0-9.]+ MiB/s\)",
                         r"\[\d+\] install 1\.0\.0: done",
                         r"\[\d+\] command launch: ok in ",
                         r"\[\d+\] ashen-vigil-launcher ended with status 0"]:
            self.assertRegex(log, expected)


class Shutdown(StandInCase):
    def test_closing_the_window_ends_the_launcher(self):
        session = self.launch([{"sleep_ms": 300}, {"close": True}], timeout=60)
        self.assert_ended_cleanly(session)
        self.assertEqual(len(session.calls("Close")), 1)

    def test_closing_with_a_call_in_flight(self):
        with Deployment(self.work, latency_ms=3000):
            session = self.launch([call(1, "latest"), {"close": True}], timeout=60)
        self.assert_ended_cleanly(session)
        self.assertEqual(self.replies(session, 1), [])


class RuntimeFailures(StandInCase):
    # The French words the player reads, whatever the cause's own text.
    BROKEN = "n\u2019a pas pu ouvrir sa fen\u00eatre"
    MISSING = "Microsoft Edge WebView2 Runtime, qui n\u2019est pas install\u00e9"

    RUNTIME_PAGE = "https://developer.microsoft.com/microsoft-edge/webview2/"

    def test_the_player_is_told_and_nothing_hangs(self):
        # The addresses Wine opens in "the system's browser" are recorded.
        opened = self.work / "opened.txt"
        browser = self.work / "browser"
        browser.write_text(f'#!/bin/sh\nprintf "%s\\n" "$1" >>"{opened}"\n')
        browser.chmod(0o755)
        added = self.wine.run(["reg", "add", "HKCU\\Software\\Wine\\WineBrowser", "/v", "Browsers", "/d",
                               str(browser), "/f"])
        self.assertEqual(added.returncode, 0, added.stderr)
        # A missing runtime asks whether to open its download page (No by
        # default); a broken one only tells.
        cases = [
            ("create=0x80004005", BROKEN, "ok", False),
            ("create=0x80070002", MISSING, "yes", True),
            ("environment=0x80070005", BROKEN, "ok", False),
            ("environment=0x80070002", MISSING, "no", False),
            ("controller=0x8007000E", BROKEN, "ok", False),
            ("controller=never", BROKEN, "ok", False),
        ]
        for fail, words, answer, opens in cases:
            with self.subTest(fail=fail, answer=answer):
                opened.unlink(missing_ok=True)
                session = self.launch([], fail=fail, answer=answer, timeout=120)
                self.assertEqual(session.status, 101, session.stderr)
                self.assertIsNotNone(session.dialog, "no message box told the player (or it had no such button)")
                self.assertIn(words, session.dialog)
                if words == MISSING:
                    self.assertIn("Ouvrir cette page maintenant\u00a0?", session.dialog)
                self.assertIn("Failed to setup app: ", session.stderr)
                if fail != "controller=never":
                    self.assertEqual(session.references()["handed_out_alive"], 0)
                if opens:
                    for _ in range(100):
                        if opened.exists():
                            break
                        time.sleep(0.1)
                    self.assertEqual(opened.read_text().splitlines(), [self.RUNTIME_PAGE])
                else:
                    time.sleep(1)
                    self.assertFalse(opened.exists(), "a page was opened")


BROKEN = RuntimeFailures.BROKEN
MISSING = RuntimeFailures.MISSING


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("launcher", "standin", "answer", "invoke", "demo-game", "deployment", "prefix", "out"):
        parser.add_argument("--" + name, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
