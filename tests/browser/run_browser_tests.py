#!/usr/bin/env python3
"""Opens each fixture page and its converted output in headless Chromium (or
Firefox, --browser firefox) and checks that the browser shows the same
document from both, draws the same pixels, sends the same bytes from their
forms and their links, and makes the same requests as they load.

For each page in pages/ the runner builds the input bytes (see cases.py),
converts them with zererod-convert, checks the output's bytes (declaration
where every browser looks for it, a second conversion changes nothing,
--strict refuses the page exactly when some part may differ), then starts
one browser through a local web server, under the runner's remote control
(Chromium's DevTools protocol on a pipe, Firefox's Marionette), and:

- harness.html loads every input and output at once, each in a frame (or a
  window of its own when it declares nothing) and compares what it reads
  from each document: character set, layout mode (quirks or standards),
  title, elements, attribute values (a URL's as the URL the browser makes
  of it), form values, text (including what the page's scripts and styles
  wrote into it) and comments; then submits their forms, and the bytes each
  form sends (method, path, query, content type, body) are compared;
- then the runner opens each input and output in turn as the one page of a
  tab with a viewport of 800 x 600, and compares
  - every request the server gets while it loads (scripts, style sheets,
    what they import, fonts, background images, frames, preloads, images):
    method, path (one in the page's folder written relative to it: an
    input and its output lie in two), query bytes and body; a request asked
    for twice counts once; the harness's and the runner's own, and the
    /favicon.ico a browser asks for unbidden, are left out;
  - a screenshot of the whole page, pixel for pixel, except on the pages
    whose may_differ parts (cases.py) the converter reports it cannot keep;
    on a difference both images and one that shows where they differ are
    left in the work folder's screenshots/ and named in the failure (in
    Firefox a page whose root names no language is first given the
    browser's: see NAME_LANGUAGE);
  - for a page with a link marked data-follow, the request a click on it
    makes (answered with nothing, so the page stays).

Outputs are served with no character set, so the browser must find the
page's own declaration; so are inputs that declare their code where browsers
look first (byte-order mark, first kilobyte) or are in Thai code. A UTF-8
input that declares nothing there is served as UTF-8, as its author's server
must have (Firefox reads it as windows-1252 otherwise).

--mode identity compares each page with itself and --mode classic with the
classic conversion: checks of this harness, which must see no difference in
the one and, in the other, garbled content and pixels on the pages that show
why the web mode exists, and other requests and another link followed.

The work folder keeps the inputs and outputs, views.json (what the harness
read) and requests.json (what each page asked for, and where its link led).

Exit status: 0 all equal, 1 a difference, 2 the test could not run.
"""

import argparse
import base64
import http.server
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unicodedata
import urllib.parse
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import cases  # noqa: E402
import encoding_sniffing  # noqa: E402
import pixels  # noqa: E402

CHROMIUM_FLAGS = [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--disable-extensions', '--disable-popup-blocking', '--mute-audio', '--enable-logging=stderr', '--v=0',
]
MAX_SHOWN = 25  # differences printed per page


class SetupError(Exception):
    pass


BROWSER_NAMES = {
    'chromium': ['chromium', 'chromium-browser', 'google-chrome'],
    'firefox': ['firefox-esr', 'firefox'],
}

# Firefox's profile: no first-run pages, updates or reports, and windows a
# page opens (the harness opens pages that declare nothing so) let through.
FIREFOX_PREFERENCES = {
    'dom.disable_open_during_load': False,
    'browser.shell.checkDefaultBrowser': False,
    'browser.startup.homepage_override.mstone': 'ignore',
    'datareporting.policy.dataSubmissionEnabled': False,
    'toolkit.telemetry.reportingpolicy.firstRun': False,
    'app.update.auto': False,
    'app.normandy.enabled': False,
    'browser.aboutwelcome.enabled': False,
    'network.captive-portal-service.enabled': False,
    'network.connectivity-service.enabled': False,
    'extensions.autoDisableScopes': 15,
    # A page's icon would be asked for after it loaded, while the runner
    # may have the next page open: no page names one.
    'browser.chrome.site_icons': False,
}


def find_browser(kind, explicit):
    for name in [explicit] if explicit else BROWSER_NAMES[kind]:
        path = shutil.which(name)
        if path:
            return path
    raise SetupError(f'{kind} not found; install it with: scripts/install-deps.sh browser')


def browser_command(kind, program, profile, url):
    """The command that starts the browser on the harness, open to the
    runner's remote control: Marionette for Firefox (on a port it picks and
    writes into the profile), for Chromium the DevTools protocol on file
    descriptors 3 and 4, which the command gets as its stdin and stdout."""
    if kind == 'firefox':
        with open(Path(profile) / 'user.js', 'w') as prefs:
            for name, value in {**FIREFOX_PREFERENCES, 'marionette.port': 0}.items():
                prefs.write(f'user_pref({json.dumps(name)}, {json.dumps(value)});\n')
        return [program, '--headless', '--no-remote', '--marionette', '--profile', profile, url]
    return ['sh', '-c', 'exec "$@" 3<&0 4>&1 0</dev/null 1>&2', 'sh',
            program, *CHROMIUM_FLAGS, '--remote-debugging-pipe', f'--user-data-dir={profile}', url]


# Every page is also opened on its own, in a tab of this viewport, to be
# photographed and to have its link followed.
VIEWPORT = (800, 600)
STEP_LIMIT = 20  # seconds for one command of the remote control


class DevTools:
    """Chromium's DevTools protocol on a pipe: JSON messages each ended by a
    NUL byte; page commands go to the session of the one tab opened."""

    def __init__(self, to_browser, from_browser):
        self.to_browser, self.from_browser = to_browser, from_browser
        self.buffer = b''
        self.events = []
        self.last_id = 0
        self.session = None

    def _read(self, deadline):
        while b'\0' not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.from_browser], [], [], left)[0]:
                raise SetupError('Chromium did not answer the DevTools protocol in time')
            chunk = os.read(self.from_browser, 1 << 20)
            if not chunk:
                raise SetupError('Chromium closed its DevTools pipe')
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b'\0', 1)
        return json.loads(message)

    def call(self, method, params=None):
        self.last_id += 1
        message = {'id': self.last_id, 'method': method, 'params': params or {}}
        if not method.startswith('Target.'):
            message['sessionId'] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b'\0')
        deadline = time.monotonic() + STEP_LIMIT
        while True:
            answer = self._read(deadline)
            if answer.get('id') != self.last_id:
                self.events.append(answer)
            elif 'error' in answer:
                raise SetupError(f'Chromium refused {method}: {answer["error"]}')
            else:
                return answer['result']

    def _wait_for(self, event):
        deadline = time.monotonic() + STEP_LIMIT
        while True:
            for i, message in enumerate(self.events):
                if message.get('method') == event and message.get('sessionId') == self.session:
                    del self.events[:i + 1]
                    return message
            self.events.append(self._read(deadline))

    def open_tab(self):
        target = self.call('Target.createTarget', {'url': 'about:blank'})['targetId']
        self.session = self.call('Target.attachToTarget', {'targetId': target, 'flatten': True})['sessionId']
        self.call('Page.enable')
        width, height = VIEWPORT
        self.call('Emulation.setDeviceMetricsOverride',
                  {'width': width, 'height': height, 'deviceScaleFactor': 1, 'mobile': False})

    def visit(self, url):
        self.events.clear()
        navigation = self.call('Page.navigate', {'url': url})
        if 'errorText' in navigation:
            raise SetupError(f'Chromium could not open {url}: {navigation["errorText"]}')
        self._wait_for('Page.loadEventFired')

    def run(self, expression):
        """The value of a script expression, awaited if it is a promise."""
        result = self.call('Runtime.evaluate', {'expression': expression, 'awaitPromise': True,
                                                'returnByValue': True})
        if 'exceptionDetails' in result:
            raise SetupError(f'a script of the runner failed in Chromium: {result["exceptionDetails"]}')
        return result['result'].get('value')

    def screenshot(self):
        """The whole page, not only what the viewport shows."""
        size = self.call('Page.getLayoutMetrics')['cssContentSize']
        if (size['width'], size['height']) == VIEWPORT:
            # Drawing beyond the viewport costs a layout of its own.
            options = {}
        else:
            options = {'captureBeyondViewport': True,
                       'clip': {'x': 0, 'y': 0, 'width': size['width'], 'height': size['height'], 'scale': 1}}
        shot = self.call('Page.captureScreenshot', {'format': 'png', 'optimizeForSpeed': True, **options})
        return base64.b64decode(shot['data'])

    def close(self):
        os.close(self.to_browser)
        os.close(self.from_browser)


class Marionette:
    """Firefox's Marionette: JSON messages each preceded by its length and a
    colon; commands are [0, id, name, parameters], answers [1, id, error, value]."""

    def __init__(self, profile, deadline):
        port_file = Path(profile) / 'MarionetteActivePort'
        while not port_file.exists():
            if time.monotonic() > deadline:
                raise SetupError('Firefox did not open Marionette')
            time.sleep(0.05)  # polling a file Firefox writes; no event to wait for
        self.socket = socket.create_connection(('127.0.0.1', int(port_file.read_text())), timeout=STEP_LIMIT)
        self.stream = self.socket.makefile('rb')
        self.last_id = 0
        self._read()  # its greeting
        self.call('WebDriver:NewSession', {'capabilities': {'alwaysMatch': {'pageLoadStrategy': 'normal'}}})
        self.call('WebDriver:SetTimeouts', {'pageLoad': STEP_LIMIT * 1000, 'script': STEP_LIMIT * 1000})

    def _read(self):
        length = b''
        while (byte := self.stream.read(1)) != b':':
            if not byte:
                raise SetupError('Firefox closed Marionette')
            length += byte
        return json.loads(self.stream.read(int(length)))

    def call(self, name, params=None):
        self.last_id += 1
        message = json.dumps([0, self.last_id, name, params or {}]).encode()
        try:
            self.socket.sendall(b'%d:' % len(message) + message)
            while (answer := self._read())[1] != self.last_id:
                pass
        except OSError as error:
            raise SetupError(f'Marionette: {name}: {error}')
        if answer[2]:
            raise SetupError(f'Firefox refused {name}: {answer[2]}')
        return answer[3]

    def open_tab(self):
        handle = self.call('WebDriver:NewWindow', {'type': 'tab'})['handle']
        self.call('WebDriver:SwitchToWindow', {'handle': handle})
        # The window is the viewport and Firefox's bars: sized so that the
        # viewport is what Chromium's is.
        width, height = VIEWPORT
        self.call('WebDriver:SetWindowRect', {'width': width, 'height': height})
        inner_width, inner_height = self.run('[innerWidth, innerHeight]')
        self.call('WebDriver:SetWindowRect', {'width': 2 * width - inner_width,
                                              'height': 2 * height - inner_height})

    def visit(self, url):
        self.call('WebDriver:Navigate', {'url': url})

    def run(self, expression):
        return self.call('WebDriver:ExecuteScript', {'script': f'return ({expression});', 'args': []})['value']

    def screenshot(self):
        return base64.b64decode(self.call('WebDriver:TakeScreenshot', {'full': True, 'hash': False})['value'])

    def close(self):
        self.socket.close()


def run_converter(converter, options, source, target):
    run = subprocess.run([converter, *options, str(source), '-o', str(target)],
                         capture_output=True, timeout=60)
    return run.returncode, run.stderr.decode('utf-8', 'replace').strip()


class Page:
    def __init__(self, case, work):
        self.case = case
        self.name = case.name
        self.input = work / 'in' / case.file_name
        self.output = work / 'out' / case.file_name
        self.failures = []
        self.converted = False
        # By side ('in', 'out'): a PNG of the page opened on its own, and
        # whether it had a link to follow.
        self.screenshots = {}
        self.follows = {}

    def fail(self, what, expected=None, got=None):
        if expected is None and got is None:
            self.failures.append(what)
        else:
            self.failures.append(f'{what}\n      expected {show(expected)}\n      got      {show(got)}')


def show(value):
    """A value with the characters that do not show for themselves spelled out."""
    if not isinstance(value, str):
        return repr(value)
    out = []
    for ch in value:
        if ch == ' ' or unicodedata.category(ch)[0] not in 'CZ':
            out.append(ch)
        else:
            out.append(f'<U+{ord(ch):04X}>')
    text = ''.join(out)
    return f"'{text}'" if len(text) <= 300 else f"'{text[:300]}…' ({len(value)} characters)"


def prepare(pages, converter, mode):
    """Writes each input and its output; checks the output's bytes."""
    for page in pages:
        page.input.parent.mkdir(parents=True, exist_ok=True)
        page.output.parent.mkdir(parents=True, exist_ok=True)
        page.input.write_bytes(page.case.input_bytes())
        if mode == 'identity':
            shutil.copyfile(page.input, page.output)
            page.converted = True
            continue
        options = ('--web',) if mode == 'web' else ()
        status, messages = run_converter(converter, options, page.input, page.output)
        if status != 0:
            page.fail(f'zererod-convert exited with status {status}: {messages}')
            continue
        page.converted = True
        if mode != 'web':
            continue
        produced = page.output.read_bytes()
        original = page.input.read_bytes()
        if page.case.unchanged and not messages:
            page.fail('a page already in Thai code is copied with a message saying so; there was none')
        if page.case.unchanged and produced != original:
            at = next((i for i, (a, b) in enumerate(zip(original, produced)) if a != b),
                      min(len(original), len(produced)))
            page.fail(f'a page already in Thai code must be copied unchanged; the first difference is at '
                      f'byte {at}', original[max(0, at - 8):at + 8], produced[max(0, at - 8):at + 8])
        found = encoding_sniffing.sniff(produced)
        if found != 'windows-874' and not page.case.declared_late:
            page.fail('the character set every browser finds in the output (BOM, first '
                      f'{encoding_sniffing.PRESCAN_BYTES} bytes, XML declaration)', 'windows-874', found)
        check_strict(page, converter, produced)
        again = page.output.with_name(page.output.name + '.again')
        status, messages = run_converter(converter, options, page.output, again)
        if status != 0:
            page.fail(f'converting the output again: zererod-convert exited with status {status}: {messages}')
        elif again.read_bytes() != produced:
            page.fail('converting the output again changed it')
        again.unlink(missing_ok=True)


def check_strict(page, converter, produced):
    """--strict refuses exactly the pages that lose something in the browser:
    the parts a page may show differently are what the converter must admit."""
    strict = page.output.with_name(page.output.name + '.strict')
    status, messages = run_converter(converter, ('--web', '--strict'), page.input, strict)
    if page.case.may_differ_patterns and page.case.admitted:
        if status != 1 or strict.exists():
            page.fail(f'--strict: this page holds characters no escape keeps; expected exit status 1 and '
                      f'no output, got status {status}{" and an output" if strict.exists() else ""}: {messages}')
    elif status != 0:
        page.fail(f'--strict refused a page the browser shows unchanged (status {status}): {messages}')
    elif strict.read_bytes() != produced:
        page.fail('--strict wrote another output than the conversion without it')
    strict.unlink(missing_ok=True)


def normalized_body(content_type, body):
    """A submitted body with its multipart boundary, which differs from one
    submission to the next, replaced by a fixed one."""
    marker = 'boundary='
    if content_type and marker in content_type:
        boundary = content_type.split(marker, 1)[1].strip().encode()
        return body.replace(boundary, b'BOUNDARY')
    return body


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, pages, outputs_declare_charset):
        self.result = None
        # What forms sent, by the page that sent them: (method, path and
        # query, content type, body) in the order of their paths.
        self.submissions = {}
        # The page the runner has open on its own (and so every request the
        # server gets is that page's), every request each page made while
        # it loaded, the one a click on its link to follow made, and who
        # waits for that click's request.
        self.visiting = None
        self.requests = {}
        self.followed = {}
        self.following = None
        self.lock = threading.Lock()
        self.result_ready = threading.Event()
        self.files = {'/harness.html': (HERE / 'harness.html', 'text/html; charset=utf-8')}
        # Scripts and style sheets the pages load, served with no charset:
        # each is read in the encoding its page gives it.
        types = {'.js': 'text/javascript', '.css': 'text/css'}
        for asset in sorted((HERE / 'assets').iterdir()):
            self.files[f'/assets/{asset.name}'] = (asset, types[asset.suffix])
        listing = []
        for page in pages:
            # Like outputs, inputs are served with no charset wherever they
            # say their code themselves (byte-order mark, or a declaration
            # in the first kilobyte), or are in Thai code. A UTF-8 page that
            # says nothing there is UTF-8 only by its server's word: without
            # it Firefox reads it as windows-1252 (its guess never names
            # UTF-8 for a page from the web), so that word is given.
            says_its_code = (page.converted and not page.case.declares_nothing and
                             encoding_sniffing.sniff(page.input.read_bytes()) is not None)
            in_type = ('text/html' if page.case.input_charset != 'UTF-8' or says_its_code
                       else 'text/html; charset=utf-8')
            out_type = 'text/html' if outputs_declare_charset else in_type
            if page.converted:
                self.files[f'/in/{page.case.file_name}'] = (page.input, in_type)
                self.files[f'/out/{page.case.file_name}'] = (page.output, out_type)
                alone = 'alone:' if page.case.declared_late else ''
                listing += [f'{alone}/in/{page.case.file_name}', f'{alone}/out/{page.case.file_name}']
        self.listing = json.dumps(listing).encode()
        self.page_paths = {path.removeprefix('alone:') for path in listing}
        super().__init__(('127.0.0.1', 0), Handler)


# The runner's own requests, and the icon a browser may ask for on its own
# (none of the pages names one): no page's.
RUNNER_PATHS = {'/harness.html', '/pages.json', '/submitted', '/result', '/favicon.ico'}


BLANK_IMAGE = pixels.encode(1, 1, [bytes(4)])


def sent_request(command, path, content_type, body):
    kind = (content_type or '').split(';')[0]
    return (command, path, kind, normalized_body(content_type, body))


def relative_to(page, path):
    """A path in the page's folder written relative to it: an input and its
    output lie in two folders, and each loads what it names relative to
    itself from its own. (So pages name what they load: a URL both had
    loaded might come from a cache the second time, and in the harness
    Firefox gives two pages that load one URL at once one request.)"""
    folder = page[:page.rindex('/') + 1]
    return f'./{path[len(folder):]}' if path.startswith(folder) else path


class Handler(http.server.BaseHTTPRequestHandler):
    def record(self, body):
        """What a form sent, by the page that sent it (its Referer)."""
        content_type = self.headers.get('Content-Type')
        page = urllib.parse.urlsplit(self.headers.get('Referer', '')).path
        with self.server.lock:
            self.server.submissions.setdefault(page, []).append(
                sent_request(self.command, self.path, content_type, body))
        self.reply(204, None, b'')

    def note(self, body):
        """Keeps every request made while the runner has a page open on its
        own; True when this was the navigation a click on the page's link to
        follow made, which is answered with nothing (and so goes nowhere)."""
        server = self.server
        with server.lock:
            page = server.visiting
            if page is None or self.path in RUNNER_PATHS:
                return False
            # A request the previous page made late says so in its Referer.
            # (A style sheet's requests name the sheet: they are the page's
            # that is open.)
            referer = urllib.parse.urlsplit(self.headers.get('Referer', '')).path
            if referer in server.page_paths and referer != page:
                page = referer
            navigation = (self.headers.get('Sec-Fetch-Mode') == 'navigate' and
                          self.headers.get('Sec-Fetch-Dest') == 'document')
            sent = sent_request(self.command, relative_to(page, self.path), self.headers.get('Content-Type'), body)
            if navigation and server.following and page == server.visiting:
                server.followed[page] = sent
                server.following.set()
                server.following = None
            else:
                made = server.requests.setdefault(page, [])
                # The page itself is not a request it makes.
                if not (navigation and self.path == page and not made):
                    made.append(sent)
                return False
        self.reply(204, None, b'')
        return True

    def do_GET(self):
        if self.note(b''):
            pass
        elif self.path.startswith('/submit/'):
            self.record(b'')
        elif self.path.startswith(('/in/load/', '/out/load/')):
            # What a page loads: the request is what counts. An image is
            # given one transparent pixel, which is drawn the same every
            # time (Firefox draws the icon of a broken image when it has it).
            if self.headers.get('Sec-Fetch-Dest') == 'image':
                self.reply(200, 'image/png', BLANK_IMAGE)
            else:
                self.reply(204, None, b'')
        elif self.path == '/submitted':
            with self.server.lock:
                count = sum(len(sent) for sent in self.server.submissions.values())
            self.reply(200, 'application/json', str(count).encode())
        elif self.path == '/pages.json':
            self.reply(200, 'application/json', self.server.listing)
        elif self.path in self.server.files:
            path, content_type = self.server.files[self.path]
            self.reply(200, content_type, path.read_bytes())
        else:
            self.reply(404, 'text/plain', b'not found')

    def do_POST(self):
        length = int(self.headers.get('Content-Length', 0))
        body = self.rfile.read(length)
        if self.note(body):
            return
        if self.path.startswith('/submit/'):
            self.record(body)
            return
        self.reply(204, None, b'')
        if self.path == '/result':
            self.server.result = json.loads(body)
            self.server.result_ready.set()

    def reply(self, status, content_type, body):
        self.send_response(status)
        if content_type:
            self.send_header('Content-Type', content_type)
        self.send_header('Content-Length', str(len(body)))
        self.send_header('Cache-Control', 'no-store')
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def signal_group(process, number):
    try:
        os.killpg(process.pid, number)
    except ProcessLookupError:
        pass  # nothing left of it


def stop(browser):
    """Ends the browser and the helper processes it started, which share its
    session (and so its process group)."""
    signal_group(browser, signal.SIGTERM)
    try:
        browser.wait(10)
    except subprocess.TimeoutExpired:
        signal_group(browser, signal.SIGKILL)
        browser.wait()


def run_browser(kind, program, server, pages, work, timeout):
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    origin = f'http://127.0.0.1:{server.server_address[1]}'
    profile = tempfile.mkdtemp(prefix=f'{kind}-', dir=work)
    log_path = work / f'{kind}.log'
    control = None
    with open(log_path, 'wb') as log:
        if kind == 'chromium':
            to_browser, commands = os.pipe()
            answers, from_browser = os.pipe()
            pipes = {'stdin': to_browser, 'stdout': from_browser}
        else:
            pipes = {'stdin': subprocess.DEVNULL, 'stdout': log}
        browser = subprocess.Popen(browser_command(kind, program, profile, f'{origin}/harness.html'),
                                   stderr=log, start_new_session=True, **pipes)
        deadline = time.monotonic() + timeout
        try:
            if kind == 'chromium':
                os.close(to_browser)
                os.close(from_browser)
                control = DevTools(commands, answers)
            # Until the harness reports, the browser ends, or time is up.
            while not (finished := server.result_ready.wait(0.1)):
                if browser.poll() is not None or time.monotonic() > deadline:
                    break
            if finished:
                if kind == 'firefox':
                    control = Marionette(profile, deadline)
                visit_pages(kind, control, server, pages, origin)
        finally:
            if control:
                control.close()
            stop(browser)
            server.shutdown()
            shutil.rmtree(profile, ignore_errors=True)
    log = log_path.read_text('utf-8', 'replace')
    if not finished:
        status = browser.returncode
        raise SetupError(f'{kind} gave no result (exit status {status}, time limit {timeout} s); '
                         f'its log ends:\n{log[-3000:]}')
    return server.result, log


# Run in the page once it has loaded: waits for its fonts, and tells whether
# it has a link to follow.
SETTLE = "document.fonts.ready.then(() => document.querySelector('[data-follow]') !== null)"
# Firefox draws a page whose root names no language in the fonts, sizes and
# line heights of the language its character set implies: a windows-874
# page as Thai, the same page in UTF-8 as the browser's own language. Every
# windows-874 page so differs from its UTF-8 original, whatever its bytes;
# naming the browser's language on both (what the UTF-8 one was drawn in
# already) leaves what the page itself draws to compare. (xml:lang names
# nothing in an HTML document.)
NAME_LANGUAGE = ("const root = document.documentElement;"
                 " if (root && !root.hasAttribute('lang')) root.lang = navigator.language;")
FOLLOW = "document.querySelector('[data-follow]').click()"


def visit_pages(kind, control, server, pages, origin):
    """Opens each input and output in turn as the one page of a tab: the
    server keeps the requests it makes as it loads, the runner its
    screenshot, and the request a click on its link to follow makes."""
    control.open_tab()
    for page in pages:
        if not page.converted:
            continue
        for side in ('in', 'out'):
            path = f'/{side}/{page.case.file_name}'
            with server.lock:
                server.visiting = path
            control.visit(origin + path)
            settle = f'(() => {{ {NAME_LANGUAGE} return {SETTLE}; }})()' if kind == 'firefox' else SETTLE
            page.follows[side] = control.run(settle)
            page.screenshots[side] = control.screenshot()
            if page.follows[side]:
                followed = threading.Event()
                with server.lock:
                    server.following = followed
                control.run(FOLLOW)
                if not followed.wait(STEP_LIMIT):
                    page.fail(f'the {side}put\'s link to follow was clicked; no request came')
            with server.lock:
                server.following = None
                server.visiting = None


def compare(page, input_view, output_view, expected_output_charset):
    case = page.case
    for which, view in (('input', input_view), ('output', output_view)):
        if view is None or 'error' in view:
            page.fail(f'the harness could not read the {which}: {view and view["error"]}')
            return
    if input_view['charset'] != case.input_charset:
        page.fail('the browser read the input in', case.input_charset, input_view['charset'])
    if output_view['charset'] != expected_output_charset:
        page.fail('the browser read the output in', expected_output_charset, output_view['charset'])
    if expected_output_charset == 'windows-874':
        for declaration in output_view['declarations']:
            named = (encoding_sniffing.encoding_of_label(declaration['charset']) if 'charset' in declaration
                     else encoding_sniffing.charset_in_content(declaration['content'] or ''))
            if named != 'windows-874':
                page.fail(f'a declaration in the output names another code: {declaration}')
    if input_view['mode'] != output_view['mode']:
        page.fail('the layout mode (quirks or standards)', input_view['mode'], output_view['mode'])
    if input_view['title'] != output_view['title']:
        page.fail('title', input_view['title'], output_view['title'])
    expected = dict(input_view['items'])
    got = dict(output_view['items'])
    # A form that names no encoding is given UTF-8, so that it sends what it
    # sent from the original (compared below), and so are a script and a style
    # sheet the page loads: the differences meant.
    for key in [k for k in got if k not in expected]:
        meant = (('>form' in key and key.endswith('@accept-charset')) or
                 (('>script' in key or '>link' in key) and key.endswith('@charset')))
        if meant and got[key] == 'utf-8':
            del got[key]
    for key in list(expected) + [k for k in got if k not in expected]:
        if case.may_differ(key):
            continue
        if key not in got:
            page.fail(f'{key}: missing from the output (input has {show(expected[key])})')
        elif key not in expected:
            page.fail(f'{key}: only in the output ({show(got[key])})')
        elif expected[key] != got[key]:
            page.fail(key, expected[key], got[key])
    if not input_view['items']:
        page.fail('the harness read nothing from the input')


def compare_submissions(page, submissions):
    """What the output's forms sent, against what the original's sent."""
    sent = {side: sorted(submissions.get(f'/{side}/{page.case.file_name}', []), key=lambda s: s[1])
            for side in ('in', 'out')}
    if len(sent['in']) != len(sent['out']):
        page.fail('forms submitted', len(sent['in']), len(sent['out']))
        return
    for before, after in zip(sent['in'], sent['out']):
        if before != after:
            page.fail(f'form submission {before[0]} {before[1].split("?")[0]}', repr(before), repr(after))


def show_request(sent):
    method, path, kind, body = sent
    return f'{method} {path}' + (f' ({kind}) {body!r}' if body or kind else '')


def compare_requests(page, requests, followed):
    """Every request the output made as it loaded is one the original made,
    and the other way round (asked once or twice: the bytes are what counts);
    and the link followed asked for the same."""
    made = {side: set(requests.get(f'/{side}/{page.case.file_name}', [])) for side in ('in', 'out')}
    for sent in sorted(made['in'] - made['out']):
        page.fail(f'request made by the input, not by the output: {show_request(sent)}')
    for sent in sorted(made['out'] - made['in']):
        page.fail(f'request made by the output, not by the input: {show_request(sent)}')
    if page.follows.get('in') != page.follows.get('out'):
        page.fail('a link to follow (data-follow)', page.follows.get('in'), page.follows.get('out'))
    else:
        went = [followed.get(f'/{side}/{page.case.file_name}') for side in ('in', 'out')]
        if went[0] != went[1]:
            page.fail('the request the link followed made', went[0] and show_request(went[0]),
                      went[1] and show_request(went[1]))


def compare_screenshots(page, work):
    """The output's pixels are the input's. On a difference both images and
    one that shows where they part are left in the work folder."""
    if not page.screenshots:
        return
    try:
        difference = pixels.compare(page.screenshots['in'], page.screenshots['out'])
    except pixels.PngError as error:
        page.fail(f'a screenshot could not be read: {error}')
        return
    if difference is None:
        return
    folder = work / 'screenshots'
    folder.mkdir(exist_ok=True)
    names = []
    for side, data in (('in', page.screenshots['in']), ('out', page.screenshots['out']),
                       ('diff', difference.diff_png)):
        if data is not None:
            (folder / f'{page.name}.{side}.png').write_bytes(data)
            names.append(str(folder / f'{page.name}.{side}.png'))
    page.fail(f'screenshot: {difference.summary}; see {", ".join(names)}')


def console_errors(log, file_name):
    return [line.strip() for line in log.splitlines()
            if 'CONSOLE' in line and f'/{file_name}' in line and 'Uncaught' in line]


# How each comparison that a page's look and requests go through words its
# failures.
SEEN_BY = {'the screenshot': 'screenshot:', 'the requests made while loading': 'request made by',
           'the link followed': 'the request the link followed'}


def report_classic(pages, seconds):
    """The classic conversion must show up as different content (not only as
    another character set), and as other pixels, on the pages that show why
    the web mode exists; the requests pages make and the link followed must
    differ on some page; or this harness sees nothing."""
    def content_differences(page):
        return [f for f in page.failures if not f.startswith('the browser read')]

    def seen_by(page, prefix):
        return [f for f in page.failures if f.startswith(prefix)]

    print(f'classic conversion: {sum(bool(content_differences(p)) for p in pages)} of {len(pages)} pages '
          f'differ in content in the browser ({seconds:.1f} s in the browser)')
    unseen = []
    for page in (p for p in pages if p.case.classic_differs):
        if not content_differences(page):
            unseen.append(f'{page.name}: the classic conversion is garbled here, yet the harness saw no difference')
            continue
        print(f'  {page.name}, first of {len(content_differences(page))}: {content_differences(page)[0]}')
        if not seen_by(page, SEEN_BY['the screenshot']):
            unseen.append(f'{page.name}: the classic conversion is garbled here, yet the screenshots are equal')
    for check, prefix in SEEN_BY.items():
        found = [(p, f) for p in pages for f in seen_by(p, prefix)]
        if found:
            print(f'  {check}: a difference on {len({p.name for p, _ in found})} page(s), first {found[0][0].name}: '
                  f'{found[0][1]}')
        else:
            unseen.append(f'{check}: the same on every page of the classic conversion')
    for line in unseen:
        print(f'FAIL {line}')
    return 1 if unseen else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--converter', help='the zererod-convert program')
    parser.add_argument('--mode', choices=['web', 'classic', 'identity'], default='web',
                        help='web: zererod-convert --web (the test); identity: each page against '
                             'itself, classic: against the classic conversion (checks of this harness)')
    parser.add_argument('--browser', choices=sorted(BROWSER_NAMES), default='chromium',
                        help='the browser engine to judge with')
    parser.add_argument('--program', '--chromium', help='the browser program (default: found on the PATH)')
    parser.add_argument('--work', help='folder for inputs, outputs and the browser log (default: a temporary one)')
    parser.add_argument('--only', action='append', default=[], help='run only the named pages')
    parser.add_argument('--timeout', type=float, default=60)
    args = parser.parse_args()

    try:
        program = find_browser(args.browser, args.program)
        if args.mode != 'identity' and not (args.converter and os.access(args.converter, os.X_OK)):
            raise SetupError(f'no converter program: {args.converter!r}')
        work = Path(args.work) if args.work else Path(tempfile.mkdtemp(prefix='zererod-browser-'))
        shutil.rmtree(work / 'in', ignore_errors=True)
        shutil.rmtree(work / 'out', ignore_errors=True)
        work.mkdir(parents=True, exist_ok=True)
        selected = [c for c in cases.load(HERE / 'pages') if not args.only or c.name in args.only]
        if not selected:
            raise SetupError('no pages to test')
        pages = [Page(c, work) for c in selected]
        prepare(pages, args.converter, args.mode)
        # A page compared with itself is served the same way both times.
        server = Server(pages, outputs_declare_charset=args.mode != 'identity')
        started = time.monotonic()
        views, log = run_browser(args.browser, program, server, pages, work, args.timeout)
        seconds = time.monotonic() - started
        (work / 'views.json').write_text(json.dumps(views, ensure_ascii=False, indent=1), 'utf-8')
        made = {page: {'loading': [show_request(sent) for sent in sorted(set(sent_list))],
                       'followed': server.followed.get(page) and show_request(server.followed[page])}
                for page, sent_list in sorted(server.requests.items())}
        (work / 'requests.json').write_text(json.dumps(made, ensure_ascii=False, indent=1), 'utf-8')
    except SetupError as error:
        print(f'browser test could not run: {error}', file=sys.stderr)
        return 2

    expected_charset = {'web': 'windows-874', 'classic': 'windows-874'}
    shutil.rmtree(work / 'screenshots', ignore_errors=True)
    # Pages the converter says it cannot keep whole may look otherwise.
    excepted = []
    for page in (p for p in pages if p.converted):
        output_charset = page.case.input_charset if args.mode == 'identity' else expected_charset[args.mode]
        alone = 'alone:' if page.case.declared_late else ''
        compare(page, views.get(f'{alone}/in/{page.case.file_name}'),
                views.get(f'{alone}/out/{page.case.file_name}'), output_charset)
        compare_submissions(page, server.submissions)
        compare_requests(page, server.requests, server.followed)
        if page.case.may_differ_patterns:
            excepted.append(page.name)
        else:
            compare_screenshots(page, work)
        if page.failures:
            page.failures[:0] = [f'browser console: {line}' for line in console_errors(log, page.case.file_name)]

    if args.mode == 'classic':
        return report_classic(pages, seconds)

    failed = [p for p in pages if p.failures]
    for page in pages:
        print(f'{"FAIL" if page.failures else "ok  "} {page.name}')
        for failure in page.failures[:MAX_SHOWN]:
            print(f'    {failure}')
        if len(page.failures) > MAX_SHOWN:
            print(f'    … and {len(page.failures) - MAX_SHOWN} more differences')
    print(f'{len(pages) - len(failed)} of {len(pages)} pages equal in the browser '
          f'({seconds:.1f} s in the browser); work folder {work}')
    if excepted:
        print(f'screenshots not compared (parts the converter reports it cannot keep): {", ".join(excepted)}')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
